#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/FoundationErrors.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// The dates a property list holds (PropertyListSerialization refuses others the same way).
constexpr double kEarliestDate = static_cast<double>(std::numeric_limits<std::int32_t>::min()) + 1;
constexpr double kLatestDate = static_cast<double>(std::numeric_limits<std::int32_t>::max()) - 1;

} // namespace

std::string KeyedArchiver::storedKey(std::string_view key)
{
    return key.starts_with("$") ? "$" + std::string(key) : std::string(key);
}

KeyedArchiver::KeyedArchiver() : scopes_(1)
{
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
    if (!error_)
        error_ = makeCocoaError(kPropertyListWriteInvalidError, "Property list invalid for format (" + what + ")");
}

// Keys are kept once each: an archive of many objects of one class repeats the same few keys.
std::uint32_t KeyedArchiver::keyFor(std::string_view key)
{
    std::string escaped;
    if (key.starts_with("$")) {
        escaped = storedKey(key);
        key = escaped;
    }
    if (auto it = keyIndexes_.find(key); it != keyIndexes_.end())
        return it->second;
    if (key.find('\0') != std::string_view::npos)
        refuse("a dictionary key holds a NUL character");
    const auto index = static_cast<std::uint32_t>(keys_.size());
    keys_.emplace_back(key);
    keyIndexes_.emplace(keys_.back(), index);
    return index;
}

// A key encoded twice in one scope keeps its place and takes the later value.
void KeyedArchiver::set(std::string_view key, Entry value)
{
    const std::uint32_t index = keyFor(key);
    Fields& fields = scopes_.back();
    for (Field& field : fields)
        if (field.key == index) {
            field.value = value;
            return;
        }
    fields.push_back(Field{index, value});
}

std::int64_t KeyedArchiver::append(Object object)
{
    objects_.push_back(std::move(object));
    return static_cast<std::int64_t>(objects_.size() - 1);
}

std::int64_t KeyedArchiver::appendString(const std::string& text)
{
    if (auto it = strings_.find(text); it != strings_.end())
        return it->second;
    if (text.find('\0') != std::string::npos)
        refuse("a string holds a NUL character");
    const std::int64_t index = append(Object{.kind = Object::Kind::String, .text = text});
    strings_.emplace(text, index);
    return index;
}

std::int64_t KeyedArchiver::referenceForClass(const std::string& name)
{
    if (auto it = classes_.find(name); it != classes_.end())
        return it->second;
    const std::int64_t index = append(Object{.kind = Object::Kind::ClassName, .text = name});
    classes_.emplace(name, index);
    return index;
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) { set(key, value); }
void KeyedArchiver::encodeInt32(std::int32_t value, std::string_view key) { set(key, std::int64_t{value}); }
void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) { set(key, value); }
void KeyedArchiver::encodeInteger(std::int64_t value, std::string_view key) { set(key, value); }
void KeyedArchiver::encodeFloat(float value, std::string_view key) { set(key, static_cast<double>(value)); }
void KeyedArchiver::encodeDouble(double value, std::string_view key) { set(key, value); }

void KeyedArchiver::encodeObject(const CodedObject& object, std::string_view key)
{
    const std::int64_t index = encodeNode(object);
    set(key, Reference{index});
}

std::int64_t KeyedArchiver::encodePlain(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return 0;
    case Value::Type::String:
        return appendString(*value.asString());
    case Value::Type::Bool:
        return append(Object{.kind = Object::Kind::Member, .member = *value.asBool()});
    case Value::Type::Integer:
        return append(Object{.kind = Object::Kind::Member, .member = *value.asInteger()});
    case Value::Type::Double:
        return append(Object{.kind = Object::Kind::Member, .member = *value.asDouble()});
    case Value::Type::Data:
        return append(Object{.kind = Object::Kind::Data, .data = *value.asData()});
    case Value::Type::Date: {
        const double time = value.asDate()->timeIntervalSinceReferenceDate();
        if (!std::isfinite(time) || time < kEarliestDate || time > kLatestDate)
            refuse("a date lies outside the years 1933-2069");
        return append(Object{.kind = Object::Kind::Date, .classReference = referenceForClass("Date"), .time = time});
    }
    case Value::Type::Array: {
        std::vector<std::int64_t> items;
        items.reserve(value.asArray()->size());
        for (const Value& item : *value.asArray())
            items.push_back(encodePlain(item));
        return append(Object{.kind = Object::Kind::Array, .classReference = referenceForClass("Array"), .members = std::move(items)});
    }
    case Value::Type::Dictionary: {
        const Dictionary& entries = *value.asDictionary();
        std::vector<std::int64_t> members(2 * entries.size());
        std::size_t i = 0;
        for (const Dictionary::Entry& entry : entries) {
            members[i] = appendString(entry.key);
            members[entries.size() + i] = encodePlain(entry.value);
            ++i;
        }
        return append(Object{.kind = Object::Kind::Dictionary, .classReference = referenceForClass("Dictionary"), .members = std::move(members)});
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
    if (const CodedObject::Array* items = node.array()) {
        std::vector<std::int64_t> references;
        references.reserve(items->size());
        for (const CodedObject& item : *items)
            references.push_back(encodeNode(item));
        return append(Object{.kind = Object::Kind::Array, .classReference = referenceForClass("Array"), .members = std::move(references)});
    }
    if (const CodedObject::Dictionary* entries = node.dictionary()) {
        std::vector<std::int64_t> members(2 * entries->size());
        for (std::size_t i = 0; i < entries->size(); ++i) {
            members[i] = appendString((*entries)[i].first);
            members[entries->size() + i] = encodeNode((*entries)[i].second);
        }
        return append(Object{.kind = Object::Kind::Dictionary, .classReference = referenceForClass("Dictionary"), .members = std::move(members)});
    }
    const std::shared_ptr<Coding> object = node.object();
    if (inProgress_.contains(object.get())) {
        if (!error_)
            error_ = makeCocoaError(kPropertyListWriteInvalidError,
                "Cannot archive a cycle through an object of class " + object->classNameForCoder());
        return 0;
    }
    if (auto it = encodedObjects_.find(object.get()); it != encodedObjects_.end())
        return it->second;
    // The object's place is taken first, so the objects it refers to come after it.
    const std::int64_t index = append(Object{.kind = Object::Kind::Coded});
    encodedObjects_.emplace(object.get(), index);
    keptObjects_.push_back(object);
    inProgress_.insert(object.get());
    const std::int64_t classReference = referenceForClass(object->classNameForCoder());
    scopes_.emplace_back();
    object->encodeWithCoder(*this);
    Object& coded = objects_[static_cast<std::size_t>(index)];
    coded.classReference = classReference;
    coded.fields = std::move(scopes_.back());
    scopes_.pop_back();
    inProgress_.erase(object.get());
    return index;
}

// Writes the table as the layout's tree, visiting it depth first, each dictionary's entries key then
// value, as a writer of that tree would: {"$archiver", "$version", "$top", "$objects"}.
class KeyedArchiver::Writer {
public:
    explicit Writer(const KeyedArchiver& archive) : archive_(archive), keyNumbers_(archive.keys_.size(), kUnset) {}

    Data write() &&
    {
        // Each field or member becomes a key, a value and (for a reference) a dictionary of two
        // more: room for that much spares the encoder's tables from growing step by step.
        std::size_t members = 0;
        for (const Object& object : archive_.objects_)
            members += object.fields.size() + object.members.size() + 1;
        encoder_.reserve(2 * archive_.objects_.size() + 2 * members, 4 * members);
        const binary_plist::Encoder::Container top = encoder_.addDictionary(4);
        entry(top, 4, 0, "$archiver", [&] { return encoder_.addString(kArchiverName); });
        entry(top, 4, 1, "$version", [&] { return encoder_.addInteger(kVersion); });
        entry(top, 4, 2, "$top", [&] { return fields(archive_.scopes_.front(), std::nullopt); });
        entry(top, 4, 3, "$objects", [&] {
            const binary_plist::Encoder::Container table = encoder_.addArray(archive_.objects_.size());
            for (std::size_t i = 0; i < archive_.objects_.size(); ++i)
                encoder_.setMember(table.first + i, object(archive_.objects_[i]));
            return table.index;
        });
        return std::move(encoder_).finish();
    }

private:
    static constexpr std::uint64_t kUnset = ~std::uint64_t{0};

    template <typename AddValue>
    void entry(const binary_plist::Encoder::Container& dictionary, std::size_t count, std::size_t i, std::string_view key,
        AddValue&& addValue)
    {
        encoder_.setMember(dictionary.first + i, encoder_.addString(key));
        encoder_.setMember(dictionary.first + count + i, addValue());
    }

    std::uint64_t reference(std::int64_t index)
    {
        const binary_plist::Encoder::Container ref = encoder_.addDictionary(1);
        entry(ref, 1, 0, "$ref", [&] { return encoder_.addInteger(index); });
        return ref.index;
    }

    std::uint64_t number(const Entry& value)
    {
        if (const bool* flag = std::get_if<bool>(&value))
            return encoder_.addBool(*flag);
        if (const std::int64_t* integer = std::get_if<std::int64_t>(&value))
            return encoder_.addInteger(*integer);
        if (const double* real = std::get_if<double>(&value))
            return encoder_.addReal(*real);
        return reference(std::get<Reference>(value).index);
    }

    // A dictionary of the fields, after "$class" when the object has a class.
    std::uint64_t fields(const Fields& fields, std::optional<std::int64_t> classReference)
    {
        const std::size_t count = fields.size() + (classReference ? 1 : 0);
        const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(count);
        std::size_t i = 0;
        if (classReference)
            entry(dictionary, count, i++, "$class", [&] { return reference(*classReference); });
        for (const Field& field : fields) {
            // Equal strings are stored once, so a key's number is looked up once.
            std::uint64_t& key = keyNumbers_[field.key];
            if (key == kUnset)
                key = encoder_.addString(archive_.keys_[field.key]);
            encoder_.setMember(dictionary.first + i, key);
            encoder_.setMember(dictionary.first + count + i, number(field.value));
            ++i;
        }
        return dictionary.index;
    }

    std::uint64_t references(const std::int64_t* begin, std::size_t count)
    {
        const binary_plist::Encoder::Container array = encoder_.addArray(count);
        for (std::size_t i = 0; i < count; ++i)
            encoder_.setMember(array.first + i, reference(begin[i]));
        return array.index;
    }

    std::uint64_t object(const Object& object)
    {
        using Kind = Object::Kind;
        switch (object.kind) {
        case Kind::String:
            return encoder_.addString(object.text);
        case Kind::Member:
            return number(object.member);
        case Kind::Data:
            return encoder_.addData(object.data);
        case Kind::ClassName: {
            const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(1);
            entry(dictionary, 1, 0, "$classname", [&] { return encoder_.addString(object.text); });
            return dictionary.index;
        }
        case Kind::Date: {
            const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(2);
            entry(dictionary, 2, 0, "$class", [&] { return reference(object.classReference); });
            entry(dictionary, 2, 1, "time", [&] { return encoder_.addReal(object.time); });
            return dictionary.index;
        }
        case Kind::Array: {
            const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(2);
            entry(dictionary, 2, 0, "$class", [&] { return reference(object.classReference); });
            entry(dictionary, 2, 1, "items", [&] { return references(object.members.data(), object.members.size()); });
            return dictionary.index;
        }
        case Kind::Dictionary: {
            const std::size_t count = object.members.size() / 2;
            const binary_plist::Encoder::Container dictionary = encoder_.addDictionary(3);
            entry(dictionary, 3, 0, "$class", [&] { return reference(object.classReference); });
            entry(dictionary, 3, 1, "keys", [&] { return references(object.members.data(), count); });
            entry(dictionary, 3, 2, "values", [&] { return references(object.members.data() + count, count); });
            return dictionary.index;
        }
        case Kind::Coded:
            return fields(object.fields, object.classReference);
        }
        return encoder_.addString("");
    }

    const KeyedArchiver& archive_;
    binary_plist::Encoder encoder_;
    std::vector<std::uint64_t> keyNumbers_;
};

Result<Data> KeyedArchiver::finishEncoding()
{
    assert(!finished_ && scopes_.size() == 1);
    finished_ = true;
    if (error_)
        return *error_;
    return Writer(*this).write();
}

} // namespace platform
