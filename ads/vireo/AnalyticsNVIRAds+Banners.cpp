// Banner rotation, and the play requests as far as they stand here.

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace vireo {

void AnalyticsNVIRAds::scheduleBannerTimer(double interval, bool rotate) {
    std::weak_ptr<View> weak = weak_from_this();
    // After a placement the tick is endAndBeginNewBanner, which only ticks again.
    (void)rotate;
    auto timer = platform::Timer::scheduled(interval, false, [weak](platform::Timer&) {
        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
        if (!self || self->isExiting()) return;
        self->bannerThread();
    });
    std::shared_ptr<platform::Timer> old;
    {
        std::lock_guard banners(lock_);
        old.swap(bannerTimer_);
        bannerTimer_ = std::move(timer);
    }
    if (old) old->invalidate();
}

void AnalyticsNVIRAds::bannerThread() {
    bool run;
    {
        std::lock_guard banners(lock_);
        run = !bannerThreadPaused_ && !userPauseBanners_;
    }
    if (!run) {
        scheduleBannerTimer(0.5, false);
        return;
    }
    const bool placed = adsWrapper();
    if (isExiting()) return;
    scheduleBannerTimer(placed ? 30.0 : 0.5, true);
}

bool AnalyticsNVIRAds::adsWrapper() {
    if (!waitForLoad()) return false;
    const bool tablet =
        platform::ui::Device::currentDevice().userInterfaceIdiom() == platform::ui::UserInterfaceIdiom::Pad;
    auto old = bannerView_;
    bannerView_ = getBannerOfSize(tablet ? "728X90" : "320X48");
    if (bannerView_) {
        if (auto d = delegate()) d->displayedBanner();
        addSubview(bannerView_);
        bannerView_->setAlpha(0);
        setAlpha(0);
        // The flip-in: the new banner and the engine view come up, the old
        // one goes and is taken off when the animation ends.
        auto banner = bannerView_;
        std::weak_ptr<View> self = weak_from_this();
        platform::ui::View::animateWithDuration(
            0.5,
            [banner, old, self] {
                banner->setAlpha(1);
                if (auto engine = self.lock()) engine->setAlpha(1);
                if (old) old->setAlpha(0);
            },
            [old](bool) {
                if (old) old->removeFromSuperview();
            });
    } else {
        bool tell = false;
        {
            std::lock_guard banners(lock_);
            tell = !boBannerMessageShown_;
            boBannerMessageShown_ = true;
        }
        if (tell)
            if (auto d = delegate()) d->noBanner();
        setAlpha(0);
    }
    return bannerView_ != nullptr;
}

void AnalyticsNVIRAds::rotateBanner() {
    setUserPauseBanners(true);
    (void)adsWrapper();
}

void AnalyticsNVIRAds::pauseBanners() {
    std::lock_guard banners(lock_);
    bannerThreadPaused_ = true;
}

void AnalyticsNVIRAds::resumeBanners() {
    std::lock_guard banners(lock_);
    bannerThreadPaused_ = false;
}

bool AnalyticsNVIRAds::bannerThreadPaused() {
    std::lock_guard banners(lock_);
    return bannerThreadPaused_;
}

bool AnalyticsNVIRAds::userPauseBanners() {
    std::lock_guard banners(lock_);
    return userPauseBanners_;
}

void AnalyticsNVIRAds::setUserPauseBanners(bool paused) {
    std::lock_guard banners(lock_);
    userPauseBanners_ = paused;
}

// Stands in for the ad bars' banner builder until they land: the next
// eligible banner of the size in a banner view of that size.
std::shared_ptr<platform::ui::View> AnalyticsNVIRAds::getBannerOfSize(const std::string& size) {
    auto ad = checkForAd("banner", size);
    if (!ad) return nullptr;
    const auto parts = platform::Split(size, "X");
    const double width = parts.size() == 2 ? platform::ParseLeadingInt(parts[0]) : 320;
    const double height = parts.size() == 2 ? platform::ParseLeadingInt(parts[1]) : 48;
    auto banner = BannerView::create({0, 0, width, height});
    banner->setDelegate(std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this()));
    banner->setAdMetrics(adMetrics_.get());
    currentBannerAd_ = *ad;
    if (!showBannerAd(*ad, *banner)) return nullptr;
    return banner;
}

bool AnalyticsNVIRAds::showBannerAd(const platform::Value& ad, BannerView& banner) {
    if (!banner.showBannerAd(ad)) return false;
    setUserInteractionEnabled(true);
    if (adMetrics_) adMetrics_->recordDateAndTime("ast", currentBannerAd_.value_or(platform::Value()));
    return true;
}

void AnalyticsNVIRAds::bannerAdTouched(BannerView& banner) {
    if (!PropertyHandler::testEmptyAndSetObject(platform::Value(1), "kTempLinearAds")) return;
    // The click-through action handler is still to come: the tap is counted
    // and the screen is given back at once.
    if (banner.lastBannerAd() && adMetrics_) adMetrics_->recordDateAndTime("act", *banner.lastBannerAd());
    vireoLogger(2, "Banner tap: no click-through handler yet");
    PropertyHandler::removePropsObjectForKey("kTempLinearAds");
}

// --- play requests ---

void AnalyticsNVIRAds::playRequest(const char* function, const char* type,
                                   void (AnalyticsNVIRAdsDelegate::*noAd)()) {
    auto tellNoAd = [&] {
        if (auto d = delegate()) ((*d).*noAd)();
    };
    if (!PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) {
        tellNoAd();
        return;
    }
    PropertyHandler::setPropsObject(platform::Value(function), "kTempLinearFunction");
    pauseBanners();
    if (checkAndPlayAds(type)) return;
    // The audience queries are still to come: none is pending here.
    tellNoAd();
    resumeBanners();
}

bool AnalyticsNVIRAds::checkAndPlayAds(const std::string& type) {
    auto ad = checkForAd(type);
    if (!ad) return false;
    // Only the web interstitial can be shown yet; video waits for its player.
    if ((*ad)["at"].asString() != "ininter") {
        vireoLogger(2, "No presentation yet for a " + (*ad)["at"].asString() + " ad");
        return false;
    }
    return playRequestedAd(ad, type);
}

bool AnalyticsNVIRAds::playRequestedAd(const std::optional<platform::Value>& ad, const std::string& type) {
    if (!ad) {
        vireoLogger(1, "-[AnalyticsNVIRAds playRequestedAd:::] called with nil parameter, check for error");
        return true;
    }
    setUserInteractionEnabled(false);
    if (type == "banner") {
        currentBannerAd_ = *ad;
        return false;
    }
    if (type != "preapp" && type != "inapp" && type != "inappforms") return true;
    const int ci = static_cast<int>((*ad)["ci"].asInt());
    PropertyHandler::incrementPropsCounter(type + "daycounter");
    PropertyHandler::incrementPropsCounter(platform::StringWithFormat("kDC%d", ci));
    PropertyHandler::incrementPropsCounter(type + "monthcounter");
    PropertyHandler::incrementPropsCounter(platform::StringWithFormat("kMC%d", ci));
    if (const auto* group = ad->find("cg")) PropertyHandler::setPropsObject(*group, "kTempcg");
    currentVIRAd_ = *ad;
    if ((*ad)["at"].asString() == "ininter" &&
        PropertyHandler::testEmptyAndSetObject(platform::Value(1), "kTempLinearAds"))
        initInterstitialAd(*ad);
    return true;
}

void AnalyticsNVIRAds::initInterstitialAd(const platform::Value& ad) {
    double width = 300, height = 250;
    const auto parts = platform::Split(ad["size"].asString(), "X");
    if (parts.size() == 2) {
        width = static_cast<double>(platform::ParseLeadingInt(parts[0]));
        height = static_cast<double>(platform::ParseLeadingInt(parts[1]));
    }
    auto& application = platform::ui::Application::sharedApplication();
    std::shared_ptr<platform::ui::View> window;
    const auto windows = application.windows();
    if (auto* key = application.keyWindow()) {
        for (const auto& w : windows)
            if (w.get() == key) window = w;
    }
    if (!window && !windows.empty()) window = windows.front();
    if (!window) {
        // Nowhere to show it: the ad ends as not shown.
        vireoLogger(1, "No window for the interstitial");
        PropertyHandler::removePropsObjectForKey("kTempLinearAds");
        resumeBanners();
        if (auto d = delegate()) d->playedInApp();
        return;
    }
    gKeyWindow_ = window;
    intView_ = Interstitial::initWithWebFrame({width, height}, *window, ad);
    PropertyHandler::setPropsObject(platform::Value(1), "kTempLinearAds");
    intView_->setDelegate(std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this()));
    intView_->startAppearance();
    window->addSubview(intView_);
}

void AnalyticsNVIRAds::interstitialLoaded(Interstitial&) {
    if (adMetrics_) adMetrics_->recordDateAndTime("ast", currentVIRAd_.value_or(platform::Value()));
}

void AnalyticsNVIRAds::adSkipped(Interstitial&) {
    if (adMetrics_) adMetrics_->recordDateAndTime("askt", currentVIRAd_.value_or(platform::Value()));
}

void AnalyticsNVIRAds::uriClicked(const std::optional<platform::Value>& ad) {
    handleAdTap(ad.value_or(platform::Value()), {});
}

void AnalyticsNVIRAds::handleAdTap(const platform::Value& ad, const std::string& address) {
    if (adMetrics_) adMetrics_->recordDateAndTime("act", currentVIRAd_.value_or(platform::Value()));
    vireoLogger(3, "Click-through to " + (address.empty() ? ad["cu"].asString() : address));
    // The click-through handler is still to come: its end comes at once.
    // For an interstitial that ends the interstitial.
    if (currentVIRAd_ && (*currentVIRAd_)["at"].asString() == "ininter" && intView_) {
        auto view = intView_;
        platform::RunLoop::main().post([view] { view->uriDone(nullptr); });
    }
}

void AnalyticsNVIRAds::uriDone(Interstitial*) {
    intView_.reset();
    setUserInteractionEnabled(true);
    resumeBanners();
    setPubMessage("Advertisement");
    PropertyHandler::removePropsObjectForKey("kTempLinearAds");
    if (adMetrics_) adMetrics_->recordDateAndTime("aet", currentVIRAd_.value_or(platform::Value()));
    if (auto d = delegate()) d->playedInApp();
}

void AnalyticsNVIRAds::playPreApp() {
    if (startPreApps_) return;
    playRequest("playpreapp", "preapp", &AnalyticsNVIRAdsDelegate::noPreApp);
}

void AnalyticsNVIRAds::playInApp() { playRequest("playinapp", "inappforms", &AnalyticsNVIRAdsDelegate::noInApp); }

void AnalyticsNVIRAds::playVideo() { playRequest("playvideo", "inapp", &AnalyticsNVIRAdsDelegate::noVIRAd); }

}  // namespace vireo
