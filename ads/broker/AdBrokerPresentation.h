#pragma once
// How the ad layer puts a full-screen controller over the application: from
// the top of what the application shows (the controller it answers, or the
// screen that one presented, and so on), and only counted as presented when
// the platform really took it. The platform refuses a presentation quietly
// (a presenter that already shows another screen, a controller already
// presented elsewhere), and a presenter outside every window shows nothing;
// an ad that took either as shown would leave the application waiting for a
// close that never comes.

#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace broker {

// The screen at the top of `root`'s chain of presented screens.
inline std::shared_ptr<platform::ui::ViewController> TopMostController(std::shared_ptr<platform::ui::ViewController> root) {
    while (root && root->modalViewController()) root = root->modalViewController();
    return root;
}

// Presents `controller` over the top of `root`'s chain. True when it is
// presented there; false leaves nothing presented.
inline bool PresentOverTopMost(const std::shared_ptr<platform::ui::ViewController>& root,
                               const std::shared_ptr<platform::ui::ViewController>& controller, bool animated) {
    const auto presenter = TopMostController(root);
    if (!presenter || !controller || !presenter->isViewLoaded() || !presenter->view()->window()) return false;
    (void)presenter->presentModalViewController(controller, animated);
    return controller->presentingViewController() == presenter.get();
}

}  // namespace broker
