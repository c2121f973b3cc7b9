#pragma once
// Makes pages too busy to answer, for the tests of what a caller does when
// a call into its page comes back without an answer. The next `calls` calls
// into any page (evaluations that wait for their answer) each spin on the
// page's thread, before the page runs them, for twice the CPU a call waits
// through (or `bounds` times it): the caller's wait ends without an answer,
// and the page then goes on by itself (what was asked still runs, its
// answer dropped). Nothing is
// timed: a page that spins is busy whether the machine gives it a core or
// not (a thread given none ends the wait at the real backstop). Made
// `untilReleased`, each spins until release() instead, so that the page is
// still busy however long the test's own thread is kept from a core.

#include <atomic>
#include <memory>

#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/TestGate.h"
#include "platform/web/PageThread.h"

namespace webtest {

class BusyPages {
public:
    explicit BusyPages(int calls, bool untilReleased = false, double bounds = 2)
        : state_(std::make_shared<State>()) {
        state_->left = calls;
        platform::web::PageThread::callGate().set([state = state_, untilReleased, bounds] {
            if (state->left.fetch_sub(1) <= 0) return;
            const double start = platform::ThreadCPUSeconds();
            volatile unsigned long work = 0;
            const double spin = bounds * platform::web::PageThread::kCallBound;
            while (!state->released && (untilReleased || platform::ThreadCPUSeconds() - start < spin))
                work = work + 1;
        });
    }
    ~BusyPages() {
        release();
        platform::web::PageThread::callGate().set(nullptr);
    }
    BusyPages(const BusyPages&) = delete;
    BusyPages& operator=(const BusyPages&) = delete;

    // A page spinning now stops, and no later call finds its page busy.
    void release() {
        state_->released = true;
        state_->left = 0;
    }

private:
    struct State {
        std::atomic<int> left{0};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<State> state_;
};

}  // namespace webtest
