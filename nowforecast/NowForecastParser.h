#pragma once
// NowForecastParser: reads the body of a successful now-forecast reply ("varsel_nu.xml") into a
// NowForecastBuilder: the two update times and the precipitation samples.
//
// What it reads, by element name (exact, case-sensitive, no namespaces); everything else is passed over:
//   lastupdate, nextupdate  text "yyyy-MM-dd'T'HH:mm:ss" in Central European time → the builder's times
//   time@from               starts a sample and gives its date
//   precipitation@value     the value of the most recent time's sample; completes the sample
// A text that is not a date leaves that time unset, which the fetch reports as an incomplete document.
// A time without "from", or a precipitation before any time or without "value", adds nothing.
//
// A reply that cannot be trusted as a whole is an error, never a shorter or drier series:
//   - malformed or truncated XML (one log line "NowForecastParser: Error parsing XML: ...");
//   - a value that is not a plain decimal number ("abc", "1,5") or a "from" that is not a date.
//
// Thread: any; parse runs to its end on the calling thread (the main thread in the fetch).

#include "nowforecast/NowForecastBuilder.h"
#include "platform/core/Result.h"

namespace nowforecast {

inline constexpr const char* kNowForecastParserErrorDomain = "NowForecastParser";

enum NowForecastParserErrorCode : std::int64_t {
    NowForecastParserErrorMalformedDocument = 1, // not XML, truncated, or with a document type declaration
    NowForecastParserErrorInvalidValue = 2,      // a sample's value or date cannot be read
    NowForecastParserErrorIncompleteDocument = 3, // a time or every sample missing: no forecast to build
};

class NowForecastParser {
public:
    // The builder filled from `body`, or an error of kNowForecastParserErrorDomain.
    static platform::Result<NowForecastBuilder> parse(const platform::Data& body);

    // The error for a document that gives no forecast (see NowForecastBuilder::isComplete).
    static platform::Error incompleteDocumentError();
};

} // namespace nowforecast
