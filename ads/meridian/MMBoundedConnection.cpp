#include "ads/meridian/MMBoundedConnection.h"

namespace ads::meridian {

std::shared_ptr<platform::net::URLConnection> MMConnectBounded(
    const platform::net::URLRequest& request, std::shared_ptr<platform::net::URLConnectionDelegate> delegate,
    const MMLoadBounds& bounds) {
    platform::net::URLRequest bounded = request;
    bounded.setTransferDeadline(bounds.deadline);
    bounded.setMaximumBodyLength(bounds.maximumBodyLength);
    return platform::net::URLConnection::connectionWithRequest(bounded, std::move(delegate));
}

}  // namespace ads::meridian
