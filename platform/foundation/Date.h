#pragma once
// A point in time, kept as seconds since 1970-01-01 00:00:00 UTC.

#include <compare>
#include <string>

namespace platform {

// Seconds from the Unix epoch (1970) to the platform reference date (2001-01-01 UTC).
inline constexpr double kReferenceDateSince1970 = 978307200.0;

class Date {
public:
    constexpr Date() = default;
    static constexpr Date fromTimeIntervalSince1970(double s) { return Date(s); }
    static constexpr Date fromTimeIntervalSinceReferenceDate(double s) {
        return Date(s + kReferenceDateSince1970);
    }
    static Date now();  // from platform::Clock

    constexpr double timeIntervalSince1970() const { return seconds_; }
    constexpr double timeIntervalSinceReferenceDate() const {
        return seconds_ - kReferenceDateSince1970;
    }
    double timeIntervalSinceNow() const;
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double s) const { return Date(seconds_ + s); }

    // ISO 8601 in UTC with a trailing Z, whole seconds ("2026-12-12T10:14:08Z").
    std::string iso8601() const;

    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double s) : seconds_(s) {}
    double seconds_ = 0;
};

}  // namespace platform
