#pragma once
// Text from outside (server messages, addresses) made safe for one log line: control characters,
// line breaks and backslashes are written as escapes, so a reply cannot forge or split log lines, and
// overlong text is cut with "...".

#include <cstddef>
#include <string>
#include <string_view>

namespace nowforecast {

std::string escapedForLog(std::string_view text, std::size_t maxLength = 300);

} // namespace nowforecast
