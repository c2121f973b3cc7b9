#pragma once
// One conversion for every number read from a server or a stored file and
// narrowed to the integer a program keeps: out-of-range values clamp to the
// nearest end of the target type instead of wrapping (a duration of 3e9
// seconds must not show as -2147483648, a size of "-5" must not become
// 4294967291 as an unsigned), NaN gives 0, and a fraction is cut toward zero.
//
//   SaturatingCast<int>(3e9)                    == INT_MAX
//   SaturatingCast<unsigned>(-5)                == 0
//   SaturatingCast<std::uint32_t>("99999999999") == UINT32_MAX
//   SaturatingCast<int>(Value(1e40))            == INT_MAX
//
// Text is read as the platform's string number parse reads it (leading white
// space, a sign, digits, then a fraction and an exponent), exactly for a
// whole number of any length, and gives 0 without digits.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/foundation/Value.h"

namespace platform {

template <class T>
concept SaturatingTarget = std::integral<T> && !std::same_as<T, bool>;

// Integers of any width and sign.
template <SaturatingTarget To, std::integral From>
constexpr To SaturatingCast(From value) {
    if constexpr (std::same_as<From, bool>) {
        return value ? To(1) : To(0);
    } else {
        if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
        if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
        return static_cast<To>(value);
    }
}

// Floating point: NaN gives 0, infinities and out-of-range values the ends.
template <SaturatingTarget To, std::floating_point From>
constexpr To SaturatingCast(From value) {
    const long double v = value;
    if (v != v) return To(0);
    // max() + 1 and min() are powers of two, exact in a long double.
    constexpr long double kAboveMax = static_cast<long double>(std::numeric_limits<To>::max() / 2 + 1) * 2;
    constexpr long double kMin = static_cast<long double>(std::numeric_limits<To>::min());
    if (v >= kAboveMax) return std::numeric_limits<To>::max();
    if (v <= kMin) return std::numeric_limits<To>::min();
    return static_cast<To>(v);
}

namespace detail {
// A leading number of `text`: whole numbers exactly (their magnitude
// saturating at UINT64_MAX), others as a double.
struct ParsedNumber {
    bool whole = true;
    bool negative = false;
    std::uint64_t magnitude = 0;
    double real = 0;
};
ParsedNumber ParseNumberForCast(std::string_view text);
}  // namespace detail

template <SaturatingTarget To>
To SaturatingCast(std::string_view text) {
    const detail::ParsedNumber n = detail::ParseNumberForCast(text);
    if (!n.whole) return SaturatingCast<To>(n.real);
    if (!n.negative) return SaturatingCast<To>(n.magnitude);
    if constexpr (std::is_unsigned_v<To>) {
        return To(0);
    } else {
        // -magnitude, down to the most negative value of the type.
        constexpr std::uint64_t kMinMagnitude =
            static_cast<std::uint64_t>(-(std::numeric_limits<To>::min() + 1)) + 1;
        if (n.magnitude >= kMinMagnitude) return std::numeric_limits<To>::min();
        return static_cast<To>(-static_cast<std::int64_t>(n.magnitude));
    }
}
template <SaturatingTarget To>
To SaturatingCast(const char* text) {
    return SaturatingCast<To>(std::string_view(text ? text : ""));
}
template <SaturatingTarget To>
To SaturatingCast(const std::string& text) {
    return SaturatingCast<To>(std::string_view(text));
}

// A property-list or JSON value: numbers and booleans as above, strings read
// as text, anything else (null, data, arrays...) gives `fallback`.
template <SaturatingTarget To>
To SaturatingCast(const Value& value, To fallback = 0) {
    switch (value.type()) {
    case Value::Type::Bool: return value.asBool() ? To(1) : To(0);
    case Value::Type::Integer:
        if (const std::uint64_t* large = value.largeUnsigned()) return SaturatingCast<To>(*large);
        return SaturatingCast<To>(value.asInt());
    case Value::Type::Real:
        if (const ValueString* text = value.decimalText()) return SaturatingCast<To>(std::string_view(*text));
        return SaturatingCast<To>(value.asDouble());
    case Value::Type::String: return SaturatingCast<To>(std::string_view(*value.string()));
    default: return fallback;
    }
}

}  // namespace platform
