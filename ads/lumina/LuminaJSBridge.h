#pragma once
// The bridge between a rich-media ad's page and the ad runtime. The page's
// core script ("mmbridge.js") calls native commands by navigating to
// "mmbridge:" URLs; the bridge refuses those navigations, runs the command
// and answers with short statements evaluated in the same web view (calls of
// the page's `Device` object). Every other link the page opens is classified
// (store, video site, map, mail, text message, phone, video, browser, custom
// application, external application), counted as a click-through key in the
// ad's event, and either handled here or left to the web view. The bridge
// also feeds accelerometer readings to observing pages, plays one sound of
// the ad's package at a time and vibrates.
//
// One bridge per process (sharedInstance). The controller owning the web
// view that is active sets itself as the bridge's delegate (B, not owned)
// before it forwards a web-view callback. The bridge reaches the ad's
// controller through the web view's own delegate (D), which must also be an
// MMJSBridgeWebViewDelegate for the commands that need it; a page's commands
// go to its own owner (D's pageOwner), so a page never reaches another ad
// that made itself B meanwhile. The bridge keeps nothing of a page: what a
// page starts (its sound, its acceleration) its owner holds.
//
// Every value written into a reply statement is escaped as a script string
// literal, so a request string or id holding quotes, backslashes or line
// breaks stays one value. A batch of queued tracking calls is run in the
// order the page queued it, duplicates included.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/Accelerometer.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"

#include "ads/lumina/LuminaHold.h"
#include "ads/lumina/LuminaOutsideOpen.h"
#include "ads/lumina/MMAudioPlayer.h"

namespace platform::net {
class URL;
class URLRequest;
}
namespace platform::ui {
class View;
}
namespace tracking {
class LuminaEvent;
}

namespace lumina {

class AdPageCopy;

class LuminaAdView;
class LuminaAdViewController;
class MMCachedAd;

// One page's acceleration: its own low-pass filter, shake threshold and
// rolling values, and its own hold of the shared accelerometer at the
// interval it asked for, so that pages (and other ads) listening at once
// neither retune nor silence each other. It is its page's owner's
// (MM_JSBridgeDelegate): it goes, with its hold, when the page stops it or
// the owner ends the page, and no list elsewhere keeps it. The hold counts
// for nothing once its page is gone.
struct LuminaAccelerationObserver : platform::ui::AccelerometerDelegate,
                                    std::enable_shared_from_this<LuminaAccelerationObserver> {
    std::weak_ptr<platform::web::WebView> webView;
    float filteringFactor = 0.1f;
    float shakeThreshold = 2.0f;
    float rollingX = 0, rollingY = 0, rollingZ = 0;
    platform::ui::Accelerometer::Hold hold;
    void didAccelerate(platform::ui::Accelerometer& accelerometer,
                       const platform::ui::Acceleration& acceleration) override;
};

// The web view of an ad's pages. The filled copies of pages it is given to
// show (LuminaAdPage.h: the ad's own page, a local page its page opened) are
// its own, and live as long as it does: its history can load any of them
// again (the page going back, a reload after the host hid and showed the
// ad), so neither the next page shown nor the ad's shutdown notice may take
// one away. The web view going takes them all. At most kMaxPageCopies are
// kept: past that the oldest goes, and going back that far finds no page.
class LuminaPageWebView : public platform::web::WebView {
public:
    static constexpr std::size_t kMaxPageCopies = 32;
    using WebView::WebView;
    // Kept from now on; the same copy again is kept once.
    void keepPageCopy(std::shared_ptr<AdPageCopy> copy);
    std::size_t pageCopies() const { return pageCopies_.size(); }

private:
    std::deque<std::shared_ptr<AdPageCopy>> pageCopies_;  // oldest first
};

// What an ad controller does for the bridge. Every operation is optional:
// the defaults do nothing. handlesEmbeddedBrowser() says whether
// dismissEmbeddedBrowser is implemented ("screenCapture" needs it).
//
// A page's commands go to the page's own owner
// (MMJSBridgeWebViewDelegate::pageOwner), whichever controller the bridge
// serves at the moment (B, its delegate); only a page without an owner
// reaches B. The owner also owns what its pages start beyond themselves:
// - their sound: its own from the page's ask, it alone hears the sound's
//   start and finish, and the sound ends with it: endPageSound(), or the
//   owner going (then without a word to it);
// - their acceleration: each page's observer and its hold of the
//   accelerometer, ended by the page's stop, endPageMotion() or the owner
//   going.
// Each hold is given back once, however it ends.
class MM_JSBridgeDelegate {
public:
    MM_JSBridgeDelegate() = default;
    MM_JSBridgeDelegate(const MM_JSBridgeDelegate&) = delete;
    MM_JSBridgeDelegate& operator=(const MM_JSBridgeDelegate&) = delete;
    virtual ~MM_JSBridgeDelegate() = default;
    // Ends this owner's sound if it still plays (or is still being read): it
    // hears audioPlayBackDidFinish if it heard the start. Another owner's
    // sound plays on.
    void endPageSound() { pageSound_.release(); }
    bool holdsPageSound() const { return pageSound_.held(); }
    // Its pages stop hearing the accelerometer (their holds given back);
    // other owners' pages, and other ads, hear on.
    void endPageMotion() {
        // Taken out first: an observer may be ending it from its own reading.
        [[maybe_unused]] const auto ended = std::exchange(pageMotion_, {});
    }
    // Its pages end: their sound and their acceleration.
    void endPageHolds() {
        endPageSound();
        endPageMotion();
    }
    // Its pages observing acceleration now (each once).
    std::size_t pagesObservingMotion() const { return pageMotion_.size(); }

    virtual void expandAdExternal() {}
    virtual void expandAd() {}
    virtual void audioPlayBackDidFinish() {}
    virtual void audioPlayBackDidStart() {}
    virtual void dismissEmbeddedBrowser() {}
    virtual bool handlesEmbeddedBrowser() const { return false; }
    virtual void adViewNo3rdPartyAdForDisplay() {}
    virtual void dismissAd() {}
    virtual void saveContentEventWithDictionary(const platform::Dictionary&) {}
    // Declared for pages of the ad format; the bridge never sends it.
    virtual void incrementContentEventCounterWithKey(const std::string&, const platform::Dictionary&) {}

private:
    friend class LuminaJSBridge;
    LuminaHold pageSound_;  // the sound a page of this owner asked for
    std::vector<std::shared_ptr<LuminaAccelerationObserver>> pageMotion_;  // one per observing page
};

// What the bridge asks of a web view's own delegate (D): the ad controller
// of the page (HTML ad) or the expanded page's controller. Answers that are
// not implemented: nothing, false, null.
class MMJSBridgeWebViewDelegate {
public:
    virtual ~MMJSBridgeWebViewDelegate() = default;
    virtual std::shared_ptr<tracking::LuminaEvent> event() { return nullptr; }
    virtual std::optional<std::string> strRequest() { return std::nullopt; }
    virtual void setTHEStrRequest(const std::string&) {}
    virtual std::shared_ptr<MMCachedAd> ad() { return nullptr; }
    virtual void showClickThroughInMiniBrowser(const std::string&) {}
    virtual void createAndPlayVideo(const platform::net::URL&) {}
    virtual bool downloadNewAdIntoBrowser(const std::string&, const std::optional<std::string>&) { return false; }
    virtual void performClickThrough() {}
    virtual void performClickThrough(const std::string&) {}
    // The page's application launch, whose attempt the bridge has counted at
    // the outside-open gate already: opens without asking the gate again.
    virtual bool launchAnotherApp(const std::string&, const std::optional<std::string>&) { return false; }
    // Nothing when not answered (the expanded page's controller), which
    // sends video and screen captures to adVC() instead.
    virtual std::optional<bool> isModalAdVC() { return std::nullopt; }
    virtual LuminaAdViewController* adVC() { return nullptr; }
    virtual void screenCapture(const std::string&) {}
    // Who owns the page: its commands go there, and what the page starts
    // beyond itself (a sound, its acceleration) is that owner's, whichever
    // controller the bridge serves when it comes. Nothing: the page starts
    // no sound and observes no acceleration, and its commands reach the
    // bridge's delegate.
    virtual std::shared_ptr<MM_JSBridgeDelegate> pageOwner() { return nullptr; }
};

// A bridge or "lumina" link's arguments in the order they came, duplicates
// kept (a batch of tracking calls); lookup answers the last value of a key.
class LuminaJSBridgeArguments {
public:
    using Item = std::pair<std::string, std::string>;
    LuminaJSBridgeArguments() = default;
    explicit LuminaJSBridgeArguments(std::vector<Item> items) : items_(std::move(items)) {}
    const std::vector<Item>& items() const { return items_; }
    // The last value given for `key`, or nothing.
    std::optional<std::string> find(std::string_view key) const;
    bool empty() const { return items_.empty(); }
    // As a dictionary of strings (a later key overwrites an earlier one).
    platform::Dictionary dictionary() const;

private:
    std::vector<Item> items_;
};

// The method of a "lumina:" link, read one way whether the scheme is
// followed by "//" or ":" or neither ("lumina:noAd", "lumina://noAd",
// "lumina::noAd"), up to the first "?". Nothing when the URL's scheme is not
// exactly "lumina".
std::optional<std::string> LuminaLinkMethod(std::string_view url);

// `text` as the inside of a single- or double-quoted script string literal:
// backslashes, quotes, line breaks and other control characters escaped, and
// "</" broken so the text cannot close a script element.
std::string LuminaJSStringLiteral(std::string_view text);

// Hosts whose links leave the application: the platform's music store and
// application store, the video-sharing site and the map service.
inline constexpr const char* kLuminaMusicStoreHost = "music.phone.example";
inline constexpr const char* kLuminaAppStoreHost = "apps.phone.example";
inline constexpr const char* kLuminaVideoSiteDomain = "videos.example";
inline constexpr const char* kLuminaMapServiceHost = "maps.example";

// The click-through key of a link that leaves the application, for the ad's
// page and the embedded browser alike: by host (music store, application
// store, video site, map service), else by scheme (mail, text message,
// telephone), each compared without regard to case; nothing for any other.
std::optional<std::string> LuminaLeavingLinkKey(std::string_view host, std::string_view scheme);

// What a page may do outside the ad: links opened outside the program pass
// the one gate (LuminaOutsideOpen: one per kOutsideOpenInterval), and at most
// kMaxPageEventsPerMinute events of its own are tracked in any minute: each
// page's own count, so one page's events never spend another's.
inline constexpr int kMaxPageEventsPerMinute = 30;

// The user-defaults key of a replacement core script.
inline constexpr const char* kLuminaJSBridgeCoreJSKey = "LuminaJSBridgeCoreJS";

class LuminaJSBridge : public MMAudioPlayerDelegate,
                       public std::enable_shared_from_this<LuminaJSBridge> {
public:
    static LuminaJSBridge& sharedInstance();
    // A new shared bridge (tests): the old one stops observing and playing.
    static void resetShared();
    ~LuminaJSBridge() override;

    // --- class values ---
    static std::string jsBridgeURLScheme() { return "mmbridge"; }
    static std::string coreJSFileName() { return "mmbridge.js"; }
    // The user defaults' replacement under "LuminaJSBridgeCoreJS", else the
    // built-in script.
    static std::string coreJS();
    static void setCoreJS(const std::string& script);
    static const char* builtInCoreJS();

    // --- fields ---
    const std::string& initJS() const { return initJS_; }
    const std::optional<std::string>& alternateURL() const { return alternateURL_; }
    // The embedded browser follows the fallback once, then forgets it.
    void clearAlternateURL() { alternateURL_.reset(); }
    // The page's observer of acceleration (held by the page's owner), or null.
    static const LuminaAccelerationObserver* accelerationObserverOf(platform::web::WebView& webView);
    const std::shared_ptr<MMAudioPlayer>& audioPlayer() const { return audioPlayer_; }
    std::shared_ptr<MM_JSBridgeDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MM_JSBridgeDelegate> delegate) { delegate_ = std::move(delegate); }
    int flip() const { return flip_; }

    // --- web-view callbacks (forwarded by the active controller) ---
    void webViewDidStartLoad(platform::web::WebView& webView);
    void webViewDidFinishLoad(platform::web::WebView& webView);
    void webViewDidFailLoadWithError(platform::web::WebView& webView, const platform::Error& error);
    // Whether the web view may load the request itself.
    bool webViewShouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                           platform::web::WebViewNavigationType navigationType, LuminaAdView* adView,
                                           const std::string& basePath);

    // --- bridge URLs ---
    static std::string methodFromBridgeURL(const platform::net::URL& url);
    static std::string methodFromBridgeURL(std::string_view absoluteURL);
    static std::optional<LuminaJSBridgeArguments> argumentsFromBridgeString(std::string_view text);
    void processMMBridgeMethod(const std::string& method, platform::web::WebView& webView,
                               const std::optional<LuminaJSBridgeArguments>& args, const std::string& basePath);

    // --- replies into the page ---
    void webViewInitwithBridgeJS(platform::web::WebView& webView);
    void getAdRequest(platform::web::WebView& webView);
    void getAdStartUp(platform::web::WebView& webView);
    void getAdShutDown(platform::web::WebView& webView);
    void getOrientation(platform::web::WebView& webView, int angle);
    void setOnCollapseComplete(platform::web::WebView& webView);
    void setOnCollapseStart(platform::web::WebView& webView);
    void setOnExpandComplete(platform::web::WebView& webView);
    void setOnExpandStart(platform::web::WebView& webView);
    void getSDKVersion(platform::web::WebView& webView);
    void getDeviceID(platform::web::WebView& webView);
    void getadID(platform::web::WebView& webView);
    void getBatteryLevel(platform::web::WebView& webView);
    void getLocationForWebView(platform::web::WebView& webView);
    // The init statement for the device as it is now.
    static std::string makeInitJS();
    // Sets `flip` and answers the angle of the device's orientation.
    int initOrientation();

    // --- accelerometer, sound, vibration ---
    // The page starts (or stops) observing: its observer and hold are its
    // owner's (pageOwner), replacing the page's earlier one. A page without
    // an owner observes nothing: nobody would end it.
    void observeAccelerationForWebView(platform::web::WebView& webView, bool start, float frequency,
                                       float shakeThreshold, float filteringFactor);
    // The page's observer goes, with its hold (and its owner's observers of
    // pages gone).
    void removeAccelerationObserver(platform::web::WebView& webView);
    // Ends the sound playing (one plays at a time), then plays basePath/file
    // for `owner`, the asking page's owner, taken now: only a single
    // non-empty path component is taken as the file, and nothing plays
    // without an owner. The owner alone hears audioPlayBackDidStart when the
    // player really starts and audioPlayBackDidFinish once when the sound
    // ends: played out, stopped, replaced, or ended by its owner
    // (endPageSound). An owner that goes ends it without a word. What the
    // page says of sounds is not taken.
    void playSound(const std::string& fileName, const std::string& basePath,
                   const std::shared_ptr<MM_JSBridgeDelegate>& owner);
    // Ends whatever sound plays, whoever's (its owner hears the finish).
    void stopSound();
    // The owner of the sound asked for and not ended (being read or
    // playing), or null.
    std::shared_ptr<MM_JSBridgeDelegate> soundOwner() const;
    // A player of the sound asked for is running.
    bool isPlayingSound() const;
    void audioQueueStateChangeCallback(MMAudioPlayer& player) override;
    void vibrate();
    // The interstitial whose pages `owner` owns went away: its pages' sound
    // and acceleration end (endPageHolds) and the bridge no longer serves
    // it. Other ads' pages hear on, and their sound plays on.
    void adDismissed(MM_JSBridgeDelegate& owner);
    void setTHEStrRequest(const std::string& request, platform::web::WebView& webView);

    LuminaJSBridge();

private:
    void send(platform::web::WebView& webView, const char* firstLine, const std::string& statement);
    // Who answers the page's commands: its own owner, else the delegate of
    // the moment (a page without one, as the embedded browser's).
    std::shared_ptr<MM_JSBridgeDelegate> answererFor(platform::web::WebView& webView) const;
    void leaveAd(platform::web::WebView& webView, LuminaAdView* adView);
    // Whether the page in `webView` may track an event now (and it counts):
    // each page has a budget of its own, measured on the monotonic clock.
    bool mayTrackPageEvent(platform::web::WebView& webView, const std::string& key);
    // Ends sound `id` if it is still the one asked for.
    void endSound(std::uint64_t id);
    static void adViewDismissEmbeddedBrowser(LuminaAdView* adView);

    std::string initJS_;
    std::optional<std::string> alternateURL_;
    std::shared_ptr<MMAudioPlayer> audioPlayer_;
    // The sound asked for last being read; a player read for an older one,
    // or after a stop, is let go unplayed.
    platform::OffLoopWork soundOpening_;
    // The sound asked for last, until it ends: its owner, taken at the ask,
    // and whether the owner heard it start (it hears the finish then).
    struct Sound {
        std::uint64_t id = 0;
        std::weak_ptr<MM_JSBridgeDelegate> owner;
        bool started = false;
    };
    std::optional<Sound> sound_;
    std::uint64_t sounds_ = 0;
    // Each page's tracked events of the last minute (monotonic times), by
    // its web view; a page that goes takes its entry with it.
    struct PageEvents {
        std::weak_ptr<platform::ui::View> page;
        std::vector<double> times;
    };
    std::vector<PageEvents> pageEvents_;
    std::weak_ptr<MM_JSBridgeDelegate> delegate_;
    int flip_ = 0;
};

}  // namespace lumina
