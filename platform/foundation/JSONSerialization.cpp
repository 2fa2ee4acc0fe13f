/*
 * Converts between JSON text and Value trees by way of an nlohmann ordered_json tree. Reading
 * parses the text, checks its depth and top-level kind, and then has fromJson build the Value;
 * writing checks the top level, has toJson build the tree, and then dumps it. The first failure
 * ends the conversion and comes back as an error result, as do the library's own exceptions caught
 * here. Both converters recurse once per nesting level, so each checks its depth against
 * kMaximumDepth.
 */
#include "platform/foundation/JSONSerialization.h"

#include "platform/foundation/FoundationErrors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

using Json = nlohmann::ordered_json;

Error readError(std::string what)
{
    return makeCocoaError(kPropertyListReadCorruptError, "The data couldn\u2019t be read: " + what);
}

Error writeError(std::string what)
{
    return makeCocoaError(kPropertyListWriteInvalidError, "Invalid JSON value: " + what);
}

Result<Value> fromJson(const Json& json, int depth)
{
    if (depth > JSONSerialization::kMaximumDepth)
        return readError("nested too deeply");
    switch (json.type()) {
    case Json::value_t::null:
        return Value();
    case Json::value_t::boolean:
        return Value(json.get<bool>());
    case Json::value_t::number_integer:
        return Value(json.get<std::int64_t>());
    // The parser gives non-negative integers this type, so a plain 5 lands here. Up to
    // 9223372036854775807 the number stays an integer; 9223372036854775808 and above become a
    // double, which can lose low digits.
    case Json::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Value(static_cast<std::int64_t>(u));
        return Value(static_cast<double>(u));
    }
    case Json::value_t::number_float:
        return Value(json.get<double>());
    case Json::value_t::string:
        return Value(json.get<std::string>());
    case Json::value_t::array: {
        Array array;
        array.reserve(json.size());
        for (const Json& item : json)
            array.push_back(ZE_TRY(fromJson(item, depth + 1)));
        return Value(std::move(array));
    }
    case Json::value_t::object: {
        Dictionary dict;
        for (const auto& [key, item] : json.items()) {
            // Not inside set()'s arguments: ZE_TRY's return would skip the destructor of the key's
            // copy if that argument were built first.
            Value value = ZE_TRY(fromJson(item, depth + 1));
            dict.set(key, std::move(value));
        }
        return Value(std::move(dict));
    }
    default:
        return readError("unsupported JSON element");
    }
}

Result<Json> toJson(const Value& value, JSONWriting options, int depth)
{
    if (depth > JSONSerialization::kMaximumDepth)
        return writeError("nested too deeply");
    switch (value.type()) {
    case Value::Type::Null:
        return Json(nullptr);
    case Value::Type::Bool:
        return Json(*value.asBool());
    case Value::Type::Integer:
        return Json(*value.asInteger());
    case Value::Type::Double: {
        const double d = *value.asDouble();
        // JSON has no NaN or infinity, and the library's dump would write null for them without an
        // error.
        if (!std::isfinite(d))
            return writeError("a number is not finite");
        return Json(d);
    }
    case Value::Type::String:
        return Json(*value.asString());
    case Value::Type::Data:
        return writeError("data has no JSON form");
    case Value::Type::Date:
        return writeError("a date has no JSON form");
    case Value::Type::Array: {
        Json array = Json::array();
        for (const Value& item : *value.asArray())
            array.push_back(ZE_TRY(toJson(item, options, depth + 1)));
        return array;
    }
    case Value::Type::Dictionary: {
        // Sorting pointers leaves the caller's dictionary in its own order and copies no entries.
        // ordered_json keeps keys as inserted, so the order chosen here is the one that reaches
        // the text.
        std::vector<const Dictionary::Entry*> entries;
        for (const Dictionary::Entry& entry : *value.asDictionary())
            entries.push_back(&entry);
        if (hasOption(options, JSONWriting::SortedKeys))
            std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key < b->key; });
        Json object = Json::object();
        for (const Dictionary::Entry* entry : entries)
            object[entry->key] = ZE_TRY(toJson(entry->value, options, depth + 1));
        return object;
    }
    }
    return writeError("unknown value type");
}

} // namespace

Result<Value> JSONSerialization::JSONObjectWithData(std::string_view text, JSONReading options)
{
    // The parser's own depth check comes first, so deep input never reaches the recursive conversion.
    int depth = 0;
    bool tooDeep = false;
    // level is 0 at the outermost bracket, so [[1]] brings depth to 2.
    Json::parser_callback_t limitDepth = [&](int level, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            depth = std::max(depth, level + 1);
        if (depth > kMaximumDepth)
            tooDeep = true;
        // Returning false discards the element but raises no error, so tooDeep carries the reason
        // out to the check after parsing. Once set it stays set, and what follows is refused as
        // well.
        return !tooDeep;
    };
    Json json;
    try {
        json = Json::parse(text.begin(), text.end(), limitDepth);
    } catch (const Json::exception& e) {
        return readError(e.what());
    }
    if (tooDeep)
        return readError("nested too deeply");
    // Tested after parsing, when the kind of the top level is known: a bare 5 parses well but is
    // refused here without the option.
    if (options != JSONReading::FragmentsAllowed && !json.is_object() && !json.is_array())
        return readError("JSON text did not start with array or object and option to allow fragments not set.");
    return fromJson(json, 0);
}

Result<Value> JSONSerialization::JSONObjectWithData(const Data& data, JSONReading options)
{
    // Views the bytes in place as text, so no copy is made for the parser.
    return JSONObjectWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options);
}

Result<std::string> JSONSerialization::dataWithJSONObject(const Value& object, JSONWriting options)
{
    if (!hasOption(options, JSONWriting::FragmentsAllowed) && !object.isArray() && !object.isDictionary())
        return writeError("the top level must be an array or a dictionary");
    Json json = ZE_TRY(toJson(object, options, 0));
    // dump throws when a string is not valid UTF-8, which toJson does not check.
    try {
        // An indent of 2 spreads the text over several lines; -1 keeps it on one.
        return json.dump(hasOption(options, JSONWriting::PrettyPrinted) ? 2 : -1);
    } catch (const Json::exception& e) {
        return writeError(e.what());
    }
}

bool JSONSerialization::isValidJSONObject(const Value& object)
{
    // Does the whole write and drops the text, so the answer agrees with dataWithJSONObject under
    // its default options and costs as much.
    return dataWithJSONObject(object).ok();
}

} // namespace platform
