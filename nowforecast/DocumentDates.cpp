#include "nowforecast/DocumentDates.h"

#include "platform/foundation/DateFormatter.h"

namespace nowforecast {

using platform::DateFormatter;
using platform::Locale;
using platform::TimeZone;

namespace {

constexpr std::string_view kDocumentDatePattern = "yyyy-MM-dd'T'HH:mm:ss";

TimeZone centralEuropeanZone()
{
    // The abbreviation table maps "CEST" to a zone with summer time; GMT only if the table lacks it,
    // which the foundation's own tests rule out.
    static const TimeZone zone = TimeZone::timeZoneWithAbbreviation("CEST").value_or(TimeZone::GMT());
    return zone;
}

} // namespace

std::optional<platform::Date> dateFromCentralEuropeanText(std::string_view text)
{
    thread_local const DateFormatter formatter(kDocumentDatePattern, centralEuropeanZone(), Locale::POSIXLocale());
    return formatter.dateFromString(text);
}

std::optional<platform::Date> dateFromUTCText(std::string_view text)
{
    thread_local const DateFormatter formatter(kDocumentDatePattern, TimeZone::GMT(), Locale::POSIXLocale());
    return formatter.dateFromString(text);
}

std::optional<platform::Date> dateFromHTTPDateText(std::string_view text)
{
    thread_local const DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss z", TimeZone::GMT(), Locale::POSIXLocale());
    return formatter.dateFromString(text);
}

} // namespace nowforecast
