#include "ads/lumina/MMImageAdViewController.h"

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaPicture.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

namespace {

// The picture's outcome told a moment after it is shown.
constexpr const char* kRenderedAction = "adDidFinishRendering";

}  // namespace

std::shared_ptr<MMImageAdViewController> MMImageAdViewController::create(const platform::Dictionary* resources) {
    auto controller = std::make_shared<MMImageAdViewController>();
    if (resources) controller->loadResourcesFromDict(resources);
    return controller;
}

void MMImageAdViewController::loadView() {
    platform::ui::Rect frame{0, 0, 0, 0};
    if (adView()) {
        frame.size = adView()->frame().size;
    } else if (ad()) {
        frame.size = {double(ad()->width), double(ad()->height)};
    }
    imageView_ = std::make_shared<MMClippedImageView>(frame);
    imageView_->setImage(ad() ? ad()->image : nullptr);
    imageView_->setClipType(ad() ? ad()->clipType : 0);
    setView(imageView_);
    if (ad() && ad()->clickThroughURLString) {
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        imageView_->setAction([weak](MMClippedImageView&) {
            if (auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock())) self->performTouchAction();
        });
    }
    refresh();
}

void MMImageAdViewController::refresh() {
    if (!imageView_) return;
    imageView_->setClipType(ad() ? ad()->clipType : 0);
    const std::uint64_t load = ++pictureLoads_;
    // The picture is read and decoded on a worker (a small file may stand
    // for the largest picture drawn); the main loop only shows it, and only
    // the latest refresh of a controller still held does. It is scaled
    // there too, to the pixels its view draws: the view stretches it over
    // its bounds, and a huge picture scaled at each draw would hold the
    // main loop.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    const platform::ui::Size drawn = imageView_->bounds().size;
    const double scale = platform::ui::Screen::mainScreen().scale();
    std::optional<platform::ui::Size> size;
    if (drawn.width > 0 && drawn.height > 0) size = platform::ui::Size{drawn.width * scale, drawn.height * scale};
    if (!(ad() && ad()->mainFile)) {
        if (!ad() || ad()->image || !ad()->imageData) {
            showPicture(ad() ? ad()->image : nullptr);
            return;
        }
        // Bytes the ad carries (its resources), decoded the same way.
        DecodePictures({PictureSource{std::nullopt, ad()->imageData, size}},
                       [weak, load](std::vector<std::shared_ptr<platform::ui::Image>> images) {
                           auto self = std::static_pointer_cast<MMImageAdViewController>(weak.lock());
                           if (!self || self->pictureLoads_ != load || !self->imageView_) return;
                           self->showPicture(images.empty() ? nullptr : std::move(images.front()));
                       });
        return;
    }
    DecodePictures({PictureSource{ad()->mainFilePath(), std::nullopt, size}},
                   [weak, load](std::vector<std::shared_ptr<platform::ui::Image>> images) {
                       auto self = std::static_pointer_cast<MMImageAdViewController>(weak.lock());
                       if (!self || self->pictureLoads_ != load || !self->imageView_) return;
                       self->showPicture(images.empty() ? nullptr : std::move(images.front()));
                   });
}

void MMImageAdViewController::unloadFormat() {
    ++pictureLoads_;
    platform::RunLoop::main().cancelPerforms(this, kRenderedAction, {});
    LuminaAdViewController::unloadFormat();
}

void MMImageAdViewController::showPicture(std::shared_ptr<platform::ui::Image> image) {
    imageView_->setImage(image);
    // A picture that does not decode (not an image, or larger than any
    // picture is drawn) leaves the slot unfilled rather than an empty box.
    imageView_->setHidden(!image);
    if (!image) {
        Tracker().logInternal("the picture of ad %s cannot be shown - no ad for the slot",
                              ad() ? ad()->adID.value_or("").c_str() : "");
    }
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    const bool shown = image != nullptr;
    platform::RunLoop::main().performAfterDelay(this, kRenderedAction, {}, 0.01, [weak, shown] {
        auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock());
        if (!self) return;
        if (shown) {
            self->adDidFinishRendering();
        } else if (!self->closeInterstitialPage()) {
            // Up full screen already, its page goes as its close takes it
            // (the host hears the dismissal); otherwise the slot stays unfilled.
            self->adViewNo3rdPartyAdForDisplay();
        }
    });
}

std::shared_ptr<MMAnimatedAdViewController> MMAnimatedAdViewController::create() {
    return std::make_shared<MMAnimatedAdViewController>();
}

std::vector<std::string> MMAnimatedAdViewController::notifications() const {
    auto names = LuminaAdViewController::notifications();
    names.push_back(AdVCAnimationDidEnd);
    names.push_back(AdVCAnimationDidStart);
    return names;
}

void MMAnimatedAdViewController::startAnimation(const platform::Value&) {
    if (animationIsRunning_) return;
    animationIsRunning_ = true;
    startAnimation();
    postWithEvent(AdVCAnimationDidStart);
}

void MMAnimatedAdViewController::stopAnimation(const platform::Value&) {
    if (!animationIsRunning_) return;
    animationIsRunning_ = false;
    stopAnimation();
    postWithEvent(AdVCAnimationDidEnd);
}

void MMAnimatedAdViewController::loadAdViewController() {
    LuminaAdViewController::loadAdViewController();
    startAnimation(platform::Value());
}

void MMAnimatedAdViewController::unloadFormat() {
    stopAnimation(platform::Value());
    LuminaAdViewController::unloadFormat();
}

}  // namespace lumina
