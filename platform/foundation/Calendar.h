#pragma once
// Calendar: the Gregorian calendar in one time zone, turning Dates into components (year, month,
// day, hour, weekday…) and back, and doing calendar arithmetic ("one day later" across a summer-time
// change is 23 or 25 hours).
//
// Weekdays count as on the platform: 1 = Sunday … 7 = Saturday, whatever the locale. The locale only
// decides firstWeekday (2 = Monday for nb_NO) and so the week numbering.
//
// Usage:
//   Calendar calendar(TimeZone::defaultTimeZone());
//   DateComponents now = calendar.components(CalendarUnit::Hour | CalendarUnit::Weekday, date);
//   DateComponents at8; at8.year = 2026; at8.month = 3; at8.day = 29; at8.hour = 8;
//   std::optional<Date> when = calendar.dateFromComponents(at8);
//
// Thread: a Calendar is a value and safe to read from several threads.

#include "platform/core/Date.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <cstdint>
#include <optional>

namespace platform {

enum class CalendarUnit : std::uint32_t {
    Era = 1u << 1,
    Year = 1u << 2,
    Month = 1u << 3,
    Day = 1u << 4,
    Hour = 1u << 5,
    Minute = 1u << 6,
    Second = 1u << 7,
    Weekday = 1u << 9,
    WeekdayOrdinal = 1u << 10,
    WeekOfMonth = 1u << 12,
    WeekOfYear = 1u << 13,
    YearForWeekOfYear = 1u << 14,
    Nanosecond = 1u << 15,
};

// A set of units, built with |.
class CalendarUnits {
public:
    constexpr CalendarUnits() = default;
    constexpr CalendarUnits(CalendarUnit unit) : bits_(static_cast<std::uint32_t>(unit)) {}
    constexpr bool contains(CalendarUnit unit) const { return (bits_ & static_cast<std::uint32_t>(unit)) != 0; }
    friend constexpr CalendarUnits operator|(CalendarUnits a, CalendarUnits b) { return fromBits(a.bits_ | b.bits_); }

private:
    static constexpr CalendarUnits fromBits(std::uint32_t bits)
    {
        CalendarUnits units;
        units.bits_ = bits;
        return units;
    }
    std::uint32_t bits_ = 0;
};

constexpr CalendarUnits operator|(CalendarUnit a, CalendarUnit b) { return CalendarUnits(a) | CalendarUnits(b); }

// Components of a date; a field left empty is "not set". Values outside their usual range are
// allowed when building a date (month 13 is January of the next year).
struct DateComponents {
    std::optional<int> era;
    std::optional<int> year;
    std::optional<int> month;  // 1-12
    std::optional<int> day;    // 1-31
    std::optional<int> hour;
    std::optional<int> minute;
    std::optional<int> second;
    std::optional<int> nanosecond;
    std::optional<int> weekday;         // 1 = Sunday … 7 = Saturday
    std::optional<int> weekdayOrdinal;  // 2 with weekday 1: the second Sunday of the month
    std::optional<int> weekOfMonth;
    std::optional<int> weekOfYear;
    std::optional<int> yearForWeekOfYear;

    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

class Calendar {
public:
    // The Gregorian calendar in `zone`, with the week rules of `locale`.
    explicit Calendar(TimeZone zone = TimeZone::defaultTimeZone(), Locale locale = Locale::currentLocale());
    // The device's calendar: its zone and locale as of now.
    static Calendar currentCalendar() { return Calendar(); }

    const TimeZone& timeZone() const { return zone_; }
    void setTimeZone(TimeZone zone) { zone_ = std::move(zone); }
    const Locale& locale() const { return locale_; }
    // 1 = Sunday … 7 = Saturday.
    int firstWeekday() const { return firstWeekday_; }
    void setFirstWeekday(int weekday) { firstWeekday_ = weekday; }
    int minimumDaysInFirstWeek() const { return minimumDaysInFirstWeek_; }
    void setMinimumDaysInFirstWeek(int days) { minimumDaysInFirstWeek_ = days; }

    // The requested units of `date` in this calendar's zone; other fields stay empty.
    DateComponents components(CalendarUnits units, Date date) const;
    // One unit of `date`.
    int component(CalendarUnit unit, Date date) const;
    // The date the components name in this calendar's zone. Missing fields take their smallest value
    // (year 1, January, the 1st, midnight). A local time skipped by a summer-time change moves forward
    // by the gap; one that occurs twice gives the first. Returns nullopt when the result does not fit.
    std::optional<Date> dateFromComponents(const DateComponents& components) const;
    // `date` moved by each set component, largest unit first (month ends are clamped: January 31 plus
    // one month is the last day of February). Returns nullopt when the result does not fit.
    std::optional<Date> dateByAddingComponents(const DateComponents& components, Date date) const;
    // The difference from `start` to `end` in the requested units, largest first.
    DateComponents componentsFromDate(CalendarUnits units, Date start, Date end) const;

    // Local midnight of the day holding `date` (or the first moment of that day when midnight is skipped).
    Date startOfDayForDate(Date date) const;
    bool isDateInSameDayAsDate(Date a, Date b) const;

private:
    TimeZone zone_;
    Locale locale_;
    int firstWeekday_;
    int minimumDaysInFirstWeek_;
};

} // namespace platform
