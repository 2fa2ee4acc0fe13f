#pragma once
// DateFormatter: writes Dates as text and reads them back with the platform's date pattern language
// (Unicode TR 35: "yyyy-MM-dd'T'HH:mm:ss", "EEEE", "HH:mm", "ZZZZZ"), in one time zone and locale.
//
// Reading is strict unless setLenient(true): the whole text must match the pattern and name a real
// date ("2026-02-30" gives nothing), and anything left over gives nothing. A zone abbreviation in the
// text ("CEST" for a "z" field) is looked up in TimeZone's abbreviation table, so "CEST" reads in a
// zone that follows summer time.
//
// Defaults: the device's zone and locale, lenient off, no pattern (which writes the empty string).
//
// Usage:
//   DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss", TimeZone::GMT(), Locale::POSIXLocale());
//   std::optional<Date> date = formatter.dateFromString("2026-03-29T01:30:00");
//   formatter.setDateFormat("EEEE"); formatter.setLocale(Locale("nb"));
//   formatter.stringFromDate(*date);  // "søndag"
//
// Thread: one thread at a time (a formatter is cheap to keep per thread; cached() keeps them).

#include "platform/core/Date.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class DateFormatter {
public:
    DateFormatter();
    DateFormatter(std::string_view dateFormat, TimeZone zone, Locale locale);
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // This thread's formatter for the pattern, zone and locale (not lenient). A thread keeps the few
    // it used last: making a formatter costs far more than formatting with it, and a screen's day
    // names, hours and server dates alternate between patterns and locales. Valid until the thread
    // asks for more other formatters than it keeps; use it at once.
    static const DateFormatter& cached(std::string_view dateFormat, const TimeZone& zone, const Locale& locale);

    const std::string& dateFormat() const { return dateFormat_; }
    void setDateFormat(std::string_view dateFormat);
    const TimeZone& timeZone() const { return zone_; }
    void setTimeZone(TimeZone zone);
    const Locale& locale() const { return locale_; }
    void setLocale(Locale locale);
    bool isLenient() const { return lenient_; }
    void setLenient(bool lenient);

    // The date written with the pattern in the zone and locale.
    std::string stringFromDate(Date date) const;
    // The date the text names; nullopt when it does not match the pattern (see the class comment).
    std::optional<Date> dateFromString(std::string_view text) const;

    // Names in the formatter's locale, Sunday first, as "EEEE"/"EEE" write them inside a date and as
    // "cccc"/"ccc" write them standing alone (these differ in case for some languages).
    std::vector<std::string> weekdaySymbols() const;
    std::vector<std::string> shortWeekdaySymbols() const;
    std::vector<std::string> standaloneWeekdaySymbols() const;
    std::vector<std::string> shortStandaloneWeekdaySymbols() const;
    // January first.
    std::vector<std::string> monthSymbols() const;
    std::vector<std::string> standaloneMonthSymbols() const;

private:
    struct Impl;
    void rebuild();
    std::optional<Date> dateFromStringWithAbbreviation(std::string_view text, int errorIndex) const;

    std::string dateFormat_;
    TimeZone zone_;
    Locale locale_;
    bool lenient_ = false;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
