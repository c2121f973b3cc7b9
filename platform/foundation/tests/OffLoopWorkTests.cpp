// Work done for an owner on the main loop: on a worker, its answer applied
// on the main loop only while its attempt stands. Each way an attempt ends
// before its answer comes (the owner let go, cancelled, started again) drops
// the answer there, and what the answer's `apply` held is let go on the main
// loop either way.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/OffLoopWork.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/testing/Pump.h"

using namespace platform;

namespace {

// Held by an `apply`: says where it was let go.
struct DestructionWitness {
    DestructionWitness(std::atomic<int>* onMain, std::atomic<int>* anywhere) : goneOnMain(onMain), gone(anywhere) {}
    DestructionWitness(const DestructionWitness&) = delete;
    DestructionWitness& operator=(const DestructionWitness&) = delete;
    std::atomic<int>* goneOnMain;
    std::atomic<int>* gone;
    ~DestructionWitness() {
        if (Thread::isMainThread()) ++*goneOnMain;
        ++*gone;
    }
};

struct Attempts {
    std::vector<std::string> applied;
    std::atomic<bool> workOnMain{false};
    int started = 0;
    std::atomic<int> applyGoneOnMain{0};
    std::atomic<int> applyGone{0};
    std::promise<void> release;  // the first attempt's work waits for it
    std::shared_future<void> released = release.get_future().share();
};

// Starts an attempt whose answer is `answer`; its work waits for the run's
// release when `held`.
void Start(OffLoopWork& work, Attempts& run, std::string answer, bool held) {
    ++run.started;
    auto witness = std::make_shared<DestructionWitness>(&run.applyGoneOnMain, &run.applyGone);
    work.start(
        "test work",
        [&run, answer, held, released = run.released] {
            if (Thread::isMainThread()) run.workOnMain = true;
            if (held) released.wait();
            return std::make_unique<std::string>(answer);  // an answer that cannot be copied
        },
        [&run, witness](std::unique_ptr<std::string> answer) {
            EXPECT_TRUE(RunLoop::isMainThread());
            run.applied.push_back(*answer);
        });
}

struct EndCase {
    const char* name;
    // Ends the held first attempt (or not), with `work` still owned in `owned`.
    std::function<void(std::optional<OffLoopWork>& owned, Attempts& run)> end;
    std::vector<std::string> applied;
};

TEST(OffLoopWork, AnAnswerIsAppliedOnTheMainLoopOnlyWhileItsAttemptStands) {
    const std::vector<EndCase> cases = {
        {"the attempt runs its course", [](std::optional<OffLoopWork>&, Attempts&) {}, {"first"}},
        {"the owner is let go while the work runs",
         [](std::optional<OffLoopWork>& owned, Attempts&) { owned.reset(); }, {}},
        {"the attempt is cancelled while the work runs",
         [](std::optional<OffLoopWork>& owned, Attempts&) {
             owned->cancel();
             EXPECT_FALSE(owned->pending());
         },
         {}},
        {"a newer attempt replaces it while the work runs",
         [](std::optional<OffLoopWork>& owned, Attempts& run) { Start(*owned, run, "second", false); }, {"second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attempts run;
        std::optional<OffLoopWork> owned(std::in_place);
        Start(*owned, run, "first", true);
        EXPECT_TRUE(owned->pending());
        c.end(owned, run);
        run.release.set_value();
        // Every answer comes to the main loop, applied or dropped there, and
        // its `apply` is let go there.
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return run.applyGone.load() == run.started; }));
        EXPECT_EQ(run.applied, c.applied);
        EXPECT_FALSE(run.workOnMain.load());
        EXPECT_EQ(run.applyGoneOnMain.load(), run.started);
        if (owned) EXPECT_FALSE(owned->pending());
    }
}

}  // namespace
