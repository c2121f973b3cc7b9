#include "ads/lumina/LuminaHold.h"

#include "platform/ui/Application.h"

namespace lumina {

namespace {

struct StatusBarHolds {
    int held = 0;
    bool appHidden = false;  // as the first hold found it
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
    return LuminaHold([] {
        auto& bar = StatusBar();
        if (--bar.held > 0 || bar.appHidden) return;
        platform::ui::Application::sharedApplication().setStatusBarHidden(false, false);
    });
}

LuminaHold LuminaHold::ignoringTouches() {
    platform::ui::Application::sharedApplication().beginIgnoringInteractionEvents();
    return LuminaHold([] { platform::ui::Application::sharedApplication().endIgnoringInteractionEvents(); });
}

}  // namespace lumina
