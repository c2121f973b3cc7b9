#pragma once
// The one way an owner on the main loop has work whose cost a server or a
// file sets (parsing, decoding a picture or a sound) done for it: on a
// worker, with the answer applied on the main loop.
//
// The owner holds an OffLoopWork for each kind of attempt it makes and
// starts the work there. The answer is applied only while the attempt it
// belongs to still stands: once the handle is let go (with its owner),
// cancel()ed, or started again (a newer attempt replaces the older), an
// answer still due is dropped on the main loop, unapplied. So `apply` may
// hold its owner plainly (`this`): it never runs after the handle is gone.
//
// Main thread only, but for the work itself. What `work` holds is let go on
// the worker once it ran; `apply` and the answer are let go on the main
// loop, whether applied or dropped. Work for an attempt already ended when
// its worker starts is skipped. Once the process's workers are ended (at
// exit), nothing runs.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace platform {

class OffLoopWork {
public:
    OffLoopWork() = default;
    ~OffLoopWork() { cancel(); }
    OffLoopWork(const OffLoopWork&) = delete;
    OffLoopWork& operator=(const OffLoopWork&) = delete;

    // Runs `work()` on a worker named `name`, then `apply(answer)` on the main
    // loop if this attempt still stands. Ends the attempt before it.
    template <class Work, class Apply>
    void start(std::string name, Work work, Apply apply) {
        using Answer = std::invoke_result_t<Work&>;
        cancel();
        auto attempt = std::make_shared<Attempt>();
        attempt->owner = this;
        current_ = attempt;
        std::weak_ptr<Attempt> weak = attempt;
        Thread::detachNew(std::move(name), [weak, work = std::move(work),
                                            apply = std::move(apply)](Thread&) mutable {
            // Shared, so that an answer that cannot be copied travels too.
            auto answer = std::make_shared<std::optional<Answer>>();
            if (!weak.expired()) answer->emplace(work());
            { auto spent = std::move(work); }
            RunLoop::main().post([weak = std::move(weak), apply = std::move(apply),
                                  answer = std::move(answer)]() mutable {
                const auto attempt = weak.lock();
                if (!attempt || !*answer) return;
                attempt->owner->current_.reset();  // over: pending() is false within apply
                apply(std::move(**answer));
            });
        });
    }

    // Ends the attempt under way: its answer, still due, is dropped.
    void cancel() { current_.reset(); }
    // An attempt is under way: its answer is not yet applied.
    bool pending() const { return current_ != nullptr; }

private:
    struct Attempt {
        OffLoopWork* owner = nullptr;
    };
    std::shared_ptr<Attempt> current_;  // read and let go on the main loop only
};

}  // namespace platform
