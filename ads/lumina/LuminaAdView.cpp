#include "ads/lumina/LuminaAdView.h"

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {

using platform::ui::Rect;
using tracking::LuminaAnalyticsManager;

namespace {

LuminaAnalyticsManager& Tracker() { return LuminaAnalyticsManager::sharedInstance(); }

LuminaAdSlot SlotOf(const LuminaAdView& view) {
    return {view.adSlotType(), view.adSlotSize(), view.adSlotKey().value_or(""), view.adSlotKeywords(),
            view.adBlockKeywords()};
}

}  // namespace

LuminaAdView::LuminaAdView() { commonInit(); }

LuminaAdView::LuminaAdView(const Rect& frame) : View(frame) { commonInit(); }

void LuminaAdView::commonInit() {
    setAutoresizesSubviews(true);
    setUserInteractionEnabled(true);
    setBackgroundColor(std::nullopt);
    setOpaque(false);
    setContentMode(platform::ui::ContentMode::Redraw);
}

LuminaAdView::~LuminaAdView() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (adVC_) adVC_->setAdView(nullptr);
}

void LuminaAdView::setAdSlotType(int type) {
    if (adSlotType_ != 0 || type == 0) return;
    adSlotType_ = type;
    const platform::ui::Size size = MMAdServerLink::current().frameSizeForSlotType(type);
    const Rect current = frame();
    if ((size.width == 0 && size.height == 0) || size == current.size) return;
    setFrame({current.origin, size});
}

void LuminaAdView::setFrame(const Rect& frame) {
    const Rect oldBounds = bounds();
    View::setFrame(frame);
    if (adVC_) {
        if (adVC_->isViewLoaded()) adVC_->view()->setFrame({0, 0, frame.size.width, frame.size.height});
        adVC_->touchCaptureTrackingRectChangedFrom(oldBounds);
    }
}

void LuminaAdView::setAdVC(std::shared_ptr<LuminaAdViewController> controller) {
    if (controller == adVC_) return;
    if (auto old = std::move(adVC_)) {
        adVC_.reset();
        old->setAdView(nullptr);
        platform::NotificationCenter::defaultCenter().removeObserver(this, "", old.get());
        old->unloadAdViewController();
    }
    adVC_ = std::move(controller);
    if (adVC_) {
        adVC_->setAdView(this);
        if (adVC_->ad()) adVC_->loadAdViewController();
    }
}

// ------------------------------------------------------------------ loading

bool LuminaAdView::loadAdWithID(const std::optional<std::string>& adID, const std::optional<std::string>& parentID) {
    const double started = platform::Date::now().timeIntervalSinceReferenceDate();
    auto server = LuminaAdServer::create();
    std::shared_ptr<MMCachedAd> ad;
    if (adID) {
        if (Tracker().isUnavailableWithErrorMessage("Cannot prepare the ad")) return false;
        ad = MMCachedAdDatabase::sharedInstance().adWithID(*adID);
    } else {
        if (adIsCurrentlyLoaded_ && adVC_) {
            Tracker().logDebug("loading a new ad for a slot with an existing ad");
            auto current = adVC_;
            current->viewDidDisappear(false);
            current->dismissAd();
            current->unloadAdViewController();
        }
        if (server) ad = server->nextAdForAdView(SlotOf(*this));
    }
    bool loaded = false;
    if (ad && server) {
        if (adVC_) adVC_->unloadAdViewController();
        if (auto controller = server->adViewControllerForAd(*ad)) {
            controller->setAd(ad);
            setAdVC(controller);
            // The ad it replaced was dismissed by fading this view out; the
            // new ad is shown, not left invisible in a transparent view.
            setAlpha(1);
            if (!ad->recordSelection()) Tracker().logInternal("selection of ad %s not recorded", ad->adID.value_or("").c_str());
            adIsCurrentlyLoaded_ = true;
            Tracker().logDebug("Ad %s took this much time to load %f", ad->adID.value_or("").c_str(),
                               platform::Date::now().timeIntervalSinceReferenceDate() - started);
            loaded = true;
        }
    }
    if (loaded && parentID && adVC_ && adVC_->event()) adVC_->event()->setString(*parentID, tracking::MMAdParentAdID);
    if (!loaded) watchForAd();
    return loaded;
}

bool LuminaAdView::loadAdIfNeeded() {
    if (adVC_ && adVC_->ad()) return true;
    const bool loaded = loadAd();
    setNeedsDisplay();
    return loaded;
}

std::shared_ptr<MMCachedAd> LuminaAdView::nextQualifiedAd() {
    auto server = LuminaAdServer::create();
    if (!server) return nullptr;
    auto ad = server->nextAdForAdView(SlotOf(*this));
    if (ad && server->adViewControllerForAd(*ad)) return ad;
    return nullptr;
}

void LuminaAdView::watchForAd() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this, kNewAdDidDownloadNotification, nullptr);
    watching_ = true;
    std::weak_ptr<View> weak = weak_from_this();
    center.addObserver(this, kNewAdDidDownloadNotification, nullptr, [weak](const platform::Notification&) {
        if (auto self = std::static_pointer_cast<LuminaAdView>(weak.lock())) self->newAdDidDownload();
    });
}

void LuminaAdView::newAdDidDownload() {
    if (!nextQualifiedAd()) return;
    platform::NotificationCenter::defaultCenter().removeObserver(this, kNewAdDidDownloadNotification, nullptr);
    watching_ = false;
    if (!delegate_ || !delegate_->adViewDidBecomeAvailable(*this)) loadAdIfNeeded();
}

// ------------------------------------------------------------------ host control

void LuminaAdView::startUp() {
    if (adVC_) adVC_->getAdStartUp();
}

void LuminaAdView::shutDown() {
    if (adVC_) adVC_->getAdShutDown();
}

void LuminaAdView::expandAd() {
    if (adVC_) adVC_->expandAdExternal();
}

void LuminaAdView::dismissAd() {
    if (adVC_) {
        adVC_->dismissAd();
        return;
    }
    removeFromSuperview();
    setAdVC(nullptr);
}

// ------------------------------------------------------------------ relays

void LuminaAdView::willDisplayInterstitialAd(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewWillDisplayInterstitial(*this);
    willAddBlocker();
}

void LuminaAdView::didDisplayInterstitialAd(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewDidDisplayInterstitial(*this);
    didAddBlocker();
}

void LuminaAdView::willDismissInterstitialAd(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewWillDismissInterstitial(*this);
    willRemoveBlocker();
}

void LuminaAdView::didDismissInterstitialAd(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewDidDismissInterstitial(*this);
    didRemoveBlocker();
}

void LuminaAdView::willDisplayEmbeddedBrowser(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewWillDisplayEmbeddedBrowser(*this);
    willAddBlocker();
}

void LuminaAdView::didDisplayEmbeddedBrowser(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewDidDisplayEmbeddedBrowser(*this);
    didAddBlocker();
}

void LuminaAdView::willDismissEmbeddedBrowser(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewWillDismissEmbeddedBrowser(*this);
    willRemoveBlocker();
}

void LuminaAdView::didDismissEmbeddedBrowser(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewDidDismissEmbeddedBrowser(*this);
    didRemoveBlocker();
}

// A sound covers the application as a page does: its start adds a cover
// that its end takes away, so the counts stay paired.
void LuminaAdView::didStartAudioInAd(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewDidStartPlayingAudio(*this);
    willAddBlocker();
    didAddBlocker();
}

void LuminaAdView::didFinishAudioInAd(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewDidFinishPlayingAudio(*this);
    if (blockers_ == 1) willRemoveBlocker();
    didRemoveBlocker();
}

void LuminaAdView::adViewNo3rdPartyAdForDisplay(LuminaAdViewController&) {
    if (delegate_) delegate_->adViewNo3rdPartyAdForDisplay(*this);
}

bool LuminaAdView::adVCClickedThroughTo(LuminaAdViewController&, const std::string&, unsigned) { return true; }

// ------------------------------------------------------------------ blockers

void LuminaAdView::willAddBlocker() {
    ++blockers_;
    if (blockers_ == 1 && delegate_) delegate_->adViewWillStartFullScreen(*this);
}

void LuminaAdView::didAddBlocker() {
    if (blockers_ == 1 && delegate_) delegate_->adViewDidStartFullScreen(*this);
}

void LuminaAdView::willRemoveBlocker() {
    if (blockers_ == 1 && delegate_) delegate_->adViewWillEndFullScreen(*this);
}

void LuminaAdView::didRemoveBlocker() {
    if (blockers_ == 0) return;
    --blockers_;
    if (blockers_ == 0 && delegate_) delegate_->adViewDidEndFullScreen(*this);
}

}  // namespace lumina
