#include "ads/broker/AdBrokerFullScreenController.h"

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace broker {

namespace ui = platform::ui;

AdBrokerFullScreenController::AdBrokerFullScreenController() = default;

AdBrokerFullScreenController::~AdBrokerFullScreenController() {
    if (appearTimer_) appearTimer_->invalidate();
}

std::shared_ptr<AdBrokerFullScreenController> AdBrokerFullScreenController::initWithDelegate(
    std::weak_ptr<AdBrokerDelegate> delegate, std::weak_ptr<AdBrokerFullScreenDelegate> fullScreenDelegate) {
    auto container = std::make_shared<AdBrokerFullScreenController>();
    container->adBrokerDelegate_ = std::move(delegate);
    container->adBrokerFullScreenDelegate_ = std::move(fullScreenDelegate);
    auto view = std::make_shared<ui::View>(ui::Screen::mainScreen().bounds());
    view->setBackgroundColor(ui::Color::blackColor());
    container->setView(view);
    container->setWantsFullScreenLayout(true);
    return container;
}

void AdBrokerFullScreenController::setFullScreenView(const std::shared_ptr<ui::View>& view) {
    if (view) mainView_ = view;
}

void AdBrokerFullScreenController::maximize() {
    maximizing_ = true;
    auto& application = ui::Application::sharedApplication();
    startingStatusBarHidden_ = application.isStatusBarHidden();
    application.setStatusBarHidden(true, false);
    view()->setAlpha(0.75);
    auto delegate = adBrokerDelegate_.lock();
    std::shared_ptr<ui::ViewController> presenter = delegate ? delegate->applicationUIViewController() : nullptr;
    if (!presenter) return;
    if (presenter->modalViewController()) presenter = presenter->modalViewController();
    presenter->presentModalViewController(shared_from_this(), true);
}

void AdBrokerFullScreenController::viewDidAppear(bool) {
    if (appearTimer_) appearTimer_->invalidate();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    appearTimer_ = platform::Timer::scheduled(0.01, false, [weak](platform::Timer&) {
        auto self = std::static_pointer_cast<AdBrokerFullScreenController>(weak.lock());
        if (!self) return;
        if (auto fullScreen = self->adBrokerFullScreenDelegate_.lock()) fullScreen->fullScreenControllerViewDidAppear();
    });
    if (!maximizing_) return;
    maximizing_ = false;
    view()->setAlpha(1.0);
    if (auto shown = mainView_.lock()) view()->addSubview(shown);
    if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->openFullScreenViewFinished();
}

void AdBrokerFullScreenController::minimize() {
    minimizing_ = true;
    if (auto shown = mainView_.lock()) shown->removeFromSuperview();
    ui::Application::sharedApplication().setStatusBarHidden(startingStatusBarHidden_, false);
    view()->setAlpha(0.75);
    // One dismissal through the presenter (see AdBrokerFullScreenWebViewController::minimize).
    if (auto* presenter = presentingViewController()) presenter->dismissModalViewControllerAnimated(true);
}

void AdBrokerFullScreenController::viewDidDisappear(bool) {
    if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->fullScreenControllerViewDidDisappear();
    if (!minimizing_) return;
    minimizing_ = false;
    view()->setAlpha(1.0);
    if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->closeFullScreenViewFinished();
}

bool AdBrokerFullScreenController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) {
    if (!disableRotations_) return true;
    return orientation == ui::InterfaceOrientation::Portrait;
}

}  // namespace broker
