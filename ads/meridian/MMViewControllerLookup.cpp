/*
 * Answers orientation queries from the device and finds a view's controller by type tests along
 * the responder chain; the two functions share no state.
 */
#include "ads/meridian/MMViewControllerLookup.h"

#include "platform/ui/Device.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace ads::meridian {

void MMInstallOrientationPatch() {
    platform::ui::ViewController::replaceInterfaceOrientation([](const platform::ui::ViewController&) {
        // The cast carries the number over unchecked, so the result may match no named
        // InterfaceOrientation value.
        return static_cast<platform::ui::InterfaceOrientation>(platform::ui::Device::currentDevice().orientation());
    });
}

platform::ui::ViewController* MMTraverseResponderChainForUIViewController(const platform::ui::View& view) {
    for (auto* responder = view.nextResponder(); responder; responder = responder->nextResponder()) {
        // Tested before the View check, which would otherwise end the walk at the controller
        // itself.
        if (auto* controller = dynamic_cast<platform::ui::ViewController*>(responder)) return controller;
        if (!dynamic_cast<platform::ui::View*>(responder)) return nullptr;
    }
    // The chain ran out after nothing but views, or was empty.
    return nullptr;
}

}  // namespace ads::meridian
