#pragma once
// TimeZone: a named zone of the tz database ("Europe/Oslo", "UTC") or a fixed offset from GMT
// ("GMT+0200"), answering offset, abbreviation and daylight-saving questions for any Date.
//
// A TimeZone is an immutable value: copies share one read-only rule set, so it is cheap to pass around
// and safe to read from several threads.
//
// The device's zone is, in this order: the one set with setDefaultTimeZone (the device profile sets
// it at start-up), the $TZ environment variable, the /etc/localtime link, and GMT.
//
// Usage:
//   auto oslo = TimeZone::timeZoneWithName("Europe/Oslo");          // nullopt for an unknown name
//   auto cest = TimeZone::timeZoneWithAbbreviation("CEST");         // Europe/Oslo, follows summer time
//   int offset = oslo->secondsFromGMTForDate(date);                 // 7200 in summer
//
// Thread: any.

#include "platform/core/Date.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TimeZone {
public:
    // A zone by tz-database name or alias ("Europe/Oslo", "UTC", "GMT", "CET"), or by a GMT offset
    // written "GMT+0200"/"GMT-05:30". Returns nullopt for any other text.
    static std::optional<TimeZone> timeZoneWithName(std::string_view name);
    // A fixed-offset zone. Offset 0 gives the zone named "GMT"; others are named "GMT+hhmm".
    // Returns nullopt when |seconds| exceeds 18 hours.
    static std::optional<TimeZone> timeZoneForSecondsFromGMT(int seconds);
    // The zone the platform's abbreviation table gives for `abbreviation` ("CEST" → Europe/Oslo,
    // "PST" → America/Los_Angeles); nullopt for an abbreviation not in the table.
    static std::optional<TimeZone> timeZoneWithAbbreviation(std::string_view abbreviation);
    // The table used by timeZoneWithAbbreviation: abbreviation → zone name.
    static const std::map<std::string, std::string>& abbreviationDictionary();
    // Every zone name of the tz database, sorted.
    static std::vector<std::string> knownTimeZoneNames();

    static TimeZone GMT();
    // The device's zone (see the class comment).
    static TimeZone defaultTimeZone();
    // Replaces the device's zone for the whole process; nullopt returns to the environment's.
    static void setDefaultTimeZone(std::optional<TimeZone> zone);
    // Forgets the zone read from the environment, so the next defaultTimeZone() reads $TZ again.
    static void resetSystemTimeZone();

    const std::string& name() const { return name_; }

    // Offset from GMT at `date`, daylight saving included, in seconds.
    int secondsFromGMTForDate(Date date) const;
    int secondsFromGMT() const;  // at the clock's now
    // The short name at `date` as the platform gives it in English: "PDT" for America/Los_Angeles in
    // summer, "GMT+2" for Europe/Oslo in summer (English has no abbreviation of its own for it).
    std::string abbreviationForDate(Date date) const;
    std::string abbreviation() const;  // at the clock's now
    bool isDaylightSavingTimeForDate(Date date) const;
    double daylightSavingTimeOffsetForDate(Date date) const;
    // The first change of offset strictly after `date`; nullopt for zones that never change.
    std::optional<Date> nextDaylightSavingTimeTransitionAfterDate(Date date) const;

    friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.name_ == b.name_; }

    // The zone's rule set, opaque outside the foundation sources (which reach ICU through it).
    struct Rules;
    const Rules& rules() const { return *rules_; }

private:
    TimeZone(std::string name, std::shared_ptr<const Rules> rules);

    std::string name_;
    std::shared_ptr<const Rules> rules_;
};

} // namespace platform
