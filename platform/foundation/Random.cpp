#include "platform/foundation/Random.h"

#include <mutex>
#include <random>

namespace platform {

namespace {

// The engine's output sequence is fixed by the standard, so a seeded run gives
// the same numbers with every standard library; the distributions below are
// our own for the same reason.
struct Generator {
    std::mutex mutex;
    std::mt19937_64 engine;
    Generator() {
        std::random_device device;
        std::seed_seq seq{device(), device(), device(), device()};
        engine.seed(seq);
    }
};

Generator& generator() {
    static Generator g;
    return g;
}

std::uint64_t next64() {
    Generator& g = generator();
    std::lock_guard lock(g.mutex);
    return g.engine();
}

}  // namespace

void Random::seed(std::uint64_t seed) {
    Generator& g = generator();
    std::lock_guard lock(g.mutex);
    g.engine.seed(seed);
}

std::uint32_t Random::next() { return static_cast<std::uint32_t>(next64() >> 32); }

std::uint32_t Random::uniform(std::uint32_t upperBound) {
    if (upperBound == 0) return 0;
    // Rejection of the short last bucket keeps every outcome equally likely.
    const std::uint32_t threshold = static_cast<std::uint32_t>(-upperBound) % upperBound;
    while (true) {
        std::uint32_t r = next();
        if (r >= threshold) return r % upperBound;
    }
}

double Random::unit() {
    // 53 random bits: every double in [0, 1) on a 2^-53 grid.
    return static_cast<double>(next64() >> 11) * 0x1.0p-53;
}

}  // namespace platform
