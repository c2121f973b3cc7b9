#pragma once
// The web-view delegate of every Kestrel web view: it inspects each load,
// carries out the "kmsg" and "kestrel" messages of ad pages and the core
// script (built-in actions here, any other action posted on the default
// notification center with the web view as object, one run-loop turn
// later), refuses what must not load, and hands links that leave the page
// to the opener. The ad web view's, the browser's and the web-app canvas's
// delegates build on it. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/kestrel/KADNotification.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"

namespace ads::kestrel {

class KADClickTracker;
class KADOpener;

// Posted on the default center for every load the bridge inspects (object:
// the web view; user info: "u" the URL and, for a message, "a" its action).
inline constexpr const char* kKADDidReceiveWebActionNotification = "didReceiveWebAction";

class KADWebViewDelegate : public platform::web::WebViewDelegate,
                           public std::enable_shared_from_this<KADWebViewDelegate> {
public:
    // The most distinct addresses one "canOpenURLs" message is answered
    // for. The page names as many as its message holds, and each may cost
    // the main loop a search for a program on disk; an ad asks about the
    // few applications it links to.
    static constexpr std::size_t kMaximumOpenableQuestions = 64;

    KADWebViewDelegate();
    ~KADWebViewDelegate() override;
    KADWebViewDelegate(const KADWebViewDelegate&) = delete;
    KADWebViewDelegate& operator=(const KADWebViewDelegate&) = delete;

    std::shared_ptr<platform::ui::ViewController> viewController() const { return viewController_.lock(); }
    void setViewController(const std::shared_ptr<platform::ui::ViewController>& vc) { viewController_ = vc; }
    std::shared_ptr<platform::web::WebView> openingWebView() const { return openingWebView_.lock(); }
    void setOpeningWebView(const std::shared_ptr<platform::web::WebView>& view) { openingWebView_ = view; }
    KADOpener& opener() { return *opener_; }
    // The opener's leaving waits for this page's own click ping and for
    // whatever else of the same ad `underWay` names (its core's trackers).
    void setAdPingsUnderWay(std::function<bool()> underWay);

    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;

    // Tells the page the orientation through window.orientation and
    // onorientationchange (portrait 0, upside down 180, landscape 90 / -90);
    // a page without that handler learns window.orientation alone.
    static void notifyWebViewOfOrientationChange(platform::web::WebView& webView,
                                                 platform::ui::InterfaceOrientation orientation);

    // Pings the URL; with signals, the click signal of its "ai" is appended.
    void trackURLString(const std::optional<std::string>& url, bool appendSpamSignals);
    static void processTouchSignals(const KADNotification& message);
    // The int value of the key, -1 when absent.
    static int intForKey(std::string_view key, const platform::Dictionary& dictionary);

private:
    void actOnMessage(platform::web::WebView& webView, const KADNotification& message, const platform::net::URL& url);
    void processCanOpenURLs(const KADNotification& message, platform::web::WebView& webView);
    void evaluateJavaScriptInOpener(const KADNotification& message, platform::web::WebView& webView);

    std::shared_ptr<KADOpener> opener_;
    std::shared_ptr<KADClickTracker> tracker_;
    std::weak_ptr<platform::ui::ViewController> viewController_;
    std::weak_ptr<platform::web::WebView> openingWebView_;
};

}  // namespace ads::kestrel
