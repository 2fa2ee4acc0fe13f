#pragma once
// A point in time: seconds since 2001-01-01 00:00:00 UTC, as a double, the way stored files, archives
// and wire formats of this system count time. Calendars, zones and formatting live in
// platform/foundation; this is only the value.

#include <compare>

namespace platform {

// Seconds between the Unix epoch (1970-01-01) and the reference date (2001-01-01).
inline constexpr double kTimeIntervalSince1970OfReferenceDate = 978307200.0;

class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate) : seconds_(secondsSinceReferenceDate) {}

    static constexpr Date fromTimeIntervalSince1970(double seconds)
    {
        return Date(seconds - kTimeIntervalSince1970OfReferenceDate);
    }
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + kTimeIntervalSince1970OfReferenceDate; }
    constexpr double timeIntervalSinceDate(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date dateByAddingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0.0;
};

} // namespace platform
