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
#include <mutex>
#include <optional>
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
// `ended` runs once the presentation taken has ended, whoever ended it.
inline bool PresentOverTopMost(const std::shared_ptr<platform::ui::ViewController>& root,
                               const std::shared_ptr<platform::ui::ViewController>& controller, bool animated,
                               std::function<void(bool appeared)> appeared = {}, std::function<void()> ended = {}) {
    const auto presenter = TopMostController(root);
    if (!presenter || !controller || !presenter->isViewLoaded() || !presenter->view()->window()) return false;
    const platform::ui::PresentationResult result =
        presenter->presentModalViewController(controller, animated, std::move(appeared), std::move(ended));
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
    const double until = platform::Clock::monotonic() + bound;
    return platform::Timer::scheduled(
        0.05, true, [weak = std::weak_ptr<platform::ui::ViewController>(screen), until, done = std::move(done)](
                        platform::Timer& timer) {
            const auto watched = weak.lock();
            const bool up = watched && watched->appearance() == platform::ui::ViewController::Appearance::Appeared;
            const bool lost = !watched || !watched->presentingViewController() || platform::Clock::monotonic() >= until;
            if (!up && !lost) return;
            timer.invalidate();
            done(up);
        });
}

// Hides the status bar for as long as the answer is held. The status bar is
// one for every full screen of the ad layer that is up (two slots' can be
// up at once, one over the other, and close in either order): the first
// hold keeps how it was, and it goes back as it was once the last hold has
// gone, not when the first one does.
inline std::shared_ptr<void> HideStatusBar() {
    // The count lives with its lock; the status bar is set outside it.
    struct Holders {
        std::mutex lock;
        int count = 0;
        bool hiddenBefore = false;
    };
    static Holders holders;
    auto& application = platform::ui::Application::sharedApplication();
    {
        std::lock_guard guard(holders.lock);
        if (holders.count++ == 0) holders.hiddenBefore = application.isStatusBarHidden();
    }
    application.setStatusBarHidden(true, false);
    return std::shared_ptr<void>(nullptr, [](void*) {
        std::optional<bool> restore;
        {
            std::lock_guard guard(holders.lock);
            if (holders.count > 0 && --holders.count == 0) restore = holders.hiddenBefore;
        }
        if (restore) platform::ui::Application::sharedApplication().setStatusBarHidden(*restore, false);
    });
}

// The presenting and closing steps every full-screen container of the ad
// layer shares: the status bar hidden while it is up (and put back as it
// was), a presentation the platform refused undone at once, and one end for
// every presentation taken. The end comes from the platform's one signal
// that the controller is no longer presented, whoever took it down: the
// container's own close, a dismissal of a screen under it (the application's,
// another container's), its presenter freed, its window gone. A container
// ends its attempt there and nowhere else, so that no way of going leaves
// the slot waiting for a close.
class FullScreenPresentation {
public:
    // Hides the status bar and presents `controller` over the top of
    // `root`'s chain. False: refused, the status bar is as it was, and
    // `ended` will not run. True: `ended` runs once when the presentation
    // ends, however it ends (also when lost before it appeared); `onScreen`
    // runs once the screen has appeared (what counts it, as its pixels,
    // waits for that).
    bool present(const std::shared_ptr<platform::ui::ViewController>& root,
                 const std::shared_ptr<platform::ui::ViewController>& controller, std::function<void()> ended,
                 std::function<void()> onScreen = {}) {
        if (up_) return false;  // one presentation at a time
        hideStatusBar();
        auto appeared = [weak = std::weak_ptr<platform::ui::ViewController>(controller),
                         onScreen = std::move(onScreen)](bool up) {
            if (up && weak.lock() && onScreen) onScreen();
        };
        // `this` lives in the controller, which the platform keeps while it tells.
        auto over = [this, ended = std::move(ended)] {
            up_ = comingUp_ = closing_ = false;
            restoreStatusBar();
            if (ended) ended();
        };
        up_ = comingUp_ = true;
        closing_ = false;
        if (PresentOverTopMost(root, controller, true, std::move(appeared), std::move(over))) return true;
        up_ = comingUp_ = false;
        restoreStatusBar();
        return false;
    }
    // The screen has appeared: true once per presentation.
    bool appeared() { return std::exchange(comingUp_, false); }
    // Between a taken presentation and its end.
    bool isUp() const { return up_; }
    bool isClosing() const { return closing_; }
    // Starts the close of `controller` (false when nothing is up or a close
    // is under way): the status bar goes back and the presenter dismisses it
    // once; the end comes, as for any end, through `ended`.
    bool close(platform::ui::ViewController& controller) {
        if (!up_ || std::exchange(closing_, true)) return false;
        comingUp_ = false;
        restoreStatusBar();
        // One dismissal through the presenter: dismissing a second time from
        // the presenter would take down a screen the application itself presented.
        if (auto* presenter = controller.presentingViewController()) presenter->dismissModalViewControllerAnimated(true);
        return true;
    }

private:
    void hideStatusBar() { statusBar_ = HideStatusBar(); }
    void restoreStatusBar() { statusBar_.reset(); }

    std::shared_ptr<void> statusBar_;
    bool up_ = false, comingUp_ = false, closing_ = false;
};

}  // namespace broker
