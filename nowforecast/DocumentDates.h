#pragma once
// The date texts of the forecast server's documents and replies.
//
// Thread: any (each thread keeps its own formatters).

#include "platform/core/Date.h"

#include <optional>
#include <string_view>

namespace nowforecast {

// "yyyy-MM-dd'T'HH:mm:ss" without a zone, read as Central European wall-clock time, which follows
// summer time (the now-forecast document's "CEST" times). In the repeated autumn hour the earlier
// moment is taken; a time inside the spring gap does not exist and reads as nothing.
std::optional<platform::Date> dateFromCentralEuropeanText(std::string_view text);

// The same pattern read as if it were UTC (the forecast document's convention: the written hour is
// the shown hour).
std::optional<platform::Date> dateFromUTCText(std::string_view text);

// An HTTP date, "EEE, dd MMM yyyy HH:mm:ss z" in English ("Sat, 12 Dec 2026 18:30:00 GMT"), the zone
// named in the text deciding.
std::optional<platform::Date> dateFromHTTPDateText(std::string_view text);

} // namespace nowforecast
