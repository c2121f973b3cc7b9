#pragma once
// A plain full-screen container: presents any view modally (custom-ad
// interstitials, movie ads) over a black background, from the ad delegate's
// controller (or from the controller that one presents).
//
// Life: idle -> maximize (maximizing) -> shown -> minimize (minimizing) ->
// idle. The full-screen delegate hears openFullScreenViewFinished once the
// view is on screen, fullScreenControllerViewDidAppear 0.01 s after each
// appearance (on the main run loop), fullScreenControllerViewDidDisappear and
// closeFullScreenViewFinished when it has gone. Neither delegate nor the
// view shown is owned. Main thread.

#include <functional>
#include <memory>

#include "ads/broker/AdBrokerPresentation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ViewController.h"

namespace broker {

class AdBrokerDelegate;
class AdBrokerFullScreenDelegate;

class AdBrokerFullScreenController : public platform::ui::ViewController {
public:
    static std::shared_ptr<AdBrokerFullScreenController> initWithDelegate(
        std::weak_ptr<AdBrokerDelegate> delegate, std::weak_ptr<AdBrokerFullScreenDelegate> fullScreenDelegate);
    ~AdBrokerFullScreenController() override;

    std::string className() const override { return "AdBrokerFullScreenController"; }

    // The view to show (null is ignored).
    void setFullScreenView(const std::shared_ptr<platform::ui::View>& view);
    std::shared_ptr<platform::ui::View> getFullScreenWebView() const { return mainView_.lock(); }
    void setDisableRotation(bool v) { disableRotations_ = v; }
    void setAdBrokerDelegate(std::weak_ptr<AdBrokerDelegate> delegate) { adBrokerDelegate_ = std::move(delegate); }
    void setFullScreenDelegate(std::weak_ptr<AdBrokerFullScreenDelegate> d) { adBrokerFullScreenDelegate_ = std::move(d); }

    // Presents the container over the top-most screen the application shows.
    // False: nothing could present it (no controller, or the presentation was
    // refused); the container is idle again and nothing will be reported.
    // `onScreen` runs once it has appeared.
    [[nodiscard]] bool maximize(std::function<void()> onScreen = {});
    // Takes the container down (nothing when it is not up).
    // closeFullScreenViewFinished follows once per presentation, whoever
    // took it down: this close, or a dismissal of a screen under it.
    void minimize();
    bool isUp() const { return presentation_.isUp(); }

    // Every orientation, or portrait alone while rotation is locked.
    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation orientation) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // Use initWithDelegate.
    AdBrokerFullScreenController();

private:
    // The presentation's end, however it came: closeFullScreenViewFinished.
    void finishMinimizing();

    std::weak_ptr<AdBrokerDelegate> adBrokerDelegate_;
    std::weak_ptr<AdBrokerFullScreenDelegate> adBrokerFullScreenDelegate_;
    std::weak_ptr<platform::ui::View> mainView_;
    bool disableRotations_ = false;
    FullScreenPresentation presentation_;
    std::shared_ptr<platform::Timer> appearTimer_;
};

}  // namespace broker
