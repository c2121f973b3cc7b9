#include "ads/kestrel/KADNotification.h"

#include "platform/foundation/Text.h"

namespace ads::kestrel {

bool KADNotification::isKMSGNotificationURL(const platform::net::URL& url) {
    return platform::EqualsIgnoringCase(url.scheme(), "kmsg");
}

bool KADNotification::isKestrelNotificationURL(const platform::net::URL& url) {
    return platform::EqualsIgnoringCase(url.scheme(), "kestrel");
}

}  // namespace ads::kestrel
