/*
 * Plays an ad's pictures as a moving slideshow and runs the full-screen page around it. Picture
 * sources from the ad's resources go to a decoder, whose callback hands the images to the
 * slideshow view, restarting it if the show is already running. In that view, movements and fades
 * are timed tweens chained by their completions: move, fade out, swap, move again. The controller
 * starts and stops the chain through its base class's running flag, and ends the show on a skip, a
 * timeout or a click-through. Delayed callbacks hold the controller and the slideshow view weakly.
 */
#include "ads/lumina/MMKBViewAdController.h"

#include <cstdlib>

#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaPicture.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace lumina {

using platform::ui::AffineTransform;
using platform::ui::Color;
using platform::ui::ImageView;
using platform::ui::Rect;
using platform::ui::View;

namespace {

// Shared key of scheduleEnable and cancelEnable: the cancel finds the queued call by this name, so
// both must use the same one.
const char* kEnableAction = "enable";

// A slideshow picture: image data, or the name of a file in the ad's folder;
// nothing for anything else.
std::optional<PictureSource> PictureFrom(const platform::Value& value, const MMCachedAd* ad) {
    if (const auto* data = value.data()) return PictureSource{std::nullopt, *data, std::nullopt};
    // The name must be a single path component, because it is joined to the ad's folder below and
    // has to stay a file directly inside it.
    if (value.isString() && ad && IsSafePathComponent(value.asString())) {
        if (const auto folder = ad->path()) return PictureSource{*folder + "/" + value.asString(), std::nullopt, std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

// ------------------------------------------------------------------ MMKBView

MMKBView::MMKBView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

void MMKBView::setImages(const std::vector<std::shared_ptr<platform::ui::Image>>& images) {
    for (const auto& view : imgViews_) view->removeFromSuperview();
    imgViews_.clear();
    for (const auto& image : images) {
        // Null images get no view, so currentImageIndex_ counts views and not entries of the list
        // passed in.
        if (!image) continue;
        auto view = std::make_shared<ImageView>(image);
        // The same level animationDidStop fades down to, so a picture fades in from 0.2 on its
        // first turn as on later ones.
        view->setAlpha(0.2);
        imgViews_.push_back(std::move(view));
    }
    currentImageIndex_ = 0;
}

// Stops the frame and end timers of tweens still under way, so no step or completion runs for a
// view that is gone.
MMKBView::~MMKBView() {
    for (const auto& timer : timers_) timer->invalidate();
}

void MMKBView::tween(double seconds, std::function<void(double)> step, std::function<void()> done) {
    // Each tween adds two timers and nothing else removes them; without this the list would grow
    // for as long as the show runs.
    std::erase_if(timers_, [](const std::shared_ptr<platform::Timer>& t) { return !t->isValid(); });
    const double start = platform::Clock::monotonic();
    step(0);
    auto frames = platform::Timer::scheduled(1.0 / kFramesPerSecond, true, [start, seconds, step](platform::Timer&) {
        // The fraction comes from the clock and not from a frame count, so a late frame jumps
        // ahead: 1 s into a 4 s movement gives 0.25. The cap keeps a frame that runs past the end
        // from overshooting. `seconds` must be above zero, as it divides here.
        step(std::min(1.0, (platform::Clock::monotonic() - start) / seconds));
    });
    auto end = platform::Timer::scheduled(seconds, false, [frames, step, done](platform::Timer&) {
        // Frames stop before the last step, so none can redraw after it. step(1) then sets the
        // exact end state whatever the last frame drew, and `done` comes last because it may start
        // the next tween.
        frames->invalidate();
        step(1);
        if (done) done();
    });
    timers_.push_back(frames);
    timers_.push_back(end);
}

void MMKBView::startAnimation() {
    // A show started before its pictures are decoded does nothing here; the controller calls again
    // when they arrive.
    if (imgViews_.empty()) return;
    auto view = imgViews_[currentImageIndex_ % imgViews_.size()];
    addSubview(view);
    const double from = view->alpha();
    // Fades from the present alpha, not from a fixed one, so a restart does not make the picture
    // jump. From 0.2, half way through gives 0.6.
    tween(kFadeSeconds, [view, from](double f) { view->setAlpha(from + (1.0 - from) * f); }, {});
    stopFlag_ = false;
    animateView(view);
}

// The flag is read in transitionDidStop, after the fade-out, so the last picture still leaves the
// view before the chain ends.
void MMKBView::stopAnimation() { stopFlag_ = true; }

void MMKBView::animateView(const std::shared_ptr<ImageView>& view) {
    const double dx = view->bounds().size.width - bounds().size.width;
    const double dy = view->bounds().size.height - bounds().size.height;
    const double r1 = drand48(), r2 = drand48(), r3 = drand48(), r4 = drand48();
    // Offsets stay within the difference in size: a picture 400 wide in a view 280 wide gives dx
    // 120, so startX lies between 0 and -120. A picture smaller than the view gives offsets of the
    // opposite sign.
    const float startX = float(-dx * r1), startY = float(-dy * r2);
    const float endX = float(-dx * r3), endY = float(-dy * r4);
    const std::uint64_t movement = ++movement_;
    std::weak_ptr<View> weak = weak_from_this();
    // "transform.translation" and "transform.scale", linear, kept at their end.
    tween(
        kMoveSeconds,
        [view, startX, startY, endX, endY](double f) {
            const double scale = kStartScale + (kEndScale - kStartScale) * f;
            const double x = startX + (endX - startX) * f;
            const double y = startY + (endY - startY) * f;
            view->setTransform(AffineTransform::makeScale(scale, scale).concat(AffineTransform::makeTranslation(x, y)));
        },
        [weak, movement] {
            auto self = std::static_pointer_cast<MMKBView>(weak.lock());
            if (self && self->movement_ == movement) self->animationDidStop(true);
        });
}

void MMKBView::animationDidStop(bool) {
    if (imgViews_.empty()) return;
    auto current = imgViews_[currentImageIndex_ % imgViews_.size()];
    // The index moves on before the fade, so a restart during it begins with the next picture.
    // With three pictures 2 wraps to 0; with one, next and current are the same view.
    currentImageIndex_ = (currentImageIndex_ + 1) % imgViews_.size();
    auto next = imgViews_[currentImageIndex_];
    std::weak_ptr<View> weak = weak_from_this();
    // "FadeOut"
    const double from = current->alpha();
    tween(
        kFadeSeconds, [current, from](double f) { current->setAlpha(from + (0.2 - from) * f); },
        [weak, current, next] {
            if (auto self = std::static_pointer_cast<MMKBView>(weak.lock())) self->transitionDidStop(current, next);
        });
}

void MMKBView::transitionDidStop(const std::shared_ptr<ImageView>& current, const std::shared_ptr<ImageView>& next) {
    // Removal comes before adding: for a single picture both are the same view, and the other
    // order would leave nothing on screen.
    current->removeFromSuperview();
    if (stopFlag_) return;
    addSubview(next);
    animateView(next);
    // "FadeIn"
    const double from = next->alpha();
    // Runs beside the movement just begun, taking up the first 0.75 s of its 4 s.
    tween(kFadeSeconds, [next, from](double f) { next->setAlpha(from + (1.0 - from) * f); }, {});
}

// ------------------------------------------------------------------ the controller

std::shared_ptr<MMKBViewAdController> MMKBViewAdController::create(const platform::Dictionary* resources) {
    auto controller = std::make_shared<MMKBViewAdController>();
    // Loading needs weak_from_this, which is empty until a shared pointer owns the controller, so
    // it cannot move into a constructor.
    controller->loadResourcesFromDict(resources);
    return controller;
}

MMKBViewAdController::~MMKBViewAdController() {
    if (runTimer_) runTimer_->invalidate();
}

void MMKBViewAdController::loadResourcesFromDict(const platform::Dictionary* dictionary) {
    if (!dictionary) return;
    LuminaAdViewController::loadResourcesFromDict(dictionary);
    const auto found = dictionary->find("otherResources");
    // Without an "otherResources" dictionary the earlier pictures, title and timeout stay as they
    // were.
    if (found == dictionary->end() || !found->second.isDictionary()) return;
    const platform::Value& other = found->second;
    images_.clear();
    picturesLoaded_ = false;
    // The pictures come from the ad: they are decoded on a worker, and only
    // the latest list of a controller still held is shown.
    std::vector<PictureSource> sources;
    if (const auto* list = other["images"].array()) {
        for (const auto& item : *list) {
            if (auto source = PictureFrom(item, ad().get())) sources.push_back(std::move(*source));
        }
    }
    const std::uint64_t load = ++pictureLoads_;
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    DecodePictures(std::move(sources), [weak, load](std::vector<std::shared_ptr<platform::ui::Image>> images) {
        auto self = std::static_pointer_cast<MMKBViewAdController>(weak.lock());
        if (!self || self->pictureLoads_ != load) return;
        std::erase(images, nullptr);
        self->images_ = std::move(images);
        self->picturesLoaded_ = true;
        // Before the view is loaded the pictures wait in images_, and refresh hands them over
        // later.
        if (!self->isViewLoaded()) return;
        // A show that began without its pictures starts with them now.
        self->kbView_->setImages(self->images_);
        // Calls the view directly: the running flag is already set, so the guarded start would
        // return without doing anything.
        if (self->animationIsRunning()) self->kbView_->startAnimation();
    });
    titleString_ = other["titleString"].asString();
    timeoutInterval_ = other["timeoutInterval"].asDouble();
}

void MMKBViewAdController::loadView() {
    auto root = std::make_shared<View>(platform::ui::Screen::mainScreen().applicationFrame());
    root->setBackgroundColor(Color::colorWithWhite(0.35, 1));
    root->setAutoresizesSubviews(true);
    kbView_ = std::make_shared<MMKBView>(Rect{20, 111, 280, 303});
    kbView_->setBackgroundColor(Color::blackColor());
    cancelButton_ = platform::ui::Button::buttonWithType(platform::ui::ButtonType::DetailDisclosure);
    cancelButton_->setFrame({265, 39, 29, 15});
    cancelButton_->setAccessibilityLabel("Skip this ad");
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    cancelButton_->addTarget(this, platform::ui::kControlEventTouchUpInside, [weak] {
        if (auto self = std::static_pointer_cast<MMKBViewAdController>(weak.lock())) self->returnToApp();
    });
    skipLabel_ = std::make_shared<platform::ui::Label>(Rect{185, 36, 75, 21});
    skipLabel_->setText("Skip this ad");
    skipLabel_->setFont(platform::ui::Font::systemFontOfSize(14));
    skipLabel_->setBackgroundColor(Color::clearColor());
    // The desktop's system font runs wider than the phone's: the words shrink
    // a little to fit their place rather than lose their end.
    skipLabel_->setAdjustsFontSizeToFitWidth(true);
    skipLabel_->setMinimumFontSize(9);
    titleLabel_ = std::make_shared<platform::ui::Label>(Rect{20, 74, 280, 15});
    titleLabel_->setFont(platform::ui::Font::systemFontOfSize(18));
    titleLabel_->setBackgroundColor(Color::clearColor());
    root->addSubview(kbView_);
    root->addSubview(cancelButton_);
    root->addSubview(skipLabel_);
    root->addSubview(titleLabel_);
    setView(root);
}

void MMKBViewAdController::viewDidLoad() {
    auto self = std::static_pointer_cast<LuminaAdViewController>(shared_from_this());
    // The registrations are kept in members so that they last beyond this method; both views must
    // exist by now, as loadView makes them.
    pictureTouches_ = tellObjectAboutTouchInRect(self, kbView_->bounds(), *kbView_);
    titleTouches_ = tellObjectAboutTouchInRect(self, titleLabel_->bounds(), *titleLabel_);
}

void MMKBViewAdController::viewWillAppear(bool) {
    // A show already under way keeps its pictures.
    if (!animationIsRunning()) refresh();
    scheduleEnable();
}

void MMKBViewAdController::refresh() {
    if (!isViewLoaded()) return;
    // The skip control is disabled first and comes back through scheduleEnable, kSkipDelay later.
    cancelButton_->setEnabled(false);
    titleLabel_->setText(titleString_);
    kbView_->setImages(images_);
    scheduleEnable();
}

void MMKBViewAdController::scheduleEnable() {
    std::weak_ptr<platform::ui::Button> button = cancelButton_;
    platform::RunLoop::main().performAfterDelay(this, kEnableAction, {}, kSkipDelay, [button] {
        if (auto b = button.lock()) b->setEnabled(true);
    });
}

void MMKBViewAdController::cancelEnable() { platform::RunLoop::main().cancelPerforms(this, kEnableAction, {}); }

void MMKBViewAdController::loadAdViewController() {
    // The show is laid out before its first picture moves.
    view();
    // The pictures go in before the base class starts the animation, since setImages takes down
    // the views a running show displays.
    refresh();
    MMAnimatedAdViewController::loadAdViewController();
    // A timeout of zero or less leaves the show without a time limit.
    if (timeoutInterval_ > 0 && loaded()) {
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        runTimer_ = platform::Timer::scheduled(timeoutInterval_, false, [weak](platform::Timer&) {
            if (auto self = std::static_pointer_cast<MMKBViewAdController>(weak.lock())) self->timerStop();
        });
    }
}

void MMKBViewAdController::unloadFormat() {
    if (runTimer_) runTimer_->invalidate();
    runTimer_.reset();
    cancelEnable();
    MMAnimatedAdViewController::unloadFormat();
}

void MMKBViewAdController::startAnimation() {
    // Reached from the guarded start after the flag is set; the view may not be loaded yet, hence
    // the check.
    if (kbView_) kbView_->startAnimation();
}

void MMKBViewAdController::stopAnimation() {
    if (kbView_) kbView_->stopAnimation();
}

void MMKBViewAdController::returnToApp() {
    cancelEnable();
    unloadAdViewController();
}

void MMKBViewAdController::performTouchAction() {
    cancelEnable();
    // Goes through the guarded stop, so the running flag clears and the end notification is posted
    // before the click-through.
    stopAnimation(platform::Value());
    MMAnimatedAdViewController::performTouchAction();
}

void MMKBViewAdController::timerStop() {
    // Posted ahead of the unload, so listeners learn of the timeout before the ad is taken down.
    postWithEvent(AdVCDidTimeout);
    unloadAdViewController();
}

}  // namespace lumina
