#include "ads/broker/AdBrokerFullScreenController.h"

#include <utility>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "ads/broker/AdBrokerPresentation.h"
#include "platform/foundation/RunLoop.h"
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

bool AdBrokerFullScreenController::maximize() {
    maximizing_ = true;
    auto& application = ui::Application::sharedApplication();
    startingStatusBarHidden_ = application.isStatusBarHidden();
    application.setStatusBarHidden(true, false);
    view()->setAlpha(0.75);
    auto delegate = adBrokerDelegate_.lock();
    if (PresentOverTopMost(delegate ? delegate->applicationUIViewController() : nullptr, shared_from_this(), true))
        return true;
    maximizing_ = false;
    application.setStatusBarHidden(startingStatusBarHidden_, false);
    view()->setAlpha(1.0);
    return false;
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
    if (minimizing_) return;
    minimizing_ = true;
    if (auto shown = mainView_.lock()) shown->removeFromSuperview();
    ui::Application::sharedApplication().setStatusBarHidden(startingStatusBarHidden_, false);
    view()->setAlpha(0.75);
    // Closed before its presentation has run: it never appears, so it will
    // never disappear either; the close is finished on the next turn.
    const bool comingUp = std::exchange(maximizing_, false) && !isVisible();
    // One dismissal through the presenter (see AdBrokerFullScreenWebViewController::minimize).
    if (auto* presenter = presentingViewController()) presenter->dismissModalViewControllerAnimated(true);
    if (!comingUp) return;
    platform::RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = std::static_pointer_cast<AdBrokerFullScreenController>(weak.lock())) self->finishMinimizing();
    });
}

void AdBrokerFullScreenController::viewDidDisappear(bool) {
    if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->fullScreenControllerViewDidDisappear();
    finishMinimizing();
}

void AdBrokerFullScreenController::finishMinimizing() {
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
