/*
 * Wraps ICU time zones as values pairing a name with shared, read-only rules, and keeps the
 * process-wide default zone. Zones made from a name, an abbreviation or a fixed offset end in the
 * same private constructor; an input that gives no usable zone yields nullopt, not a substitute.
 * The default comes from a zone set by hand, else from a cached reading of the environment, else
 * GMT. Offset and daylight-saving queries convert the date to ICU's milliseconds and ask the
 * rules, treating an ICU failure as zero.
 */
#include "platform/foundation/TimeZone.h"

#include "platform/core/Clock.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/IcuSupport.h"

#include <unicode/basictz.h>
#include <unicode/simpletz.h>
#include <unicode/strenum.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace platform {

using icu_support::toUnicode;
using icu_support::toUTF8;

namespace {

// Inclusive bound, checked on the seconds as given, before they are rounded to minutes.
constexpr int kMaxOffsetSeconds = 18 * 3600;

std::optional<std::string> zoneNameFromEnvironment()
{
    // An empty TZ counts as unset and falls through to /etc/localtime. A non-empty one wins
    // outright: if ICU does not know it, defaultTimeZone() ends at GMT without trying the link.
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view name = tz;
        if (name.front() == ':')
            name.remove_prefix(1);
        return std::string(name);
    }
    std::error_code ec;
    // Works only where /etc/localtime is a symbolic link: a target of
    // "/usr/share/zoneinfo/Europe/Oslo" gives "Europe/Oslo". A regular file there sets ec and
    // gives no name.
    std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (ec)
        return std::nullopt;
    const std::string text = target.string();
    const std::string marker = "zoneinfo/";
    const auto at = text.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    return text.substr(at + marker.size());
}

struct DefaultZoneState {
    std::optional<TimeZone> override;
    // Cache of the environment lookup, holding GMT when the lookup failed, so a failure is not
    // retried until resetSystemTimeZone().
    std::optional<TimeZone> fromEnvironment;
};

SharedState<DefaultZoneState>& defaultZoneState()
{
    // Put back with no zone set by hand, and $TZ read again.
    static SharedState<DefaultZoneState> state;
    return state;
}

} // namespace

TimeZone::TimeZone(std::string name, std::shared_ptr<const Rules> rules)
    : name_(std::move(name)), rules_(std::move(rules))
{
}

std::optional<TimeZone> TimeZone::timeZoneWithName(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(name)));
    // ICU answers an unrecognised id with its "unknown" zone, which behaves like GMT, rather than
    // with null; without this comparison a misspelt name would pass as a valid zone.
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return std::nullopt;
    return TimeZone(std::string(name), std::make_shared<const Rules>(Rules{std::move(zone)}));
}

std::optional<TimeZone> TimeZone::timeZoneForSecondsFromGMT(int seconds)
{
    if (std::abs(seconds) > kMaxOffsetSeconds)
        return std::nullopt;
    // Zones are named to the minute, as the platform does.
    const int minutes = static_cast<int>(std::lround(seconds / 60.0));
    std::string name = "GMT";
    if (minutes != 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "GMT%c%02d%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                      std::abs(minutes) % 60);
        name = buffer;
    }
    // Built from the rounded minutes so that offset and name agree. It must come before the next
    // line, which moves name away.
    auto zone = std::make_unique<icu::SimpleTimeZone>(minutes * 60 * 1000, toUnicode(name));
    return TimeZone(std::move(name), std::make_shared<const Rules>(Rules{std::move(zone)}));
}

const std::map<std::string, std::string>& TimeZone::abbreviationDictionary()
{
    // The platform's table, except that the Central European abbreviations name a Norwegian zone:
    // they must follow summer time, which a fixed offset would not.
    static const std::map<std::string, std::string> table = {
        {"ADT", "America/Halifax"},      {"AKDT", "America/Juneau"},    {"AKST", "America/Juneau"},
        {"ART", "America/Argentina/Buenos_Aires"},                      {"AST", "America/Halifax"},
        {"BDT", "Asia/Dhaka"},           {"BRST", "America/Sao_Paulo"}, {"BRT", "America/Sao_Paulo"},
        {"BST", "Europe/London"},        {"CAT", "Africa/Harare"},      {"CDT", "America/Chicago"},
        {"CEST", "Europe/Oslo"},         {"CET", "Europe/Oslo"},        {"CLST", "America/Santiago"},
        {"CLT", "America/Santiago"},     {"COT", "America/Bogota"},     {"CST", "America/Chicago"},
        {"EAT", "Africa/Addis_Ababa"},   {"EDT", "America/New_York"},   {"EEST", "Europe/Athens"},
        {"EET", "Europe/Athens"},        {"EST", "America/New_York"},   {"GMT", "GMT"},
        {"GST", "Asia/Dubai"},           {"HKT", "Asia/Hong_Kong"},     {"HST", "Pacific/Honolulu"},
        {"ICT", "Asia/Bangkok"},         {"IRST", "Asia/Tehran"},       {"IST", "Asia/Kolkata"},
        {"JST", "Asia/Tokyo"},           {"KST", "Asia/Seoul"},         {"MDT", "America/Denver"},
        {"MSD", "Europe/Moscow"},        {"MSK", "Europe/Moscow"},      {"MST", "America/Denver"},
        {"NZDT", "Pacific/Auckland"},    {"NZST", "Pacific/Auckland"},  {"PDT", "America/Los_Angeles"},
        {"PET", "America/Lima"},         {"PHT", "Asia/Manila"},        {"PKT", "Asia/Karachi"},
        {"PST", "America/Los_Angeles"},  {"SGT", "Asia/Singapore"},     {"UTC", "UTC"},
        {"WAT", "Africa/Lagos"},         {"WEST", "Europe/Lisbon"},     {"WET", "Europe/Lisbon"},
        {"WIT", "Asia/Jakarta"},
    };
    return table;
}

std::optional<TimeZone> TimeZone::timeZoneWithAbbreviation(std::string_view abbreviation)
{
    const auto& table = abbreviationDictionary();
    // The match is exact, case included. The zone found carries the region's name and its full
    // rules, so "EST" and "EDT" both give "America/New_York" and neither pins the offset.
    const auto it = table.find(std::string(abbreviation));
    if (it == table.end())
        return std::nullopt;
    return timeZoneWithName(it->second);
}

std::vector<std::string> TimeZone::knownTimeZoneNames()
{
    std::vector<std::string> names;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(
        icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
    if (U_FAILURE(status) || !ids)
        return names;
    // The enumeration owns the string behind id and may reuse it on the next call, so it is
    // converted at once. An error midway ends the loop and returns the names gathered so far,
    // sorted.
    while (const icu::UnicodeString* id = ids->snext(status)) {
        if (U_FAILURE(status))
            break;
        names.push_back(toUTF8(*id));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TimeZone TimeZone::GMT()
{
    // The dereference holds because an offset of 0 is within the limit, so the optional has a
    // value.
    static const TimeZone gmt = *timeZoneForSecondsFromGMT(0);
    return gmt;
}

TimeZone TimeZone::defaultTimeZone()
{
    return defaultZoneState().with([](DefaultZoneState& state) {
        if (state.override)
            return *state.override;
        if (!state.fromEnvironment) {
            const auto name = zoneNameFromEnvironment();
            state.fromEnvironment = name ? timeZoneWithName(*name) : std::nullopt;
            if (!state.fromEnvironment)
                state.fromEnvironment = GMT();
        }
        return *state.fromEnvironment;
    });
}

void TimeZone::setDefaultTimeZone(std::optional<TimeZone> zone)
{
    // Passing nullopt drops the override, and the environment's zone applies again.
    defaultZoneState().with([&](DefaultZoneState& state) { state.override = std::move(zone); });
}

void TimeZone::resetSystemTimeZone()
{
    // Only the cache is cleared: the next defaultTimeZone() without an override reads the
    // environment again, while an override stays in force.
    defaultZoneState().with([](DefaultZoneState& state) { state.fromEnvironment.reset(); });
}

int TimeZone::secondsFromGMTForDate(Date date) const
{
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The false says the date is in UTC, not local time. ICU fills both parts in milliseconds:
    // Oslo in summer gives 3600000 + 3600000, so 7200 s.
    rules_->zone->getOffset(icu_support::toUDate(date.timeIntervalSinceReferenceDate()), false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

int TimeZone::secondsFromGMT() const
{
    return secondsFromGMTForDate(Clock::current().now());
}

bool TimeZone::isDaylightSavingTimeForDate(Date date) const
{
    return daylightSavingTimeOffsetForDate(date) != 0.0;
}

double TimeZone::daylightSavingTimeOffsetForDate(Date date) const
{
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    rules_->zone->getOffset(icu_support::toUDate(date.timeIntervalSinceReferenceDate()), false, raw, dst, status);
    return U_SUCCESS(status) ? dst / 1000.0 : 0.0;
}

std::string TimeZone::abbreviationForDate(Date date) const
{
    icu::UnicodeString name;
    // The fixed en_US locale keeps the result independent of the user's language. ICU gives a form
    // such as "GMT+1" where that locale has no short name for the zone.
    rules_->zone->getDisplayName(isDaylightSavingTimeForDate(date), icu::TimeZone::SHORT, icu::Locale("en_US"), name);
    return toUTF8(name);
}

std::string TimeZone::abbreviation() const
{
    return abbreviationForDate(Clock::current().now());
}

std::optional<Date> TimeZone::nextDaylightSavingTimeTransitionAfterDate(Date date) const
{
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(rules_->zone.get());
    if (!basic)
        return std::nullopt;
    icu::TimeZoneTransition transition;
    // The false excludes a change falling exactly on the date, so passing each result back in
    // steps forward. ICU also reports changes of the standard offset, and a fixed-offset zone has
    // none to report.
    if (!basic->getNextTransition(icu_support::toUDate(date.timeIntervalSinceReferenceDate()), false, transition))
        return std::nullopt;
    return Date(icu_support::fromUDate(transition.getTime()));
}

} // namespace platform
