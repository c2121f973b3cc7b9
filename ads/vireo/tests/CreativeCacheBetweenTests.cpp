// The process's one creative cache outlives each test, and a caching pass
// asked for and never run (its engines stopped) waits there for the next
// engine whose store comes in. Each test has a home of its own: it starts
// with no caching thread of an earlier test running and no pass waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ads/vireo/CreativeCache.h"

namespace vireotest {
namespace {

class CreativeCacheBetweenTests : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        auto& cache = vireo::CreativeCache::shared();
        // An earlier test's threads were let go with their engines and end
        // at their next step; one still held by a server of that test ends
        // when its transfer does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (cache.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (void)cache.takePass();
    }
};

[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new CreativeCacheBetweenTests);
    return true;
}();

}  // namespace
}  // namespace vireotest
