#include "ads/lumina/LuminaHold.h"

#include <cstdint>

#include "platform/ui/Application.h"

namespace lumina {

namespace {

struct StatusBarHolds {
    int held = 0;
    bool appHidden = false;  // as the first hold found it
    std::uint64_t generation = 0;  // moved on by a reset: older holds give back nothing
};

StatusBarHolds& StatusBar() {
    static StatusBarHolds holds;  // the main thread's
    return holds;
}

}  // namespace

LuminaHold LuminaHold::hidingStatusBar(bool fade) {
    auto& app = platform::ui::Application::sharedApplication();
    auto& bar = StatusBar();
    if (bar.held++ == 0) bar.appHidden = app.isStatusBarHidden();
    if (!app.isStatusBarHidden()) app.setStatusBarHidden(true, fade);
    return LuminaHold([generation = bar.generation] {
        auto& bar = StatusBar();
        if (bar.generation != generation) return;
        if (--bar.held > 0 || bar.appHidden) return;
        platform::ui::Application::sharedApplication().setStatusBarHidden(false, false);
    });
}

void LuminaHold::resetStatusBarHolds() {
    auto& bar = StatusBar();
    bar = StatusBarHolds{0, false, bar.generation + 1};
}

LuminaHold LuminaHold::ignoringTouches() {
    platform::ui::Application::sharedApplication().beginIgnoringInteractionEvents();
    return LuminaHold([] { platform::ui::Application::sharedApplication().endIgnoringInteractionEvents(); });
}

}  // namespace lumina
