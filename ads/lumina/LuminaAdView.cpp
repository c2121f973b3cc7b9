#include "ads/lumina/LuminaAdView.h"

#include "ads/lumina/LuminaAdManager.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/MMSlotData.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Color.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {

using platform::ui::Rect;
using platform::ui::View;
using tracking::LuminaAnalyticsManager;

namespace {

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
    // The page that shows the ad goes with it: left up, it would stand over
    // the application with nothing in it, the status bar hidden, until
    // someone tapped its close. Its end lets the ad go.
    if (!controller && takePageDownAtOnce() && !adVC_) return;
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

std::uint64_t LuminaAdView::beginLoad() {
    loadPending_ = true;
    return ++loads_;
}

bool LuminaAdView::loadAdWithID(const std::optional<std::string>& adID, const std::optional<std::string>& parentID) {
    const double started = platform::Date::now().timeIntervalSinceReferenceDate();
    auto server = LuminaAdServer::create();
    if (adID) {
        if (Tracker().isUnavailableWithErrorMessage("Cannot prepare the ad")) return false;
    } else {
        tearDownLoadedAd();
    }
    if (!server) {
        watchForAd();
        return false;
    }
    // A slot of a type without keywords takes its ad from the main thread's
    // current copy of the qualified ads, at once, as a host that shows an
    // interstitial as soon as it is prepared needs.
    if (!adID) {
        if (auto ad = server->cachedPick(SlotOf(*this))) {
            // Answered now: a failure is the answer, not a later notice.
            const auto load = beginLoad();
            applyLoadedAd(load, *ad, started, parentID, /*answeredLater=*/false);
            return adVC_ && adVC_->ad() == *ad;
        }
    }
    // Otherwise the pick (or the lookup) is the store thread's; the main
    // loop applies its answer, and only the answer of this view's latest
    // request.
    const auto load = beginLoad();
    std::weak_ptr<View> weak = weak_from_this();
    auto apply = [weak, load, started, parentID](std::shared_ptr<MMCachedAd> ad) {
        if (auto self = std::static_pointer_cast<LuminaAdView>(weak.lock())) {
            self->applyLoadedAd(load, ad, started, parentID);
        }
    };
    if (adID) {
        LuminaAdServer::adWithID(*adID, std::move(apply));
    } else {
        server->nextAdForAdView(SlotOf(*this), std::move(apply));
    }
    return true;
}

void LuminaAdView::applyLoadedAd(std::uint64_t load, const std::shared_ptr<MMCachedAd>& ad, double started,
                                 const std::optional<std::string>& parentID, bool answeredLater) {
    if (!isLatestLoad(load)) return;  // a later request of this view is the one that counts
    loadPending_ = false;
    const auto keep = hold();  // the delegate may let this view go
    auto server = LuminaAdServer::create();
    const bool loaded = ad && server && adoptAd(*server, ad, started);
    if (loaded && parentID && adVC_ && adVC_->event()) adVC_->event()->setString(*parentID, tracking::MMAdParentAdID);
    if (loaded) {
        setNeedsDisplay();
        if (answeredLater) tellPendingLoadAnswered();
        return;
    }
    if (!answeredLater) {
        watchForAd();
        return;
    }
    loadFoundNoAd();
}

void LuminaAdView::tellPendingLoadAnswered() {
    if (!pendingLoadAnswered_) return;
    const auto keep = hold();  // the handler may let this view go
    const auto handler = pendingLoadAnswered_;
    handler();
}

void LuminaAdView::loadFoundNoAd() {
    const auto keep = hold();  // the delegate may let this view go
    watchForAd();
    // The request was answered as under way: its end without an ad is told.
    adViewNo3rdPartyAdForDisplay();
}

bool LuminaAdView::adoptAd(LuminaAdServer& server, const std::shared_ptr<MMCachedAd>& ad, double started) {
    if (adVC_) adVC_->unloadAdViewController();
    auto controller = server.adViewControllerForAd(*ad);
    if (!controller) return false;
    controller->setAd(ad);
    setAdVC(controller);
    // The ad it replaced was dismissed by fading this view out; the
    // new ad is shown, not left invisible in a transparent view.
    setAlpha(1);
    if (!ad->recordSelection()) Tracker().logInternal("selection of ad %s not recorded", ad->adID.value_or("").c_str());
    adIsCurrentlyLoaded_ = true;
    Tracker().logDebug("Ad %s took this much time to load %f", ad->adID.value_or("").c_str(),
                       platform::Date::now().timeIntervalSinceReferenceDate() - started);
    return true;
}

void LuminaAdView::tearDownLoadedAd() {
    if (!adIsCurrentlyLoaded_ || !adVC_) return;
    Tracker().logDebug("loading a new ad for a slot with an existing ad");
    auto current = adVC_;
    current->viewDidDisappear(false);
    current->dismissAd();
    current->unloadAdViewController();
}

bool LuminaAdView::loadAdIfNeeded() {
    if (adVC_ && adVC_->ad()) return true;
    if (loadPending_) return true;  // its answer loads it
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
    auto server = LuminaAdServer::create();
    if (!server) return;
    // Whether the slot now has an ad is the store thread's question; the
    // latest download's check is the one answered.
    const auto check = ++availabilityChecks_;
    std::weak_ptr<View> weak = weak_from_this();
    server->nextAdForAdView(SlotOf(*this), [weak, check](std::shared_ptr<MMCachedAd> ad) {
        auto self = std::static_pointer_cast<LuminaAdView>(weak.lock());
        if (!self || check != self->availabilityChecks_ || !self->watching_ || !ad) return;
        const auto server = LuminaAdServer::create();
        if (!server || !server->adViewControllerForAd(*ad)) return;
        platform::NotificationCenter::defaultCenter().removeObserver(self.get(), kNewAdDidDownloadNotification, nullptr);
        self->watching_ = false;
        const auto delegate = self->delegate_.lock();
        if (!delegate || !delegate->adViewDidBecomeAvailable(*self)) self->loadAdIfNeeded();
    });
}

// ------------------------------------------------------------------ preparing

bool LuminaAdView::prepare(int type, platform::ui::Size size, const std::string& slotName,
                           const std::vector<std::string>& keywords, const std::vector<std::string>& blockKeywords,
                           const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow) {
    if (Tracker().isUnavailableWithErrorMessage("Cannot prepare the ad")) return false;
    adSlotKey_ = slotName;
    adSlotKeywords_ = keywords;
    adBlockKeywords_ = blockKeywords;
    setAdSlotType(type);
    adSlotSize_ = size;
    adKeyValuePairs_ = prepareKeyValuePairs(keyValuePairs);
    bool result = false;
    if (loadNow) {
        result = loadAd();
        setNeedsDisplay();
    } else {
        // The placeholder loads the ad when it appears; whether one
        // qualifies is known then, and told as any load's end.
        result = LuminaAdServer::create() != nullptr;
        initializeAdView();
    }
    if (auto server = LuminaAdServer::create()) server->incrementRunForecastingForAdSlotID(slotName);
    return result;
}

bool LuminaAdView::prepareWithSlotType(int type, const std::string& slotName, const std::vector<std::string>& keywords,
                                       const std::vector<std::string>& blockKeywords,
                                       const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow) {
    return prepare(type, {0, 0}, slotName, keywords, blockKeywords, keyValuePairs, loadNow);
}

bool LuminaAdView::prepareWithSlotSize(platform::ui::Size size, const std::string& slotName,
                                       const std::vector<std::string>& keywords,
                                       const std::vector<std::string>& blockKeywords,
                                       const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow) {
    return prepare(0, size, slotName, keywords, blockKeywords, keyValuePairs, loadNow);
}

namespace {

// What the store thread found for a prepare by ad id or a host page's ad.
struct LookedUp {
    std::shared_ptr<MMCachedAd> ad;
    std::optional<MMSlotData> slot;
    bool accepted = false;
};

}  // namespace

bool LuminaAdView::prepareWithadID(const std::string& slotName, const std::string& adID,
                                   const std::optional<platform::Dictionary>& keyValuePairs) {
    if (Tracker().isUnavailableWithErrorMessage("Cannot prepare the ad")) return false;
    auto server = LuminaAdServer::create();
    if (!server) return false;
    server->incrementRunForecastingForAdSlotID(slotName);
    const double started = platform::Date::now().timeIntervalSinceReferenceDate();
    const platform::ui::Size own = frame().size;
    // An ad the main thread's current copy holds qualified is answered at
    // once, as a host that shows an interstitial as soon as it is prepared
    // needs.
    if (const auto cached = server->cachedQualifiedAdWithID(adID)) {
        const auto& ad = *cached;
        if (double(ad->width) != own.width || double(ad->height) != own.height) return false;
        ++loads_;  // an earlier request of this view is no longer applied
        loadPending_ = false;
        setAdSlotType(ad->adSlotType);
        adSlotKey_ = slotName;
        adSlotKeywords_.clear();
        adBlockKeywords_.clear();
        adKeyValuePairs_ = prepareKeyValuePairs(keyValuePairs);
        return adoptAdByID(ad, started);
    }
    // The lookup, the size and the qualification in one job of the store
    // thread; the slot takes the answer on the main loop.
    const auto load = beginLoad();
    std::weak_ptr<View> weak = weak_from_this();
    server->onStoreThreadThen<LookedUp>(
        [adID, own](LuminaAdServer& server) {
            LookedUp found;
            found.ad = MMCachedAdDatabase::sharedInstance().adWithID(adID);
            if (!found.ad || double(found.ad->width) != own.width || double(found.ad->height) != own.height) {
                found.ad.reset();
                return found;
            }
            found.accepted = server.qualifiedAd(*found.ad, "");
            return found;
        },
        [weak, load, slotName, keyValuePairs, started](LookedUp found) {
            auto self = std::static_pointer_cast<LuminaAdView>(weak.lock());
            if (!self || !self->isLatestLoad(load)) return;
            self->loadPending_ = false;
            if (!found.ad) {
                self->adViewNo3rdPartyAdForDisplay();
                return;
            }
            self->setAdSlotType(found.ad->adSlotType);
            self->adSlotKey_ = slotName;
            self->adSlotKeywords_.clear();
            self->adBlockKeywords_.clear();
            self->adKeyValuePairs_ = prepareKeyValuePairs(keyValuePairs);
            if (!found.accepted) {
                self->adViewNo3rdPartyAdForDisplay();
                return;
            }
            if (!self->adoptAdByID(found.ad, started)) {
                self->adViewNo3rdPartyAdForDisplay();
                return;
            }
            self->tellPendingLoadAnswered();
        });
    return true;
}

bool LuminaAdView::adoptAdByID(const std::shared_ptr<MMCachedAd>& ad, double started) {
    const auto keep = hold();  // the delegate may let this view go
    tearDownLoadedAd();
    Tracker().logDebugOrInternal("adSlot retrieved:%s", adSlotKey_.value_or("").c_str());
    auto server = LuminaAdServer::create();
    if (ad) setAdSlotType(ad->adSlotType);
    if (ad && server && adoptAd(*server, ad, started)) return true;
    watchForAd();
    return false;
}

bool LuminaAdView::prepareWithadIDInternal(const std::string&, const std::string& adID) {
    const double started = platform::Date::now().timeIntervalSinceReferenceDate();
    auto server = LuminaAdServer::create();
    const auto load = beginLoad();
    std::weak_ptr<View> weak = weak_from_this();
    LuminaAdServer::adWithID(adID, [weak, load, started](std::shared_ptr<MMCachedAd> ad) {
        auto self = std::static_pointer_cast<LuminaAdView>(weak.lock());
        if (!self || !self->isLatestLoad(load)) return;
        self->loadPending_ = false;
        if (self->adoptAdByID(ad, started)) {
            self->setNeedsDisplay();
            return;
        }
        self->adViewNo3rdPartyAdForDisplay();
    });
    return server != nullptr;
}

bool LuminaAdView::populateWithadID(platform::web::WebView& webView, const std::string& adID,
                                    const std::optional<platform::Dictionary>& keyValuePairs,
                                    std::function<void()> otherwise) {
    if (Tracker().isUnavailableWithErrorMessage("Cannot prepare the ad")) return false;
    auto server = LuminaAdServer::create();
    if (!server) return false;
    const std::string key = LuminaAdManager::webViewKey(static_cast<const void*>(&webView));
    const platform::ui::Size webSize = webView.frame().size;
    const double started = platform::Date::now().timeIntervalSinceReferenceDate();
    // The web view's slot, the ad, its size and its fit in one job of the
    // store thread; the page takes the answer on the main loop.
    const auto load = beginLoad();
    std::weak_ptr<View> weak = weak_from_this();
    std::weak_ptr<View> weakPage = webView.weak_from_this();
    server->onStoreThreadThen<LookedUp>(
        [key, adID, webSize](LuminaAdServer& server) {
            LookedUp found;
            found.slot = MMCachedAdDatabase::sharedInstance().slotWithWebView(key);
            found.ad = MMCachedAdDatabase::sharedInstance().adWithID(adID);
            if (!found.slot || !found.ad || double(found.ad->width) != webSize.width ||
                double(found.ad->height) != webSize.height) {
                found.ad.reset();
                return found;
            }
            found.accepted = server.adFitsSlot(*found.slot, adID);
            return found;
        },
        [weak, weakPage, load, keyValuePairs, started, otherwise = std::move(otherwise)](LookedUp found) {
            auto self = std::static_pointer_cast<LuminaAdView>(weak.lock());
            auto page = std::static_pointer_cast<platform::web::WebView>(weakPage.lock());
            if (!self || !self->isLatestLoad(load)) return;
            self->loadPending_ = false;
            const auto fail = [&] {
                if (otherwise && page) otherwise();
            };
            if (!found.ad || !page) return fail();
            const MMSlotData& slot = *found.slot;
            self->adSlotKey_ = slot.adSlotID;
            self->adSlotKeywords_ = slot.slotTargetKeywords.value_or(std::vector<std::string>{});
            self->adBlockKeywords_ = slot.blockList.value_or(std::vector<std::string>{});
            self->setAdSlotType(slot.adSlotType);
            self->adKeyValuePairs_ = prepareKeyValuePairs(keyValuePairs);
            Tracker().logDebugOrInternal("adSlot retrieved:%s %d %s", slot.currentWebView.value_or("").c_str(),
                                         slot.adSlotType, slot.adSlotID.value_or("").c_str());
            Tracker().logDebugOrInternal("adSlot retrieved:%s", slot.adSlotID.value_or("").c_str());
            if (!found.accepted || !self->adoptAdByID(found.ad, started)) return fail();
            self->setNeedsDisplay();
            self->displayWebViewAd(*page);
        });
    return true;
}

void LuminaAdView::initializeAdView() {
    setBackgroundColor(platform::ui::Color::clearColor());
    setOpaque(false);
    if (adIsCurrentlyLoaded_ && adVC_) {
        Tracker().logDebug("initializeAdView: loading ad for existing slot");
        auto current = adVC_;
        current->viewDidDisappear(false);
        current->unloadAdViewController();
        adIsCurrentlyLoaded_ = false;
    }
    auto placeholder = LuminaAdViewController::create();
    setAdVC(placeholder);
    // The placeholder reports from inside its own calls, and loading the
    // real ad lets it go: the load runs on the next turn of the loop.
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<View> weak = weak_from_this();
    center.addObserver(this, AdVCDidAppear, placeholder.get(), [weak](const platform::Notification&) {
        platform::RunLoop::main().post([weak] {
            if (auto self = std::static_pointer_cast<LuminaAdView>(weak.lock())) self->loadAdView();
        });
    });
    center.addObserver(this, AdVCDidDisappear, placeholder.get(), [weak](const platform::Notification&) {
        if (auto self = std::static_pointer_cast<LuminaAdView>(weak.lock())) self->unloadAdView();
    });
    setNeedsDisplay();
    adIsCurrentlyLoaded_ = true;
}

void LuminaAdView::loadAdView() {
    loadAd();
    setNeedsDisplay();
}

void LuminaAdView::unloadAdView() { setNeedsDisplay(); }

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
    auto self = shared_from_this();
    if (webPageView_) webPageView_->removeFromSuperview();
    webPageView_.reset();
    removeFromSuperview();
    setAdVC(nullptr);
}

// ------------------------------------------------------------------ relays

void LuminaAdView::willDisplayInterstitialAd(LuminaAdViewController&) { relayWillDisplayInterstitial(); }

void LuminaAdView::relayWillDisplayInterstitial() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewWillDisplayInterstitial(*this);
    willAddBlocker(Cover::Interstitial);
}

void LuminaAdView::didDisplayInterstitialAd(LuminaAdViewController&) { relayDidDisplayInterstitial(); }

void LuminaAdView::relayDidDisplayInterstitial() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewDidDisplayInterstitial(*this);
    didAddBlocker(Cover::Interstitial);
}

void LuminaAdView::willDismissInterstitialAd(LuminaAdViewController&) { relayWillDismissInterstitial(); }

void LuminaAdView::relayWillDismissInterstitial() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewWillDismissInterstitial(*this);
    willRemoveBlocker(Cover::Interstitial);
}

void LuminaAdView::didDismissInterstitialAd(LuminaAdViewController&) { relayDidDismissInterstitial(); }

void LuminaAdView::relayDidDismissInterstitial() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewDidDismissInterstitial(*this);
    didRemoveBlocker(Cover::Interstitial);
    // A movie's hold on this view ends with its showing.
    if (movieHold_) {
        platform::RunLoop::main().post([hold = std::move(movieHold_)] {});
        movieHold_.reset();
    }
}

void LuminaAdView::willDisplayEmbeddedBrowser() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewWillDisplayEmbeddedBrowser(*this);
    willAddBlocker(Cover::Browser);
}

void LuminaAdView::didDisplayEmbeddedBrowser() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewDidDisplayEmbeddedBrowser(*this);
    didAddBlocker(Cover::Browser);
}

void LuminaAdView::willDismissEmbeddedBrowser() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewWillDismissEmbeddedBrowser(*this);
    willRemoveBlocker(Cover::Browser);
}

void LuminaAdView::didDismissEmbeddedBrowser() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewDidDismissEmbeddedBrowser(*this);
    didRemoveBlocker(Cover::Browser);
}

// A sound covers the application as a page does: its start adds a cover
// that its end takes away, so the counts stay paired.
void LuminaAdView::didStartAudioInAd() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewDidStartPlayingAudio(*this);
    willAddBlocker(Cover::Sound);
    didAddBlocker(Cover::Sound);
}

void LuminaAdView::didFinishAudioInAd() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewDidFinishPlayingAudio(*this);
    willRemoveBlocker(Cover::Sound);
    didRemoveBlocker(Cover::Sound);
}

LuminaHold LuminaAdView::soundCover() {
    didStartAudioInAd();
    std::weak_ptr<View> weak = weak_from_this();
    return LuminaHold([weak] {
        if (const auto self = std::static_pointer_cast<LuminaAdView>(weak.lock())) self->didFinishAudioInAd();
    });
}

void LuminaAdView::adViewNo3rdPartyAdForDisplay(LuminaAdViewController&) { adViewNo3rdPartyAdForDisplay(); }

void LuminaAdView::adViewNo3rdPartyAdForDisplay() {
    const auto keep = hold();  // the delegate may let this view go
    if (const auto delegate = delegate_.lock()) delegate->adViewNo3rdPartyAdForDisplay(*this);
}

// ------------------------------------------------------------------ blockers

void LuminaAdView::willAddBlocker(Cover cover) {
    const auto keep = hold();  // the delegate may let this view go
    if (covers(cover)) return;  // held already: told twice, counted once
    covers_ |= unsigned(cover);
    ++blockers_;
    if (const auto delegate = delegate_.lock(); blockers_ == 1 && delegate) delegate->adViewWillStartFullScreen(*this);
}

void LuminaAdView::didAddBlocker(Cover cover) {
    const auto keep = hold();  // the delegate may let this view go
    if (!covers(cover)) return;
    if (const auto delegate = delegate_.lock(); blockers_ == 1 && delegate) delegate->adViewDidStartFullScreen(*this);
}

void LuminaAdView::willRemoveBlocker(Cover cover) {
    const auto keep = hold();  // the delegate may let this view go
    if (!covers(cover)) return;
    if (const auto delegate = delegate_.lock(); blockers_ == 1 && delegate) delegate->adViewWillEndFullScreen(*this);
}

void LuminaAdView::didRemoveBlocker(Cover cover) {
    const auto keep = hold();  // the delegate may let this view go
    if (!covers(cover) || blockers_ == 0) return;  // given back once
    covers_ &= ~unsigned(cover);
    --blockers_;
    if (const auto delegate = delegate_.lock(); blockers_ == 0 && delegate) delegate->adViewDidEndFullScreen(*this);
}

}  // namespace lumina
