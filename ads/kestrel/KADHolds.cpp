#include "ads/kestrel/KADHolds.h"

#include <memory>
#include <utility>

#include "ads/broker/AdBrokerPresentation.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace ads::kestrel {

namespace {
std::size_t gKADTimeWithoutTask = 0;  // main thread
}  // namespace

KADHold KADHoldStatusBar() {
    return KADHold([hold = broker::HideStatusBar()]() mutable { hold.reset(); });
}

KADHold KADHoldBackgroundTime(std::function<void()> expired, bool* withoutTask) {
    if (withoutTask) *withoutTask = false;
    auto& app = platform::ui::Application::sharedApplication();
    if (platform::ui::Device::currentDevice().isMultitaskingSupported()) {
        // The expiry runs at most once and never after the give-back: the
        // task is ended there, and with it its handler.
        auto id = std::make_shared<platform::ui::BackgroundTaskIdentifier>(platform::ui::kBackgroundTaskInvalid);
        *id = app.beginBackgroundTask([expired = std::move(expired)] {
            if (expired) expired();
        });
        if (*id != platform::ui::kBackgroundTaskInvalid) {
            return KADHold([id] {
                platform::ui::Application::sharedApplication().endBackgroundTask(
                    std::exchange(*id, platform::ui::kBackgroundTaskInvalid));
            });
        }
    }
    ++gKADTimeWithoutTask;
    if (withoutTask) *withoutTask = true;
    return KADHold([] { --gKADTimeWithoutTask; });
}

std::size_t KADBackgroundTimeWithoutTask() { return gKADTimeWithoutTask; }

KADFullScreens& KADFullScreens::shared() {
    // Never destroyed: a screen let go at exit still gives its place back.
    static auto* screens = new KADFullScreens;  // the main thread's
    return *screens;
}

KADHold KADFullScreens::take(const void* screen) {
    if (!screen || !screens_.insert(screen).second) return {};
    changed();
    return KADHold([screen] {
        auto& screens = shared();
        if (screens.screens_.erase(screen) > 0) screens.changed();
    });
}

void KADFullScreens::changed() {
    platform::NotificationCenter::defaultCenter().post(kKADFullScreensChangedNotification, this);
}

}  // namespace ads::kestrel
