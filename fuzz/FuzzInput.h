#pragma once
// Shared by the fuzz harnesses: the input as text or Data, and a stop that
// libFuzzer reports as a crash (with the input that caused it).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/Data.h"

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline platform::Data bytes(const std::uint8_t* data, std::size_t size) { return platform::Data(data, size); }

// A broken promise of the code under test: abort, so the input is kept.
[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

}  // namespace fuzz
