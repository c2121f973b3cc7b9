#pragma once
// Requests an ad's tracking pixels the way the ad's own web view would: a
// GET of each address, resolved as a page resolves an image's address, with
// the web views' User-Agent and the process's cookie store, redirects
// followed. Each goes through the process's pixel queue
// (platform/net/PixelQueue.h) under the firer's own key: a few run at once,
// the rest wait in the order handed over, and past the queue's bound for one
// owner the rest are refused (logged once). A page's script may hand over
// hundreds of pixel commands in one turn; an answer may list thousands of
// addresses: neither starts more transfers (threads, sockets) than the
// queue's caps, nor makes a web view.
//
// An ad's list is resolved where the ad is made (AdBrokerAd, on the
// mediation worker), a list handed over at run time on the firer's worker:
// only as many as the queue could take, so the main loop only hands them
// over. A firer let go drops what still waits; what runs ends untold.
// Main thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/PixelQueue.h"
#include "platform/net/URLRequest.h"

namespace broker {

class AdBrokerPixelFirer : public std::enable_shared_from_this<AdBrokerPixelFirer> {
public:
    using Requests = std::vector<platform::net::URLRequest>;

    static std::shared_ptr<AdBrokerPixelFirer> create();
    ~AdBrokerPixelFirer() = default;
    AdBrokerPixelFirer(const AdBrokerPixelFirer&) = delete;
    AdBrokerPixelFirer& operator=(const AdBrokerPixelFirer&) = delete;

    // Hands over requests made beforehand (requestsForPixels): an ad's,
    // made with it. Null or empty does nothing.
    void firePixelRequests(std::shared_ptr<const Requests> requests);
    // Resolves `urls` on the firer's worker, then hands them over on the
    // main loop (a later turn; lists handed over one after the other go in
    // that order). An empty list does nothing.
    void firePixelURLs(std::vector<std::string> urls);

    // This firer's pixels running and waiting in the queue.
    std::size_t pixelsRunning() const { return owner_.running(); }
    std::size_t pixelsWaiting() const { return owner_.queued(); }

    // The requests of a list of addresses, in order: each address resolved
    // as a page's image address (no base: a relative one is left out), with
    // the web views' User-Agent. At most kMaximumPixelsAtOnce: the rest could
    // never be taken by the queue at once; they are left out, logged once.
    // Its cost grows with the list, which a server chose: past
    // kLongPixelList addresses the work must be off the main loop.
    static Requests requestsForPixels(const std::vector<std::string>& urls);
    static std::size_t maximumPixelsAtOnce();
    static constexpr std::size_t kLongPixelList = 16;
    // A text ad's page carries its pixels as 1 x 1 image tags, one per
    // address, in order, the address HTML-encoded; its page loads them (a
    // few at a time, as any page's images). Their cost grows with the list:
    // past kLongPixelTags of output the work must be off the main loop
    // (AssertOffMainLoop).
    static std::string pixelTags(const std::vector<std::string>& urls);
    static constexpr std::size_t kLongPixelTags = 16 * 1024;

private:
    AdBrokerPixelFirer() = default;
    void hand(const Requests& requests);

    platform::net::PixelOwner owner_;
};

}  // namespace broker
