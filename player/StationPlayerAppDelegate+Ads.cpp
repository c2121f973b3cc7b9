// The application delegate as the ad delegate of the interstitial ad view:
// the site and partner of each request, the targeting values, and the
// interstitial's notices, which carry the station switch on.

#include <algorithm>

#include "ads/broker/AdBrokerView.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/NavigationController.h"
#include "player/ForceLocationSvc.h"
#include "player/StationPlayerAppDelegate.h"
#include "player/WebViewController.h"
#include "radio/Analytics.h"
#include "radio/CSiteID.h"
#include "radio/CStaticBannerService.h"
#include "radio/CStationPrerollService.h"
#include "radio/CStation.h"
#include "radio/CStationGuidePrerollService.h"
#include "radio/CStationInfo.h"
#include "radio/SonafySiteIDService.h"

namespace player {

void StationPlayerAppDelegate::CreateAdBrokerView() {
    if (adBrokerView_ || !doesSupportAds()) return;
    adBrokerView_ = broker::AdBrokerView::createAdBrokerViewWithDelegate(
        std::static_pointer_cast<broker::AdBrokerDelegate>(shared_from_this()));
}

std::shared_ptr<platform::ui::ViewController> StationPlayerAppDelegate::applicationUIViewController() {
    return mainController_ ? mainController_->topViewController() : nullptr;
}

std::string StationPlayerAppDelegate::siteId() {
    if (upcomingStation_)
        if (auto site = radio::SonafySiteIDService::Instance()->GetSiteIDByStationID(
                static_cast<int>(upcomingStation_->stationID())))
            return platform::StringWithFormat("%d", static_cast<int>(site->InterstitialID()));
    return bInterstitialRequested_ ? interstitialsSetID() : setID();
}

std::string StationPlayerAppDelegate::partnerId() {
    return bInterstitialRequested_ ? interstitialsParterID() : parterID();
}

bool StationPlayerAppDelegate::interstitialClosed() {
    platform::Log("interstitialClosed!");
    interstitialPlaying_ = false;
    interstitialPlayOwed_ = false;  // it closed without coming up: nothing to count
    HideLoadingView();
    ShowPlayerForStation(upcomingStation_);
    return true;
}

bool StationPlayerAppDelegate::interstitialActivated() {
    platform::Log("interstitialActivated!");
    interstitialPlaying_ = true;
    return true;
}

bool StationPlayerAppDelegate::getInterstitialAdFailed() {
    platform::Log("getInterstitialAdFailed!");
    interstitialPlaying_ = false;
    ShowPlayerForStation(upcomingStation_);
    bInterstitialRequested_ = false;
    return true;
}

bool StationPlayerAppDelegate::getInterstitialAdSucceeded() {
    platform::Log("getInterstitialAdSucceeded!");
    const unsigned generation = prerollGeneration_;
    const bool askedAfresh = interstitialAskedAfresh_;
    displayInterstitial();
    // The request has answered, unless the display asked afresh for this
    // preroll (a station switch from inside it may have started another).
    if (generation == prerollGeneration_) bInterstitialRequested_ = interstitialAskedAfresh_ && !askedAfresh;
    return true;
}

bool StationPlayerAppDelegate::interstitialPresented() {
    platform::Log("interstitialPresented!");
    if (std::exchange(interstitialPlayOwed_, false)) radio::Analytics::shared().event(kEventInterstitialPlay);
    return true;
}

void StationPlayerAppDelegate::displayInterstitial() {
    // Ads switched off by now (the application went to the background while
    // the interstitial was asked for), an interstitial not ready after all,
    // or one the view would not put on screen: nothing will ever close, so
    // the station starts now instead of waiting for that notice.
    if (doesSupportAds() && adBrokerView_ && adBrokerView_->isInterstitialReady()) {
        interstitialPlayOwed_ = true;
        const bool shown = adBrokerView_->displayInterstitial();
        // Counted when on screen: now, or (a network that shows its
        // interstitial once loaded, and has announced it) when it comes up.
        if (shown) interstitialPresented();
        if (shown || interstitialPlaying_) return;
        interstitialPlayOwed_ = false;
        // Ready by the view's word, yet nothing came up (a network's
        // interstitial that reloaded itself after it was shown): the preroll
        // is still due, so a fresh one is asked for, once, on the next turn
        // (the view is still inside its notice).
        if (!std::exchange(interstitialAskedAfresh_, true)) {
            platform::Log("The interstitial would not come up: asking for a fresh one");
            platform::RunLoop::main().post(
                [weak = weak_from_this(), generation = prerollGeneration_, station = upcomingStation_] {
                    auto self = weak.lock();
                    if (!self || generation != self->prerollGeneration_ || !self->bInterstitialRequested_ ||
                        station != self->upcomingStation_)
                        return;  // another station was chosen meanwhile
                    if (self->doesSupportAds() && self->adBrokerView_) {
                        platform::Log("getInterstitialAd!");
                        self->adBrokerView_->getInterstitialAd();
                    } else {
                        self->bInterstitialRequested_ = false;
                        self->ShowPlayerForStation(station);
                    }
                });
            return;
        }
    }
    interstitialPlaying_ = false;
    ShowPlayerForStation(upcomingStation_);
}

std::optional<platform::ui::Color> StationPlayerAppDelegate::backgroundColor() {
    return platform::ui::Color::blackColor();
}

std::optional<platform::ui::Rect> StationPlayerAppDelegate::adBrokerViewFrame() {
    return platform::ui::Rect(0, 0, 320, 480);
}

std::optional<std::map<std::string, std::string>> StationPlayerAppDelegate::targetingParameters() {
    std::map<std::string, std::string> targeting{{"APP_VERSION", "1.0.0"}, {"INT_TYPE", "PreRoll"}};
    auto preroll = radio::CStationGuidePrerollService::Instance();
    if (!preroll->idString().empty() && !preroll->formatString().empty()) {
        targeting["stationid"] = preroll->idString();
        targeting["partner"] = "Tavio";
        targeting["genre"] = preroll->formatString();
    }
    if (const auto location = getCurrentLocation())
        targeting["GEOLOCATION"] = platform::StringWithFormat("%f,%f", location->latitude, location->longitude);
    return targeting;
}

std::optional<radio::LocationCoordinate> StationPlayerAppDelegate::getCurrentLocation() const {
    if (!forceLoc_) return std::nullopt;
    const auto fix = forceLoc_->location();
    if (!fix) return std::nullopt;
    return radio::LocationCoordinate{fix->latitude, fix->longitude};
}

// --- banners ---

std::string StationPlayerAppDelegate::GetBannerPic(int slot) {
    auto banners = radio::CStaticBannerService::Instance();
    if (showStaticBanner() && !(bannerSkipThread_ && !bannerSkipThread_->isFinished())) {
        // Up to 30 s on the calling thread: never the main one. The address
        // the fetch brings is answered from the next call on.
        bannerSkipThread_ = platform::Thread::detachNew("Banner skip", [banners](platform::Thread&) {
            banners->getBannerSkip();
        });
    }
    auto preroll = radio::CStationPrerollService::Instance();
    if (!preroll->m_BannerPicUrl().empty() && !bannerDisplay_) {
        bannerDisplay_ = true;
        bannerClick_ = false;
        if (slot == 1) bannerAdURL1_ = preroll->m_BannerClickUrl();
        return preroll->m_BannerPicUrl();
    }
    bannerDisplay_ = true;
    bannerClick_ = true;
    const std::string click = banners->m_StaticBannerClickUrl();
    if (slot == 1) bannerAdURL1_ = click;
    else if (slot == 2) bannerAdURL2_ = click;
    else if (slot == 3) bannerAdURL3_ = click;
    return banners->m_StaticBannerPicUrl();
}

std::string StationPlayerAppDelegate::GetClickThrou() const {
    switch (bannerAdURLFlag_) {
    case 1: return bannerAdURL1_;
    case 2: return bannerAdURL2_;
    case 3: return bannerAdURL3_;
    default: return radio::CStaticBannerService::Instance()->m_StaticBannerClickUrl();
    }
}

// --- the in-app browser ---

void StationPlayerAppDelegate::ShowFindMusic(const std::string& url) {
    findMusicFlag_ = true;
    findMusicURL_ = url;
    showAdBrowser();
}

std::shared_ptr<platform::ui::ViewController> StationPlayerAppDelegate::m_AdBrowser() const {
    auto browser = adBrowser_.lock();
    if (!browser || !mainController_) return nullptr;
    const auto& stack = mainController_->viewControllers();
    return std::find(stack.begin(), stack.end(), browser) != stack.end() ? browser : nullptr;
}

void StationPlayerAppDelegate::showAdBrowser() {
    if (!mainController_ || m_AdBrowser()) return;
    auto browser = std::make_shared<WebViewController>();
    adBrowser_ = browser;
    using platform::ui::View;
    View::beginAnimations("showAdBrowser");
    View::setAnimationDuration(0.5);
    View::setAnimationTransition(platform::ui::AnimationTransition::FlipFromRight, mainController_->view().get(), true);
    mainController_->pushViewController(browser, false);
    View::commitAnimations();
}

void StationPlayerAppDelegate::HideAdBrowser() {
    const auto browser = m_AdBrowser();
    adBrowser_.reset();
    if (!browser) return;
    using platform::ui::View;
    View::beginAnimations("hideAdBrowser");
    View::setAnimationDuration(0.5);
    View::setAnimationTransition(platform::ui::AnimationTransition::FlipFromLeft, mainController_->view().get(), true);
    if (mainController_->topViewController() == browser) {
        mainController_->popViewControllerAnimated(false);
    } else {
        // Something was pushed over it: it goes from under that.
        auto stack = mainController_->viewControllers();
        stack.erase(std::remove(stack.begin(), stack.end(), browser), stack.end());
        mainController_->setViewControllers(std::move(stack), false);
    }
    View::commitAnimations();
}

}  // namespace player
