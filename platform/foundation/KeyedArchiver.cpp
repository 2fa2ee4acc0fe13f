/*
 * Turns a graph of values and coded objects into a binary property list in two stages. Encoding
 * fills flat tables that refer to one another by index: encodeNode and encodePlain recurse through
 * the input and return each node's place in the object table, while set records a key's value in
 * the scope at depth_, which moves one deeper for the length of a nested encodeWithCoder call.
 * finishEncoding then has Writer walk the tables once, without touching the input objects again. A
 * refusal is only noted in error_ while encoding carries on with usable indexes, so the caller
 * learns of it from finishEncoding.
 */
#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/FoundationErrors.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <type_traits>

namespace platform {

// The mapping keeps distinct keys distinct: "a" stays "a", "$a" becomes "$$a" and "$$a" becomes
// "$$$a".
std::string KeyedArchiver::storedKey(std::string_view key)
{
    return key.starts_with("$") ? "$" + std::string(key) : std::string(key);
}

// Scope 0 collects what goes under "$top" and exists from the start, so set can index scopes_ by a
// depth_ of 0.
KeyedArchiver::KeyedArchiver() : scopes_(1)
{
    // This must be the first append: it takes index 0, which the encoding methods return as a
    // plain 0 for nil.
    appendString("$null");
}

Result<Data> KeyedArchiver::archivedDataWithRootObject(const CodedObject& root)
{
    KeyedArchiver coder;
    coder.encodeObject(root, kRootKey);
    return coder.finishEncoding();
}

void KeyedArchiver::refuse(const std::string& what)
{
    // The first refusal wins, so the reported error names the earliest cause rather than a later
    // one.
    if (!error_)
        error_ = makeCocoaError(kPropertyListWriteInvalidError, "Property list invalid for format (" + what + ")");
}

// Keys are kept once each: an archive of many objects of one class repeats the same few keys.
std::uint32_t KeyedArchiver::keyFor(std::string_view key)
{
    // Declared outside the branch because `key` is pointed at its text and is used until the end
    // of the method.
    std::string escaped;
    if (key.starts_with("$")) {
        escaped = storedKey(key);
        key = escaped;
    }
    // StringHash is transparent, so a known key is found from the view without building a string.
    if (auto it = keyIndexes_.find(key); it != keyIndexes_.end())
        return it->second;
    // Tested after the lookup, so a key already stored is not scanned again. A refused key still
    // gets an index, which keeps the fields that use it well formed.
    if (key.find('\0') != std::string_view::npos)
        refuse("a dictionary key holds a NUL character");
    const auto index = static_cast<std::uint32_t>(keys_.size());
    keys_.emplace_back(key);
    // This map owns a copy of the key. A view would not do here, since keys_ is a vector and moves
    // its strings when it grows.
    keyIndexes_.emplace(keys_.back(), index);
    return index;
}

// A key encoded twice in one scope keeps its place and takes the later value.
void KeyedArchiver::set(std::string_view key, Field::Kind kind, std::uint64_t bits)
{
    // The reference stays valid through the call to keyFor, which adds to keys_ and keyIndexes_
    // but not to scopes_.
    Scope& scope = scopes_[depth_];
    Fields& fields = scope.fields;
    // Checking the expected key spares hashing every key of every object.
    const std::vector<std::uint32_t>& expected = scope.previousKeys;
    const std::size_t position = fields.size();
    // A wrong guess costs one comparison and falls back to keyFor. With previous keys (name, x,
    // y), an object that writes name then y finds x expected at position 1, so y is looked up.
    const bool isExpected = position < expected.size() && keys_[expected[position]] == key;
    const std::uint32_t index = isExpected ? expected[position] : keyFor(key);
    // When every field so far had the previous object's keys in their order, this one, the next of
    // them, is new: an object's keys are distinct.
    if (isExpected && scope.matched == position) {
        // Skips the duplicate scan below. After previous keys (name, x, y), writing the same three
        // comes here three times and leaves matched at 3. Writing name, y leaves matched at 1 with
        // two fields stored, so the rest of that object takes the scan.
        fields.push_back(Field{index, kind, bits});
        ++scope.matched;
        return;
    }
    // Equal keys share one index in keys_, so numbers are compared here instead of text.
    for (Field& field : fields)
        if (field.key == index) {
            field.kind = kind;
            field.bits = bits;
            return;
        }
    fields.push_back(Field{index, kind, bits});
}

// The returned index is the n that {"$ref": n} will carry, so entries must not be removed or
// reordered once appended. Appending may move the table, so no reference to an entry should be
// held across it.
std::int64_t KeyedArchiver::append(Object object)
{
    objects_.push_back(object);
    return static_cast<std::int64_t>(objects_.size() - 1);
}

std::int64_t KeyedArchiver::appendString(std::string_view text)
{
    if (auto it = strings_.find(text); it != strings_.end())
        return it->second;
    if (text.find('\0') != std::string_view::npos)
        refuse("a string holds a NUL character");
    // The text is copied first, because the map entry below must view the copy in texts_ and not
    // the caller's buffer, which may be gone by the next lookup.
    texts_.emplace_back(text);
    const std::int64_t index = append(Object{.kind = Object::Kind::String, .at = texts_.size() - 1});
    strings_.emplace(texts_.back(), index);
    return index;
}

// Dates are not shared the way strings are: two equal dates get two entries, both referring to the
// one "Date" class entry.
std::int64_t KeyedArchiver::appendDate(Date date)
{
    const double time = date.timeIntervalSinceReferenceDate();
    // The finiteness test is needed for NaN, which compares false with both bounds and would
    // otherwise pass.
    if (!std::isfinite(time) || time < binary_plist::kEarliestDate || time > binary_plist::kLatestDate)
        refuse("a date lies outside the years 1933-2069");
    const std::int64_t classReference = builtInClass(dateClass_, "Date");
    return append(Object{.kind = Object::Kind::Date, .classReference = classReference, .at = std::bit_cast<std::uint64_t>(time)});
}

// Class names are looked up apart from strings because their entries differ in kind: the string
// "Date" and the class "Date" take two places in the table.
std::int64_t KeyedArchiver::referenceForClass(std::string_view name)
{
    if (auto it = classes_.find(name); it != classes_.end())
        return it->second;
    texts_.emplace_back(name);
    const std::int64_t index = append(Object{.kind = Object::Kind::ClassName, .at = texts_.size() - 1});
    classes_.emplace(name, index);
    return index;
}

std::int64_t KeyedArchiver::builtInClass(std::int64_t& reference, std::string_view name)
{
    // A negative reference means the class has no entry yet. Once it is filled in, later
    // containers and dates skip the hash lookup.
    if (reference < 0)
        reference = referenceForClass(name);
    return reference;
}

// Reserving the whole run before recursing keeps a container's members adjacent, since nested
// containers add their own runs behind it. For [[a, b], c] the outer array holds slots 0 and 1 and
// the inner one 2 and 3. An index is returned because a pointer would not survive that growth.
std::size_t KeyedArchiver::reserveMembers(std::size_t count)
{
    const std::size_t begin = members_.size();
    members_.resize(begin + count);
    return begin;
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) { set(key, Field::Kind::Bool, value ? 1 : 0); }
void KeyedArchiver::encodeInt32(std::int32_t value, std::string_view key) { encodeInt64(value, key); }
void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key)
{
    set(key, Field::Kind::Integer, static_cast<std::uint64_t>(value));
}
void KeyedArchiver::encodeInteger(std::int64_t value, std::string_view key) { encodeInt64(value, key); }
void KeyedArchiver::encodeFloat(float value, std::string_view key) { encodeDouble(static_cast<double>(value), key); }
void KeyedArchiver::encodeDouble(double value, std::string_view key)
{
    set(key, Field::Kind::Real, std::bit_cast<std::uint64_t>(value));
}

void KeyedArchiver::encodeObject(const CodedObject& object, std::string_view key)
{
    // Encoding comes first because it may run a nested encodeWithCoder, which changes depth_ and
    // can grow scopes_. By the time set runs, depth_ is back at the scope this key belongs to.
    const std::int64_t index = encodeNode(object);
    set(key, Field::Kind::Reference, static_cast<std::uint64_t>(index));
}

void KeyedArchiver::encodeString(std::string_view value, std::string_view key)
{
    set(key, Field::Kind::Reference, static_cast<std::uint64_t>(appendString(value)));
}

void KeyedArchiver::encodeDate(const std::optional<Date>& value, std::string_view key)
{
    // No date is nil, the object table's entry 0.
    set(key, Field::Kind::Reference, value ? static_cast<std::uint64_t>(appendDate(*value)) : 0);
}

// Members are encoded before the container that holds them, so a container's number follows its
// members' (and its class name's) numbers.
std::int64_t KeyedArchiver::encodePlain(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return 0;
    case Value::Type::String:
        return appendString(*value.asString());
    case Value::Type::Bool:
        // Members are held as references, so a boolean or number inside a container needs an entry
        // of its own, unlike one written directly under a key.
        return append(Object{.kind = Object::Kind::Bool, .at = *value.asBool() ? 1u : 0u});
    case Value::Type::Integer:
        return append(Object{.kind = Object::Kind::Integer, .at = static_cast<std::uint64_t>(*value.asInteger())});
    case Value::Type::Double:
        return append(Object{.kind = Object::Kind::Real, .at = std::bit_cast<std::uint64_t>(*value.asDouble())});
    case Value::Type::Data:
        data_.push_back(*value.asData());
        return append(Object{.kind = Object::Kind::Data, .at = data_.size() - 1});
    case Value::Type::Date:
        return appendDate(*value.asDate());
    case Value::Type::Array: {
        const Array& items = *value.asArray();
        const std::size_t begin = reserveMembers(items.size());
        // Since C++17 the right side of an assignment is evaluated first, so members_ is indexed
        // only after the nested call has had its chance to reallocate it.
        for (std::size_t i = 0; i < items.size(); ++i)
            members_[begin + i] = encodePlain(items[i]);
        const std::int64_t classReference = builtInClass(arrayClass_, "Array");
        return append(Object{.kind = Object::Kind::Array, .classReference = classReference, .at = begin, .count = items.size()});
    }
    case Value::Type::Dictionary: {
        const Dictionary& entries = *value.asDictionary();
        // Keys fill the first half of the run and values the second. With three entries beginning
        // at slot 10, keys take 10 to 12 and values 13 to 15, so the second entry uses 11 and 14.
        const std::size_t begin = reserveMembers(2 * entries.size());
        std::size_t i = 0;
        for (const Dictionary::Entry& entry : entries) {
            members_[begin + i] = appendString(entry.key);
            members_[begin + entries.size() + i] = encodePlain(entry.value);
            ++i;
        }
        const std::int64_t classReference = builtInClass(dictionaryClass_, "Dictionary");
        return append(Object{.kind = Object::Kind::Dictionary, .classReference = classReference, .at = begin, .count = entries.size()});
    }
    }
    return 0;
}

std::int64_t KeyedArchiver::encodeNode(const CodedObject& node)
{
    if (node.isNil())
        return 0;
    if (const Value* plain = node.value())
        return encodePlain(*plain);
    // Containers of coded objects get the same layout as the plain ones in encodePlain, but their
    // items go through encodeNode because they may be objects.
    if (const CodedObject::Array* items = node.array()) {
        const std::size_t begin = reserveMembers(items->size());
        for (std::size_t i = 0; i < items->size(); ++i)
            members_[begin + i] = encodeNode((*items)[i]);
        const std::int64_t classReference = builtInClass(arrayClass_, "Array");
        return append(Object{.kind = Object::Kind::Array, .classReference = classReference, .at = begin, .count = items->size()});
    }
    if (const CodedObject::Dictionary* entries = node.dictionary()) {
        const std::size_t begin = reserveMembers(2 * entries->size());
        for (std::size_t i = 0; i < entries->size(); ++i) {
            members_[begin + i] = appendString((*entries)[i].first);
            members_[begin + entries->size() + i] = encodeNode((*entries)[i].second);
        }
        const std::int64_t classReference = builtInClass(dictionaryClass_, "Dictionary");
        return append(Object{.kind = Object::Kind::Dictionary, .classReference = classReference, .at = begin, .count = entries->size()});
    }
    std::shared_ptr<Coding> object = node.object();
    // Objects are matched by address, not by content: two equal but separate objects are stored
    // twice.
    if (auto it = encodedObjects_.find(object.get()); it != encodedObjects_.end()) {
        // An unfinished entry belongs to an object whose encodeWithCoder is still on the call
        // stack. If A encodes B and B encodes A, the second meeting with A lands here; if A and C
        // both encode B, B is finished by the second meeting and is simply shared. Returning the
        // index in both cases ends the recursion.
        if (!objects_[static_cast<std::size_t>(it->second)].finished && !error_)
            error_ = makeCocoaError(kPropertyListWriteInvalidError,
                "Cannot archive a cycle through an object of class " + object->classNameForCoder());
        return it->second;
    }
    // The object's place is taken first, so the objects it refers to come after it.
    const std::int64_t index = append(Object{.kind = Object::Kind::Coded, .finished = false});
    // Registered before encodeWithCoder runs, or a cycle would not be recognised and would recurse
    // without end.
    encodedObjects_.emplace(object.get(), index);
    const std::int64_t classReference = referenceForClass(object->classNameForCoder());
    // A scope is added only when nesting goes deeper than before. From depth 0 with one scope,
    // depth_ becomes 1 and a second is made; the next object at that depth reuses it.
    if (++depth_ == scopes_.size())
        scopes_.emplace_back();
    // Clearing keeps the vector's capacity. previousKeys is left alone, as it is the guess that
    // set checks this object's keys against.
    scopes_[depth_].fields.clear();
    scopes_[depth_].matched = 0;
    object->encodeWithCoder(*this);
    // This reference and the one into objects_ are taken only now, because nested objects encoded
    // during the call may have moved both vectors.
    Scope& scope = scopes_[depth_];
    const Fields& written = scope.fields;
    Object& coded = objects_[static_cast<std::size_t>(index)];
    coded.classReference = classReference;
    // Nested objects have already added their fields to fields_ by now. Gathering this object's
    // fields in its scope and copying them in one go is what makes them a single unbroken run that
    // `at` and `count` can describe.
    coded.at = fields_.size();
    coded.count = written.size();
    coded.finished = true;
    fields_.insert(fields_.end(), written.begin(), written.end());
    // Unless every key was the expected one, in order and no more: then they are the same.
    if (scope.matched != written.size() || written.size() != scope.previousKeys.size()) {
        scope.previousKeys.clear();
        for (const Field& field : written)
            scope.previousKeys.push_back(field.key);
    }
    --depth_;
    keptObjects_.push_back(std::move(object));
    return index;
}

// Writes the table as the layout's tree, visiting it depth first, each dictionary's entries key then
// value, as a writer of that tree would: {"$archiver", "$version", "$top", "$objects"}.
class KeyedArchiver::Writer {
public:
    // keyNumbers_ runs parallel to keys_, so encoding must be over before a Writer is made. The
    // archive is held by reference and must outlive it.
    explicit Writer(const KeyedArchiver& archive) : archive_(archive), keyNumbers_(archive.keys_.size(), kUnset) {}

    Data write() &&
    {
        // Comes before anything is added, so that the expected number of objects can settle the
        // reference width for the whole list.
        reserve();
        const binary_plist::Encoder::Container top = encoder_.addDictionary(4);
        // A dictionary's keys fill its first slots and its values the rest: with a count of 4,
        // "$archiver" goes in slot 0 and its value in slot 4, "$version" in 1 and 5.
        entry(top, 4, 0, "$archiver", [&] { return encoder_.addString(kArchiverName); });
        entry(top, 4, 1, "$version", [&] { return encoder_.addInteger(kVersion); });
        entry(top, 4, 2, "$top", [&] { return fields(archive_.scopes_.front().fields.data(), archive_.scopes_.front().fields.size(), std::nullopt); });
        entry(top, 4, 3, "$objects", [&] {
            const binary_plist::Encoder::Container table = encoder_.addArray(archive_.objects_.size());
            // The table is written in index order without gaps, which is what makes each recorded
            // reference point at the right element.
            for (std::size_t i = 0; i < archive_.objects_.size(); ++i)
                encoder_.setMember(table, i, object(archive_.objects_[i]));
            return table.index;
        });
        return std::move(encoder_).finish();
    }

private:
    static constexpr std::uint64_t kUnset = ~std::uint64_t{0};

    // Room for the list at once, so a large archive is not copied as it grows: a bound on the objects
    // and references the walk below adds for each kind of entry (numbers, strings and the layout's
    // keys are often stored once, so the bound is loose), and on their bytes. And the number of
    // objects, closely enough that the references are written at their final width from the start:
    // containers are never shared, so their count is exact; strings and numbers are stored once, so
    // theirs is a bound, every use counted and the numbers references hold at most one per object.
    void reserve()
    {
        // A field that is a reference adds at most four objects: its key, the {"$ref": n}
        // dictionary, "$ref" and the number. A container member has no key and adds at most three.
        std::size_t objects = 16 + 4 * archive_.scopes_.front().fields.size() + 4 * archive_.fields_.size() + 3 * archive_.members_.size();
        std::size_t references = objects + archive_.objects_.size();
        std::size_t payload = 0;
        std::size_t containers = 3; // the top dictionary, "$top" and "$objects"
        std::size_t referenceUses = 0; // {"$ref": n} dictionaries
        // "$archiver", its value, "$version", its number, "$top", "$objects", the layout's keys and
        // the objects' keys.
        std::size_t scalars = 6 + 7 + archive_.keys_.size();
        // Top-level fields are counted separately because they stay in scope 0; only nested
        // objects have theirs copied to fields_.
        for (const Fields* fields : {&archive_.scopes_.front().fields, &archive_.fields_})
            for (const Field& field : *fields)
                ++(field.kind == Field::Kind::Reference ? referenceUses : scalars);
        for (const Object& object : archive_.objects_) {
            switch (object.kind) {
            case Object::Kind::String:
            case Object::Kind::ClassName:
                objects += 3;
                references += 2;
                // Doubling covers text written as UTF-16, where a single UTF-8 byte of ASCII takes
                // two bytes.
                payload += 2 * archive_.texts_[object.at].size();
                containers += object.kind == Object::Kind::ClassName ? 1 : 0;
                ++scalars;
                break;
            case Object::Kind::Data:
                objects += 1;
                payload += archive_.data_[object.at].size();
                ++scalars;
                break;
            case Object::Kind::Bool:
            case Object::Kind::Integer:
            case Object::Kind::Real:
                objects += 1;
                ++scalars;
                break;
            case Object::Kind::Date:
            case Object::Kind::Array:
            case Object::Kind::Dictionary:
            case Object::Kind::Coded:
                // Sized for the largest of these kinds, a plain dictionary: itself, "$class", the
                // class reference with its "$ref" and number, "keys", "values" and their two
                // arrays make nine. Its three entries take six references and the class reference
                // two more, which gives eight.
                objects += 9;
                references += 8;
                // The dictionary and its class; a date's time, an array's items and a dictionary's
                // keys and values with one reference each member (a coded object's fields are
                // counted above).
                containers += 1 + (object.kind == Object::Kind::Array ? 1 : object.kind == Object::Kind::Dictionary ? 2 : 0);
                referenceUses += 1 + (object.kind == Object::Kind::Array ? object.count : object.kind == Object::Kind::Dictionary ? 2 * object.count : 0);
                scalars += object.kind == Object::Kind::Date ? 1 : 0;
                break;
            }
        }
        for (const std::string& key : archive_.keys_)
            payload += 2 * key.size() + 10;
        // A marker and a count of up to nine bytes before each object; numbers take up to eight more.
        const std::size_t widest = objects > 0xFFFF ? 4 : 2;
        encoder_.reserve(objects, payload + 10 * objects + widest * references + 8 * objects);
        // The last term bounds the distinct numbers inside the references: 1000 references to a
        // table of 10 objects need at most 10 numbers, and 5 references to a table of 1000 need at
        // most 5.
        encoder_.expectObjects(containers + referenceUses + scalars + std::min(referenceUses, archive_.objects_.size()));
    }

    // The layout's own keys, each stored once: its number is looked up once.
    struct LayoutKey {
        std::string_view text;
        std::uint64_t number = kUnset;
    };

    std::uint64_t key(LayoutKey& key)
    {
        // Adding on first use puts the key where the walk first meets it, and a layout key that no
        // object needs is not written.
        if (key.number == kUnset)
            key.number = encoder_.addString(key.text);
        return key.number;
    }

    // The value comes as a callable so that it is added after the key. Passing a finished number
    // would add the value while the arguments are evaluated, ahead of its key, and change the
    // order of the list.
    template <typename Key, typename AddValue>
    void entry(const binary_plist::Encoder::Container& dictionary, std::size_t count, std::size_t i, Key&& name,
        AddValue&& addValue)
    {
        // A LayoutKey remembers its number between calls; the top-level names are used once and go
        // straight to the encoder.
        if constexpr (std::is_same_v<std::remove_cvref_t<Key>, LayoutKey>)
            encoder_.setMember(dictionary, i, key(name));
        else
            encoder_.setMember(dictionary, i, encoder_.addString(name));
        encoder_.setMember(dictionary, count + i, addValue());
    }

    std::uint64_t reference(std::int64_t index)
    {
        // Each use makes a dictionary of its own, even for the same index; reserve relies on this
        // when it counts referenceUses.
        const binary_plist::Encoder::Container ref = encoder_.addDictionary(1);
        entry(ref, 1, 0, refKey_, [&] { return encoder_.addInteger(index); });
        return ref.index;
    }

    std::uint64_t number(Field::Kind kind, std::uint64_t bits)
    {
        switch (kind) {
        case Field::Kind::Bool:
            return encoder_.addBool(bits != 0);
        case Field::Kind::Integer:
            return encoder_.addInteger(static_cast<std::int64_t>(bits));
        case Field::Kind::Real:
            return encoder_.addReal(std::bit_cast<double>(bits));
        case Field::Kind::Reference:
            break;
        }
        return reference(static_cast<std::int64_t>(bits));
    }

    // A dictionary of the fields, after "$class" when the object has a class.
    std::uint64_t fields(const Field* begin, std::size_t size, std::optional<std::int64_t> classReference)
    {
        // With a class and two fields the count is 3: "$class" takes slots 0 and 3, and the fields
        // take 1 and 4, then 2 and 5.
        const std::size_t count = size + (classReference ? 1 : 0);
        const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(count);
        std::size_t i = 0;
        if (classReference)
            entry(dictionary, count, i++, classKey_, [&] { return reference(*classReference); });
        for (const Field* field = begin; field != begin + size; ++field) {
            // Equal strings are stored once, so a key's number is looked up once.
            std::uint64_t& key = keyNumbers_[field->key];
            if (key == kUnset)
                key = encoder_.addString(archive_.keys_[field->key]);
            encoder_.setMember(dictionary, i, key);
            encoder_.setMember(dictionary, count + i, number(field->kind, field->bits));
            ++i;
        }
        return dictionary.index;
    }

    std::uint64_t references(const std::int64_t* begin, std::size_t count)
    {
        const binary_plist::Encoder::Container array = encoder_.addArray(count);
        for (std::size_t i = 0; i < count; ++i)
            encoder_.setMember(array, i, reference(begin[i]));
        return array.index;
    }

    std::uint64_t object(const Object& object)
    {
        using Kind = Object::Kind;
        switch (object.kind) {
        case Kind::String:
            return encoder_.addString(archive_.texts_[object.at]);
        case Kind::Bool:
            // An entry's `at` holds booleans and numbers in the same bit form as a field's `bits`,
            // so one method writes both.
            return number(Field::Kind::Bool, object.at);
        case Kind::Integer:
            return number(Field::Kind::Integer, object.at);
        case Kind::Real:
            return number(Field::Kind::Real, object.at);
        case Kind::Data:
            return encoder_.addData(archive_.data_[object.at]);
        case Kind::ClassName: {
            const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(1);
            entry(dictionary, 1, 0, classNameKey_, [&] { return encoder_.addString(archive_.texts_[object.at]); });
            return dictionary.index;
        }
        case Kind::Date: {
            const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(2);
            entry(dictionary, 2, 0, classKey_, [&] { return reference(object.classReference); });
            entry(dictionary, 2, 1, timeKey_, [&] { return encoder_.addReal(std::bit_cast<double>(object.at)); });
            return dictionary.index;
        }
        case Kind::Array: {
            const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(2);
            entry(dictionary, 2, 0, classKey_, [&] { return reference(object.classReference); });
            entry(dictionary, 2, 1, itemsKey_, [&] { return references(archive_.members_.data() + object.at, object.count); });
            return dictionary.index;
        }
        case Kind::Dictionary: {
            const std::int64_t* members = archive_.members_.data() + object.at;
            const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(3);
            entry(dictionary, 3, 0, classKey_, [&] { return reference(object.classReference); });
            entry(dictionary, 3, 1, keysKey_, [&] { return references(members, object.count); });
            // The values begin `count` slots after the keys, matching how encodePlain and
            // encodeNode filled the run.
            entry(dictionary, 3, 2, valuesKey_, [&] { return references(members + object.count, object.count); });
            return dictionary.index;
        }
        case Kind::Coded:
            return fields(archive_.fields_.data() + object.at, object.count, object.classReference);
        }
        return encoder_.addString("");
    }

    const KeyedArchiver& archive_;
    binary_plist::Encoder encoder_;
    std::vector<std::uint64_t> keyNumbers_;
    LayoutKey refKey_{"$ref"};
    LayoutKey classKey_{"$class"};
    LayoutKey classNameKey_{"$classname"};
    LayoutKey timeKey_{"time"};
    LayoutKey itemsKey_{"items"};
    LayoutKey keysKey_{"keys"};
    LayoutKey valuesKey_{"values"};
};

Result<Data> KeyedArchiver::finishEncoding()
{
    // A depth_ above 0 would mean the call came from inside an encodeWithCoder, whose object is
    // still unfinished. The check exists only in builds with assertions on.
    assert(!finished_ && depth_ == 0);
    finished_ = true;
    // Tested before writing, because after a refusal the tables may hold a value the format cannot
    // carry or a reference that closes a cycle.
    if (error_)
        return *error_;
    return Writer(*this).write();
}

} // namespace platform
