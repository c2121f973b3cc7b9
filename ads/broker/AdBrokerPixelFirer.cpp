#include "ads/broker/AdBrokerPixelFirer.h"

#include <algorithm>
#include <exception>

#include "ads/broker/AdBrokerUtilities.h"
#include "platform/foundation/RunLoop.h"

namespace broker {

std::shared_ptr<AdBrokerPixelFirer> AdBrokerPixelFirer::create() {
    return std::shared_ptr<AdBrokerPixelFirer>(new AdBrokerPixelFirer());
}

AdBrokerPixelFirer::~AdBrokerPixelFirer() {
    for (auto& page : pagesInFlight_) {
        page->setDelegate({});
        if (page->isLoading()) page->stopLoading();
    }
    pagesInFlight_.clear();
    pixelFirerWebView_.reset();
}

std::string AdBrokerPixelFirer::pageForPixels(const std::vector<std::string>& urls) {
    std::string tags;
    for (const auto& url : urls)
        tags += "<img src=\"" + AdBrokerUtilities::htmlEncode(url) + "\" width=\"1\" height=\"1\" />";
    return "<html><body>" + tags + "</body></html>";
}

void AdBrokerPixelFirer::firePixelURLs(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    try {
        auto page = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 1, 1));
        page->setDelegate(weak_from_this());
        // An earlier page still loading is left to finish; it is kept in flight.
        pixelFirerWebView_ = page;
        pagesInFlight_.push_back(page);
        page->loadHTMLString(pageForPixels(urls), std::nullopt);
    } catch (const std::exception&) {
        // Pixels are best effort: a page that cannot be made is dropped.
    }
}

void AdBrokerPixelFirer::finished(platform::web::WebView& webView) {
    if (pixelFirerWebView_.get() == &webView) pixelFirerWebView_.reset();
    const auto it = std::find_if(pagesInFlight_.begin(), pagesInFlight_.end(),
                                 [&](const auto& page) { return page.get() == &webView; });
    if (it == pagesInFlight_.end()) return;
    auto page = std::move(*it);
    pagesInFlight_.erase(it);
    page->setDelegate({});
    // Released after this callback has returned: the web view is still on the stack.
    platform::RunLoop::main().post([page] {});
}

}  // namespace broker
