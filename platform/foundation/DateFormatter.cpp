#include "platform/foundation/DateFormatter.h"

#include "platform/foundation/Calendar.h"
#include "platform/foundation/IcuSupport.h"

#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <iterator>

namespace platform {

using icu_support::toUnicode;
using icu_support::toUTF8;

struct DateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

namespace {

std::vector<std::string> symbols(const Locale& locale, icu::DateFormatSymbols::DtContextType context,
                                 icu::DateFormatSymbols::DtWidthType width, bool weekdays)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols table(icu_support::icuLocale(locale), status);
    std::vector<std::string> result;
    if (U_FAILURE(status))
        return result;
    int32_t count = 0;
    const icu::UnicodeString* names =
        weekdays ? table.getWeekdays(count, context, width) : table.getMonths(count, context, width);
    // ICU's weekday array starts with an empty slot so that index 1 is Sunday.
    for (int32_t i = weekdays ? 1 : 0; i < count; ++i)
        result.push_back(toUTF8(names[i]));
    return result;
}

// Timestamps of documents and replies; ICU's parser takes tens of microseconds to read one.
constexpr std::string_view kTimestampPattern = "yyyy-MM-dd'T'HH:mm:ss";

// The wall-clock time of "2026-03-29T01:30:00" as seconds since 1970 in UTC, for that exact form:
// nineteen characters, each field in its range, a year from 1583 on (before that ICU's calendar is
// Julian). Nothing for any other text, which ICU reads instead.
std::optional<std::int64_t> timestampWallClock(std::string_view text)
{
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *year < 1583 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
        std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date).time_since_epoch().count() * std::int64_t{86400} + *hour * 3600 + *minute * 60 + *second;
}

// Whether the pattern has a "z" field outside quoted literal text.
bool hasZoneNameField(std::string_view pattern)
{
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'')
            quoted = !quoted;
        else if (c == 'z' && !quoted)
            return true;
    }
    return false;
}

} // namespace

DateFormatter::DateFormatter() : DateFormatter("", TimeZone::defaultTimeZone(), Locale::currentLocale()) {}

DateFormatter::DateFormatter(std::string_view dateFormat, TimeZone zone, Locale locale)
    : dateFormat_(dateFormat), zone_(std::move(zone)), locale_(std::move(locale))
{
    rebuild();
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

// The setters rebuild the ICU formatter, the costly part (it loads the locale's symbols), only when
// something changed: callers that share one formatter set all three before every use.

void DateFormatter::setDateFormat(std::string_view dateFormat)
{
    if (dateFormat == dateFormat_)
        return;
    dateFormat_ = dateFormat;
    rebuild();
}

void DateFormatter::setTimeZone(TimeZone zone)
{
    // The same rules under the same name: the ICU zone the formatter holds is that one already.
    if (zone == zone_ && &zone.rules() == &zone_.rules())
        return;
    zone_ = std::move(zone);
    rebuild();
}

void DateFormatter::setLocale(Locale locale)
{
    if (locale == locale_)
        return;
    locale_ = std::move(locale);
    rebuild();
}

void DateFormatter::setLenient(bool lenient)
{
    lenient_ = lenient;
    rebuild();
}

void DateFormatter::rebuild()
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu_support::icuLocale(locale_);
    auto format = std::make_unique<icu::SimpleDateFormat>(toUnicode(dateFormat_), locale, status);
    if (U_FAILURE(status)) {
        // A pattern ICU refuses writes nothing and reads nothing.
        impl_.reset();
        return;
    }
    status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu_support::icuTimeZone(zone_), locale, status);
    // Read a local time that occurs twice as its first occurrence, as Calendar does.
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    format->adoptCalendar(calendar.release());
    format->setLenient(lenient_);
    status = U_ZERO_ERROR;
    format->setBooleanAttribute(UDAT_PARSE_PARTIAL_LITERAL_MATCH, lenient_, status);
    format->setBooleanAttribute(UDAT_PARSE_MULTIPLE_PATTERNS_FOR_MATCH, lenient_, status);
    impl_ = std::make_unique<Impl>(Impl{std::move(format)});
}

std::string DateFormatter::stringFromDate(Date date) const
{
    if (!impl_)
        return {};
    icu::UnicodeString out;
    impl_->format->format(icu_support::toUDate(date.timeIntervalSinceReferenceDate()), out);
    return toUTF8(out);
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const
{
    if (!impl_ || dateFormat_.empty())
        return std::nullopt;
    // A timestamp whose wall-clock time the zone shows exactly once (no change of offset within a
    // day either side) is placed here; ICU reads the rest, the repeated and skipped hours included.
    if (dateFormat_ == kTimestampPattern) {
        if (const std::optional<std::int64_t> wallClock = timestampWallClock(text)) {
            const auto offsetAt = [&](std::int64_t seconds) {
                return zone_.secondsFromGMTForDate(Date::fromTimeIntervalSince1970(static_cast<double>(seconds)));
            };
            const int offset = offsetAt(*wallClock - 86400);
            const Date date = Date::fromTimeIntervalSince1970(static_cast<double>(*wallClock - offset));
            if (offset == offsetAt(*wallClock + 86400) && offset == zone_.secondsFromGMTForDate(date))
                return date;
        }
    }
    const icu::UnicodeString input = toUnicode(text);
    icu::ParsePosition position(0);
    const UDate udate = impl_->format->parse(input, position);
    if (position.getErrorIndex() >= 0)
        return dateFromStringWithAbbreviation(text, position.getErrorIndex());
    if (position.getIndex() != input.length())
        return std::nullopt;
    return Date(icu_support::fromUDate(udate));
}

std::optional<Date> DateFormatter::dateFromStringWithAbbreviation(std::string_view text, int errorIndex) const
{
    // ICU's English names know "PDT" but not "CEST"; the platform reads every abbreviation of its
    // table. Such a name is read as GMT first, and the wall-clock time it gives is then placed in
    // the table's zone.
    if (!hasZoneNameField(dateFormat_))
        return std::nullopt;
    icu::UnicodeString input = toUnicode(text);
    int32_t end = errorIndex;
    while (end < input.length() && input[end] >= u'A' && input[end] <= u'Z')
        ++end;
    const std::string abbreviation = toUTF8(input.tempSubStringBetween(errorIndex, end));
    const std::optional<TimeZone> zone = TimeZone::timeZoneWithAbbreviation(abbreviation);
    if (!zone)
        return std::nullopt;
    input.replaceBetween(errorIndex, end, u"GMT");
    icu::ParsePosition position(0);
    const UDate udate = impl_->format->parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return std::nullopt;
    const CalendarUnits wallClock = CalendarUnit::Era | CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day |
                                    CalendarUnit::Hour | CalendarUnit::Minute | CalendarUnit::Second |
                                    CalendarUnit::Nanosecond;
    const DateComponents fields = Calendar(TimeZone::GMT(), locale_).components(wallClock, Date(icu_support::fromUDate(udate)));
    return Calendar(*zone, locale_).dateFromComponents(fields);
}

std::vector<std::string> DateFormatter::weekdaySymbols() const
{
    return symbols(locale_, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE, true);
}

std::vector<std::string> DateFormatter::shortWeekdaySymbols() const
{
    return symbols(locale_, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED, true);
}

const DateFormatter& DateFormatter::cached(std::string_view dateFormat, const TimeZone& zone, const Locale& locale)
{
    static constexpr std::size_t kKept = 8;
    // The most recently used first.
    thread_local std::deque<DateFormatter> kept;
    auto found = std::find_if(kept.begin(), kept.end(), [&](const DateFormatter& f) {
        return f.dateFormat_ == dateFormat && f.locale_ == locale && f.zone_ == zone && &f.zone_.rules() == &zone.rules();
    });
    if (found == kept.end()) {
        kept.emplace_front(dateFormat, zone, locale);
        if (kept.size() > kKept)
            kept.pop_back();
    } else if (found != kept.begin()) {
        std::rotate(kept.begin(), found, std::next(found));
    }
    return kept.front();
}

std::vector<std::string> DateFormatter::standaloneWeekdaySymbols() const
{
    return symbols(locale_, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::WIDE, true);
}

std::vector<std::string> DateFormatter::shortStandaloneWeekdaySymbols() const
{
    return symbols(locale_, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::ABBREVIATED, true);
}

std::vector<std::string> DateFormatter::monthSymbols() const
{
    return symbols(locale_, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE, false);
}

std::vector<std::string> DateFormatter::standaloneMonthSymbols() const
{
    return symbols(locale_, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::WIDE, false);
}

} // namespace platform
