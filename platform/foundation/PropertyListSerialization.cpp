/*
 * Converts Value trees to property-list bytes and back, in binary or XML. Writing first walks the
 * whole tree with checkWritable; the binary encoder then takes the value itself, while XML goes
 * through a library tree built by toPlist. Reading chooses the decoder by the data's magic, and
 * XML is parsed by the library and copied into Values by fromPlist. The file functions wrap these
 * conversions and leave the reading and the atomic writing to FileManager.
 */
#include "platform/foundation/PropertyListSerialization.h"

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <plist/plist.h>

namespace platform {
namespace {

// plist_free also frees a node's children, so a PlistPtr may hold only a root or a node not yet
// given to a parent.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Error invalidValue(std::string what)
{
    return makeCocoaError(kPropertyListWriteInvalidError, "Property list invalid for format: " + what);
}

Error corruptPropertyList(std::string what)
{
    return makeCocoaError(kPropertyListReadCorruptError,
        "The data couldn\u2019t be read because it isn\u2019t in the correct format (" + what + ").");
}


// Refuses what neither format can hold, naming the first such value.
Result<void> checkWritable(const Value& value, int depth)
{
    // The root has depth 0, so a value at kMaximumDepth itself still passes. toPlist recurses
    // without a test of its own and relies on this one.
    if (depth > PropertyListSerialization::kMaximumDepth)
        return invalidValue("nested too deeply");
    switch (value.type()) {
    case Value::Type::Null:
        return invalidValue("a null value has no property-list form");
    case Value::Type::String:
        // toPlist hands strings and keys over as C strings, which end at the first NUL: "ab", NUL,
        // "cd" would be written as "ab".
        if (value.asString()->find('\0') != std::string::npos)
            return invalidValue("a string holds a NUL character");
        break;
    case Value::Type::Date: {
        const double t = value.asDate()->timeIntervalSinceReferenceDate();
        // NaN makes both range comparisons false and would slip through them, so isfinite is
        // needed as well.
        if (!std::isfinite(t) || t < binary_plist::kEarliestDate || t > binary_plist::kLatestDate)
            return invalidValue("a date lies outside the years 1933-2069");
        break;
    }
    case Value::Type::Array:
        for (const Value& item : *value.asArray())
            ZE_TRY(checkWritable(item, depth + 1));
        break;
    case Value::Type::Dictionary:
        for (const Dictionary::Entry& entry : *value.asDictionary()) {
            if (entry.key.find('\0') != std::string::npos)
                return invalidValue("a dictionary key holds a NUL character");
            ZE_TRY(checkWritable(entry.value, depth + 1));
        }
        break;
    default:
        break;
    }
    return {};
}

// The library's tree for a value that passed checkWritable.
PlistPtr toPlist(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        break;
    case Value::Type::Bool:
        return PlistPtr(plist_new_bool(*value.asBool() ? 1 : 0));
    case Value::Type::Integer:
        // Stored as the two's-complement bit pattern; the library writes it back as a signed number.
        return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*value.asInteger())));
    case Value::Type::Double:
        return PlistPtr(plist_new_real(*value.asDouble()));
    case Value::Type::String:
        return PlistPtr(plist_new_string(value.asString()->c_str()));
    case Value::Type::Data: {
        const Data& d = *value.asData();
        return PlistPtr(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    case Value::Type::Date: {
        const double t = value.asDate()->timeIntervalSinceReferenceDate();
        // Rounding down keeps the fraction from being negative for dates before the reference
        // date: -1.25 gives whole -2 and micro 750000.
        double whole = std::floor(t);
        auto micro = static_cast<std::int32_t>(std::llround((t - whole) * 1e6));
        // Rounding can fill a whole second: 5.9999996 gives 999999.6, rounded to 1000000, which is
        // carried over as whole 6 and micro 0.
        if (micro >= 1000000) {
            whole += 1;
            micro -= 1000000;
        }
        return PlistPtr(plist_new_date(static_cast<std::int32_t>(whole), micro));
    }
    case Value::Type::Array: {
        PlistPtr array(plist_new_array());
        for (const Value& item : *value.asArray())
            plist_array_append_item(array.get(), toPlist(item).release());
        return array;
    }
    case Value::Type::Dictionary: {
        PlistPtr dict(plist_new_dict());
        for (const Dictionary::Entry& entry : *value.asDictionary())
            plist_dict_set_item(dict.get(), entry.key.c_str(), toPlist(entry.value).release());
        return dict;
    }
    }
    // Null is the one case that breaks out of the switch, and checkWritable has refused it before
    // this; the empty string only gives every path a node to return.
    return PlistPtr(plist_new_string(""));
}

Result<Value> fromPlist(plist_t node, int depth)
{
    // The same limit as for writing, here bounding the recursion over a tree that came from
    // outside.
    if (depth > PropertyListSerialization::kMaximumDepth)
        return corruptPropertyList("nested too deeply");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Reverses the cast in toPlist: the pattern of 2^64 - 1 comes back as -1. An unsigned
        // number of 2^63 or more in a file therefore reads as negative.
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        // The pointer belongs to the node, so the text is copied, by its length and not up to a
        // NUL.
        const char* s = plist_get_string_ptr(node, &length);
        return Value(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
        return Value(bytes ? Data(begin, begin + length) : Data());
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0;
        std::int32_t micro = 0;
        plist_get_date_val(node, &seconds, &micro);
        // The library splits a date by truncation and hands out the fraction without its sign, so
        // a date before the reference date subtracts it. (Within the second before 2001 the sign
        // is lost altogether; nothing of this system stores such dates.)
        const double fraction = std::abs(static_cast<double>(micro)) / 1e6;
        // For -1.25 the library gives seconds -1 and micro 250000, and -1 - 0.25 restores the
        // value.
        return Value(Date(seconds < 0 ? seconds - fraction : seconds + fraction));
    }
    case PLIST_ARRAY: {
        Array array;
        const std::uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            array.push_back(ZE_TRY(fromPlist(plist_array_get_item(node, i), depth + 1)));
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Dictionary::Entries entries;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            // The key is a copy that must be freed here, while the item still belongs to the tree
            // and must not be. A null item marks the end.
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            std::string name = key ? key : "";
            std::free(key);
            // ZE_TRY would return at once and leak the iterator, which the library allocated and
            // nothing here owns; so the error is handled by hand and the iterator freed first.
            Result<Value> converted = fromPlist(item, depth + 1);
            if (!converted) {
                std::free(it);
                return converted.error();
            }
            entries.push_back({std::move(name), std::move(converted).value()});
        }
        std::free(it);
        return Value(Dictionary::fromEntries(std::move(entries)));
    }
    default:
        // One element of another kind, a UID for instance, fails the whole reading, however deep
        // it lies.
        return corruptPropertyList("unsupported element");
    }
}

} // namespace

Result<Data> PropertyListSerialization::dataWithPropertyList(const Value& plist, PropertyListFormat format)
{
    // Comes before either encoder, so both formats refuse the same values and toPlist meets its
    // precondition.
    ZE_TRY(checkWritable(plist, 0));
    if (format == PropertyListFormat::Binary)
        return binary_plist::encode(plist);
    PlistPtr root = toPlist(plist);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &bytes, &length);
    if (!bytes)
        return invalidValue("the encoder refused the value");
    // Copies the text out, because the buffer is the library's and has to go back through
    // plist_to_xml_free.
    Data out(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    plist_to_xml_free(bytes);
    return out;
}

Result<Data> PropertyListSerialization::dataWithPropertyList(Value&& plist, PropertyListFormat format)
{
    // toPlist only reads the value and copies from it, so XML gains nothing from a value given up
    // by the caller and uses the const overload.
    if (format != PropertyListFormat::Binary)
        return dataWithPropertyList(static_cast<const Value&>(plist), format);
    // The check runs while the value is still whole; a refused value has not been moved from.
    ZE_TRY(checkWritable(plist, 0));
    return binary_plist::encode(std::move(plist));
}

Result<binary_plist::Pieces> PropertyListSerialization::binaryPiecesWithPropertyList(const Value& plist, std::size_t lendFrom)
{
    ZE_TRY(checkWritable(plist, 0));
    return binary_plist::encodePieces(plist, lendFrom);
}

Result<Value> PropertyListSerialization::propertyListWithData(const Data& data, PropertyListFormat* format)
{
    if (data.empty())
        return corruptPropertyList("no data");
    if (binary_plist::hasMagic(data)) {
        Result<Value> value = binary_plist::decode(data, kMaximumDepth);
        // Written only on success, so after a failure the caller's format holds what it held
        // before.
        if (value && format)
            *format = PropertyListFormat::Binary;
        return value;
    }
    // The parser takes a 32-bit length; without this test, data of 4 GiB and 10 bytes would be
    // parsed as its first 10 bytes.
    if (data.size() >= std::numeric_limits<std::uint32_t>::max())
        return corruptPropertyList("too large");
    plist_t parsed = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &parsed);
    // The parser's status is not consulted: parsed stays null when no tree was made.
    if (!parsed)
        return corruptPropertyList("not a property list");
    // Owns the tree from here on. fromPlist copies everything it returns, so the tree may be freed
    // on return.
    PlistPtr root(parsed);
    Result<Value> value = fromPlist(root.get(), 0);
    if (value && format)
        *format = PropertyListFormat::XML;
    return value;
}

Result<Value> PropertyListSerialization::propertyListWithContentsOfFile(const std::string& path, PropertyListFormat* format)
{
    return propertyListWithContentsOfFile(path, FileManager::kDefaultReadLimit, format);
}

Result<Value> PropertyListSerialization::propertyListWithContentsOfFile(const std::string& path, std::uint64_t maximumSize,
    PropertyListFormat* format)
{
    Data data = ZE_TRY(FileManager::defaultManager()->contentsAtPath(path, maximumSize));
    Result<Value> value = propertyListWithData(data, format);
    // Builds the decoding error anew with the same code and description, adding the path, which
    // propertyListWithData does not know. An error from reading the file is passed on as it came.
    if (!value)
        return makeCocoaError(value.error().code(), value.error().localizedDescription(), path);
    return value;
}

Result<void> PropertyListSerialization::writePropertyList(const Value& plist, const std::string& path, PropertyListFormat format)
{
    // The encoding is complete before the file is touched, so a value that cannot be written
    // leaves an existing file as it was.
    Data data = ZE_TRY(dataWithPropertyList(plist, format));
    return FileManager::defaultManager()->writeFileAtomically(path, data);
}

} // namespace platform
