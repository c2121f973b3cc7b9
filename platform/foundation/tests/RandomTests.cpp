/*
 * Exercises the Random generator through its static functions, whose state is shared by all
 * callers. Each test therefore seeds first, so its draws repeat from run to run. The draw helper
 * collects raw outputs for comparing whole sequences.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/Random.h"

namespace platform {
namespace {

std::vector<std::uint32_t> draw(int n) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(Random::next());
    return out;
}

TEST(RandomTest, ASeedFixesTheSequence) {
    Random::seed(42);
    auto first = draw(8);
    Random::seed(42);
    EXPECT_EQ(draw(8), first);
    Random::seed(43);
    EXPECT_NE(draw(8), first);
    // A generator that merely echoed its seed would pass both comparisons above; this rejects it.
    EXPECT_GT(std::set<std::uint32_t>(first.begin(), first.end()).size(), 1u);
}

TEST(RandomTest, UniformStaysBelowItsBoundAndReachesEveryValue) {
    Random::seed(1);
    EXPECT_EQ(Random::uniform(0), 0u);
    EXPECT_EQ(Random::uniform(1), 0u);
    std::vector<int> seen(10, 0);
    for (int i = 0; i < 2000; ++i) {
        std::uint32_t v = Random::uniform(10);
        // Must be fatal, since v indexes the ten-element seen vector next.
        ASSERT_LT(v, 10u);
        ++seen[v];
    }
    for (int count : seen) EXPECT_GT(count, 0);
    for (int i = 0; i < 100; ++i) EXPECT_LT(Random::uniform(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(RandomTest, UnitIsInTheHalfOpenInterval) {
    Random::seed(3);
    // Starting at opposite extremes lets the first draw replace both.
    double low = 1, high = 0;
    for (int i = 0; i < 5000; ++i) {
        double u = Random::unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        low = std::min(low, u);
        high = std::max(high, u);
    }
    EXPECT_LT(low, 0.01);
    EXPECT_GT(high, 0.99);
}

TEST(RandomTest, IsSafeToUseFromSeveralThreads) {
    Random::seed(5);
    std::vector<std::thread> threads;
    std::vector<std::vector<std::uint32_t>> results(4);
    for (int t = 0; t < 4; ++t) {
        // Captures t by value because the loop changes it; each thread writes only its own
        // presized slot.
        threads.emplace_back([&, t] { results[t] = draw(1000); });
    }
    for (auto& th : threads) th.join();
    // Every number of the seeded sequence is handed out exactly once.
    std::multiset<std::uint32_t> all;
    for (const auto& r : results) all.insert(r.begin(), r.end());
    Random::seed(5);
    // Thread interleaving is unpredictable, so 4 x 1000 draws are compared as multisets, ignoring
    // order but keeping duplicates.
    auto expected = draw(4000);
    EXPECT_EQ(all, std::multiset<std::uint32_t>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace platform
