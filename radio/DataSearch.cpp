/*
 * A linear search over the bytes from the start offset, with the hit's location counted from the
 * buffer's beginning.
 */
#include "radio/DataSearch.h"

#include <algorithm>

namespace radio {

DataRange rangeOfData(const platform::Data& data, const platform::Data* needle, std::size_t start) {
    if (!needle || needle->empty() || data.empty()) return {};
    const std::size_t n = needle->length();
    // Start is checked first, since the unsigned subtraction would wrap for one past the end.
    if (start >= data.length() || data.length() - start < n) return {};
    const auto* begin = data.bytes() + start;
    const auto* end = data.bytes() + data.length();
    const auto* hit = std::search(begin, end, needle->bytes(), needle->bytes() + n);
    if (hit == end) return {};
    return {static_cast<std::size_t>(hit - data.bytes()), n};
}

}  // namespace radio
