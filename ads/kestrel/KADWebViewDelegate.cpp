/*
 * Judges each load a web view wants to start and lets it through, refuses it, or refuses it and
 * acts on what its URL asks. shouldStartLoadWithRequest decides; a message URL goes on to
 * actOnMessage, which picks the handler by the message's name, and handlers that owe the page an
 * answer post it back as a JavaScript notification. Pings run through tracker_, and the opener can
 * ask whether they are still under way. The controller and the opening web view are held weakly,
 * so either may be gone by the time it is used.
 */
#include "ads/kestrel/KADWebViewDelegate.h"

#include <set>
#include <string_view>

#include "ads/kestrel/KADClickTracker.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADIdentifierUtilities.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADNotificationCenter.h"
#include "ads/kestrel/KADOpener.h"
#include "ads/kestrel/KADSignals.h"
#include "ads/kestrel/KADViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"
#include "platform/media/SystemSound.h"

namespace ads::kestrel {

using platform::web::WebViewNavigationType;

// The empty function still installs the check on this page's own pings, so the opener has it
// before a caller names others.
KADWebViewDelegate::KADWebViewDelegate() : opener_(KADOpener::create()), tracker_(KADClickTracker::create()) {
    setAdPingsUnderWay({});
}

// The tracker is captured weakly, so the opener's question does not keep it alive; once it is
// gone, its part reads false. An empty `underWay` is tested first, because calling an empty
// std::function throws.
void KADWebViewDelegate::setAdPingsUnderWay(std::function<bool()> underWay) {
    std::weak_ptr<KADClickTracker> own = tracker_;
    opener_->setPingsUnderWay([own, underWay = std::move(underWay)] {
        auto tracker = own.lock();
        return (tracker && tracker->pingUnderWayWithoutTask()) || (underWay && underWay());
    });
}

// evaluateJavaScriptInOpener queues its work under `this`, and that work is withdrawn here. The
// arrow in tracker_->reset() calls the tracker's own reset; the pointer itself lets go later, with
// the other members.
KADWebViewDelegate::~KADWebViewDelegate() {
    platform::RunLoop::main().cancelPerforms(this);
    if (tracker_) tracker_->reset();
}

bool KADWebViewDelegate::shouldStartLoadWithRequest(platform::web::WebView& webView,
                                                    const platform::net::URLRequest& request,
                                                    WebViewNavigationType navigationType) {
    if (auto agent = request.valueForHTTPHeaderField("User-Agent")) KADNetworkUtilities::setUserAgentString(*agent);
    opener_->setViewController(viewController());
    const platform::net::URL& url = request.url();
    const std::string scheme = platform::ToLower(url.scheme());
    if (scheme == "file") return false;
    if (scheme == "about") return true;

    platform::Dictionary userInfo{{"u", url.absoluteString()}};
    if (KADNotification::isNotificationURL(url)) {
        // A "kestrel" URL of an unknown host is no message: refused like
        // every other load of the two message schemes.
        auto message = KADNotification::notificationFromURL(url);
        if (!message) return false;
        userInfo["a"] = message->name();
        platform::NotificationCenter::defaultCenter().post(kKADDidReceiveWebActionNotification, &webView,
                                                           platform::Value(std::move(userInfo)));
        actOnMessage(webView, *message, url);
        return false;
    }
    // A load of type Other is not announced when its path is shorter than two characters: "/" has
    // size 1 and is passed over, "/a" has size 2 and is posted. Loads of other types are posted
    // whatever their path.
    if (!(navigationType == WebViewNavigationType::Other && url.path().size() < 2)) {
        platform::NotificationCenter::defaultCenter().post(kKADDidReceiveWebActionNotification, &webView,
                                                           platform::Value(std::move(userInfo)));
    }
    if (scheme == "mailto") {
        opener_->openEmailComposer(url);
        return false;
    }
    if (scheme == "http" || scheme == "https") return true;
    opener_->openApp(url);
    return false;
}

void KADWebViewDelegate::actOnMessage(platform::web::WebView& webView, const KADNotification& message,
                                      const platform::net::URL& url) {
    const std::string& name = message.name();
    if (name == "click") {
        trackURLString(message.parameter("u"), true);
    } else if (name == "close") {
        if (auto* canvas = dynamic_cast<KADViewController*>(viewController().get())) canvas->relinquishScreen();
    } else if (name == "httpTrack") {
        trackURLString(message.parameter("u"), false);
    } else if (name == "log") {
        // The page chooses the text; the main loop logs only short lines.
        platform::Log(platform::ClipForLog(message.parameter("string").value_or("")));
    } else if (name == "open") {
        opener_->openNotification(message);
    } else if (name == "touch") {
        processTouchSignals(message);
    } else if (name == "vibrate") {
        platform::media::SystemSound::play(platform::media::kSystemSoundIDVibrate);
    } else if (name == "canOpenURLs") {
        processCanOpenURLs(message, webView);
    } else if (name == "evalInOpener") {
        evaluateJavaScriptInOpener(message, webView);
    } else {
        // Names without a branch above go out as notifications. weak_from_this().lock() yields
        // null, where shared_from_this() would throw, if no shared_ptr owns the web view.
        KADNotificationCenter::postNotificationFromURL(
            url, std::static_pointer_cast<platform::web::WebView>(webView.weak_from_this().lock()), 0);
    }
}

// A new document starts without the orientation getter, so it is told again after each load.
void KADWebViewDelegate::webViewDidFinishLoad(platform::web::WebView& webView) {
    notifyWebViewOfOrientationChange(webView, platform::ui::Application::sharedApplication().statusBarOrientation());
}

void KADWebViewDelegate::notifyWebViewOfOrientationChange(platform::web::WebView& webView,
                                                          platform::ui::InterfaceOrientation orientation) {
    int degrees;
    switch (orientation) {
        case platform::ui::InterfaceOrientation::Portrait:
            degrees = 0;
            break;
        case platform::ui::InterfaceOrientation::PortraitUpsideDown:
            degrees = 180;
            break;
        case platform::ui::InterfaceOrientation::LandscapeRight:
            degrees = 90;
            break;
        case platform::ui::InterfaceOrientation::LandscapeLeft:
            degrees = -90;
            break;
        default:
            return;
    }
    // A page need not handle turns: one without onorientationchange still
    // learns its orientation, and is not made to call a handler it lacks
    // (it checks for it itself: one call, answered by nobody).
    webView.evaluateJavaScript(platform::StringWithFormat(
        "window.__defineGetter__('orientation',function(){return %i;});"
        "if (typeof window.onorientationchange === 'function') window.onorientationchange();",
        degrees));
}

// Text that is absent or does not parse as a URL is dropped silently. With signals, a URL ending
// in "?ai=X" and a signal S are pinged as "?ai=X&S"; the plain URL is pinged if "ai" is missing or
// empty, kad_gmcs returns 0, or the joined text does not parse.
void KADWebViewDelegate::trackURLString(const std::optional<std::string>& text, bool appendSpamSignals) {
    if (!text) return;
    auto url = platform::net::URL::fromString(*text);
    if (!url) return;
    if (appendSpamSignals) {
        auto click = KADNetworkUtilities::parameterValueForKey("ai", *url);
        std::string signal;
        if (click && !click->empty() && kad_gmcs(*click, signal) != 0) {
            std::string joined = url->absoluteString() + (url->query().empty() ? "?" : "&") + signal;
            if (auto withSignal = platform::net::URL::fromString(joined)) url = withSignal;
        }
    }
    tracker_->trackURL(url);
}

// A null value counts as absent too, and a caller cannot tell a stored -1 from a missing key.
int KADWebViewDelegate::intForKey(std::string_view key, const platform::Dictionary& dictionary) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || it->second.isNull()) return -1;
    return platform::SaturatingCast<int>(it->second, -1);
}

void KADWebViewDelegate::processTouchSignals(const KADNotification& message) {
    const auto& p = message.parameters();
    kad_htg(intForKey("tx", p), intForKey("ty", p), intForKey("td", p));
}

void KADWebViewDelegate::processCanOpenURLs(const KADNotification& message, platform::web::WebView& webView) {
    // Each distinct address once, and no more than kMaximumOpenableQuestions:
    // the page names as many as its message holds, and an address past those
    // is not even read.
    std::vector<std::string> urls;
    if (auto list = message.parameter("urls")) {
        // The views in `asked` point into *list, which outlives them in this block, so an address
        // is copied only once it is accepted.
        std::set<std::string_view> asked;
        std::string_view rest = *list;
        bool more = true;
        while (more) {
            // With no comma left, find gives npos and substr(0, npos) takes all of `rest`, which
            // ends the loop. "a,b,a" is cut into three pieces and keeps two; an empty piece, as in
            // "a,,b", counts as an address.
            const std::size_t comma = rest.find(',');
            const std::string_view piece = rest.substr(0, comma);
            more = comma != std::string_view::npos;
            if (more) rest = rest.substr(comma + 1);
            // Repeats are skipped before the count is tested: with 64 addresses kept, a repeat of
            // one passes quietly, and only a 65th distinct address logs and stops the loop.
            if (!asked.insert(piece).second) continue;
            if (urls.size() == kMaximumOpenableQuestions) {
                platform::Log(platform::StringWithFormat(
                    "%sA page asked which of more than %zu addresses open; the first %zu are answered.",
                    kKADLogPrefix, kMaximumOpenableQuestions, kMaximumOpenableQuestions));
                break;
            }
            urls.emplace_back(piece);
        }
    }
    platform::Dictionary answer;
    for (const auto& [url, openable] : KADIdentifierUtilities::sharedInstance().canOpenURLs(urls))
        answer[url] = openable;
    KADNotificationCenter::postJSNotification("openableURLs", platform::Value(std::move(answer)), webView);
}

void KADWebViewDelegate::evaluateJavaScriptInOpener(const KADNotification& message, platform::web::WebView& webView) {
    if (!openingWebView()) return;
    // The reply goes to the page that asked: message keys arrive lower-cased,
    // so no other target can be named.
    std::weak_ptr<platform::web::WebView> asker =
        std::static_pointer_cast<platform::web::WebView>(webView.shared_from_this());
    std::weak_ptr<KADWebViewDelegate> weakSelf = weak_from_this();
    std::string js = message.parameter("js").value_or("");
    // A delay of zero still moves the evaluation out of the load decision and onto the run loop.
    // The delegate, the asker and the opener may all go before then, so the first two are captured
    // weakly and the opener is looked up again when the block runs.
    platform::RunLoop::main().performAfterDelay(this, "evaluateJavaScriptInOpener:", {}, 0, [weakSelf, asker, js] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto opener = self->openingWebView();
        if (!opener) return;
        std::string result = opener->stringByEvaluatingJavaScriptFromString(js);
        // Locked only after the evaluation, since the asker may have been released meanwhile;
        // `opener` is kept alive throughout by its shared_ptr.
        if (auto target = asker.lock()) {
            KADNotificationCenter::postJSNotification("evalJavaScriptInOpenerResult",
                                                      platform::Value::dict({{"result", result}}), *target);
        }
    });
}

}  // namespace ads::kestrel
