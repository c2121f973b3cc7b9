#include "player/Animation.h"

#include <map>
#include <memory>

#include "platform/foundation/Log.h"
#include "platform/ui/View.h"

namespace player {

namespace {

struct Running {
    std::weak_ptr<platform::ui::View> view;
    Animation::Transition transition;
    std::shared_ptr<int> token;  // which start the end belongs to
};

// Keyed by address; the weak pointer tells a live view from a new one at the
// same address.
std::map<const platform::ui::View*, Running>& running() {
    static std::map<const platform::ui::View*, Running> table;
    return table;
}

}  // namespace

void Animation::fade(platform::ui::View& view, double seconds) {
    platform::Log("ANIMATE:fade");
    add(view, {"fade", Type::Fade, Subtype::None, seconds});
}

void Animation::fade(platform::ui::View& view) { fade(view, kDefaultDuration); }

void Animation::topDown(platform::ui::View& view) {
    platform::Log("ANIMATE:topDown");
    add(view, {"topDown", Type::MoveIn, Subtype::FromBottom, kDefaultDuration});
}

void Animation::bottomUp(platform::ui::View& view) {
    platform::Log("ANIMATE:bottomUp");
    add(view, {"bottomUp", Type::MoveIn, Subtype::FromTop, kBottomUpDuration});
}

void Animation::reveal(platform::ui::View& view) {
    platform::Log("ANIMATE:reveal");
    add(view, {"reveal", Type::Reveal, Subtype::None, kDefaultDuration});
}

std::optional<Animation::Transition> Animation::transitionOn(const platform::ui::View& view) {
    auto& table = running();
    const auto found = table.find(&view);
    if (found == table.end() || found->second.view.lock().get() != &view) return std::nullopt;
    return found->second.transition;
}

void Animation::removeAllAnimations(platform::ui::View& view) { running().erase(&view); }

void Animation::add(platform::ui::View& view, Transition transition) {
    removeAllAnimations(view);
    auto& table = running();
    // Entries of views gone since are dropped on the way.
    std::erase_if(table, [](const auto& entry) { return entry.second.view.expired(); });
    auto token = std::make_shared<int>(0);
    const platform::ui::View* key = &view;
    table[key] = Running{view.weak_from_this(), transition, token};

    // The platform's animation carries the timing: the shell draws while it
    // runs, and its end (after the duration) ends this transition, unless a
    // newer one replaced it.
    platform::ui::View::beginAnimations(transition.key);
    platform::ui::View::setAnimationDuration(transition.duration);
    platform::ui::View::setAnimationCurve(platform::ui::AnimationCurve::EaseInOut);
    std::weak_ptr<int> weakToken = token;
    platform::ui::View::setAnimationDidStopHandler([key, weakToken](const std::string&, bool, void*) {
        auto& table = running();
        const auto found = table.find(key);
        if (found != table.end() && !weakToken.expired() && found->second.token == weakToken.lock())
            table.erase(found);
    });
    platform::ui::View::commitAnimations();
}

}  // namespace player
