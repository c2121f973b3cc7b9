#pragma once
// A message from an ad page or the core script: a load of a "kmsg" or
// "kestrel" URL. For now only the recognition of those URLs stands here;
// the parsed message, its notification center and the web-view delegate
// that acts on it come with the ad page message bridge.

#include <string_view>

#include "platform/net/URL.h"

namespace ads::kestrel {

class KADNotification {
public:
    KADNotification() = delete;
    // The scheme is compared without regard to case.
    static bool isKMSGNotificationURL(const platform::net::URL& url);
    static bool isKestrelNotificationURL(const platform::net::URL& url);
    static bool isNotificationURL(const platform::net::URL& url) {
        return isKMSGNotificationURL(url) || isKestrelNotificationURL(url);
    }
};

}  // namespace ads::kestrel
