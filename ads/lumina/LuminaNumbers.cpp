/*
 * Clamps 64-bit integers into 32-bit ones, so 3000000000 becomes 2147483647 when signed.
 */
#include "ads/lumina/LuminaNumbers.h"

#include "platform/foundation/SaturatingCast.h"

namespace lumina {

std::int32_t NarrowedInt32(std::int64_t value) { return platform::SaturatingCast<std::int32_t>(value); }

std::int32_t NarrowedInt32(const platform::Value& value) { return NarrowedInt32(value.asInt()); }

// A negative input becomes 0, the nearest unsigned limit.
std::uint32_t NarrowedUInt32(std::int64_t value) { return platform::SaturatingCast<std::uint32_t>(value); }

}  // namespace lumina
