/*
 * Computes the distance between two positions by the haversine formula, with no account of
 * accuracy or timestamp.
 */
#include "platform/location/Location.h"

#include <cmath>

namespace platform::location {

double Location::distanceFrom(const Location& other) const {
    constexpr double kRadians = 0.017453292519943295;
    const double dLat = (other.latitude - latitude) * kRadians;
    const double dLon = (other.longitude - longitude) * kRadians;
    const double s1 = std::sin(dLat * 0.5), s2 = std::sin(dLon * 0.5);
    const double a = s1 * s1 + std::cos(latitude * kRadians) * std::cos(other.latitude * kRadians) * s2 * s2;
    // One degree of latitude apart gives a ≈ 0.0000762 and about 111195 m.
    return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * 6371000.0;
}

}  // namespace platform::location
