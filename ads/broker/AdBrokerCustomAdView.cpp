#include "ads/broker/AdBrokerCustomAdView.h"

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenController.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerXMLReader.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Event.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"

namespace broker {

namespace ui = platform::ui;

namespace {

constexpr const char* kActionNames[] = {"change_view", "open_url", "open_url_keep_timers", "open_url_and_collapse",
                                        "open_url_keep_timers_collapse", "close"};

std::optional<double> Number(const std::string& text) {
    if (!AdBrokerUtilities::isNumeric(text)) return std::nullopt;
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// x, y, width and height of an element, all required.
std::optional<ui::Rect> FrameOf(const AdBrokerXMLRecord& element) {
    auto x = Number(element.attribute("x")), y = Number(element.attribute("y"));
    auto w = Number(element.attribute("width")), h = Number(element.attribute("height"));
    if (!x || !y || !w || !h) return std::nullopt;
    return ui::Rect(*x, *y, *w, *h);
}

}  // namespace

// --- actions and timers ---

std::optional<AdBrokerCustomAction> AdBrokerCustomAction::fromXML(const AdBrokerXMLRecord& action) {
    const std::string name = action.attribute("type");
    for (int i = 0; i < static_cast<int>(std::size(kActionNames)); ++i)
        if (name == kActionNames[i])
            return AdBrokerCustomAction{static_cast<CustomActionType>(i), AdBrokerUtilities::trimWhitespace(action.data)};
    return std::nullopt;
}

void AdBrokerCustomTimer::startTimer(std::function<void(const AdBrokerCustomAction&)> fire) {
    stopTimer();
    timer_ = platform::Timer::scheduled(timerInterval, repeats,
                                        [fire = std::move(fire), action = customAction](platform::Timer&) { fire(action); });
}

void AdBrokerCustomTimer::stopTimer() {
    if (timer_ && timer_->isValid()) timer_->invalidate();
    timer_.reset();
}

bool AdBrokerCustomTimer::isRunning() const { return timer_ && timer_->isValid(); }

// --- the view ---

AdBrokerCustomAdView::AdBrokerCustomAdView() = default;

AdBrokerCustomAdView::~AdBrokerCustomAdView() {
    pictureLoads_.clear();  // each load stops with its handle
    // Each timer stops with its own destruction; said here so that none
    // outlives the view it calls back into.
    for (auto& [id, timers] : imageViewTimers_)
        for (auto& timer : timers) timer->stopTimer();
}

std::shared_ptr<AdBrokerCustomAdView> AdBrokerCustomAdView::initWithAdBrokerDelegate(
    std::weak_ptr<AdBrokerDelegate> delegate, std::weak_ptr<AdBrokerFullScreenDelegate> urlHandler,
    std::weak_ptr<ui::View> superView) {
    auto view = std::make_shared<AdBrokerCustomAdView>();
    view->adBrokerDelegate_ = std::move(delegate);
    view->urlHandlerObject_ = std::move(urlHandler);
    view->initialSuperView_ = std::move(superView);
    view->setBackgroundColor(ui::Color::clearColor());
    view->setOpaque(true);
    view->touchSensorView_ = std::make_shared<ui::View>();
    view->touchSensorView_->setBackgroundColor(ui::Color::blackColor());
    view->touchSensorView_->setAlpha(0.25);
    view->touchSensorView_->setUserInteractionEnabled(false);
    return view;
}

void AdBrokerCustomAdView::setAdBrokerDelegate(std::weak_ptr<AdBrokerDelegate> delegate) {
    adBrokerDelegate_ = delegate;
    if (fullScreenController_) fullScreenController_->setAdBrokerDelegate(std::move(delegate));
}

// --- parsing ---

bool AdBrokerCustomAdView::parseCustomAdXMLData(const AdBrokerXMLRecord& customAd,
                                                const std::map<std::string, std::string>& attributes,
                                                const std::string&) {
    customAdAttributes_ = attributes;
    if (auto it = attributes.find("animations"); it != attributes.end() && it->second == "NO") animationsDisabled_ = true;

    if (const auto* initial = AdBrokerXMLReader::getFirstElementByName("initialaction", &customAd))
        initialAction_ = AdBrokerCustomAction::fromXML(*initial);

    const auto* views = AdBrokerXMLReader::getFirstElementByName("views", &customAd);
    if (!views) return false;
    const std::string active = views->attribute("active");
    if (active.empty()) return false;
    activeViewId_ = originalActiveViewId_ = active;
    const auto& list = views->elements("view");
    if (list.empty()) return false;
    for (const auto& view : list)
        if (!buildView(*view)) return false;
    return true;
}

bool AdBrokerCustomAdView::buildView(const AdBrokerXMLRecord& view) {
    initialFrame_ = frame();
    const std::string id = view.attribute("id");
    const auto rect = FrameOf(view);
    const auto* image = AdBrokerXMLReader::getFirstElementByName("image", &view);
    const auto* buttons = AdBrokerXMLReader::getFirstElementByName("buttons", &view);
    if (id.empty() || !rect || !image || !buttons || buttons->elements("button").empty()) return false;
    const std::string address = AdBrokerUtilities::trimWhitespace(image->data);
    if (address.empty()) return false;

    std::vector<AdBrokerCustomButton> made;
    for (const auto& button : buttons->elements("button")) {
        const auto buttonFrame = FrameOf(*button);
        const auto* actionElement = AdBrokerXMLReader::getFirstElementByName("action", button.get());
        auto action = actionElement ? AdBrokerCustomAction::fromXML(*actionElement) : std::nullopt;
        if (!buttonFrame || !action || action->customActionData.empty()) return false;
        made.push_back({*buttonFrame, std::move(*action)});
    }
    std::vector<std::unique_ptr<AdBrokerCustomTimer>> timers;
    if (const auto* timerList = AdBrokerXMLReader::getFirstElementByName("timers", &view)) {
        for (const auto& timer : timerList->elements("timer")) {
            const auto interval = Number(timer->attribute("interval"));
            const auto* actionElement = AdBrokerXMLReader::getFirstElementByName("action", timer.get());
            auto action = actionElement ? AdBrokerCustomAction::fromXML(*actionElement) : std::nullopt;
            if (!interval || !action || action->customActionData.empty()) continue;  // a bad timer is left out
            timers.push_back(std::make_unique<AdBrokerCustomTimer>(
                *interval, std::move(*action), AdBrokerUtilities::boolValue(timer->attribute("repeats"))));
        }
    }
    // The picture comes with loadPictures; until then the view is empty.
    auto imageView = std::make_shared<ui::ImageView>();
    imageView->setFrame(*rect);
    imageView->setUserInteractionEnabled(false);
    pictureAddresses_[id] = address;
    imageViews_[id] = imageView;
    imageViewButtons_[id] = std::move(made);
    imageViewTimers_[id] = std::move(timers);
    if (id == activeViewId_) addSubview(imageView);
    return true;
}

// --- pictures ---

void AdBrokerCustomAdView::loadPictures(std::function<void(bool)> done) {
    cancelPictureLoads();
    picturesLoaded_ = false;
    picturesDone_ = std::move(done);
    picturesMissing_ = pictureAddresses_.size();
    const std::weak_ptr<AdBrokerCustomAdView> weakSelf = std::static_pointer_cast<AdBrokerCustomAdView>(shared_from_this());
    // A picture that cannot be had is no ad: shown empty, it would count as shown.
    auto finish = [](AdBrokerCustomAdView& self, bool ok) {
        self.cancelPictureLoads();
        self.picturesLoaded_ = ok;
        if (auto whenDone = std::exchange(self.picturesDone_, nullptr)) whenDone(ok);
    };
    if (pictureAddresses_.empty()) {
        platform::RunLoop::main().post([weak = weakSelf, finish] {
            if (auto self = weak.lock(); self && self->picturesDone_) finish(*self, false);
        });
        return;
    }
    const auto addresses = pictureAddresses_;
    for (const auto& entry : addresses) {
        // Decoded, and scaled to its view, off the main loop.
        std::optional<ui::Size> drawnAt;
        if (auto it = imageViews_.find(entry.first); it != imageViews_.end()) drawnAt = it->second->frame().size;
        pictureLoads_.push_back(AdBrokerUtilities::loadImage(
            entry.second, [weak = weakSelf, id = entry.first, address = entry.second,
                      finish](std::shared_ptr<ui::Image> picture) {
                auto self = weak.lock();
                if (!self || !self->picturesDone_) return;
                if (!picture) {
                    platform::Log("AdBroker: the custom ad's picture could not be loaded: " +
                                  platform::ClipForLog(address));
                    return finish(*self, false);
                }
                if (auto it = self->imageViews_.find(id); it != self->imageViews_.end()) {
                    const ui::Rect frame = it->second->frame();
                    it->second->setImage(std::move(picture));
                    it->second->setFrame(frame);
                }
                if (--self->picturesMissing_ == 0) finish(*self, true);
            },
            drawnAt));
    }
}

void AdBrokerCustomAdView::cancelPictureLoads() {
    // Let go after the loop: a load's end may run while its answer is on the stack.
    auto loads = std::exchange(pictureLoads_, {});
    for (auto& load : loads) load->cancel();
    if (!loads.empty()) platform::RunLoop::main().post([loads = std::move(loads)] {});
}

// --- showing and switching ---

void AdBrokerCustomAdView::performInitialAction() {
    const bool changesView = initialAction_ && initialAction_->customActionType == CustomActionType::ChangeView;
    if (!changesView) startTimersForViewId(activeViewId_);
    setupFrame();
    if (initialAction_) handleActionType(initialAction_->customActionType, initialAction_->customActionData);
}

void AdBrokerCustomAdView::setActiveImageView(const std::string& viewId) {
    auto next = imageViews_.find(viewId);
    if (next == imageViews_.end()) return;
    viewStateChange(viewId);
    stopTimersForViewId(activeViewId_);
    if (auto old = imageViews_.find(activeViewId_); old != imageViews_.end()) old->second->removeFromSuperview();
    activeViewId_ = viewId;
    addSubview(next->second);
    startTimersForViewId(viewId);
    setupFrame();
}

void AdBrokerCustomAdView::viewStateChange(const std::string& viewId) {
    if (!isExpandableAd()) return;
    auto delegate = adBrokerDelegate_.lock();
    if (viewId == getExpandedViewId() && !isAdExpanded_) {
        isAdExpanded_ = true;
        if (delegate) delegate->adDidExpand();
    } else if (viewId == getCollapsedViewId() && isAdExpanded_) {
        isAdExpanded_ = false;
        if (delegate) delegate->adDidCollapse();
    }
}

void AdBrokerCustomAdView::expandAd() {
    if (isExpandableAd()) setActiveImageView(getExpandedViewId());
}

void AdBrokerCustomAdView::collapseAd() {
    if (isExpandableAd()) setActiveImageView(getCollapsedViewId());
}

bool AdBrokerCustomAdView::isExpandableAd() const {
    auto it = customAdAttributes_.find("type");
    return it != customAdAttributes_.end() && it->second == "expandable";
}

std::string AdBrokerCustomAdView::getExpandedViewId() const {
    auto it = customAdAttributes_.find("expandedviewid");
    return it != customAdAttributes_.end() && !it->second.empty() ? it->second : "expanded";
}

std::string AdBrokerCustomAdView::getCollapsedViewId() const {
    auto it = customAdAttributes_.find("normalviewid");
    return it != customAdAttributes_.end() && !it->second.empty() ? it->second : "normal";
}

bool AdBrokerCustomAdView::expandsLeft() const {
    auto it = customAdAttributes_.find("direction");
    return isExpandableAd() && it != customAdAttributes_.end() && it->second.find("left") != std::string::npos;
}

bool AdBrokerCustomAdView::expandsUp() const {
    auto it = customAdAttributes_.find("direction");
    return isExpandableAd() && it != customAdAttributes_.end() && it->second.find("up") != std::string::npos;
}

void AdBrokerCustomAdView::setupFrame() {
    auto active = imageView(activeViewId_);
    if (!active) return;
    const ui::Size size = active->frame().size;
    auto initialSuperView = initialSuperView_.lock();
    if (size.width <= initialFrame_.size.width && size.height <= initialFrame_.size.height) {
        if (initialSuperView && superviewPointer() != initialSuperView.get())
            initialSuperView->addSubview(std::static_pointer_cast<ui::View>(shared_from_this()));
        setFrame(initialFrame_);
        return;
    }
    ui::Rect rect = initialFrame_;
    rect.size = size;
    if (expandsUp()) rect.origin.y = initialFrame_.origin.y - (size.height - initialFrame_.size.height);
    if (expandsLeft()) rect.origin.x = initialFrame_.origin.x - (size.width - initialFrame_.size.width);
    if (initialSuperView && superviewPointer() == initialSuperView.get()) {
        // Lifted into the application's view, so that it can cover the rest of the screen.
        auto delegate = adBrokerDelegate_.lock();
        auto controller = delegate ? delegate->applicationUIViewController() : nullptr;
        if (controller && controller->view()) {
            rect = initialSuperView->convertRect(rect, controller->view().get());
            controller->view()->addSubview(std::static_pointer_cast<ui::View>(shared_from_this()));
        }
    }
    setFrame(rect);
}

// --- interstitial ---

bool AdBrokerCustomAdView::displayAsInterstitial(std::function<void()> onScreen) {
    if (displayingInterstitial_) return false;
    if (!fullScreenController_)
        fullScreenController_ = AdBrokerFullScreenController::initWithDelegate(
            adBrokerDelegate_, std::dynamic_pointer_cast<AdBrokerFullScreenDelegate>(shared_from_this()));
    fullScreenController_->setFullScreenView(std::static_pointer_cast<ui::View>(shared_from_this()));
    fullScreenController_->setDisableRotation(true);
    // Announced only once presented: nothing would ever close it otherwise.
    if (!fullScreenController_->maximize(std::move(onScreen))) return false;
    displayingInterstitial_ = true;
    if (auto handler = urlHandlerObject_.lock()) handler->handleInterstitialActivatedNotification();
    return true;
}

void AdBrokerCustomAdView::closeInterstitial() {
    if (!fullScreenController_) return;  // never shown as an interstitial
    // The timers stop with the close, not when the container has gone: a
    // timer firing in between would act on an ad being taken down.
    stopActiveTimers();
    fullScreenController_->setDisableRotation(false);
    fullScreenController_->minimize();
}

bool AdBrokerCustomAdView::openFullScreenViewFinished() {
    startTimersForViewId(activeViewId_);
    return true;
}

bool AdBrokerCustomAdView::closeFullScreenViewFinished() {
    stopActiveTimers();
    displayingInterstitial_ = false;
    if (auto handler = urlHandlerObject_.lock()) {
        handler->handleInterstitialClosedNotification();
        handler->handleFullScreenWebViewClosedNotification();
    }
    return true;
}

// --- leaving ---

void AdBrokerCustomAdView::noLongerViewable() {
    if (activeViewId_.empty()) return;
    if (isExpandableAd()) collapseAd();
    if (auto initialSuperView = initialSuperView_.lock(); initialSuperView && superviewPointer() != initialSuperView.get() &&
                                                          !displayingInterstitial_) {
        initialSuperView->addSubview(std::static_pointer_cast<ui::View>(shared_from_this()));
        setFrame(initialFrame_);
    }
    stopActiveTimers();
}

void AdBrokerCustomAdView::cleanupViewBeforeRelease() {
    // Let go, it acts no more: no timer starts again, no action or click
    // reaches the engine (which has moved on to another ad).
    released_ = true;
    for (auto& [id, timers] : imageViewTimers_)
        for (auto& timer : timers) timer->stopTimer();
    cancelPictureLoads();
}

// --- timers and actions ---

void AdBrokerCustomAdView::startTimersForViewId(const std::string& viewId) {
    if (released_) return;
    auto it = imageViewTimers_.find(viewId);
    if (it == imageViewTimers_.end()) return;
    std::weak_ptr<ui::View> weak = weak_from_this();
    for (auto& timer : it->second)
        timer->startTimer([weak](const AdBrokerCustomAction& action) {
            if (auto self = std::static_pointer_cast<AdBrokerCustomAdView>(weak.lock()))
                self->handleActionType(action.customActionType, action.customActionData);
        });
}

void AdBrokerCustomAdView::stopTimersForViewId(const std::string& viewId) {
    auto it = imageViewTimers_.find(viewId);
    if (it == imageViewTimers_.end()) return;
    for (auto& timer : it->second) timer->stopTimer();
}

int AdBrokerCustomAdView::runningTimers(const std::string& viewId) const {
    auto it = imageViewTimers_.find(viewId);
    int n = 0;
    if (it != imageViewTimers_.end())
        for (const auto& timer : it->second) n += timer->isRunning() ? 1 : 0;
    return n;
}

void AdBrokerCustomAdView::click(const std::string& data) {
    if (auto handler = urlHandlerObject_.lock()) handler->handleCustomAdViewClick(data);
}

void AdBrokerCustomAdView::handleActionType(CustomActionType type, const std::string& data) {
    if (released_) return;
    auto keep = std::static_pointer_cast<ui::View>(shared_from_this());  // an action may release the ad
    switch (type) {
        case CustomActionType::ChangeView: return setActiveImageView(data);
        case CustomActionType::OpenURL:
            stopActiveTimers();
            return click(data);
        case CustomActionType::OpenURLKeepTimers: return click(data);
        case CustomActionType::OpenURLAndCollapse:
            collapseAd();
            stopActiveTimers();
            click(data);
            if (displayingInterstitial_) closeInterstitial();
            return;
        case CustomActionType::OpenURLKeepTimersCollapse:
            collapseAd();
            click(data);
            if (displayingInterstitial_) closeInterstitial();
            return;
        case CustomActionType::Close: return closeInterstitial();
    }
}

std::shared_ptr<ui::ImageView> AdBrokerCustomAdView::imageView(const std::string& viewId) const {
    auto it = imageViews_.find(viewId);
    return it == imageViews_.end() ? nullptr : it->second;
}

const std::vector<AdBrokerCustomButton>& AdBrokerCustomAdView::buttons(const std::string& viewId) const {
    static const std::vector<AdBrokerCustomButton> none;
    auto it = imageViewButtons_.find(viewId);
    return it == imageViewButtons_.end() ? none : it->second;
}

// --- touches ---

const AdBrokerCustomButton* AdBrokerCustomAdView::buttonAt(const std::vector<ui::Touch>& touches) const {
    auto active = imageView(activeViewId_);
    if (!active || touches.empty()) return nullptr;
    const ui::Point p = touches.front().locationInView(this);
    if (!active->frame().contains(p)) return nullptr;
    for (const auto& button : buttons(activeViewId_))
        if (button.buttonFrame.contains(p)) return &button;
    return nullptr;
}

void AdBrokerCustomAdView::highlight(const std::vector<ui::Touch>& touches) {
    if (const auto* button = buttonAt(touches)) {
        touchSensorView_->setFrame(button->buttonFrame);
        addSubview(touchSensorView_);
    } else {
        touchSensorView_->removeFromSuperview();
    }
}

void AdBrokerCustomAdView::touchesBegan(const std::vector<ui::Touch>& touches, const ui::Event&) { highlight(touches); }

void AdBrokerCustomAdView::touchesMoved(const std::vector<ui::Touch>& touches, const ui::Event&) { highlight(touches); }

void AdBrokerCustomAdView::touchesEnded(const std::vector<ui::Touch>& touches, const ui::Event&) {
    const auto* button = buttonAt(touches);
    touchSensorView_->removeFromSuperview();
    if (!button) return;
    const AdBrokerCustomAction action = button->customAction;  // the action may rebuild the lists
    handleActionType(action.customActionType, action.customActionData);
}

void AdBrokerCustomAdView::touchesCancelled(const std::vector<ui::Touch>&, const ui::Event&) {
    touchSensorView_->removeFromSuperview();
}

}  // namespace broker
