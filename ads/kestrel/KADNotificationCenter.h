#pragma once
// The process's default notification center, extended for ad-page
// messages: a message URL is posted as a notice named after its action,
// with the sending web view as object and the message's parameters as user
// info; and a notice goes back to a page by running "KADS_ReceiveMessage"
// in it. Observers and posts made here and on the default center meet.
// Main thread only.

#include <memory>
#include <optional>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/net/URL.h"

namespace platform::web {
class WebView;
}

namespace ads::kestrel {

class KADNotificationCenter {
public:
    KADNotificationCenter() = delete;
    static platform::NotificationCenter& defaultCenter() { return platform::NotificationCenter::defaultCenter(); }

    // Nothing when the URL is no message.
    static void postNotificationFromURL(const platform::net::URL& url, void* object);
    // The same on the main run loop after `delay` seconds, from `sender`
    // (the page that sent the message) if it is still alive then: a page let
    // go sends nothing more, and a new page made at its address is never
    // taken for it.
    static void postNotificationFromURL(const platform::net::URL& url, std::weak_ptr<platform::web::WebView> sender,
                                        double delay);
    // Runs "KADS_ReceiveMessage('<name>', <user info as JSON>);" in the page,
    // or "KADS_ReceiveMessage('<name>');" without user info; a page that
    // defines no such function is left alone.
    static void postJSNotification(const std::string& name, const std::optional<platform::Value>& userInfo,
                                   platform::web::WebView& webView);
};

}  // namespace ads::kestrel
