#pragma once
// Requests an ad's tracking pixels the way a browser would: each list
// becomes a tiny page of 1 x 1 image tags loaded into an off-screen web
// view, so cookies and redirects behave as in the ad's own web view.
//
// Several pages may be in flight at once; each web view lives until its page
// finishes or fails (neither is reported), or until the firer goes: then
// every page still in flight is detached and stopped, not only the newest.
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

    // Loads one page requesting every address, in order (HTML-encoded into
    // the tags). An empty list does nothing.
    void firePixelURLs(const std::vector<std::string>& urls);

    // The most recent page still loading, or null.
    const std::shared_ptr<platform::web::WebView>& pixelFirerWebView() const { return pixelFirerWebView_; }
    // Every page still loading, oldest first.
    const std::vector<std::shared_ptr<platform::web::WebView>>& pagesInFlight() const { return pagesInFlight_; }

    // The page a list of addresses becomes.
    static std::string pageForPixels(const std::vector<std::string>& urls);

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
    void finished(platform::web::WebView& webView);

    std::shared_ptr<platform::web::WebView> pixelFirerWebView_;
    std::vector<std::shared_ptr<platform::web::WebView>> pagesInFlight_;
};

}  // namespace broker
