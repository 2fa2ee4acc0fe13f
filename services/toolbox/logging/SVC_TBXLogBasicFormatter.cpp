/*
 * Hands the message back unchanged and tidies function names for formatters that print them.
 */
#include "services/toolbox/logging/SVC_TBXLogBasicFormatter.h"

#include "platform/foundation/StringUtils.h"

std::optional<std::string> SVC_TBXLogBasicFormatter::stringForFunc(const std::optional<std::string>&,
    std::string_view message, TBXLogLevel)
{
    return std::string(message);
}

std::string SVC_TBXLogBasicFormatter::prettyNameForFunc(const std::optional<std::string>& func)
{
    // An absent name becomes an empty string, so it and a blank one both end as "(unknown)".
    const std::string name =
        platform::stringByTrimmingCharacters(func.value_or(std::string()), platform::CharacterSet::WhitespaceAndNewline);
    if (name.empty())
        return "(unknown)";
    if (name.starts_with("-[") || name.starts_with("+[") || name.ends_with(")"))
        return name;
    return name + "()";
}
