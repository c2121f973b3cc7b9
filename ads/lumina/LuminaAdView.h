#pragma once
// The view through which the host asks the ad runtime for an ad and shows it:
// its slot, the controller of the ad now loaded (adVC), the host's delegate
// and the relays of the controllers' reports to that delegate, with the count
// of full-screen covers so that only the first cover and the last uncover
// are reported.
//
// This holds what the controllers stand on: the slot fields, the frame that
// follows into the controller's view and its touch rectangles, the
// controller hand-over, loading an ad for the slot (or by id) with the ad
// server, waiting for a downloaded ad, and the relays.
//
// The delegate is not owned: it is held weakly, so a host that goes first
// is simply no longer told. A relay keeps the view alive through its
// delegate's notice (the host may let the view go from inside it). Every
// callback is optional: a delegate that does not implement one answers
// nothing (std::nullopt) or false.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/lumina/LuminaHold.h"
#include "ads/lumina/LuminaCustomCloseButton.h"
#include "ads/lumina/MMAdNetworkPromoSlider.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::net {
class URLRequest;
}
namespace platform::web {
class WebView;
}

namespace lumina {

class LuminaAdView;
class LuminaAdViewController;
class LuminaAdServer;
class MMCachedAd;

// The URL macros of an ad view, each with its value, in the order they are
// filled. Taken on the main loop; filling needs nothing else, so a large
// text is filled on any thread, in time linear in its size.
struct LuminaURLMacros {
    std::vector<std::pair<std::string, std::string>> steps;
    // Each step replaces every occurrence; what one step inserts is scanned
    // by the later steps only.
    std::string fill(std::string text) const;
};

// Slot types.
enum LuminaAdSlotType : int {
    LuminaAdSlotTypeNone = 0,
    LuminaBanner300x50 = 1,
    LuminaBanner300x75 = 2,
    LuminaBanner320x50 = 3,
    LuminaBanner480x48 = 4,
    LuminaInterstitial320x480 = 5,
    LuminaInterstitial480x320 = 6,
    LuminaMovie480x320 = 7,
    LuminaBanner200x70 = 8,
    LuminaBanner320x65 = 9,
};

class LuminaAdViewDelegate {
public:
    virtual ~LuminaAdViewDelegate() = default;
    // Whether the embedded browser may follow a request (host, scheme,
    // navigation type, base path); nothing when not implemented.
    virtual std::optional<bool> adViewCustomInteractionInterrogator(LuminaAdView&, const platform::net::URLRequest&,
                                                                    const std::string& host,
                                                                    const std::string& protocol,
                                                                    unsigned navigationType,
                                                                    const std::string& basePath) {
        return std::nullopt;
    }
    // Answers: true when implemented (the default: not implemented).
    virtual bool adViewWillDisplayInterstitial(LuminaAdView&) { return false; }
    virtual bool adViewDidDisplayInterstitial(LuminaAdView&) { return false; }
    virtual bool adViewWillDismissInterstitial(LuminaAdView&) { return false; }
    virtual bool adViewDidDismissInterstitial(LuminaAdView&) { return false; }
    virtual bool adViewWillStartFullScreen(LuminaAdView&) { return false; }
    virtual bool adViewDidStartFullScreen(LuminaAdView&) { return false; }
    virtual bool adViewWillEndFullScreen(LuminaAdView&) { return false; }
    virtual bool adViewDidEndFullScreen(LuminaAdView&) { return false; }
    virtual bool adViewWillExpand(LuminaAdView&) { return false; }
    virtual bool adViewDidExpand(LuminaAdView&) { return false; }
    virtual bool adViewWillCollapse(LuminaAdView&) { return false; }
    virtual bool adViewDidCollapse(LuminaAdView&) { return false; }
    virtual bool adViewWillDisplayEmbeddedBrowser(LuminaAdView&) { return false; }
    virtual bool adViewDidDisplayEmbeddedBrowser(LuminaAdView&) { return false; }
    virtual bool adViewWillDismissEmbeddedBrowser(LuminaAdView&) { return false; }
    virtual bool adViewDidDismissEmbeddedBrowser(LuminaAdView&) { return false; }
    virtual bool adViewDidBecomeAvailable(LuminaAdView&) { return false; }
    virtual bool adViewDidFinishRendering(LuminaAdView&) { return false; }
    // NO keeps the controller from hiding the ad itself.
    virtual std::optional<bool> adViewShouldHide(LuminaAdView&) { return std::nullopt; }
    virtual std::optional<bool> adViewDidStartPlayingAudio(LuminaAdView&) { return std::nullopt; }
    virtual std::optional<bool> adViewDidFinishPlayingAudio(LuminaAdView&) { return std::nullopt; }
    virtual bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) { return false; }
    // A swipe on an HTML ad: 1 left, 2 right.
    virtual bool adViewDetectedGestureEvent(LuminaAdView&, int gestureType) { return false; }
};

class LuminaAdView : public platform::ui::View, public MMAdNetworkPromoSliderDelegate {
public:
    LuminaAdView();
    explicit LuminaAdView(const platform::ui::Rect& frame);
    ~LuminaAdView() override;
    std::string className() const override { return "LuminaAdView"; }

    // --- slot ---
    int adSlotType() const { return adSlotType_; }
    // Only a first type counts; the frame takes the type's size when known.
    void setAdSlotType(int type);
    platform::ui::Size adSlotSize() const { return adSlotSize_; }
    void setAdSlotSize(platform::ui::Size size) { adSlotSize_ = size; }
    const std::optional<std::string>& adSlotKey() const { return adSlotKey_; }
    void setAdSlotKey(std::optional<std::string> key) { adSlotKey_ = std::move(key); }
    const std::vector<std::string>& adSlotKeywords() const { return adSlotKeywords_; }
    void setAdSlotKeywords(std::vector<std::string> v) { adSlotKeywords_ = std::move(v); }
    const std::vector<std::string>& adBlockKeywords() const { return adBlockKeywords_; }
    void setAdBlockKeywords(std::vector<std::string> v) { adBlockKeywords_ = std::move(v); }
    // Gives back this view's hold on the status bar (its showing ended).
    void restoreStatusBar();
    bool adIsCurrentlyLoaded() const { return adIsCurrentlyLoaded_; }
    int blockers() const { return blockers_; }

    std::shared_ptr<LuminaAdViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LuminaAdViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // The frame follows into the controller's view and its touch rectangle.
    void setFrame(const platform::ui::Rect& frame) override;

    // --- the controller ---
    const std::shared_ptr<LuminaAdViewController>& adVC() const { return adVC_; }
    // The old controller lets go of the view and unloads; the new one takes
    // it and loads when it already holds an ad. Its ad let go with none in
    // its place (the view shut down, its slot let go), this view's page up
    // goes first, at once, its end told as every end of it is.
    void setAdVC(std::shared_ptr<LuminaAdViewController> controller);

    // --- preparing (each answers false, changing nothing, while the tracker
    // is unavailable) ---
    // The main loop never waits for the store thread. A prepare that loads
    // now, a prepare by ad id and loadAd take their ad at once from the ad
    // server's copy of the qualified ads when it can answer (a slot of a
    // type without keywords, an ad it holds) and answer as before.
    // Otherwise the ad is picked or looked up on the store thread and loaded
    // when its answer is back on the main loop: the call answers true once
    // the request is under way, and its end is told through the delegate,
    // once: adViewDidFinishRendering when the ad is shown, or
    // adViewNo3rdPartyAdForDisplay when no ad qualifies (the view then waits
    // for a download). A prepare that does not load answers true: its
    // placeholder loads when it appears. Only the latest request of a view
    // is applied; one it replaced ends silently.
    bool prepareWithSlotType(int type, const std::string& slotName, const std::vector<std::string>& keywords,
                             const std::vector<std::string>& blockKeywords,
                             const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow);
    bool prepareWithSlotSize(platform::ui::Size size, const std::string& slotName,
                             const std::vector<std::string>& keywords, const std::vector<std::string>& blockKeywords,
                             const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow);
    // A fixed ad, only when its size is the view's frame size.
    bool prepareWithadID(const std::string& slotName, const std::string& adID,
                         const std::optional<platform::Dictionary>& keyValuePairs = std::nullopt);
    bool prepareWithadIDInternal(const std::string& slotName, const std::string& adID);
    // An ad placed over a host web page, in the slot the host registered for
    // that web view; shown over it on success. The slot, the ad and the fit
    // are judged on the store thread: true once that is under way, and
    // `otherwise` runs on the main loop when the ad cannot be placed.
    bool populateWithadID(platform::web::WebView& webView, const std::string& adID,
                          const std::optional<platform::Dictionary>& keyValuePairs = std::nullopt,
                          std::function<void()> otherwise = {});
    // A placeholder controller whose appearance loads the real ad.
    void initializeAdView();
    void loadAdView();
    void unloadAdView();

    // --- loading ---
    bool loadAd() { return loadAdWithID(std::nullopt, std::nullopt); }
    bool loadAdWithID(const std::optional<std::string>& adID, const std::optional<std::string>& parentID);
    bool loadAdIfNeeded();
    // Whether a load's answer is awaited from the store thread.
    bool loadPending() const { return loadPending_; }
    // Told each time a load whose answer was awaited (loadPending) ends
    // with an ad in this view; its end without one is the delegate's "no
    // ad". A host that shows an interstitial as soon as it is prepared
    // waits for one or the other.
    void setPendingLoadAnswered(std::function<void()> handler) { pendingLoadAnswered_ = std::move(handler); }
    // Waits for the store thread: for workers and tests' bodies, never a
    // main-loop task (the view's own paths pick through the server's
    // answering forms).
    std::shared_ptr<MMCachedAd> nextQualifiedAd();
    // Waits for "MMNewAdDidDownloadNotification" until a qualifying ad arrives.
    void watchForAd();
    bool watchingForAd() const { return watching_; }

    // --- host control ---
    void startUp();
    void shutDown();
    void expandAd();
    void dismissAd();

    // --- display (LuminaAdView+Display.cpp) ---
    // The full-screen page now up, shared by every ad view; null when none.
    static const std::shared_ptr<platform::ui::View>& interstitialPageView();
    // The page up is this view's own (it shows inside it): only then do its
    // click-throughs and dismissals take the page down, never another ad's.
    bool showsPageUp() const;
    // The one end of a full-screen page, whoever took it away (its own
    // close, a view taken out of its window, the window hidden or freed):
    // told by the page when it leaves its window. Ends its showing once.
    void interstitialPageLeftWindow(const platform::ui::View& page);
    // Takes this view's page up away at once (not one already leaving,
    // which ends by itself); true when there was one. Its end follows as
    // when anyone takes it away, and lets the ad go.
    bool takePageDownAtOnce();
    const std::shared_ptr<platform::ui::View>& webPageView() const { return webPageView_; }
    const std::shared_ptr<MMAdNetworkPromoSlider>& promoSlider() const { return promoSlider_; }
    void setPromoSlider(std::shared_ptr<MMAdNetworkPromoSlider> slider) { promoSlider_ = std::move(slider); }
    void displayInterstitial();
    void displayNonInterstitial();
    void displayWebViewAd(platform::web::WebView& webView);
    // A banner at (adWidth, y): the first argument is the frame's y.
    void placeAdOnPage(int y, int x);
    static platform::ui::Size contentViewSizeForCurrentOrientation();
    void drawRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;
    void dismissInterstitialAnimated(bool animated);
    // The close buttons' action: the promo slider first (over this view's
    // own page, never another ad's), then the page goes; this ad's pages'
    // sound and acceleration end (LuminaJSBridge::adDismissed).
    void dismissInterstitial();
    bool promoDidDisplay(MMAdNetworkPromoSlider& slider) override;
    void dismissWebViewAd();
    void dismissTimerCallback() { dismissInterstitialAnimated(true); }
    // Close buttons for the loaded ad on `page`.
    std::shared_ptr<platform::ui::Button> placeCloseButtonInView(platform::ui::View& page);
    LuminaCustomCloseButton::Placed placeCustomCloseButtonInView(platform::ui::View& page,
                                                                 const std::string& closebuttonName, bool rotated,
                                                                 LuminaAdViewController& controller);
    // A host web page's navigation: true when it was a "lumina" link this
    // view handled ("noAd", "launchAd" with "adID" and "alternate").
    bool adInterrogator(const platform::net::URLRequest& request, platform::web::WebView& webView,
                        unsigned navigationType);
    // The controller's embedded browser goes away.
    void adViewDismissEmbeddedBrowser();
    // Asked by the embedded browser before it follows a link.
    bool willStartLoadWithRequest(const platform::net::URLRequest& request, unsigned navigationType,
                                  const std::string& basePath);

    // --- relays ---
    void willDisplayInterstitialAd(LuminaAdViewController& controller);
    void didDisplayInterstitialAd(LuminaAdViewController& controller);
    void willDismissInterstitialAd(LuminaAdViewController& controller);
    void didDismissInterstitialAd(LuminaAdViewController& controller);
    // The embedded browser over this view, told by the browser's opening
    // that this view opened (whatever controller the view has by then): each
    // opening tells its display once and its dismissal once.
    void willDisplayEmbeddedBrowser();
    void didDisplayEmbeddedBrowser();
    void willDismissEmbeddedBrowser();
    void didDismissEmbeddedBrowser();
    // A page's sound covers this view from its start to its finish.
    void didStartAudioInAd();
    void didFinishAudioInAd();
    // The sound's cover as a hold: started now, finished once when the hold
    // is given back (the sound's end, or its owner's), whatever controller
    // the view has by then.
    LuminaHold soundCover();
    void adViewNo3rdPartyAdForDisplay(LuminaAdViewController& controller);
    void adViewNo3rdPartyAdForDisplay();
    // A click-through of the controller: true when the controller should show
    // it in the embedded browser itself, false when the view has taken it.
    virtual bool adVCClickedThroughTo(LuminaAdViewController& controller, const std::string& url,
                                      unsigned navigationType);

    // --- URL macros (LuminaAdView+Macros.cpp) ---
    // The host's macro pairs, keys brought to the form "$$_name_$$".
    const std::optional<platform::Dictionary>& adKeyValuePairs() const { return adKeyValuePairs_; }
    void setAdKeyValuePairs(std::optional<platform::Dictionary> pairs) { adKeyValuePairs_ = std::move(pairs); }
    static std::optional<platform::Dictionary> prepareKeyValuePairs(const std::optional<platform::Dictionary>& pairs);
    // Fills the macros of an ad URL: the host's pairs, then "$$_SLOTNAME_$$"
    // (a slot name of 1 to 48 characters), then the ad's, the device's and the
    // application's values. Each step replaces every occurrence; what one step
    // inserts is scanned by the later steps only.
    std::string updateURLWithKeyValuePairs(const std::string& url) const;
    // The same steps with their values as they stand now, to fill a large
    // text (a page) off the main loop.
    LuminaURLMacros urlMacros() const;
    // The arguments after "?" of a bridge or "lumina" link, each key and
    // value trimmed and unescaped; nothing without a "?".
    static std::optional<std::map<std::string, std::string>> argumentsFromBridgeString(const std::string& text);
    static constexpr std::size_t kMaxSlotNameLength = 48;

    // --- full-screen covers ---
    // What covers the application: each kind is held once by this view,
    // whatever is told twice, so each showing adds one to the host's
    // full-screen count and takes exactly that one away.
    enum class Cover : unsigned { Interstitial = 1, Browser = 2, Sound = 4, Expansion = 8 };
    void willAddBlocker(Cover cover);
    void didAddBlocker(Cover cover);
    void willRemoveBlocker(Cover cover);
    void didRemoveBlocker(Cover cover);
    bool covers(Cover cover) const { return (covers_ & unsigned(cover)) != 0; }

private:
    void commonInit();
    // This view, held while a relay runs (null for a view no one shares).
    std::shared_ptr<View> hold() { return weak_from_this().lock(); }
    void newAdDidDownload();
    bool prepare(int type, platform::ui::Size size, const std::string& slotName,
                 const std::vector<std::string>& keywords, const std::vector<std::string>& blockKeywords,
                 const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow);
    void tearDownLoadedAd();
    bool adoptAd(LuminaAdServer& server, const std::shared_ptr<MMCachedAd>& ad, double started);
    // A new request of this view: earlier ones are no longer applied.
    std::uint64_t beginLoad();
    bool isLatestLoad(std::uint64_t load) const { return load == loads_; }
    // The answer of a load on the main loop.
    // `answeredLater`: the request was answered as under way, so finding no
    // ad is told through the delegate.
    void applyLoadedAd(std::uint64_t load, const std::shared_ptr<MMCachedAd>& ad, double started,
                       const std::optional<std::string>& parentID, bool answeredLater = true);
    // A load that was answered as under way and found no ad to show.
    void loadFoundNoAd();
    void tellPendingLoadAnswered();
    // Loads a looked-up ad by id into the slot (prepareWithadIDInternal's steps).
    bool adoptAdByID(const std::shared_ptr<MMCachedAd>& ad, double started);
    // Whether a full-screen page can come up now: refused with no key window
    // or while another ad's page is up.
    static platform::ui::PresentationResult pagePresentation();
    // A refused page: the host's failure notice, nothing else; true then.
    bool refusePageIfItCannotShow();
    void hideStatusBar();
    void placeCloseButtonFor(platform::ui::View& page, bool largeAd);
    void makePromoSlider(platform::ui::Rect frame);
    void displayInterstitialAnimationDidStop();
    // Relays with no controller at hand.
    void relayWillDisplayInterstitial();
    void relayDidDisplayInterstitial();
    void relayWillDismissInterstitial();
    void relayDidDismissInterstitial();

    LuminaHold statusBarHold_;
    platform::ui::Size adSlotSize_{0, 0};
    int adSlotType_ = 0;
    std::optional<std::string> adSlotKey_;
    std::vector<std::string> adSlotKeywords_;
    std::vector<std::string> adBlockKeywords_;
    std::shared_ptr<LuminaAdViewController> adVC_;
    std::weak_ptr<LuminaAdViewDelegate> delegate_;
    bool adIsCurrentlyLoaded_ = false;
    int blockers_ = 0;
    unsigned covers_ = 0;  // the Cover kinds held
    std::optional<platform::Dictionary> adKeyValuePairs_;
    bool watching_ = false;
    std::uint64_t loads_ = 0;
    bool loadPending_ = false;
    std::function<void()> pendingLoadAnswered_;
    std::uint64_t availabilityChecks_ = 0;
    std::shared_ptr<platform::ui::View> webPageView_;
    std::shared_ptr<MMAdNetworkPromoSlider> promoSlider_;
    // Keeps a movie's view alive until the movie controller reports its end.
    std::shared_ptr<platform::ui::View> movieHold_;
};

}  // namespace lumina
