#pragma once
// NowForecastErrorParser: reads the message of the error document the server sends with a status
// outside 200–399, and turns it into an error whose code is that status.
//
// The message is the text of the first "message" element reached along the path error → info →
// message: the three start tags must come in that order (elements between them, attributes and
// nesting do not matter; names are exact and case-sensitive). The whole text of that element is the
// message, blanks and line breaks kept. A document broken after the message still gives it; one cut off
// inside the message text gives the text that arrived before the cut (an entity cut in half is left out).
//
// Thread: any; runs to its end on the calling thread.

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <optional>

namespace nowforecast {

inline constexpr const char* kNowForecastErrorParserErrorDomain = "NowForecastErrorParser";

class NowForecastErrorParser {
public:
    // An error of domain "NowForecastErrorParser", code `errorCode`, with the message as its
    // description; nothing when the document holds no message on that path (or no text in it). A
    // body that is not XML writes one log line "NowForecastErrorParser: Error parsing XML: ...".
    static std::optional<platform::Error> parseWithData(const platform::Data& data, std::int64_t errorCode);
};

} // namespace nowforecast
