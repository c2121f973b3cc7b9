#pragma once
// How a number from the ad server or the store becomes a narrower one here:
// integers through the platform's one saturating conversion (it saturates
// at the ends of the target type, NaN reads as 0, nothing wraps), and the
// few floats (brush sizes, session lifetimes) through SaturatingFloat, so a
// hostile or damaged value can never wrap into its opposite or become
// infinite.

#include <cmath>
#include <limits>

#include "platform/foundation/SaturatingCast.h"

namespace vireo {

using platform::SaturatingCast;

constexpr float SaturatingFloat(double value) {
    if (std::isnan(value)) return 0;
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    if (value < std::numeric_limits<float>::lowest()) return std::numeric_limits<float>::lowest();
    return static_cast<float>(value);
}

}  // namespace vireo
