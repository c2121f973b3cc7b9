#pragma once
// A position fix as the location service reports it, the accuracy and
// distance-filter values a client asks for, and the errors of the service.

#include <cstdint>

namespace platform::location {

// Desired accuracies in metres (the smaller, the better). "Best" asks for the
// finest the source can give.
inline constexpr double kLocationAccuracyBest = -1.0;
inline constexpr double kLocationAccuracyNearestTenMeters = 10.0;
inline constexpr double kLocationAccuracyHundredMeters = 100.0;
inline constexpr double kLocationAccuracyKilometer = 1000.0;
inline constexpr double kLocationAccuracyThreeKilometers = 3000.0;
// Distance filter meaning "report every fix".
inline constexpr double kDistanceFilterNone = -1.0;

// Errors of the location service: domain and codes.
inline constexpr const char* kLocationErrorDomain = "kCLErrorDomain";
inline constexpr std::int64_t kLocationErrorLocationUnknown = 0;  // no position can be had now
inline constexpr std::int64_t kLocationErrorDenied = 1;           // the user refused access
inline constexpr std::int64_t kLocationErrorNetwork = 2;

enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

struct Location {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    // Radius of uncertainty in metres; negative: the position is not valid.
    double horizontalAccuracy = -1;
    // platform::Clock::now() seconds when the fix was taken.
    double timestamp = 0;

    // Great-circle distance in metres (haversine on a sphere of 6371 km).
    double distanceFrom(const Location& other) const;
    bool operator==(const Location&) const = default;
};

}  // namespace platform::location
