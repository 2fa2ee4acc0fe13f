/*
 * Escapes and unescapes one query argument through the platform's percent-encoding functions.
 */
#include "services/toolbox/network/String+TBXNSStringURLArgumentsAdditions.h"

#include "platform/foundation/PercentEncoding.h"

#include <algorithm>

std::string tbx_stringByEscapingForURLArgument(std::string_view argument)
{
    return platform::stringByAddingLegalURLPercentEscapes(argument, "!*'();:@&=+$,/?%#[]");
}

std::optional<std::string> tbx_stringByUnescapingFromURLArgument(std::string_view argument)
{
    std::string blanks(argument);
    // Swapped before decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
    std::replace(blanks.begin(), blanks.end(), '+', ' ');
    return platform::stringByRemovingPercentEncoding(blanks);
}
