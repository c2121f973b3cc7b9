// The view animations. Property changes take their end value at once; what
// remains of an animation is its timing: the will-start and did-stop
// callbacks run on the main run loop after the delay and the duration, on the
// platform clock, so manual time drives them.

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

struct Block {
    AnimationRecord record;
    void* context = nullptr;
    std::function<void(const std::string&, void*)> willStart;
    std::function<void(const std::string&, bool, void*)> didStop;
};

struct AnimationState {
    std::vector<Block> open;  // begun, not yet committed
    bool enabled = true;
    // One token per committed animation, held by its pending callback: the
    // animation is pending while its token lives.
    std::vector<std::weak_ptr<int>> tokens;
    std::optional<AnimationRecord> last;
};

AnimationState& state() {
    static AnimationState s;
    return s;
}

Block* top() { return state().open.empty() ? nullptr : &state().open.back(); }

}  // namespace

void View::beginAnimations(std::string animationID, void* context) {
    Block b;
    b.record.animationID = std::move(animationID);
    b.record.duration = 0.2;
    b.context = context;
    state().open.push_back(std::move(b));
}

void View::commitAnimations() {
    AnimationState& s = state();
    if (s.open.empty()) return;
    Block b = std::move(s.open.back());
    s.open.pop_back();
    s.last = b.record;
    double delay = s.enabled ? std::max(0.0, b.record.delay) : 0;
    double total = s.enabled ? delay + std::max(0.0, b.record.duration) : 0;
    // Zero delays run on the next turn (a timer would wait its shortest interval).
    auto later = [](double delay, std::function<void()> fn) {
        static int target;
        if (delay <= 0) RunLoop::main().performAfterDelay(&target, "animation", Value(), 0, std::move(fn));
        else Timer::scheduled(delay, false, [fn = std::move(fn)](Timer&) { fn(); });
    };
    auto token = std::make_shared<int>(0);
    if (b.willStart) {
        auto willStart = b.willStart;
        std::string id = b.record.animationID;
        void* ctx = b.context;
        later(delay, [willStart, id, ctx] { willStart(id, ctx); });
    }
    auto didStop = b.didStop;
    std::string id = b.record.animationID;
    void* ctx = b.context;
    later(total, [didStop, id, ctx, token] {
        if (didStop) didStop(id, true, ctx);
    });
    auto& tokens = s.tokens;
    tokens.erase(std::remove_if(tokens.begin(), tokens.end(), [](auto& w) { return w.expired(); }), tokens.end());
    tokens.push_back(token);
}

void View::setAnimationDuration(double seconds) {
    if (Block* b = top()) b->record.duration = seconds;
}
void View::setAnimationDelay(double seconds) {
    if (Block* b = top()) b->record.delay = seconds;
}
void View::setAnimationCurve(AnimationCurve curve) {
    if (Block* b = top()) b->record.curve = curve;
}
void View::setAnimationTransition(AnimationTransition transition, View* forView, bool) {
    if (Block* b = top()) {
        b->record.transition = transition;
        b->record.transitionView = forView ? forView->weak_from_this() : std::weak_ptr<View>();
    }
}
void View::setAnimationBeginsFromCurrentState(bool) {}
void View::setAnimationWillStartHandler(std::function<void(const std::string&, void*)> h) {
    if (Block* b = top()) b->willStart = std::move(h);
}
void View::setAnimationDidStopHandler(std::function<void(const std::string&, bool, void*)> h) {
    if (Block* b = top()) b->didStop = std::move(h);
}
void View::setAnimationsEnabled(bool enabled) { state().enabled = enabled; }
bool View::areAnimationsEnabled() { return state().enabled; }

void View::animateWithDuration(double duration, const std::function<void()>& animations,
                               std::function<void(bool)> completion, double delay) {
    beginAnimations();
    setAnimationDuration(duration);
    setAnimationDelay(delay);
    if (completion)
        setAnimationDidStopHandler(
            [completion = std::move(completion)](const std::string&, bool finished, void*) { completion(finished); });
    if (animations) animations();
    commitAnimations();
}

int View::pendingAnimationCount() {
    int n = 0;
    for (auto& w : state().tokens)
        if (!w.expired()) ++n;
    return n;
}

std::optional<AnimationRecord> View::lastAnimation() { return state().last; }

}  // namespace platform::ui
