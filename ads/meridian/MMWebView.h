#pragma once
// One of the HTML ad view's two buffers: a plain view holding a platform web
// view and the MMHTMLAd loaded into it. Link clicks in the ad are not
// followed here: they go to the delegate as taps (with the address the page
// names through "shouldOpen()", when it names one). A finished load reports
// webViewDidLoad, marks the ad loaded and, when the page names an address,
// asks for it to be opened; a failed load reports webViewDidFail, and so
// does a page still loading kLoadTimeout seconds after it was given (its
// load is stopped). A page that had loaded and is later unloaded (its
// scripts used too much of the main thread) reports nothing: its request
// was answered already, and the view just shows nothing until the next ad.
//
// Main thread only. Make it with std::make_shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/meridian/MMHTMLAd.h"
#include "platform/foundation/Data.h"
#include "platform/ui/View.h"
#include "platform/web/WebViewDelegate.h"

namespace platform {
class Timer;
}

namespace ads::meridian {

class MMWebView;

class MMWebViewDelegate {
public:
    virtual ~MMWebViewDelegate() = default;
    virtual void webViewDidLoad(MMWebView& webView) = 0;
    virtual void webViewDidFail(MMWebView& webView) = 0;
    virtual void webViewWasTapped(MMWebView& webView, const std::string& url) = 0;
    virtual void webViewWantsToOpenURL(MMWebView& webView, const std::string& url) = 0;
    virtual void webViewDidLoadNewAd(MMWebView& webView, const std::shared_ptr<MMHTMLAd>& ad) = 0;
    virtual bool accelerometerEnabled() = 0;
};

class MMWebView : public platform::ui::View, public platform::web::WebViewDelegate {
public:
    // Seconds an ad page may take to finish loading (platform clock).
    static constexpr double kLoadTimeout = 15.0;

    // Reports to `delegate` while it lives, and never keeps it.
    MMWebView(const platform::ui::Rect& frame, std::weak_ptr<MMWebViewDelegate> delegate);
    ~MMWebView() override;
    std::string className() const override { return "MMWebView"; }

    // Loads `contents` (taken over) as the new ad: a worker makes it text,
    // checks it and styles it, and a later turn loads it. Bytes that are not
    // UTF-8 text load nothing and report a failure then (so the request
    // still ends with an outcome). The load is pending from this call.
    void loadWithContents(platform::Data contents);
    const std::shared_ptr<MMHTMLAd>& ad() const { return ad_; }
    void setAd(std::shared_ptr<MMHTMLAd> ad);
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    void detach() { delegate_.reset(); }
    // The load under way is given up (a newer request came): it is stopped
    // and reports nothing, and its ad goes.
    void cancelLoad();
    bool isLoadPending() const { return loadPending_; }

    // --- the platform web view's delegate ---
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

private:
    // On the main loop, with what the worker made of the contents: the
    // styled page, or nothing when they were no UTF-8 text.
    void loadPage(std::optional<std::shared_ptr<const std::string>> page);
    void stopLoadTimer();
    void loadTimedOut();

    std::weak_ptr<MMWebViewDelegate> delegate_;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<MMHTMLAd> ad_;
    std::shared_ptr<platform::Timer> loadTimer_;
    // A page given to load (still on the worker, or in the web view) has
    // not yet finished or failed: only its end is an outcome.
    bool loadPending_ = false;
    // Moved on by every load and cancel: what the worker made for an older
    // load is dropped.
    std::uint64_t generation_ = 0;
};

}  // namespace ads::meridian
