/*
 * Turns lists of pixel addresses into either image tags for a page or requests for the shared
 * pixel queue. Requests made beforehand are queued in the caller's turn. Raw addresses are first
 * resolved on a worker thread and come back to the firer, if it still lives, to be queued under
 * its owner key.
 */
#include "ads/broker/AdBrokerPixelFirer.h"

#include <string_view>

#include "ads/broker/AdBrokerUtilities.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/web/WebURL.h"
#include "platform/web/WebView.h"

namespace broker {

namespace {

// Resolves the lists handed over at run time, one after the other.
platform::SerialThread& ListWorker() {
    // Made on first use and never deleted, so no destructor stops it at process exit. All firers
    // share this one thread, so a long list delays those behind it.
    static auto* thread = new platform::SerialThread("AdBroker pixel lists");
    return *thread;
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it; firePixelURLs needs shared
// ownership for weak_from_this.
std::shared_ptr<AdBrokerPixelFirer> AdBrokerPixelFirer::create() {
    return std::shared_ptr<AdBrokerPixelFirer>(new AdBrokerPixelFirer());
}

std::string AdBrokerPixelFirer::pixelTags(const std::vector<std::string>& urls) {
    static constexpr std::string_view kOpen = "<img src=\"", kClose = "\" width=\"1\" height=\"1\" />";
    std::string tags;
    bool checked = false;
    for (const auto& url : urls) {
        tags += kOpen;
        tags += AdBrokerUtilities::htmlEncode(url);
        tags += kClose;
        // Tested after each tag, so a short list never asserts; the flag limits the check to once
        // per call.
        if (!checked && tags.size() > kLongPixelTags) {
            checked = true;
            platform::AssertOffMainLoop("making a pixel page");
        }
    }
    return tags;
}

std::size_t AdBrokerPixelFirer::maximumPixelsAtOnce() {
    return platform::net::PixelQueue::shared().keptPerOwner();
}

AdBrokerPixelFirer::Requests AdBrokerPixelFirer::requestsForPixels(const std::vector<std::string>& urls) {
    if (urls.size() > kLongPixelList) platform::AssertOffMainLoop("resolving a pixel list");
    const std::size_t most = maximumPixelsAtOnce();
    const platform::net::URL noBase;
    const std::string agent = platform::web::WebView::defaultUserAgent();
    Requests requests;
    std::size_t at = 0;
    // The bound counts requests made, not addresses read: with room for 3 and five addresses whose
    // second does not resolve, the first, third and fourth are taken, `at` stops at 4 and one is
    // logged as left out.
    for (; at < urls.size() && requests.size() < most; ++at) {
        auto url = platform::web::WebURL::resolve(urls[at], noBase);
        if (!url) continue;
        platform::net::URLRequest request(*url);
        request.setValue(agent, "User-Agent");
        requests.push_back(std::move(request));
    }
    if (at < urls.size())
        platform::Logf("AdBroker: %zu pixels past the first %zu of a list are not requested", urls.size() - at, most);
    return requests;
}

void AdBrokerPixelFirer::firePixelRequests(std::shared_ptr<const Requests> requests) {
    if (requests) hand(*requests);
}

void AdBrokerPixelFirer::firePixelURLs(std::vector<std::string> urls) {
    if (urls.empty()) return;
    ListWorker().performThen<std::shared_ptr<const Requests>>(
        [urls = std::move(urls)] { return std::make_shared<const Requests>(requestsForPixels(urls)); },
        [weak = weak_from_this()](std::shared_ptr<const Requests> requests) {
            // A firer gone meanwhile requests nothing.
            if (auto self = weak.lock()) self->hand(*requests);
        });
}

void AdBrokerPixelFirer::hand(const Requests& requests) {
    // Pixels are best effort: neither their answers nor their failures are
    // told to anyone. At most maximumPixelsAtOnce() here.
    for (const auto& request : requests) owner_.enqueue(request);
}

}  // namespace broker
