#pragma once
// Finding a byte sequence in a data buffer.

#include <cstddef>

#include "platform/foundation/Data.h"

namespace radio {

// The platform's not-found marker for a range location.
inline constexpr std::size_t kNotFound = 2147483647;

struct DataRange {
    std::size_t location = kNotFound;
    std::size_t length = 0;
    bool operator==(const DataRange&) const = default;
};

// The first range at or after `start` where `needle` occurs completely in
// `data`; {kNotFound, 0} when the needle is missing or empty, the data is empty
// or there is no complete occurrence.
DataRange rangeOfData(const platform::Data& data, const platform::Data* needle, std::size_t start);

}  // namespace radio
