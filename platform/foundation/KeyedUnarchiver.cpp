/*
 * Turns the bytes of a keyed archive into an object graph. Opening checks the header and the
 * tables. After that, a decode by key looks in the innermost scope, follows the reference it finds
 * into the object table and, for a class instance, makes that object's fields the new scope while
 * its registered factory decodes its own keys, which may recurse. Finished objects are remembered
 * by index, so two references to one entry give the same result. The first error sticks and stops
 * further object decoding, so a caller has to look at the error before using what came back.
 */
#include "platform/foundation/KeyedUnarchiver.h"

#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyListSerialization.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace platform {
namespace {

// The process-wide table of factories by class name; hold the mutex for each access to the map.
// The transparent std::less<> lets a string_view be looked up without building a std::string.
struct ClassRegistry {
    std::mutex mutex;
    std::map<std::string, KeyedUnarchiver::Factory, std::less<>> factories;
};

ClassRegistry& classRegistry()
{
    // Built on first use, so a registration made during static initialisation finds it ready.
    static ClassRegistry registry;
    return registry;
}

// Returns a copy, so the lock is released before the factory runs. A factory may decode nested
// objects, which come back here and would deadlock on the same mutex if it were still held.
KeyedUnarchiver::Factory factoryFor(std::string_view name)
{
    ClassRegistry& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.factories.find(name);
    return it == registry.factories.end() ? KeyedUnarchiver::Factory() : it->second;
}

Error corrupt(std::string what)
{
    return makeCocoaError(kCoderReadCorruptError, "The data couldn\u2019t be read because it isn\u2019t in the correct format: " + what);
}

// The index of a {"$ref": n} entry; nothing for anything else.
std::optional<std::int64_t> referenceIndex(const Value& entry)
{
    const Dictionary* dict = entry.asDictionary();
    // The size test makes the form exact: {"$ref": 5} gives 5, while {"$ref": 5, "x": 1} gives
    // nothing.
    if (!dict || dict->size() != 1)
        return std::nullopt;
    const Value* index = dict->find("$ref");
    return index ? index->asInteger() : std::nullopt;
}

// Counts nesting while a decode runs, whatever way it leaves.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

} // namespace

void KeyedUnarchiver::setClass(std::string name, Factory factory)
{
    ClassRegistry& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    registry.factories[std::move(name)] = std::move(factory);
}

// Relies on the checks in initForReadingFromData: "$objects" is an array and "$top" a dictionary,
// so neither pointer taken here is null.
KeyedUnarchiver::KeyedUnarchiver(Value archive, std::set<std::string> allowedClasses)
    : archive_(std::move(archive)), allowedClasses_(std::move(allowedClasses))
{
    // The archive never changes after this point, so pointers into it stay valid.
    objects_ = archive_["$objects"].asArray();
    // The top level is the bottom of the scope stack and is not popped, so scopes_.back() is valid
    // at any time.
    scopes_.push_back(archive_["$top"].asDictionary());
}

Result<std::unique_ptr<KeyedUnarchiver>> KeyedUnarchiver::initForReadingFromData(const Data& data,
    std::set<std::string> allowedClasses)
{
    Result<Value> archive = PropertyListSerialization::propertyListWithData(data);
    if (!archive)
        return corrupt("not a property list");
    const Value& root = *archive;
    if (root["$archiver"] != Value(KeyedArchiver::kArchiverName))
        return corrupt("not a keyed archive");
    std::optional<std::int64_t> version = root["$version"].asInteger();
    // Accepts 1 up to and including kVersion; an archive of a later layout is refused instead of
    // being half understood.
    if (!version || *version < 1 || *version > KeyedArchiver::kVersion)
        return corrupt("unsupported archive version");
    if (!root["$top"].isDictionary() || !root["$objects"].isArray() || root["$objects"].asArray()->empty())
        return corrupt("the archive lacks its top or object table");
    // `root` refers into `archive`, so it must not be used once the value has been moved out here.
    return std::unique_ptr<KeyedUnarchiver>(new KeyedUnarchiver(std::move(archive).value(), std::move(allowedClasses)));
}

Result<CodedObject> KeyedUnarchiver::unarchivedObjectOfClasses(const std::set<std::string>& allowedClasses, const Data& data)
{
    std::unique_ptr<KeyedUnarchiver> coder = ZE_TRY(initForReadingFromData(data, allowedClasses));
    CodedObject root = coder->decodeObjectForKey(KeyedArchiver::kRootKey);
    // An empty CodedObject can mean nil as well as failure; only error_ tells them apart.
    if (coder->error_)
        return *coder->error_;
    return root;
}

void KeyedUnarchiver::failWithError(Error error)
{
    // Later errors are mostly consequences of the first, so the first is the one worth reporting.
    if (!error_)
        error_ = std::move(error);
}

// Records the error and hands back an empty object, so that object decoders can fail in a single
// return statement.
CodedObject KeyedUnarchiver::fail(std::string what)
{
    failWithError(corrupt(std::move(what)));
    return CodedObject();
}

const Value* KeyedUnarchiver::entryForKey(std::string_view key) const
{
    return scopes_.back()->find(KeyedArchiver::storedKey(key));
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const
{
    return entryForKey(key) != nullptr;
}

// Gives nothing both for a missing key and for a wrong type, but records an error only for the
// latter. `wanted` completes the error message.
std::optional<double> KeyedUnarchiver::numberForKey(std::string_view key, const char* wanted)
{
    const Value* entry = entryForKey(key);
    if (!entry)
        return std::nullopt;
    if (std::optional<double> number = entry->asNumber())
        return number;
    // Booleans count as numbers: true reads as 1 and false as 0.
    if (std::optional<bool> b = entry->asBool())
        return *b ? 1.0 : 0.0;
    fail("\u201c" + std::string(key) + "\u201d does not hold " + wanted);
    return std::nullopt;
}

bool KeyedUnarchiver::decodeBoolForKey(std::string_view key)
{
    return numberForKey(key, "a boolean").value_or(0) != 0;
}

std::int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key)
{
    // Integers are taken directly because a double holds only 53 significant bits:
    // 9007199254740993 would come back as 9007199254740992.
    if (const Value* entry = entryForKey(key); entry && entry->isInteger())
        return *entry->asInteger();
    const double number = numberForKey(key, "an integer").value_or(0);
    // The bounds are -2^63, which fits, and 2^63, which does not. The test is written as a
    // negation so that NaN, for which both comparisons are false, is refused too. Casting such
    // values would be undefined behaviour.
    if (!(number >= -9.2233720368547758e18 && number < 9.2233720368547758e18)) {
        fail("\u201c" + std::string(key) + "\u201d does not fit 64 bits");
        return 0;
    }
    // The cast drops the fraction, so a stored 3.9 gives 3 and -3.9 gives -3.
    return static_cast<std::int64_t>(number);
}

std::int32_t KeyedUnarchiver::decodeInt32ForKey(std::string_view key)
{
    const std::int64_t value = decodeInt64ForKey(key);
    // 2147483647 passes and 2147483648 records an error. When the 64-bit decode has already
    // failed, its 0 passes here and the first error stays.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        fail("\u201c" + std::string(key) + "\u201d does not fit 32 bits");
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

float KeyedUnarchiver::decodeFloatForKey(std::string_view key)
{
    return static_cast<float>(numberForKey(key, "a number").value_or(0));
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key)
{
    return numberForKey(key, "a number").value_or(0);
}

CodedObject KeyedUnarchiver::decodeObjectForKey(std::string_view key)
{
    const Value* entry = entryForKey(key);
    if (!entry)
        return CodedObject();
    // Objects are held by reference only; a string or number written directly under the key is an
    // error here, not a value.
    std::optional<std::int64_t> index = referenceIndex(*entry);
    if (!index)
        return fail("\u201c" + std::string(key) + "\u201d does not hold an object");
    return decodeObjectAt(*index);
}

Value KeyedUnarchiver::decodeValueForKey(std::string_view key)
{
    return decodeObjectForKey(key).asValue().value_or(Value());
}

std::optional<std::string> KeyedUnarchiver::decodeStringForKey(std::string_view key)
{
    // A value of another kind, like a missing key, gives nullopt without recording an error.
    Value value = decodeValueForKey(key);
    if (const std::string* s = value.asString())
        return *s;
    return std::nullopt;
}

std::optional<Date> KeyedUnarchiver::decodeDateForKey(std::string_view key)
{
    return decodeValueForKey(key).asDate();
}

// Decodes one entry of the object table, at most once. The order of the checks matters: the bounds
// come before any access, and the finished objects before the cycle test.
CodedObject KeyedUnarchiver::decodeObjectAt(std::int64_t index)
{
    // Index 0 stands for nil. After an error every further decode ends here, so a damaged graph
    // unwinds quickly.
    if (error_ || index == 0)
        return CodedObject();
    if (index < 0 || static_cast<std::size_t>(index) >= objects_->size())
        return fail("a reference points outside the object table");
    if (auto it = decoded_.find(index); it != decoded_.end())
        return it->second;
    // An entry that is begun but not finished has been reached again from within itself: if 3
    // refers to 5 and 5 back to 3, the second visit to 3 stops here instead of recursing for ever.
    if (inProgress_.contains(index))
        return fail("the object graph has a cycle");
    // Bounds the recursion and so the stack use. The outermost object has depth 1, so 256 levels
    // pass and the 257th fails.
    DepthGuard depth(depth_);
    if (depth_ > kMaximumDepth)
        return fail("objects are nested too deeply");

    const Value& stored = (*objects_)[static_cast<std::size_t>(index)];
    CodedObject result;
    if (!stored.isDictionary()) {
        // Arrays and dates have to come as dictionaries with a "$class", and nil as index 0, so
        // these bare forms are refused. Strings, numbers and other leaves are taken as they are.
        if (stored.isArray() || stored.isDate() || stored.isNull())
            return fail("an object of unknown form");
        result = CodedObject(stored);
    } else {
        inProgress_.insert(index);
        result = decodeInstance(*stored.asDictionary());
        inProgress_.erase(index);
        // An instance whose contents failed is dropped, so a half-filled object is neither
        // returned nor remembered.
        if (error_)
            return CodedObject();
    }
    decoded_.emplace(index, result);
    return result;
}

// Builds the object that `fields` describes: resolves its class name through the object table,
// makes the three built-in kinds directly and leaves other names to a registered factory.
CodedObject KeyedUnarchiver::decodeInstance(const Dictionary& fields)
{
    const Value* classEntry = fields.find("$class");
    std::optional<std::int64_t> classIndex = classEntry ? referenceIndex(*classEntry) : std::nullopt;
    // Index 0 is nil and cannot be a class, so unlike an object reference it is an error here.
    if (!classIndex || *classIndex <= 0 || static_cast<std::size_t>(*classIndex) >= objects_->size())
        return fail("an object without a class");
    const std::string* className = (*objects_)[static_cast<std::size_t>(*classIndex)]["$classname"].asString();
    if (!className)
        return fail("an object with a damaged class");

    // Fetches a required list of references. When it is missing the error is recorded and null
    // returned, so callers must test the pointer or error_ before using it.
    auto references = [&](const char* name) -> const Array* {
        const Value* entry = fields.find(name);
        const Array* items = entry ? entry->asArray() : nullptr;
        if (!items)
            fail(*className + " without its " + name);
        return items;
    };
    auto decodeItem = [&](const Value& reference) -> CodedObject {
        std::optional<std::int64_t> item = referenceIndex(reference);
        return item ? decodeObjectAt(*item) : fail("a member that is no reference");
    };

    if (*className == "Date") {
        const Value* time = fields.find("time");
        if (!time || !time->isDouble())
            return fail("a date without its time");
        return CodedObject(Value(Date(*time->asDouble())));
    }
    if (*className == "Array") {
        const Array* items = references("items");
        CodedObject::Array out;
        // Stops at the first failed item. The test of `items` also covers a missing list, for
        // which an error is already recorded.
        for (std::size_t i = 0; items && i < items->size() && !error_; ++i)
            out.push_back(decodeItem((*items)[i]));
        return error_ ? CodedObject() : CodedObject::array(std::move(out));
    }
    if (*className == "Dictionary") {
        const Array* keys = references("keys");
        const Array* values = references("values");
        if (error_)
            return CodedObject();
        // Keys and values are parallel lists, paired by position; equal sizes keep the index into
        // `values` within bounds.
        if (keys->size() != values->size())
            return fail("a dictionary whose keys and values differ in number");
        CodedObject::Dictionary out;
        for (std::size_t i = 0; i < keys->size() && !error_; ++i) {
            CodedObject key = decodeItem((*keys)[i]);
            // Keys are references too, so each is decoded first and must turn out to be a plain
            // string.
            const std::string* name = key.value() ? key.value()->asString() : nullptr;
            if (!name)
                return fail("a dictionary key that is not a string");
            out.emplace_back(*name, decodeItem((*values)[i]));
        }
        return error_ ? CodedObject() : CodedObject::dictionary(std::move(out));
    }
    // Checked before the registry lookup, so the factory of a class the caller did not allow is
    // not run, even when it is registered.
    if (!allowedClasses_.contains(*className))
        return fail("class \u201c" + *className + "\u201d is not allowed here");
    Factory factory = factoryFor(*className);
    if (!factory)
        return fail("class \u201c" + *className + "\u201d is unknown");
    // While the factory runs, lookups by key see this object's fields. Nested instances push and
    // pop their own scope, so the enclosing one is back on top when they finish.
    scopes_.push_back(&fields);
    std::shared_ptr<Coding> object = factory(*this);
    scopes_.pop_back();
    return CodedObject(std::move(object));
}

} // namespace platform
