#pragma once
// A position on the earth in degrees, as the location service reports it.

namespace radio {

struct LocationCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const LocationCoordinate&) const = default;
};

}  // namespace radio
