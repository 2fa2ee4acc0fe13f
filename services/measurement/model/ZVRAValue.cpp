/*
 * Converts between the platform's loosely typed values and the engine's three types, and gives
 * text and hash forms. Input is narrowed once, in valueFromObject; the other methods then switch
 * on the stored type, and their string branches can dereference stringValue() because the type was
 * just tested.
 */
#include "services/measurement/model/ZVRAValue.h"

#include "platform/core/Log.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <functional>

std::optional<ZVRAValue> ZVRAValue::valueFromObject(const platform::Value& object)
{
    if (const std::string* text = object.asString())
        return ZVRAValue(*text);
    if (object.isInteger())
        return ZVRAValue(*object.asInteger());
    if (object.isDouble())
        return ZVRAValue(*object.asDouble());
    if (object.isBool())
        return ZVRAValue(std::int64_t(*object.asBool() ? 1 : 0));
    if (object.isNull())
        ZVRAMonitor::current()->logWithLevel(0, "Cannot create Value type with nil value");
    else
        ZVRAMonitor::current()->logWithLevel(0,
            "Cannot create Value type with unsupported value. The Value has to be NSNumber or NSString. Value", {object});
    return std::nullopt;
}

std::string ZVRAValue::description() const
{
    switch (valueType()) {
    case Double:
        return platform::strCat(doubleValue());
    case Int64:
        return std::to_string(int64Value());
    case String:
        return *stringValue();
    }
    return {};
}

platform::Value ZVRAValue::object() const
{
    switch (valueType()) {
    case Double:
        return platform::Value(doubleValue());
    case Int64:
        return platform::Value(int64Value());
    case String:
        return platform::Value(*stringValue());
    }
    return {};
}

std::size_t ZVRAValue::hash() const
{
    std::size_t valueHash = std::visit([](const auto& value) { return std::hash<std::decay_t<decltype(value)>>()(value); }, value_);
    // Mixing in the type keeps the hash in step with equality, which also compares type and value.
    // The type adds 0 for a double, 31 for an int64 and 62 for a string, so int64 5 hashes as 31
    // XOR the hash of 5.
    return (static_cast<std::size_t>(valueType()) * 31) ^ valueHash;
}
