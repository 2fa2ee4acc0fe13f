/*
 * Converts between moments and calendar fields through ICU. Calendar itself keeps just a zone, a
 * locale and two week rules; an operation that needs ICU builds a temporary IcuCalendar from them,
 * positions it with setDate() or by setting fields, then reads back fields or the resulting
 * moment. ICU is fed whole milliseconds, so finer fractions are handled beside it. The day helpers
 * at the end are built from components() and dateFromComponents().
 */
#include "platform/foundation/Calendar.h"

#include "platform/foundation/IcuSupport.h"

#include <unicode/gregocal.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace platform {

using icu_support::fromUDate;
using icu_support::toUDate;

namespace {

// Ties a unit to the DateComponents member that stores it and the ICU field that supplies it, so
// components() and component() can loop over kFields. Nanosecond has no row because ICU's finest
// field is the millisecond.
struct FieldOfUnit {
    CalendarUnit unit;
    std::optional<int> DateComponents::*member;
    UCalendarDateFields field;
};

// Units that map one to one onto an ICU field, largest first.
constexpr FieldOfUnit kFields[] = {
    {CalendarUnit::Era, &DateComponents::era, UCAL_ERA},
    {CalendarUnit::Year, &DateComponents::year, UCAL_YEAR},
    {CalendarUnit::YearForWeekOfYear, &DateComponents::yearForWeekOfYear, UCAL_YEAR_WOY},
    {CalendarUnit::Month, &DateComponents::month, UCAL_MONTH},
    {CalendarUnit::WeekOfYear, &DateComponents::weekOfYear, UCAL_WEEK_OF_YEAR},
    {CalendarUnit::WeekOfMonth, &DateComponents::weekOfMonth, UCAL_WEEK_OF_MONTH},
    {CalendarUnit::Day, &DateComponents::day, UCAL_DATE},
    {CalendarUnit::Weekday, &DateComponents::weekday, UCAL_DAY_OF_WEEK},
    {CalendarUnit::WeekdayOrdinal, &DateComponents::weekdayOrdinal, UCAL_DAY_OF_WEEK_IN_MONTH},
    {CalendarUnit::Hour, &DateComponents::hour, UCAL_HOUR_OF_DAY},
    {CalendarUnit::Minute, &DateComponents::minute, UCAL_MINUTE},
    {CalendarUnit::Second, &DateComponents::second, UCAL_SECOND},
};

// ICU counts months from 0; the platform from 1.
int toPlatform(UCalendarDateFields field, int value) { return field == UCAL_MONTH ? value + 1 : value; }
// For absolute months: March is 3 here and 2 in ICU. Amounts to add and differences are counts, so
// they go through unshifted.
int toIcu(UCalendarDateFields field, int value) { return field == UCAL_MONTH ? value - 1 : value; }

int nanosecondOf(Date date)
{
    const double seconds = date.timeIntervalSinceReferenceDate();
    // Flooring keeps the fraction positive before the reference date: -0.25 s floors to -1, which
    // leaves 0.75 and so 750,000,000.
    const long long nanos = std::llround((seconds - std::floor(seconds)) * 1e9);
    // A fraction such as 0.9999999999 rounds up to 1,000,000,000, a full second; the cap keeps the
    // result below that.
    return static_cast<int>(std::min(nanos, 999'999'999LL));
}

} // namespace

// Owns one ICU calendar for a single operation. ICU calendars change as they are set, moved and
// even read, so Calendar's const methods build their own instead of sharing one.
class IcuCalendar {
public:
    explicit IcuCalendar(const Calendar& calendar)
    {
        UErrorCode status = U_ZERO_ERROR;
        calendar_ = std::make_unique<icu::GregorianCalendar>(icu_support::icuTimeZone(calendar.timeZone()),
                                                             icu_support::icuLocale(calendar.locale()), status);
        // The Calendar's week rules replace those ICU took from the locale, so values changed
        // through its setters reach the week numbering.
        calendar_->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(calendar.firstWeekday()));
        calendar_->setMinimalDaysInFirstWeek(static_cast<uint8_t>(calendar.minimumDaysInFirstWeek()));
        // When clocks go back from 03:00 to 02:00, 02:30 means the earlier of its two moments;
        // when they jump from 02:00 to 03:00, 02:30 becomes 03:30.
        calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    }

    icu::GregorianCalendar* operator->() { return calendar_.get(); }

    bool setDate(Date date)
    {
        UErrorCode status = U_ZERO_ERROR;
        // Rounds down to a whole millisecond, also for negative times: 10.1234567 becomes 10.123.
        // dateByAddingComponents() works out its leftover with the same formula, so the two must
        // change together.
        calendar_->setTime(toUDate(std::floor(date.timeIntervalSinceReferenceDate() * 1000.0) / 1000.0), status);
        return U_SUCCESS(status);
    }

    // Reading the time makes ICU resolve the fields set so far. extraSeconds carries the part that
    // bypassed ICU.
    std::optional<Date> date(double extraSeconds = 0.0)
    {
        UErrorCode status = U_ZERO_ERROR;
        const UDate udate = calendar_->getTime(status);
        if (U_FAILURE(status))
            return std::nullopt;
        return Date(fromUDate(udate) + extraSeconds);
    }

    int get(UCalendarDateFields field)
    {
        UErrorCode status = U_ZERO_ERROR;
        const int value = calendar_->get(field, status);
        return U_SUCCESS(status) ? toPlatform(field, value) : 0;
    }

private:
    std::unique_ptr<icu::GregorianCalendar> calendar_;
};

Calendar::Calendar(TimeZone zone, Locale locale) : zone_(std::move(zone)), locale_(std::move(locale))
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar rules(icu_support::icuLocale(locale_), status);
    // Without usable locale rules, weeks start on Sunday and the week holding January 1 is week 1.
    firstWeekday_ = U_SUCCESS(status) ? rules.getFirstDayOfWeek(status) : 1;
    minimumDaysInFirstWeek_ = U_SUCCESS(status) ? rules.getMinimalDaysInFirstWeek() : 1;
}

DateComponents Calendar::components(CalendarUnits units, Date date) const
{
    DateComponents result;
    IcuCalendar calendar(*this);
    if (!calendar.setDate(date))
        return result;
    // UCAL_YEAR counts within its era: 1 BC reads as era 0, year 1, so comparing years needs Era
    // as well.
    for (const FieldOfUnit& entry : kFields) {
        if (units.contains(entry.unit))
            result.*entry.member = calendar.get(entry.field);
    }
    if (units.contains(CalendarUnit::Nanosecond))
        result.nanosecond = nanosecondOf(date);
    return result;
}

int Calendar::component(CalendarUnit unit, Date date) const
{
    // A failed conversion leaves the field empty, which ends up as 0 below.
    const DateComponents parts = components(unit, date);
    if (unit == CalendarUnit::Nanosecond)
        return parts.nanosecond.value_or(0);
    for (const FieldOfUnit& entry : kFields) {
        if (entry.unit == unit)
            return (parts.*entry.member).value_or(0);
    }
    return 0;
}

std::optional<Date> Calendar::dateFromComponents(const DateComponents& c) const
{
    IcuCalendar calendar(*this);
    // A new ICU calendar starts at the current time; clearing it keeps today's fields and
    // milliseconds out of the result.
    calendar->clear();
    calendar->set(UCAL_ERA, c.era.value_or(1));
    // ICU resolves a date from the fields set last, so the fields that pick the day come last.
    if (c.yearForWeekOfYear && c.weekOfYear && !c.year && !c.month && !c.day) {
        calendar->set(UCAL_YEAR_WOY, *c.yearForWeekOfYear);
        calendar->set(UCAL_WEEK_OF_YEAR, *c.weekOfYear);
        calendar->set(UCAL_DAY_OF_WEEK, c.weekday.value_or(firstWeekday_));
    } else {
        calendar->set(UCAL_YEAR, c.year.value_or(1));
        calendar->set(UCAL_MONTH, toIcu(UCAL_MONTH, c.month.value_or(1)));
        // The first complete choice picks the day: day, weekday with ordinal, weekday with week of
        // month, else the 1st. Day 20 with weekday 1 stays the 20th, and a weekday alone has no
        // effect.
        if (c.day) {
            calendar->set(UCAL_DATE, *c.day);
        } else if (c.weekday && c.weekdayOrdinal) {
            calendar->set(UCAL_DAY_OF_WEEK, *c.weekday);
            calendar->set(UCAL_DAY_OF_WEEK_IN_MONTH, *c.weekdayOrdinal);
        } else if (c.weekday && c.weekOfMonth) {
            calendar->set(UCAL_WEEK_OF_MONTH, *c.weekOfMonth);
            calendar->set(UCAL_DAY_OF_WEEK, *c.weekday);
        } else {
            calendar->set(UCAL_DATE, 1);
        }
    }
    calendar->set(UCAL_HOUR_OF_DAY, c.hour.value_or(0));
    calendar->set(UCAL_MINUTE, c.minute.value_or(0));
    calendar->set(UCAL_SECOND, c.second.value_or(0));
    // Nanoseconds are added to the resolved moment, so 1,500,000,000 moves it on by 1.5 s.
    return calendar.date(c.nanosecond.value_or(0) / 1e9);
}

std::optional<Date> Calendar::dateByAddingComponents(const DateComponents& c, Date date) const
{
    IcuCalendar calendar(*this);
    if (!calendar.setDate(date))
        return std::nullopt;
    // ICU keeps whole milliseconds; the rest of the second is carried over by hand.
    const double seconds = date.timeIntervalSinceReferenceDate();
    const double fraction = seconds - std::floor(seconds * 1000.0) / 1000.0;
    // The order matters: January 30, 2026 plus one month and one day goes to February 28, then
    // March 1; days first would end on February 28. Both week counts move by seven days, and
    // weekday counts as days. Days keep the local clock time, while hours count elapsed time.
    const std::pair<const std::optional<int>*, UCalendarDateFields> steps[] = {
        {&c.era, UCAL_ERA},
        {&c.year, UCAL_YEAR},
        {&c.yearForWeekOfYear, UCAL_YEAR},
        {&c.month, UCAL_MONTH},
        {&c.weekOfYear, UCAL_WEEK_OF_YEAR},
        {&c.weekOfMonth, UCAL_WEEK_OF_YEAR},
        {&c.day, UCAL_DATE},
        {&c.weekday, UCAL_DATE},
        {&c.hour, UCAL_HOUR_OF_DAY},
        {&c.minute, UCAL_MINUTE},
        {&c.second, UCAL_SECOND},
    };
    for (const auto& [amount, field] : steps) {
        if (!*amount || **amount == 0)
            continue;
        UErrorCode status = U_ZERO_ERROR;
        calendar->add(field, **amount, status);
        if (U_FAILURE(status))
            return std::nullopt;
    }
    return calendar.date(fraction + c.nanosecond.value_or(0) / 1e9);
}

DateComponents Calendar::componentsFromDate(CalendarUnits units, Date start, Date end) const
{
    DateComponents result;
    IcuCalendar calendar(*this);
    if (!calendar.setDate(start))
        return result;
    // Cut to the millisecond like the start, so both ends lie on the grid ICU counts in.
    const UDate target = toUDate(std::floor(end.timeIntervalSinceReferenceDate() * 1000.0) / 1000.0);
    const std::pair<CalendarUnit, std::pair<std::optional<int> DateComponents::*, UCalendarDateFields>> steps[] = {
        {CalendarUnit::Era, {&DateComponents::era, UCAL_ERA}},
        {CalendarUnit::Year, {&DateComponents::year, UCAL_YEAR}},
        {CalendarUnit::Month, {&DateComponents::month, UCAL_MONTH}},
        {CalendarUnit::WeekOfYear, {&DateComponents::weekOfYear, UCAL_WEEK_OF_YEAR}},
        {CalendarUnit::Day, {&DateComponents::day, UCAL_DATE}},
        {CalendarUnit::Hour, {&DateComponents::hour, UCAL_HOUR_OF_DAY}},
        {CalendarUnit::Minute, {&DateComponents::minute, UCAL_MINUTE}},
        {CalendarUnit::Second, {&DateComponents::second, UCAL_SECOND}},
    };
    // A unit not requested falls to the smaller ones: January 1 to March 4, 2026 is 2 months and 3
    // days with Month and Day, but 62 days with Day alone. An end before the start gives negative
    // counts.
    for (const auto& [unit, memberAndField] : steps) {
        if (!units.contains(unit))
            continue;
        const auto [member, field] = memberAndField;
        UErrorCode status = U_ZERO_ERROR;
        // fieldDifference moves the calendar on by the difference, so the next unit counts the rest.
        const int difference = calendar->fieldDifference(target, field, status);
        result.*member = U_SUCCESS(status) ? difference : 0;
    }
    if (units.contains(CalendarUnit::Nanosecond)) {
        // Must follow the loop, as it measures from where the last unit left the calendar: for
        // 1.25 s with Second requested, 250,000,000 remains.
        const auto reached = calendar.date();
        const double rest = reached ? end.timeIntervalSinceDate(*reached) : 0.0;
        result.nanosecond = static_cast<int>(std::llround(rest * 1e9));
    }
    return result;
}

Date Calendar::startOfDayForDate(Date date) const
{
    const DateComponents day = components(CalendarUnit::Era | CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day, date);
    // Hour, minute and second are unset here and so become 0. If no date can be formed, the input
    // comes back unchanged.
    return dateFromComponents(day).value_or(date);
}

bool Calendar::isDateInSameDayAsDate(Date a, Date b) const
{
    // Era keeps equal dates in 1 BC and 1 AD apart.
    const CalendarUnits units = CalendarUnit::Era | CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day;
    return components(units, a) == components(units, b);
}

} // namespace platform
