#pragma once
// Requests an ad's tracking pixels the way a browser would: each list
// becomes a tiny page of 1 x 1 image tags loaded into an off-screen web
// view, so cookies and redirects behave as in the ad's own web view.
//
// An ad's list may hold thousands of addresses (its answer chose them), and
// its page is then megabytes: the page is made off the main loop, with the
// ad on the mediation worker (AdBrokerAd::pixelPage), or here on the firer's
// own worker for a list handed over at run time. The main loop only loads a
// page already made.
//
// Several pages may be in flight at once; each web view lives until its page
// finishes or fails (neither is reported), or until the firer goes: then
// every page still in flight is detached and stopped, not only the newest,
// and a page still being made is never loaded.
// Main thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"

namespace broker {

class AdBrokerPixelFirer : public platform::web::WebViewDelegate,
                           public std::enable_shared_from_this<AdBrokerPixelFirer> {
public:
    static std::shared_ptr<AdBrokerPixelFirer> create();
    ~AdBrokerPixelFirer() override;
    AdBrokerPixelFirer(const AdBrokerPixelFirer&) = delete;
    AdBrokerPixelFirer& operator=(const AdBrokerPixelFirer&) = delete;

    // Loads a page made beforehand (pageForPixels): an ad's, made with it.
    // Null or empty does nothing.
    void firePixelPage(std::shared_ptr<const std::string> page);
    // Makes the page of `urls` on the firer's worker, then loads it on the
    // main loop (a later turn; lists handed over one after the other load in
    // that order). An empty list does nothing.
    void firePixelURLs(std::vector<std::string> urls);

    // The most recent page still loading, or null.
    const std::shared_ptr<platform::web::WebView>& pixelFirerWebView() const { return pixelFirerWebView_; }
    // Every page still loading, oldest first.
    const std::vector<std::shared_ptr<platform::web::WebView>>& pagesInFlight() const { return pagesInFlight_; }

    // The page a list of addresses becomes: one 1 x 1 image tag per
    // address, in order, the address HTML-encoded.
    static std::string pageForPixels(const std::vector<std::string>& urls);
    // Those tags alone (a text ad carries them in its own page). Their cost
    // grows with the list, which a server chose: past kLongPixelTags of
    // output the work must be off the main loop (AssertOffMainLoop).
    static std::string pixelTags(const std::vector<std::string>& urls);
    static constexpr std::size_t kLongPixelTags = 16 * 1024;

    // --- web-view delegate ---
    bool shouldStartLoadWithRequest(platform::web::WebView&, const platform::net::URLRequest&,
                                    platform::web::WebViewNavigationType) override {
        return true;
    }
    void webViewDidStartLoad(platform::web::WebView&) override {}
    void webViewDidFinishLoad(platform::web::WebView& webView) override { finished(webView); }
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error&) override { finished(webView); }

private:
    AdBrokerPixelFirer() = default;
    void load(std::shared_ptr<const std::string> page);
    void finished(platform::web::WebView& webView);

    std::shared_ptr<platform::web::WebView> pixelFirerWebView_;
    std::vector<std::shared_ptr<platform::web::WebView>> pagesInFlight_;
};

}  // namespace broker
