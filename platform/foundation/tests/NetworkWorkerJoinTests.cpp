// Joining a worker that has waited on the network, from the main thread, is
// the main thread waiting on the network: reported whether the worker is
// still on the network or has ended, and wherever the join comes from.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Thread.h"
#include "platform/testing/MainThreadViolations.h"

namespace platform {
namespace {

TEST(NetworkWorkerJoinTest, OnlyTheMainThreadJoiningANetworkWorkerIsReported) {
    const struct {
        const char* name;
        bool network;
        std::function<void(std::unique_ptr<Thread>&)> end;  // joins it one way or another
        std::vector<std::string> reported;
    } cases[] = {
        {"join() of a network worker", true, [](auto& t) { t->join(); },
         {"joining a network worker (Fetch)"}},
        {"letting a network worker go", true, [](auto& t) { t.reset(); }, {"ending a network worker (Fetch)"}},
        {"join() of a network worker, twice", true,
         [](auto& t) {
             t->join();
             t->join();
         },
         {"joining a network worker (Fetch)"}},
        {"join() from a worker", true, [](auto& t) { std::thread([&] { t->join(); }).join(); }, {}},
        {"join() of a worker that never waited on the network", false, [](auto& t) { t->join(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MainThreadViolations violations;
        std::atomic<bool> marked{false};
        auto thread = std::make_unique<Thread>("Fetch", [&](Thread&) {
            if (c.network) Thread::noteNetworkWait();
            marked = true;
        });
        thread->start();
        while (!marked) std::this_thread::yield();
        c.end(thread);
        thread.reset();
        EXPECT_EQ(violations.take(), c.reported);
    }
}

// Joined while it has not reached the network yet: the main thread then
// waits for it through its wait on the network, which is reported too.
TEST(NetworkWorkerJoinTest, AWorkerThatReachesTheNetworkDuringTheJoinIsReported) {
    testing::MainThreadViolations violations;
    Thread thread("Late", [](Thread&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Thread::noteNetworkWait();
    });
    thread.start();
    thread.join();
    EXPECT_TRUE(thread.hasWaitedOnNetwork());
    EXPECT_EQ(violations.take(), std::vector<std::string>{"joining a network worker (Late)"});
}

TEST(NetworkWorkerJoinTest, TheMainThreadIsNoWorker) {
    testing::MainThreadViolations violations;
    Thread::noteNetworkWait();  // marks no platform::Thread
    EXPECT_EQ(violations.take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace platform
