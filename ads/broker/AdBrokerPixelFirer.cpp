#include "ads/broker/AdBrokerPixelFirer.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "ads/broker/AdBrokerUtilities.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"

namespace broker {

namespace {

// Makes the pages of lists handed over at run time, one after the other.
platform::SerialThread& PageWorker() {
    static auto* thread = new platform::SerialThread("AdBroker pixel pages");
    return *thread;
}

}  // namespace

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

std::string AdBrokerPixelFirer::pixelTags(const std::vector<std::string>& urls) {
    static constexpr std::string_view kOpen = "<img src=\"", kClose = "\" width=\"1\" height=\"1\" />";
    std::string tags;
    bool checked = false;
    for (const auto& url : urls) {
        tags += kOpen;
        tags += AdBrokerUtilities::htmlEncode(url);
        tags += kClose;
        if (!checked && tags.size() > kLongPixelTags) {
            checked = true;
            platform::AssertOffMainLoop("making a pixel page");
        }
    }
    return tags;
}

std::string AdBrokerPixelFirer::pageForPixels(const std::vector<std::string>& urls) {
    return "<html><body>" + pixelTags(urls) + "</body></html>";
}

void AdBrokerPixelFirer::firePixelPage(std::shared_ptr<const std::string> page) {
    if (page && !page->empty()) load(std::move(page));
}

void AdBrokerPixelFirer::firePixelURLs(std::vector<std::string> urls) {
    if (urls.empty()) return;
    PageWorker().performThen<std::shared_ptr<const std::string>>(
        [urls = std::move(urls)] { return std::make_shared<const std::string>(pageForPixels(urls)); },
        [weak = weak_from_this()](std::shared_ptr<const std::string> page) {
            // A firer gone meanwhile loads nothing.
            if (auto self = weak.lock()) self->load(std::move(page));
        });
}

void AdBrokerPixelFirer::load(std::shared_ptr<const std::string> page) {
    try {
        auto view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 1, 1));
        view->setDelegate(weak_from_this());
        // An earlier page still loading is left to finish; it is kept in flight.
        pixelFirerWebView_ = view;
        pagesInFlight_.push_back(view);
        // The page is shared with its ad, uncopied: the web view reads it on
        // the page's thread.
        view->loadHTMLString(std::move(page), std::nullopt);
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
