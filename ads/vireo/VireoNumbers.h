#pragma once
// The one way a number from the ad server or the store becomes a narrower
// one here: it saturates at the ends of the target type (NaN reads as 0),
// so a hostile or damaged value can never wrap into its opposite.

#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace vireo {

template <typename To, typename From>
    requires(std::is_arithmetic_v<To> && std::is_arithmetic_v<From>)
constexpr To SaturatingCast(From value) {
    if constexpr (std::is_floating_point_v<From>) {
        if (std::isnan(value)) return To{};
        if constexpr (std::is_floating_point_v<To>) {
            if (value > static_cast<From>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
            if (value < static_cast<From>(std::numeric_limits<To>::lowest())) return std::numeric_limits<To>::lowest();
            return static_cast<To>(value);
        } else {
            // Compared in long double, where both ends of every integer type are exact.
            const long double v = value;
            if (v >= static_cast<long double>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
            if (v <= static_cast<long double>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
            return static_cast<To>(value);
        }
    } else if constexpr (std::is_floating_point_v<To>) {
        return static_cast<To>(value);
    } else {
        if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
        if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
        return static_cast<To>(value);
    }
}

}  // namespace vireo
