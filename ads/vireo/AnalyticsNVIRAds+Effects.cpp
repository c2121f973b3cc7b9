// The overlay after a video (RodiVaDe) and the wipe mask during one
// (ImageMasking): making them, showing them, hearing back from them and
// dropping them. All on the main thread.

#include <cmath>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/VireoNumbers.h"
#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/net/URL.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace vireo {

namespace ui = platform::ui;

namespace {

// Erase ticks that wait for a mask picture still being made.
constexpr int kEraseRetries = 4;
constexpr double kEraseInterval = 0.5;

const platform::Value* DictionaryAt(const platform::Value& ad, const char* key) {
    const auto* value = ad.find(key);
    return value && value->isDictionary() ? value : nullptr;
}

}  // namespace

bool AnalyticsNVIRAds::hasRodiVaDe(const platform::Value& ad) { return DictionaryAt(ad, "sri") != nullptr; }

bool AnalyticsNVIRAds::hasImageMasking(const platform::Value& ad) {
    return hasRodiVaDe(ad) && DictionaryAt(ad, "maskData") != nullptr;
}

int AnalyticsNVIRAds::returnWipeEffectEnableTime() const {
    if (!currentVIRAd_ || !hasImageMasking(*currentVIRAd_)) return -1;
    const auto* time = (*currentVIRAd_)["maskData"].find("effectTime");
    return time && time->isNumber() ? SaturatingCast<int>(time->asInt()) : -1;
}

std::optional<std::string> AnalyticsNVIRAds::returnMaskingEffect() const {
    if (!currentVIRAd_ || !hasImageMasking(*currentVIRAd_)) return std::nullopt;
    const auto* effect = (*currentVIRAd_)["maskData"]["effect"].string();
    return effect ? std::optional<std::string>(*effect) : std::nullopt;
}

void AnalyticsNVIRAds::loadTalk2Me() {
    if (ttm_ || !currentVIRAd_ || !hasRodiVaDe(*currentVIRAd_) || !blackBack_) return;
    auto& application = ui::Application::sharedApplication();
    double b = std::floor(application.statusBarFrame().size.height);
    if (b > 100) b = std::floor(application.statusBarFrame().size.width);
    const ui::Rect w = ui::FirstWindowBounds();
    const ui::Rect panel = application.isStatusBarHidden()
                               ? ui::Rect{20, 20, w.size.width - 40, w.size.height - 40}
                               : ui::Rect{20, b + 20, w.size.width - 40, w.size.height - 40 - b};
    ttm_ = RodiVaDe::create(panel, (*currentVIRAd_)["sri"], platform::Paths::join(tmpPath_, "sricache"));
    ttm_->setSocialKeys(pzApikey_, pzSecret_);
    blackBack_->addSubview(ttm_);
}

void AnalyticsNVIRAds::renderTTMInBackGround() {
    if (boScreenshotFetched_) return;
    boScreenshotFetched_ = true;
    if (!currentVIRAd_ || !hasRodiVaDe(*currentVIRAd_)) return;
    loadTalk2Me();
    if (!ttm_) return;
    ttm_->setDelegate(std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this()));
    ttm_->setUserInteractionEnabled(true);
    blackBack_->setUserInteractionEnabled(true);
    vireoLogger(3, "Showing ttm");
    // The pictures come on the overlay's own thread; the panel and the
    // screenshot are made here once they are in.
    std::weak_ptr<View> weak = weak_from_this();
    ttm_->whenPrefetched([weak](RodiVaDe& overlay) {
        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
        if (!self || self->isExiting() || self->ttm_.get() != &overlay) return;
        overlay.show(false);
        if (overlay.isTTMAdSkipped()) return;
        auto key = self->gKeyWindow_.lock();
        (void)self->getTTMScreenshot(key ? key->frame() : ui::FirstWindowBounds());
    });
}

std::shared_ptr<ui::Image> AnalyticsNVIRAds::getTTMScreenshot(const ui::Rect& rect) {
    if (!ttm_) return nullptr;
    auto shot = ttm_->returnSelfScreenshot(rect);
    std::weak_ptr<View> weak = weak_from_this();
    platform::RunLoop::main().post([weak, shot] {
        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
        if (self && !self->isExiting()) self->loadImageMaskFilter(shot);
    });
    return shot;
}

void AnalyticsNVIRAds::loadImageMaskFilter(std::shared_ptr<ui::Image> picture) {
    if (imageMask_ || !currentVIRAd_ || !hasImageMasking(*currentVIRAd_)) return;
    const ui::Rect w = ui::FirstWindowBounds();
    // The mask tells it is loaded while it is made, before it is imageMask_.
    makingMask_ = true;
    imageMask_ = ImageMasking::create({0, 0, w.size.width, w.size.height}, (*currentVIRAd_)["maskData"],
                                      (*currentVIRAd_)["sri"], std::move(picture),
                                      std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this()));
    makingMask_ = false;
}

void AnalyticsNVIRAds::imageMaskLoaded(ImageMasking& mask) {
    // Heard from the mask this engine is making (or has on screen) only.
    if (!makingMask_ && &mask != imageMask_.get()) return;
    ttmRendered_ = true;
}

void AnalyticsNVIRAds::maskingHandleObject() {
    if (isExiting() || !currentVIRAd_ || !hasImageMasking(*currentVIRAd_)) return;
    // One timer: the overlay may report twice (skipped, then cleaned up).
    if (eraseTimer_ && eraseTimer_->isValid()) return;
    std::weak_ptr<View> weak = weak_from_this();
    eraseTimer_ = platform::Timer::scheduled(kEraseInterval, true, [weak](platform::Timer& timer) {
        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
        if (!self) {
            timer.invalidate();
            return;
        }
        self->checkAndEraseMaskData();
    });
}

void AnalyticsNVIRAds::checkAndEraseMaskData() {
    if (!ttmRendered_ && eraseRetries_ < kEraseRetries) {
        ++eraseRetries_;
        return;
    }
    if (eraseTimer_) eraseTimer_->invalidate();
    eraseTimer_.reset();
    // The reference goes with the view, so the next masked ad gets a mask of its own.
    if (auto mask = std::move(imageMask_)) mask->removeFromSuperview();
    ttmRendered_ = false;
    boScreenshotFetched_ = false;
    eraseRetries_ = 0;
}

void AnalyticsNVIRAds::imageWipingBegan(ImageMasking& mask) {
    if (&mask != imageMask_.get() || !mMoviePlayer_ || !adMetrics_) return;
    adMetrics_->recordDateAndTime("awst", currentVIRAd_.value_or(platform::Value()),
                                  mMoviePlayer_->currentPlaybackTime());
}

void AnalyticsNVIRAds::imageWipedOut(ImageMasking& mask, bool byEngine) {
    if (&mask != imageMask_.get()) return;  // a mask let go ends nothing of the ad on screen
    wipeDone_ = true;
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    if (byEngine) {
        if (adMetrics_) adMetrics_->recordDateAndTime("awet", ad);
        return;
    }
    auto player = mMoviePlayer_;
    if (!player) return;
    if (dos >= 3.2f) {
        if (player->view()) player->view()->setHidden(true);
    } else if (auto w = window_.lock(); w && tempWindow_) {
        // Held off screen while the backdrop stands, never hidden as its owner
        // hides it: the window may be another owner's, and comes back as they left it.
        attempt_.movieWindow = w->holdHidden();
    }
    if (adMetrics_) adMetrics_->recordDateAndTime("awet", ad, player->currentPlaybackTime());
    player->stop();
}

void AnalyticsNVIRAds::rodiVaDeDidLoad(RodiVaDe& overlay) {
    if (&overlay != ttm_.get()) return;  // heard from this engine's overlay on screen only
    // A control that stopped the video is acted on now that the overlay stands.
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    if (adClicked_) handleAdTap(ad, {});
    else if (adsByClicked_) handleAdTap(std::nullopt, {});
    else if (topImageClicked_) handleAdTap(ad, ad["tl"].asString());
    else if (botImageClicked_) handleAdTap(ad, ad["bl"].asString());
    topImageClicked_ = botImageClicked_ = adClicked_ = adsByClicked_ = skipAdClicked_ = false;
}

void AnalyticsNVIRAds::rodiVaDeHandleObject(RodiVaDeResult result, RodiVaDe& overlay) {
    // An overlay let go (another ad's, or this one's before a replay) ends
    // nothing of the ad on screen.
    if (&overlay != ttm_.get()) return;
    maskingHandleObject();
    switch (result) {
        case RodiVaDeResult::DontClean:
            actionHandlingComplete(nullptr);
            return;
        case RodiVaDeResult::Clean:
            if (ttm_.get() == &overlay) releaseRodiVaDe();
            return;
        case RodiVaDeResult::Closed:
            actionHandlingComplete(nullptr);
            if (ttm_.get() == &overlay) releaseRodiVaDe();
            return;
        case RodiVaDeResult::Replay: {
            if (!currentVIRAd_) return;
            const platform::Value& ad = *currentVIRAd_;
            const std::string cached =
                platform::net::URL::fileURLWithPath(cachePath(ad["fu"].asString())).absoluteString();
            const auto* low = ad["fu_low"].string();
            const std::string address = ad["cached"].asInt() == 1 || !low ? cached : low->str();
            initMoviePlayer(address, ad["at"].asString());
            return;
        }
    }
}

void AnalyticsNVIRAds::releaseRodiVaDe() {
    auto overlay = std::move(ttm_);
    if (!overlay) return;
    overlay->setDelegate({});
    overlay->invalidateTimer();
    overlay->removeFromSuperview();
}

}  // namespace vireo
