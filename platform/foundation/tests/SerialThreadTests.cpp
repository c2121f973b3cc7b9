#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"

namespace {

using platform::SerialThread;

// Jobs handed over from several threads at once run one at a time, each
// thread's in the order it handed them, all on the serial thread; a run()
// from the serial thread itself answers at once instead of waiting for
// itself; performThen's answer is applied on the main loop.
TEST(SerialThreadTest, JobsRunOneAtATimeInOrderAndAnswersReachTheMainLoop) {
    static auto* serial = new SerialThread("serial-test");
    constexpr int kThreads = 4, kEach = 200;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> running{0}, overlaps{0}, elsewhere{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                serial->perform([&, t, i] {
                    if (running.fetch_add(1) != 0) ++overlaps;
                    if (!serial->isCurrent()) ++elsewhere;
                    {
                        std::lock_guard lock(mutex);
                        seen[std::size_t(t)].push_back(i);
                    }
                    --running;
                });
        });
    for (auto& thread : threads) thread.join();
    // Off the main thread, as a store's client waits.
    std::thread([&] { serial->drain(); }).join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(elsewhere, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[std::size_t(t)].size(), std::size_t(kEach)) << t;
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[std::size_t(t)][std::size_t(i)], i) << t;
    }

    int nested = 0;
    std::thread([&] { nested = serial->run([&] { return serial->run([] { return 7; }); }); }).join();
    EXPECT_EQ(nested, 7);

    bool applied = false, appliedOnMain = false;
    serial->performThen<int>([] { return 42; },
                             [&](int answer) {
                                 applied = answer == 42;
                                 appliedOnMain = platform::RunLoop::isMainThread();
                             });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return applied; }, 10));
    EXPECT_TRUE(appliedOnMain);
    EXPECT_FALSE(serial->isCurrent());
}

}  // namespace
