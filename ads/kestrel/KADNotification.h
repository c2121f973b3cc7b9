#pragma once
// A message from an ad page or the core script: a load of a "kmsg" or
// "kestrel" URL, parsed into an action name and its parameters.
//
// "kmsg://<any host>/<name>?<query>": the name is the path without its
// leading "/", the parameters the query (keys unescaped and lower-cased).
// "kestrel://launch?url=U" is an "open" of U in the browser,
// "kestrel://closecanvas" a "close", "kestrel://log?..." a "log"; any other
// "kestrel" host is no message.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/net/URL.h"

namespace ads::kestrel {

class KADNotification {
public:
    KADNotification(std::string name, platform::Dictionary parameters)
        : name_(std::move(name)), parameters_(std::move(parameters)) {}

    // The scheme is compared without regard to case.
    static bool isKMSGNotificationURL(const platform::net::URL& url);
    static bool isKestrelNotificationURL(const platform::net::URL& url);
    static bool isNotificationURL(const platform::net::URL& url) {
        return isKMSGNotificationURL(url) || isKestrelNotificationURL(url);
    }
    // Nothing when the URL is no message.
    [[nodiscard]] static std::optional<KADNotification> notificationFromURL(const platform::net::URL& url);

    const std::string& name() const { return name_; }
    const platform::Dictionary& parameters() const { return parameters_; }
    // The parameter's text, nothing when absent.
    std::optional<std::string> parameter(std::string_view key) const;
    std::string description() const;

private:
    std::string name_;
    platform::Dictionary parameters_;
};

}  // namespace ads::kestrel
