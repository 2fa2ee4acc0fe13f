/*
 * Stateless conversions that turn errors, exceptions and loosely typed values into the text or
 * null a hit field takes.
 */
#include "services/webanalytics/WATUtil.h"

#include "platform/foundation/NumberFormatting.h"

std::optional<std::string> WATUtil::descriptionFromError(const std::optional<platform::Error>& error)
{
    if (!error)
        return std::nullopt;
    return error->domain() + " " + std::to_string(error->code()) + ": " + error->localizedDescription();
}

std::string WATUtil::descriptionFromException(const WATException& exception)
{
    return WATExceptionParser::exceptionDescription(exception, 150);
}

platform::Value WATUtil::valueForNumber(const platform::Value& value)
{
    // The first accessor that answers decides the form. Booleans are asked before numbers so that
    // true becomes "1" by this rule, and integers before doubles so that whole numbers keep their
    // exact digits.
    if (std::optional<bool> flag = value.asBool())
        return platform::Value(*flag ? "1" : "0");
    if (std::optional<std::int64_t> integer = value.asInteger())
        return platform::Value(std::to_string(*integer));
    if (std::optional<double> number = value.asDouble())
        return platform::Value(platform::formatShortest(*number));
    return platform::Value();
}

platform::Value WATUtil::valueForString(const std::optional<std::string>& value)
{
    return value ? platform::Value(*value) : platform::Value();
}
