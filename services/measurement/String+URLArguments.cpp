/*
 * Decodes one query argument, replacing each "+" before the percent escapes so that "%2B" still
 * yields a plus.
 */
#include "services/measurement/String+URLArguments.h"

#include "platform/foundation/PercentEncoding.h"

#include <algorithm>

std::optional<std::string> zvra_stringByUnescapingFromURLArgument(std::string_view argument)
{
    std::string text(argument);
    std::replace(text.begin(), text.end(), '+', ' ');
    return platform::stringByRemovingPercentEncoding(text);
}
