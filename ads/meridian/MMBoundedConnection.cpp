#include "ads/meridian/MMBoundedConnection.h"

#include "platform/foundation/Text.h"
#include "platform/net/URLError.h"

namespace ads::meridian {

namespace {

bool IsWebAddress(const platform::net::URL& url) {
    const std::string scheme = platform::ToLower(url.scheme());
    return scheme == "http" || scheme == "https";
}

// Stands between a connection to an address that is no web address and its
// delegate: it refuses the first request, so nothing is read (a local pipe
// no one writes would block the read where no deadline reaches), and tells
// the delegate why in place of the refusal's cancellation. The connection
// still ends once, and not at all after cancel().
class RefusedAddress : public platform::net::URLConnectionDelegate {
public:
    RefusedAddress(std::shared_ptr<platform::net::URLConnectionDelegate> delegate, platform::net::URL url)
        : delegate_(std::move(delegate)), url_(std::move(url)) {}
    std::optional<platform::net::URLRequest> willSendRequest(platform::net::URLConnection&,
                                                             const platform::net::URLRequest&,
                                                             const platform::net::URLResponse*) override {
        return std::nullopt;
    }
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error&) override {
        delegate_->didFailWithError(connection,
                                    platform::net::URLError::make(platform::net::kURLErrorUnsupportedURL, url_));
    }

private:
    std::shared_ptr<platform::net::URLConnectionDelegate> delegate_;
    platform::net::URL url_;
};

}  // namespace

std::shared_ptr<platform::net::URLConnection> MMConnectBounded(
    const platform::net::URLRequest& request, std::shared_ptr<platform::net::URLConnectionDelegate> delegate,
    const MMLoadBounds& bounds) {
    platform::net::URLRequest bounded = request;
    bounded.setTransferDeadline(bounds.deadline);
    bounded.setMaximumBodyLength(bounds.maximumBodyLength);
    if (!IsWebAddress(request.url()))
        delegate = std::make_shared<RefusedAddress>(std::move(delegate), request.url());
    return platform::net::URLConnection::connectionWithRequest(bounded, std::move(delegate));
}

}  // namespace ads::meridian
