#pragma once
// Process-wide random numbers with an injectable seed (tests fix it).

#include <cstdint>

namespace platform {

class Random {
public:
    // Fixes the sequence (tests); without it the generator is seeded from the OS.
    static void seed(std::uint64_t seed);
    static std::uint32_t next();                    // uniform over 32 bits
    static std::uint32_t uniform(std::uint32_t upperBound);  // [0, upperBound), 0 for 0
    static double unit();                           // [0, 1)
};

}  // namespace platform
