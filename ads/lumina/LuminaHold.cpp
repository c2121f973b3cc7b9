/*
 * Takes the status bar or the application's touches at once, and leaves the undoing to the
 * returned hold's closure.
 */
#include "ads/lumina/LuminaHold.h"

#include "ads/broker/AdBrokerPresentation.h"
#include "platform/ui/Application.h"

namespace lumina {

LuminaHold LuminaHold::hidingStatusBar() {
    // Hidden as the closure is built; mutable, since reset() changes the captured hold.
    return LuminaHold([hold = broker::HideStatusBar()]() mutable { hold.reset(); });
}

LuminaHold LuminaHold::ignoringTouches() {
    platform::ui::Application::sharedApplication().beginIgnoringInteractionEvents();
    return LuminaHold([] { platform::ui::Application::sharedApplication().endIgnoringInteractionEvents(); });
}

}  // namespace lumina
