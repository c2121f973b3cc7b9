#include "ads/lumina/LuminaNumbers.h"

#include <limits>

namespace lumina {

std::int32_t NarrowedInt32(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int32_t NarrowedInt32(const platform::Value& value) { return NarrowedInt32(value.asInt()); }

std::uint32_t NarrowedUInt32(std::int64_t value) {
    if (value < 0) return 0;
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

}  // namespace lumina
