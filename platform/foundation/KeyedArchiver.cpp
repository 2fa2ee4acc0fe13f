#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"

#include <cassert>

namespace platform {

std::string KeyedArchiver::storedKey(std::string_view key)
{
    return key.starts_with("$") ? "$" + std::string(key) : std::string(key);
}

KeyedArchiver::KeyedArchiver() : objects_{Value("$null")}, scopes_(1) {}

Result<Data> KeyedArchiver::archivedDataWithRootObject(const CodedObject& root)
{
    KeyedArchiver coder;
    coder.encodeObject(root, kRootKey);
    return coder.finishEncoding();
}

Value KeyedArchiver::reference(std::int64_t index) const
{
    return Dictionary{{"$ref", index}};
}

std::int64_t KeyedArchiver::append(Value object)
{
    objects_.push_back(std::move(object));
    return static_cast<std::int64_t>(objects_.size() - 1);
}

std::int64_t KeyedArchiver::referenceForClass(const std::string& name)
{
    if (auto it = classes_.find(name); it != classes_.end())
        return it->second;
    const std::int64_t index = append(Dictionary{{"$classname", name}});
    classes_.emplace(name, index);
    return index;
}

// Entries are moved in one by one: a braced list would copy every member array.
std::int64_t KeyedArchiver::appendArray(Array items)
{
    Dictionary object;
    object.set("$class", reference(referenceForClass("Array")));
    object.set("items", std::move(items));
    return append(std::move(object));
}

std::int64_t KeyedArchiver::appendDictionary(Array keys, Array values)
{
    Dictionary object;
    object.set("$class", reference(referenceForClass("Dictionary")));
    object.set("keys", std::move(keys));
    object.set("values", std::move(values));
    return append(std::move(object));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) { scope().set(storedKey(key), value); }
void KeyedArchiver::encodeInt32(std::int32_t value, std::string_view key) { scope().set(storedKey(key), value); }
void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) { scope().set(storedKey(key), value); }
void KeyedArchiver::encodeInteger(std::int64_t value, std::string_view key) { scope().set(storedKey(key), value); }
void KeyedArchiver::encodeFloat(float value, std::string_view key) { scope().set(storedKey(key), static_cast<double>(value)); }
void KeyedArchiver::encodeDouble(double value, std::string_view key) { scope().set(storedKey(key), value); }

void KeyedArchiver::encodeObject(const CodedObject& object, std::string_view key)
{
    const std::int64_t index = encodeNode(object);
    scope().set(storedKey(key), reference(index));
}

std::int64_t KeyedArchiver::encodePlain(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return 0;
    case Value::Type::String: {
        const std::string& s = *value.asString();
        if (auto it = strings_.find(s); it != strings_.end())
            return it->second;
        const std::int64_t index = append(value);
        strings_.emplace(s, index);
        return index;
    }
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Double:
    case Value::Type::Data:
        return append(value);
    case Value::Type::Date:
        return append(Dictionary{{"$class", reference(referenceForClass("Date"))},
            {"time", value.asDate()->timeIntervalSinceReferenceDate()}});
    case Value::Type::Array: {
        Array items;
        for (const Value& item : *value.asArray())
            items.push_back(reference(encodePlain(item)));
        return appendArray(std::move(items));
    }
    case Value::Type::Dictionary: {
        Array keys;
        Array values;
        for (const Dictionary::Entry& entry : *value.asDictionary()) {
            keys.push_back(reference(encodePlain(entry.key)));
            values.push_back(reference(encodePlain(entry.value)));
        }
        return appendDictionary(std::move(keys), std::move(values));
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
        Array refs;
        for (const CodedObject& item : *items)
            refs.push_back(reference(encodeNode(item)));
        return appendArray(std::move(refs));
    }
    if (const CodedObject::Dictionary* entries = node.dictionary()) {
        Array keys;
        Array values;
        for (const auto& [key, item] : *entries) {
            keys.push_back(reference(encodePlain(key)));
            values.push_back(reference(encodeNode(item)));
        }
        return appendDictionary(std::move(keys), std::move(values));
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
    const std::int64_t index = append(Value());
    encodedObjects_.emplace(object.get(), index);
    keptObjects_.push_back(object);
    inProgress_.insert(object.get());
    Dictionary fields{{"$class", reference(referenceForClass(object->classNameForCoder()))}};
    scopes_.push_back(std::move(fields));
    object->encodeWithCoder(*this);
    objects_[static_cast<std::size_t>(index)] = std::move(scopes_.back());
    scopes_.pop_back();
    inProgress_.erase(object.get());
    return index;
}

Result<Data> KeyedArchiver::finishEncoding()
{
    assert(!finished_ && scopes_.size() == 1);
    finished_ = true;
    if (error_)
        return *error_;
    Dictionary archive{{"$archiver", kArchiverName}, {"$version", kVersion}};
    archive.set("$top", std::move(scopes_.front()));
    archive.set("$objects", std::move(objects_));
    return PropertyListSerialization::dataWithPropertyList(Value(std::move(archive)), PropertyListFormat::Binary);
}

} // namespace platform
