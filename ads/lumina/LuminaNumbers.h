#pragma once
// Numbers the ad runtime takes from a server or a stored file (the
// configuration, an ad's control, a close-button descriptor, a store's rows)
// into its 32-bit fields: always through these, never a plain cast, so a
// number beyond 32 bits becomes the nearest limit instead of wrapping
// (4294967296 is no 0, 3e9 no negative count): the platform's
// SaturatingCast, in the one place the ad runtime narrows such numbers.

#include <cstdint>

#include "platform/foundation/Value.h"

namespace lumina {

std::int32_t NarrowedInt32(std::int64_t value);
// The value's integer (Value::asInt: a real's integral part), narrowed.
std::int32_t NarrowedInt32(const platform::Value& value);
std::uint32_t NarrowedUInt32(std::int64_t value);

}  // namespace lumina
