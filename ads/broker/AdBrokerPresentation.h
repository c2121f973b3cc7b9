#pragma once
// How the ad layer puts a full-screen controller over the application: from
// the top of what the application shows (the controller it answers, or the
// screen that one presented, and so on), and only counted as presented when
// the platform really took it. The platform refuses a presentation quietly
// (a presenter that already shows another screen, a controller already
// presented elsewhere), and a presenter outside every window shows nothing;
// an ad that took either as shown would leave the application waiting for a
// close that never comes.

#include <functional>
#include <memory>
#include <utility>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace broker {

// The screen at the top of `root`'s chain of presented screens.
inline std::shared_ptr<platform::ui::ViewController> TopMostController(std::shared_ptr<platform::ui::ViewController> root) {
    while (root && root->modalViewController()) root = root->modalViewController();
    return root;
}

// Presents `controller` over the top of `root`'s chain. True when the
// platform took it there; false (refused, said in the log) leaves nothing
// presented. `appeared` hears, once it was taken, whether the screen came up
// (true after its viewDidAppear) or was lost before it did (false).
inline bool PresentOverTopMost(const std::shared_ptr<platform::ui::ViewController>& root,
                               const std::shared_ptr<platform::ui::ViewController>& controller, bool animated,
                               std::function<void(bool appeared)> appeared = {}) {
    const auto presenter = TopMostController(root);
    if (!presenter || !controller || !presenter->isViewLoaded() || !presenter->view()->window()) return false;
    const platform::ui::PresentationResult result =
        presenter->presentModalViewController(controller, animated, std::move(appeared));
    if (!result) platform::Log("AdBroker: a full-screen view was refused: " + std::string(result.description()));
    return result.presented();
}

// Watches a screen another party presented (a network's own interstitial),
// which the ad layer can only look at: `done` hears true once it has
// appeared, false once it is no longer presented (dismissed before it came
// up) or `bound` seconds have passed on the platform clock. Keep the answered
// timer to keep watching; let it go (invalidated) and `done` is never called.
inline std::shared_ptr<platform::Timer> WatchAppearance(const std::shared_ptr<platform::ui::ViewController>& screen,
                                                        double bound, std::function<void(bool)> done) {
    const double until = platform::Clock::now() + bound;
    return platform::Timer::scheduled(
        0.05, true, [weak = std::weak_ptr<platform::ui::ViewController>(screen), until, done = std::move(done)](
                        platform::Timer& timer) {
            const auto watched = weak.lock();
            const bool up = watched && watched->appearance() == platform::ui::ViewController::Appearance::Appeared;
            const bool lost = !watched || !watched->presentingViewController() || platform::Clock::now() >= until;
            if (!up && !lost) return;
            timer.invalidate();
            done(up);
        });
}

// The presenting and closing steps every full-screen container of the ad
// layer shares: the status bar hidden while it is up (and put back as it
// was), a presentation the platform refused undone at once, and a close
// asked for before the presentation ran (the screen never appears, so it
// never disappears either) finished on the next turn.
class FullScreenPresentation {
public:
    // Hides the status bar and presents `controller` over the top of
    // `root`'s chain. False: refused, the status bar is as it was. Taken but
    // lost before it appeared (its presenter went, or it was dismissed
    // first), it will neither appear nor disappear: `lost` runs then (the
    // container closes itself, so whoever waits for its close hears it).
    // `onScreen` runs once the screen has appeared (what counts it, as its
    // pixels, waits for that).
    bool present(const std::shared_ptr<platform::ui::ViewController>& root,
                 const std::shared_ptr<platform::ui::ViewController>& controller, std::function<void()> lost,
                 std::function<void()> onScreen = {}) {
        auto& application = platform::ui::Application::sharedApplication();
        statusBarHiddenBefore_ = application.isStatusBarHidden();
        application.setStatusBarHidden(true, false);
        comingUp_ = true;
        auto appeared = [this, weak = std::weak_ptr<platform::ui::ViewController>(controller), lost = std::move(lost),
                         onScreen = std::move(onScreen)](bool up) {
            const auto alive = weak.lock();  // `this` lives in the controller
            if (up && alive && onScreen) onScreen();
            if (up || !alive || !comingUp_ || closing_) return;
            if (lost) lost();
        };
        if (PresentOverTopMost(root, controller, true, std::move(appeared))) return true;
        comingUp_ = false;
        application.setStatusBarHidden(statusBarHiddenBefore_, false);
        return false;
    }
    // The screen has appeared: true once per presentation.
    bool appeared() { return std::exchange(comingUp_, false); }
    bool isClosing() const { return closing_; }
    // Starts the close of `controller` (false when one is already under
    // way): the status bar goes back, the presenter dismisses it once, and a
    // close before the presentation ran gets `finishLater` on the next turn.
    bool close(platform::ui::ViewController& controller, std::function<void()> finishLater) {
        if (std::exchange(closing_, true)) return false;
        const bool comingUp = std::exchange(comingUp_, false) && !controller.isVisible();
        platform::ui::Application::sharedApplication().setStatusBarHidden(statusBarHiddenBefore_, false);
        // One dismissal through the presenter: dismissing a second time from
        // the presenter would take down a screen the application itself presented.
        if (auto* presenter = controller.presentingViewController()) presenter->dismissModalViewControllerAnimated(true);
        if (comingUp) platform::RunLoop::main().post(std::move(finishLater));
        return true;
    }
    // The close is finished (the screen disappeared, or the next turn): true once.
    bool closed() { return std::exchange(closing_, false); }

private:
    bool statusBarHiddenBefore_ = false;
    bool comingUp_ = false, closing_ = false;
};

}  // namespace broker
