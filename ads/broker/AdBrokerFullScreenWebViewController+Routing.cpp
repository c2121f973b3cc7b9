// Which navigations of the full-screen browser load. The link routing of the
// in-page script bridge (special addresses, "adbrokerjavascript:" commands,
// videos) is built with the bridge; until then an installed router decides,
// and without one every navigation loads.

#include "ads/broker/AdBrokerFullScreenWebViewController.h"

namespace broker {

namespace {

AdBrokerFullScreenWebViewController::LinkRouter& Router() {
    static AdBrokerFullScreenWebViewController::LinkRouter router;
    return router;
}

}  // namespace

void AdBrokerFullScreenWebViewController::setLinkRouter(LinkRouter router) { Router() = std::move(router); }

bool AdBrokerFullScreenWebViewController::shouldStartLoadWithRequest(platform::web::WebView&,
                                                                     const platform::net::URLRequest& request,
                                                                     platform::web::WebViewNavigationType type) {
    if (const auto& router = Router()) return router(*this, request, type);
    return true;
}

}  // namespace broker
