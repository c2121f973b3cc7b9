#include "ads/lumina/LuminaOutsideOpen.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/LogText.h"
#include "platform/ui/Application.h"
#include "ads/lumina/LuminaTracker.h"

namespace lumina {

namespace {

std::optional<double>& LastOpen() {
    static std::optional<double> last;
    return last;
}

}  // namespace

bool LuminaOutsideOpen::admit(const std::string& url) {
    // An interval: the wall clock set forward or back (a changed date) neither
    // opens the gate early nor closes it for good.
    const double now = platform::Clock::monotonic();
    auto& last = LastOpen();
    if (last && now - *last < kOutsideOpenInterval) {
        Tracker().logInternal("Lumina refused to open %s: another link left the program %.1f s ago", platform::ClipForLog(url).c_str(),
                              now - *last);
        return false;
    }
    // Every attempt closes the gate, opened or not: asking the desktop to
    // open a link costs a process whether or not anything takes it, and a
    // page looping over links nothing opens must not start one per turn.
    last = now;
    return true;
}

bool LuminaOutsideOpen::openAdmitted(const std::string& url, bool onlyIfItCanOpen) {
    auto& app = platform::ui::Application::sharedApplication();
    if (onlyIfItCanOpen && !app.canOpenURL(url)) return false;
    return app.openURL(url);
}

std::optional<bool> LuminaOutsideOpen::open(const std::string& url, bool onlyIfItCanOpen) {
    if (!admit(url)) return std::nullopt;
    return openAdmitted(url, onlyIfItCanOpen);
}

void LuminaOutsideOpen::resetShared() { LastOpen().reset(); }

}  // namespace lumina
