#include "ads/lumina/LuminaOutsideOpen.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"
#include "ads/lumina/LuminaTracker.h"

namespace lumina {

namespace {

std::optional<double>& LastOpen() {
    static std::optional<double> last;
    return last;
}

}  // namespace

std::optional<bool> LuminaOutsideOpen::open(const std::string& url, bool onlyIfItCanOpen) {
    auto& app = platform::ui::Application::sharedApplication();
    if (onlyIfItCanOpen && !app.canOpenURL(url)) return false;
    const double now = platform::Clock::now();
    auto& last = LastOpen();
    // A clock set back (tests, a changed date) does not close the gate for good.
    if (last && now - *last < kOutsideOpenInterval && now >= *last) {
        Tracker().logInternal("Lumina refused to open %s: another link left the program %.1f s ago", url.c_str(),
                              now - *last);
        return std::nullopt;
    }
    // Only what opened closes the gate: a link nothing opens leaves it as it was.
    const bool opened = app.openURL(url);
    if (opened) last = now;
    return opened;
}

void LuminaOutsideOpen::resetShared() { LastOpen().reset(); }

}  // namespace lumina
