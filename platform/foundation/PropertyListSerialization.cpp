#include "platform/foundation/PropertyListSerialization.h"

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

// Reads a big-endian unsigned integer of `width` bytes at `at`, when it lies inside `data`.
std::optional<std::uint64_t> readBigEndian(const Data& data, std::uint64_t at, unsigned width)
{
    if (width == 0 || width > 8 || at > data.size() || data.size() - at < width)
        return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | data[at + i];
    return value;
}

// Whether any string object of a binary property list holds a NUL character. The parser library
// keeps such a string with its full length, but hands dictionary keys out as C strings and aborts
// when the two disagree, so a damaged settings file could take the whole program down. No property
// list this system writes holds one (its strings are C strings on the way in), so such a file is
// refused as damaged. Objects the scan cannot place are left to the library's own checks.
bool binaryStringsHoldNul(const Data& data)
{
    constexpr std::size_t kTrailerSize = 32;
    if (data.size() < 8 + kTrailerSize)
        return false;
    const std::uint64_t trailer = data.size() - kTrailerSize;
    const unsigned offsetSize = data[trailer + 6];
    const std::uint64_t objectCount = readBigEndian(data, trailer + 8, 8).value_or(0);
    const std::uint64_t tableOffset = readBigEndian(data, trailer + 24, 8).value_or(data.size());
    if (offsetSize == 0 || offsetSize > 8 || tableOffset >= trailer || objectCount > (trailer - tableOffset) / offsetSize)
        return false;
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::optional<std::uint64_t> offset = readBigEndian(data, tableOffset + i * offsetSize, offsetSize);
        if (!offset || *offset >= trailer)
            continue;
        const unsigned marker = data[*offset];
        const unsigned kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) // ASCII and UTF-16 strings
            continue;
        std::uint64_t start = *offset + 1;
        std::optional<std::uint64_t> count = marker & 0xF;
        if (*count == 0xF) {
            // A longer string: its length follows as an integer object (marker 0x1N, 2^N bytes).
            const unsigned lengthMarker = start < trailer ? data[start] : 0;
            const unsigned width = 1u << (lengthMarker & 0xF);
            count = (lengthMarker >> 4) == 0x1 ? readBigEndian(data, start + 1, width) : std::nullopt;
            start += 1 + width;
        }
        const unsigned unit = kind == 0x5 ? 1 : 2;
        if (!count || start > trailer || *count > (trailer - start) / unit)
            continue;
        for (std::uint64_t c = 0; c < *count; ++c) {
            const std::uint64_t at = start + c * unit;
            if (data[at] == 0 && (unit == 1 || data[at + 1] == 0))
                return true;
        }
    }
    return false;
}

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Error invalidValue(std::string what)
{
    return makeCocoaError(kPropertyListWriteInvalidError, "Property list invalid for format: " + what);
}

Error corrupt(std::string what)
{
    return makeCocoaError(kPropertyListReadCorruptError,
        "The data couldn\u2019t be read because it isn\u2019t in the correct format (" + what + ").");
}

// The library keeps dates as whole seconds in an int32 plus microseconds.
constexpr double kEarliestDate = static_cast<double>(std::numeric_limits<std::int32_t>::min()) + 1;
constexpr double kLatestDate = static_cast<double>(std::numeric_limits<std::int32_t>::max()) - 1;

Result<PlistPtr> toPlist(const Value& value, int depth)
{
    if (depth > PropertyListSerialization::kMaximumDepth)
        return invalidValue("nested too deeply");
    switch (value.type()) {
    case Value::Type::Null:
        return invalidValue("a null value has no property-list form");
    case Value::Type::Bool:
        return PlistPtr(plist_new_bool(*value.asBool() ? 1 : 0));
    case Value::Type::Integer:
        // Stored as the two's-complement bit pattern; both formats write it back as a signed number.
        return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*value.asInteger())));
    case Value::Type::Double:
        return PlistPtr(plist_new_real(*value.asDouble()));
    case Value::Type::String: {
        const std::string& s = *value.asString();
        if (s.find('\0') != std::string::npos)
            return invalidValue("a string holds a NUL character");
        return PlistPtr(plist_new_string(s.c_str()));
    }
    case Value::Type::Data: {
        const Data& d = *value.asData();
        return PlistPtr(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    case Value::Type::Date: {
        const double t = value.asDate()->timeIntervalSinceReferenceDate();
        if (!std::isfinite(t) || t < kEarliestDate || t > kLatestDate)
            return invalidValue("a date lies outside the years 1933-2069");
        double whole = std::floor(t);
        auto micro = static_cast<std::int32_t>(std::llround((t - whole) * 1e6));
        if (micro >= 1000000) {
            whole += 1;
            micro -= 1000000;
        }
        return PlistPtr(plist_new_date(static_cast<std::int32_t>(whole), micro));
    }
    case Value::Type::Array: {
        PlistPtr array(plist_new_array());
        for (const Value& item : *value.asArray()) {
            PlistPtr node = ZE_TRY(toPlist(item, depth + 1));
            plist_array_append_item(array.get(), node.release());
        }
        return array;
    }
    case Value::Type::Dictionary: {
        PlistPtr dict(plist_new_dict());
        for (const Dictionary::Entry& entry : *value.asDictionary()) {
            if (entry.key.find('\0') != std::string::npos)
                return invalidValue("a dictionary key holds a NUL character");
            PlistPtr node = ZE_TRY(toPlist(entry.value, depth + 1));
            plist_dict_set_item(dict.get(), entry.key.c_str(), node.release());
        }
        return dict;
    }
    }
    return invalidValue("unknown value type");
}

Result<Value> fromPlist(plist_t node, int depth)
{
    if (depth > PropertyListSerialization::kMaximumDepth)
        return corrupt("nested too deeply");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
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
        Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            std::string name = key ? key : "";
            std::free(key);
            Result<Value> converted = fromPlist(item, depth + 1);
            if (!converted) {
                std::free(it);
                return converted.error();
            }
            dict.set(std::move(name), std::move(converted).value());
        }
        std::free(it);
        return Value(std::move(dict));
    }
    default:
        return corrupt("unsupported element");
    }
}

} // namespace

Result<Data> PropertyListSerialization::dataWithPropertyList(const Value& plist, PropertyListFormat format)
{
    PlistPtr root = ZE_TRY(toPlist(plist, 0));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (format == PropertyListFormat::XML)
        plist_to_xml(root.get(), &bytes, &length);
    else
        plist_to_bin(root.get(), &bytes, &length);
    if (!bytes)
        return invalidValue("the encoder refused the value");
    Data out(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    if (format == PropertyListFormat::XML)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    return out;
}

Result<Value> PropertyListSerialization::propertyListWithData(const Data& data, PropertyListFormat* format)
{
    if (data.empty())
        return corrupt("no data");
    if (data.size() >= std::numeric_limits<std::uint32_t>::max())
        return corrupt("too large");
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    const auto length = static_cast<std::uint32_t>(data.size());
    const bool binary = plist_is_binary(bytes, length) != 0;
    if (binary && binaryStringsHoldNul(data))
        return corrupt("damaged binary property list (a string holds a NUL character)");
    plist_t parsed = nullptr;
    if (binary)
        plist_from_bin(bytes, length, &parsed);
    else
        plist_from_xml(bytes, length, &parsed);
    if (!parsed)
        return corrupt(binary ? "damaged binary property list" : "not a property list");
    PlistPtr root(parsed);
    Value value = ZE_TRY(fromPlist(root.get(), 0));
    if (format)
        *format = binary ? PropertyListFormat::Binary : PropertyListFormat::XML;
    return value;
}

Result<Value> PropertyListSerialization::propertyListWithContentsOfFile(const std::string& path, PropertyListFormat* format)
{
    Data data = ZE_TRY(FileManager::defaultManager()->contentsAtPath(path));
    Result<Value> value = propertyListWithData(data, format);
    if (!value)
        return makeCocoaError(value.error().code(), value.error().localizedDescription(), path);
    return value;
}

Result<void> PropertyListSerialization::writePropertyList(const Value& plist, const std::string& path, PropertyListFormat format)
{
    Data data = ZE_TRY(dataWithPropertyList(plist, format));
    return FileManager::defaultManager()->writeFileAtomically(path, data);
}

} // namespace platform
