/*
 * Shows a borrowed view full screen on a black backing view. maximize hands the container and an
 * end callback to presentation_, viewDidAppear puts the borrowed view in once presentation_
 * accepts the appearance, and minimize takes it out and starts the close. The end, whoever caused
 * it, arrives in finishMinimizing, which resets the container and tells the full-screen delegate.
 * The delegates and the shown view are held weakly, so each is locked when it is used and skipped
 * if it has gone.
 */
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
    // Has to be owned by a shared_ptr from the start: maximize and viewDidAppear rely on
    // shared_from_this and weak_from_this.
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

bool AdBrokerFullScreenController::maximize(std::function<void()> onScreen) {
    view()->setAlpha(0.75);
    auto delegate = adBrokerDelegate_.lock();
    if (presentation_.present(delegate ? delegate->applicationUIViewController() : nullptr, shared_from_this(),
                              [this] { finishMinimizing(); }, std::move(onScreen)))
        return true;
    // A refused presentation brings no appearance that would restore the alpha, so the 0.75 set
    // above is undone here.
    view()->setAlpha(1.0);
    return false;
}

void AdBrokerFullScreenController::viewDidAppear(bool) {
    // A second appearance within 0.01 s replaces the pending notice, so the delegate hears one and
    // not two. The timer holds the container weakly and does nothing once it has been destroyed.
    if (appearTimer_) appearTimer_->invalidate();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    appearTimer_ = platform::Timer::scheduled(0.01, false, [weak](platform::Timer&) {
        auto self = std::static_pointer_cast<AdBrokerFullScreenController>(weak.lock());
        if (!self) return;
        if (auto fullScreen = self->adBrokerFullScreenDelegate_.lock()) fullScreen->fullScreenControllerViewDidAppear();
    });
    // The delayed notice is scheduled for each appearance, but the set-up below runs just for one
    // that presentation_ accepts.
    if (!presentation_.appeared()) return;
    view()->setAlpha(1.0);
    if (auto shown = mainView_.lock()) view()->addSubview(shown);
    if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->openFullScreenViewFinished();
}

void AdBrokerFullScreenController::minimize() {
    if (!presentation_.isUp() || presentation_.isClosing()) return;
    if (auto shown = mainView_.lock()) shown->removeFromSuperview();
    view()->setAlpha(0.75);
    presentation_.close(*this);
}

void AdBrokerFullScreenController::viewDidDisappear(bool) {
    if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->fullScreenControllerViewDidDisappear();
}

void AdBrokerFullScreenController::finishMinimizing() {
    // However the container went (its own close, or taken down with a
    // screen under it), what it showed leaves it and its end is told.
    if (appearTimer_) appearTimer_->invalidate();
    // After minimize the view is already out and this does nothing. A view that has since been
    // given another parent is left where it is.
    if (auto shown = mainView_.lock(); shown && shown->superviewPointer() == view().get()) shown->removeFromSuperview();
    view()->setAlpha(1.0);
    if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->closeFullScreenViewFinished();
}

bool AdBrokerFullScreenController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) {
    if (!disableRotations_) return true;
    return orientation == ui::InterfaceOrientation::Portrait;
}

}  // namespace broker
