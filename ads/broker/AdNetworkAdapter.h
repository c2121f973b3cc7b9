#pragma once
// The contract an ad network fills in so that the mediation layer can hand it
// a slot. The mediation layer (AdBrokerViewPrivate) calls the network only
// through the objects below, and hears from it only through the delegate
// interfaces below, which the mediation layer implements; ads/broker depends
// on no network. A network module makes one adapter per network (a
// KestrelNetwork, MeridianNetwork, VireoNetwork or LuminaNetwork) over its own
// classes, and the application registers the adapters it links with
// AdNetworkRegistry (AdNetworks.h); a network not registered counts as an
// unknown network, and its hand-offs fail.
//
// How to read the hooks. Each one is marked:
//   REQUIRED  the network implements it (pure virtual);
//   OPTIONAL  a delegate hook with a default. A notice answers true when the
//             receiver implements it and false (the default) when it does
//             not; a network sends a notice only when it is implemented, so
//             it may act on the answer (Vireo's fall-back below). A question
//             answers std::nullopt when not implemented.
// and says on which thread it runs:
//   [main]    on the main thread (the run loop's), called and delivered there;
//   [worker]  on a worker thread of the mediation layer, never the main one.
// Every hook runs on the main thread except the two Vireo availability
// questions, which may block: the main thread never waits on a network.
//
// Ownership. The mediation layer owns every network object it creates (a
// shared_ptr) until the next hand-off to the same network replaces it or the
// slot goes away. A network holds its delegate weakly (std::weak_ptr) and
// never keeps it alive; an expired delegate is the same as none.
//
// Teardown order, the same for every network object: the mediation layer
// first detaches itself (setDelegate with an empty pointer), then calls the
// object's shut-down hook where it has one (VireoAds::close,
// LuminaView::setAdVC(nullptr)), then lets it go. Nothing a network sends while
// it shuts down can therefore reach a slot that is dropping it (a late
// noBanner would otherwise start a retry from a dying slot). A network must
// accept its shut-down hook with no delegate set.
//
// Errors. A network reports a failed load through its delegate, never by
// throwing; an exception that a hook throws anyway is caught by the mediation
// layer and ends the hand-off as a failure. Where a hook below says it throws,
// that is the only way it reports a caller's mistake.
//
// Timing of notices. A network may deliver a notice from inside the call that
// caused it (a load that fails at once) or on a later turn of the main run
// loop; the mediation layer accepts both.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace platform::ui {
class ViewController;
}

namespace broker {

// ===========================================================================
// Kestrel: banner view and interstitial
// ===========================================================================

// What one Kestrel ad request says about the user, as the mediation layer
// fills it from the application's targeting and the hand-off's attributes.
// The adapter copies each present field into the network's own request
// object. Plain data; any thread.
struct KestrelRequest {
    struct Location {
        float latitude = 0;
        float longitude = 0;
        float horizontalAccuracy = 0;
        bool operator==(const Location&) const = default;
    };
    enum Gender { GenderUnknown = 0, GenderMale = 1, GenderFemale = 2 };

    // Devices that get test ads; empty: none.
    std::vector<std::string> testDevices;
    int gender = GenderUnknown;
    // Nothing when none was given or the given text is no date.
    std::optional<platform::Date> birthday;
    // Each added whole, in order (the network may ignore them).
    std::vector<std::string> keywords;
    // Sent with the request as given; nothing when no pair was given.
    std::optional<std::map<std::string, std::string>> additionalParameters;
    // At most one of the two is set (the network may ignore both).
    std::optional<Location> location;
    std::optional<std::string> locationDescription;

    bool operator==(const KestrelRequest&) const = default;
};

// The common base of the Kestrel banner and interstitial: the sender of a
// Kestrel notice. One delegate manager in the network serves both kinds, so a
// banner notice may arrive with an interstitial as its sender (and the
// reverse); the mediation layer ignores a sender of the wrong kind.
class KestrelAd {
public:
    virtual ~KestrelAd() = default;
};

class KestrelBannerView;
class KestrelInterstitial;

// Implemented by the mediation layer. [main] Every hook OPTIONAL.
class KestrelBannerViewDelegate {
public:
    virtual ~KestrelBannerViewDelegate() = default;
    // The banner loaded and shows its ad.
    virtual bool adViewDidReceiveAd(KestrelAd& sender) { return false; }
    // The load failed (the reason is the network's own business).
    virtual bool adViewDidFailToReceiveAd(KestrelAd& sender) { return false; }
    // A full-screen landing page is coming up / going / gone.
    virtual bool adViewWillPresentScreen(KestrelAd& sender) { return false; }
    virtual bool adViewWillDismissScreen(KestrelAd& sender) { return false; }
    virtual bool adViewDidDismissScreen(KestrelAd& sender) { return false; }
    // A click is leaving the application.
    virtual bool adViewWillLeaveApplication(KestrelAd& sender) { return false; }
};

// Implemented by the mediation layer. [main] Every hook OPTIONAL.
class KestrelInterstitialDelegate {
public:
    virtual ~KestrelInterstitialDelegate() = default;
    // Loaded off screen; ready to present.
    virtual bool interstitialDidReceiveAd(KestrelAd& sender) { return false; }
    virtual bool interstitialDidFailToReceiveAd(KestrelAd& sender) { return false; }
    virtual bool interstitialWillPresentScreen(KestrelAd& sender) { return false; }
    virtual bool interstitialWillDismissScreen(KestrelAd& sender) { return false; }
    virtual bool interstitialDidDismissScreen(KestrelAd& sender) { return false; }
    virtual bool interstitialWillLeaveApplication(KestrelAd& sender) { return false; }
    // Its screen has come up (after interstitialWillPresentScreen, once per
    // presentation; never for a screen lost before it came up).
    // interstitialDidDismissScreen says it is gone. Sent only by an
    // interstitial whose reportsScreenAppearance() is true. OPTIONAL.
    virtual bool interstitialDidPresentScreen(KestrelAd& sender) { return false; }
};

// A Kestrel banner: a view of the frame it was made with; nothing is
// requested until loadRequest. [main] Every hook REQUIRED.
class KestrelBannerView : public platform::ui::View, public KestrelAd {
public:
    // The ad-unit id sent with every request.
    virtual void setAdUnitID(const std::string& adUnitID) = 0;
    // The controller that presents the landing page after a tap. A banner
    // without one fails its load (through the delegate).
    virtual void setRootViewController(std::shared_ptr<platform::ui::ViewController> controller) = 0;
    // Held weakly; empty detaches the caller.
    virtual void setDelegate(std::weak_ptr<KestrelBannerViewDelegate> delegate) = 0;
    // Starts loading one banner; the outcome arrives through the delegate.
    virtual void loadRequest(const KestrelRequest& request) = 0;
};

// A Kestrel interstitial, prepared off screen. [main] Every hook REQUIRED.
class KestrelInterstitial : public KestrelAd {
public:
    virtual void setAdUnitID(const std::string& adUnitID) = 0;
    // Held weakly; empty detaches the caller.
    virtual void setDelegate(std::weak_ptr<KestrelInterstitialDelegate> delegate) = 0;
    virtual void loadRequest(const KestrelRequest& request) = 0;
    // True only once loaded and not yet shown.
    [[nodiscard]] virtual bool isReady() const = 0;
    // Shows the prepared interstitial modally from `controller`; when it is
    // not ready it only logs "<Kestrel> Cannot present interstitial.  It is not ready.".
    virtual void presentFromRootViewController(std::shared_ptr<platform::ui::ViewController> controller) = 0;
    // True when the delegate hears interstitialDidPresentScreen once its
    // screen is up, so that the mediation layer need not watch the screen.
    // OPTIONAL (default false).
    [[nodiscard]] virtual bool reportsScreenAppearance() const { return false; }
    // Takes its screen down at once, when one is up or coming up (the slot
    // that showed it is going): its delegate hears nothing of it, and
    // whatever the screen held in the network is given back with it (its
    // place among the network's screens up, which pauses every banner's
    // refresh). Without a screen it does nothing.
    virtual void dismiss() = 0;
};

// The Kestrel adapter the application registers. [main] Every hook REQUIRED.
class KestrelNetwork {
public:
    virtual ~KestrelNetwork() = default;
    // A new banner view of `frame`; nothing requested yet.
    virtual std::shared_ptr<KestrelBannerView> bannerViewWithFrame(const platform::ui::Rect& frame) = 0;
    // A new interstitial without a request.
    virtual std::shared_ptr<KestrelInterstitial> interstitial() = 0;
};

// ===========================================================================
// Meridian: ad view (banner or full screen)
// ===========================================================================

class MeridianAdView;

// Meridian's ad types.
enum class MeridianAdType {
    BannerTop = 1,
    BannerBottom = 2,
    Rectangle = 3,
    FullScreenLaunch = 4,
    FullScreenTransition = 5,
};

// Implemented by the mediation layer. [main] Every hook OPTIONAL.
class MeridianAdDelegate {
public:
    virtual ~MeridianAdDelegate() = default;
    // --- questions the network asks ---
    // Extra key/value pairs for the request being built (targeting); asked
    // for each request. Nothing: no pairs.
    virtual std::optional<std::map<std::string, std::string>> requestData() { return std::nullopt; }
    // Whether the ad may use the accelerometer. Nothing: the network's own choice.
    virtual std::optional<bool> accelerometerEnabled() { return std::nullopt; }
    // --- notices; the sender is the banner or the full-screen view ---
    virtual bool adRequestSucceeded(MeridianAdView& sender) { return false; }
    virtual bool adRequestFailed(MeridianAdView& sender) { return false; }
    // The sender's full-screen content is coming up / is up / was
    // dismissed: each view tells of its own page, so that one view's page
    // ending ends nothing of another's.
    virtual bool adModalWillAppear(MeridianAdView& sender) { return false; }
    virtual bool adModalDidAppear(MeridianAdView& sender) { return false; }
    virtual bool adModalWasDismissed(MeridianAdView& sender) { return false; }
    // A click is leaving the application.
    virtual bool applicationWillTerminateFromAd() { return false; }
    virtual bool adDidRefresh(MeridianAdView& sender) { return false; }
    virtual bool adWasTapped(MeridianAdView& sender) { return false; }
    virtual bool adRequestIsCaching(MeridianAdView& sender) { return false; }
    // A video ad is over: it ran out (or its own button ended it) and
    // nothing of it is left on screen, the page it opened at its end
    // included. A full-screen view then has nothing more to show; the
    // dismissal of its full-screen content was told before.
    virtual bool adDidFinishPlaying(MeridianAdView& sender) { return false; }
};

// A Meridian ad view. [main] Every hook REQUIRED.
class MeridianAdView : public platform::ui::View {
public:
    // Stops the view's automatic refresh timer.
    virtual void disableAdRefresh() = 0;
    // Held weakly; empty detaches the caller.
    virtual void setDelegate(std::weak_ptr<MeridianAdDelegate> delegate) = 0;
};

// The Meridian adapter the application registers. [main] Every hook REQUIRED.
class MeridianNetwork {
public:
    virtual ~MeridianNetwork() = default;
    // A new ad view (a full-screen view for the full-screen types, else a
    // banner) that starts its request at once with `loadAd`, and refreshes on
    // its own timer with `startTimer`. An empty delegate is a caller's
    // mistake: throws std::invalid_argument.
    virtual std::shared_ptr<MeridianAdView> adWithFrame(const platform::ui::Rect& frame, MeridianAdType type,
                                                        const std::string& apid,
                                                        std::weak_ptr<MeridianAdDelegate> delegate, bool loadAd,
                                                        bool startTimer) = 0;
    // For the two full-screen types a new full-screen view that starts
    // loading with `loadAd`; for any other type nothing (null).
    virtual std::shared_ptr<MeridianAdView> interstitialWithType(MeridianAdType type, const std::string& apid,
                                                                 std::weak_ptr<MeridianAdDelegate> delegate,
                                                                 bool loadAd) = 0;
};

// ===========================================================================
// Vireo: the facade over the network's one engine per process
// ===========================================================================

// Implemented by the mediation layer. [main] Every hook OPTIONAL.
class VireoAdsDelegate {
public:
    virtual ~VireoAdsDelegate() = default;
    // A banner is shown in the engine's view (adObject).
    virtual bool displayedBanner() { return false; }
    // No eligible banner; at most once per engine.
    virtual bool noBanner() { return false; }
    // A banner's full-screen action begins / ends.
    virtual bool bannerTapStarted() { return false; }
    virtual bool bannerTapEnded() { return false; }
    // The outcome of the pre-app and in-app interstitials. When noPreApp or
    // noInApp answers false (not implemented) the network sends noVIRAd
    // instead; when playedPreApp or playedInApp does, playedVIRAd.
    virtual bool noPreApp() { return false; }
    virtual bool playedPreApp() { return false; }
    virtual bool noInApp() { return false; }
    virtual bool playedInApp() { return false; }
    virtual bool noVIRAd() { return false; }
    virtual bool playedVIRAd() { return false; }
};

// One Vireo facade, made by the adapter without opening anything.
// Every hook REQUIRED; each says its thread.
class VireoAds {
public:
    virtual ~VireoAds() = default;
    // [main] Held weakly; empty detaches the caller.
    virtual void setDelegate(std::weak_ptr<VireoAdsDelegate> delegate) = 0;
    // [main] Starts the network's one engine when none is open; its view gets
    // `frame`. The mediation layer passes false for both start flags, so
    // banners wait for rotateBanner and no pre-app ad plays on its own.
    // `useLocation` may be ignored.
    virtual void openWithAppKey(const std::string& appKey, bool useLocation, const platform::ui::Rect& frame,
                                bool startWithBanners, bool startWithPreApp) = 0;
    // [main] The engine's view that shows banners (null before open and after
    // close); the mediation layer puts it into its slot on displayedBanner.
    virtual std::shared_ptr<platform::ui::View> adObject() = 0;
    // [worker] Whether a pre-app / in-app interstitial is ready. While the
    // engine is still loading the answer may take up to about 2 s, so the
    // mediation layer asks on a worker thread of its own, never on the main
    // thread, and hears the answer there: these two must be safe to call from
    // any thread, also while the main thread works on the same object (even
    // closes it: after close they answer false), and must not send notices.
    [[nodiscard]] virtual bool isPreAppAvailable() = 0;
    [[nodiscard]] virtual bool isInAppAvailable() = 0;
    // [main] Lets the engine show and rotate banners.
    virtual void rotateBanner() = 0;
    // [main] Shows the prepared interstitial; the outcome arrives as one of
    // the played / no notices.
    virtual void playPreApp() = 0;
    virtual void playInApp() = 0;
    // [main] Takes the engine's view off screen and shuts the engine down;
    // adObject is null after.
    virtual void close() = 0;
};

// The Vireo adapter the application registers. [main] REQUIRED.
class VireoNetwork {
public:
    virtual ~VireoNetwork() = default;
    // A new, unopened facade.
    virtual std::shared_ptr<VireoAds> ads() = 0;
};

// ===========================================================================
// Lumina: ad view of one slot, and the shared manager
// ===========================================================================

class LuminaView;

// Implemented by the mediation layer. [main] Every hook OPTIONAL; the sender
// is the view. The mediation layer implements every hook below (most do
// nothing): an implemented hook may change what the network does.
class LuminaViewDelegate {
public:
    virtual ~LuminaViewDelegate() = default;
    // The ad has rendered and can be shown.
    virtual bool adViewDidFinishRendering(LuminaView& sender) { return false; }
    // A swipe on an HTML ad. The answer (whether the gesture is ignored) is
    // the delegate's; the network does not act on it.
    virtual std::optional<bool> adViewDetectedGestureEvent(LuminaView& sender, int gestureType) { return std::nullopt; }
    virtual bool adViewWillExpand(LuminaView& sender) { return false; }
    virtual bool adViewDidExpand(LuminaView& sender) { return false; }
    virtual bool adViewWillCollapse(LuminaView& sender) { return false; }
    virtual bool adViewDidCollapse(LuminaView& sender) { return false; }
    virtual bool adViewWillStartFullScreen(LuminaView& sender) { return false; }
    virtual bool adViewDidStartFullScreen(LuminaView& sender) { return false; }
    virtual bool adViewWillEndFullScreen(LuminaView& sender) { return false; }
    virtual bool adViewDidEndFullScreen(LuminaView& sender) { return false; }
    // The interstitial shown by displayInterstitial comes up / goes.
    virtual bool adViewWillDisplayInterstitial(LuminaView& sender) { return false; }
    virtual bool adViewDidDisplayInterstitial(LuminaView& sender) { return false; }
    virtual bool adViewWillDismissInterstitial(LuminaView& sender) { return false; }
    virtual bool adViewDidDismissInterstitial(LuminaView& sender) { return false; }
    virtual bool adViewWillDisplayEmbeddedBrowser(LuminaView& sender) { return false; }
    virtual bool adViewDidDisplayEmbeddedBrowser(LuminaView& sender) { return false; }
    virtual bool adViewWillDismissEmbeddedBrowser(LuminaView& sender) { return false; }
    virtual bool adViewDidDismissEmbeddedBrowser(LuminaView& sender) { return false; }
    virtual bool adViewDidBecomeAvailable(LuminaView& sender) { return false; }
    virtual bool adViewNo3rdPartyAdForDisplay(LuminaView& sender) { return false; }
};

// Lumina's slot types.
enum class LuminaSlotType {
    None = 0,
    Banner300x50 = 1,
    Banner300x75 = 2,
    Banner320x50 = 3,
    Banner480x48 = 4,
    Interstitial320x480 = 5,
    Interstitial480x320 = 6,
    Movie480x320 = 7,
    Banner200x70 = 8,
    Banner320x65 = 9,
};

// The view of one Lumina slot. [main] Every hook REQUIRED.
class LuminaView : public platform::ui::View {
public:
    // Held weakly; empty detaches the caller.
    virtual void setDelegate(std::weak_ptr<LuminaViewDelegate> delegate) = 0;
    // False when the library is unavailable (it logs "Cannot prepare the ad");
    // with `loadNow`, otherwise whether a qualifying cached ad for the slot
    // was loaded at once. Nothing for a list means none given.
    [[nodiscard]] virtual bool prepareWithSlotType(LuminaSlotType type, const std::string& slotName,
                                     const std::optional<std::vector<std::string>>& keywords,
                                     const std::optional<std::vector<std::string>>& blockedKeywords,
                                     bool loadNow) = 0;
    // Prepares one ad by its id in the named slot.
    [[nodiscard]] virtual bool prepareWithAdID(const std::string& slotName, const std::string& adID) = 0;
    // Whether the last prepare, which answered true, still looks for its ad:
    // an interstitial's then ends with adViewDidFinishRendering once its ad
    // is loaded, or adViewNo3rdPartyAdForDisplay when there is none.
    virtual bool loadPending() const { return false; }
    // Replaces the current ad controller (the old one is detached and let
    // go); the mediation layer passes null to shut the view down.
    virtual void setAdVC(std::shared_ptr<platform::ui::ViewController> controller) = 0;
    // The ad became visible / hidden; nothing without an ad controller.
    virtual void startUp() = 0;
    virtual void shutDown() = 0;
    // Expands / dismisses the ad (without an ad controller dismissAd takes
    // the view off screen).
    virtual void expandAd() = 0;
    virtual void dismissAd() = 0;
    // Shows the prepared interstitial full screen; adViewWillDisplayInterstitial
    // and adViewDidDismissInterstitial follow.
    virtual void displayInterstitial() = 0;
};

// The Lumina adapter the application registers. [main] Every hook REQUIRED.
class LuminaNetwork {
public:
    virtual ~LuminaNetwork() = default;
    // Hands the application's id and version to the network's shared manager
    // (which starts its tracking); no result. The mediation layer has no
    // location manager to give and passes false for tracking.
    virtual void initializeWithAppID(const std::string& appID, const std::string& appVersion,
                                     bool locationTracking) = 0;
    // A new view for one slot.
    virtual std::shared_ptr<LuminaView> adView() = 0;
};

}  // namespace broker
