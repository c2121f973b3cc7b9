/*
 * Turns a message URL into an action name with parameters, by one of two routes chosen by scheme.
 * A "kmsg" URL passes its path and query through unchecked against any list of names, while a
 * "kestrel" URL is matched by host against a fixed set and translated into the same form, so
 * receivers handle one vocabulary.
 */
#include "ads/kestrel/KADNotification.h"

#include "ads/kestrel/KADNetworkUtilities.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace ads::kestrel {

bool KADNotification::isKMSGNotificationURL(const platform::net::URL& url) {
    return platform::EqualsIgnoringCase(url.scheme(), "kmsg");
}

bool KADNotification::isKestrelNotificationURL(const platform::net::URL& url) {
    return platform::EqualsIgnoringCase(url.scheme(), "kestrel");
}

std::optional<KADNotification> KADNotification::notificationFromURL(const platform::net::URL& url) {
    if (isKMSGNotificationURL(url)) {
        std::string name = url.path();
        // Only one slash is removed, and an empty path still yields a message, with an empty name.
        if (!name.empty() && name.front() == '/') name.erase(0, 1);
        return KADNotification(std::move(name), KADNetworkUtilities::dictionaryFromQueryString(url.query()));
    }
    if (!isKestrelNotificationURL(url)) return std::nullopt;
    std::string host = platform::ToLower(url.host());
    platform::Dictionary query = KADNetworkUtilities::dictionaryFromQueryString(url.query());
    if (host == "launch") {
        platform::Dictionary parameters{{"a", "browser"}};
        // The target moves from "url" to "u"; without one, the "open" message is still made but
        // carries no "u".
        if (auto target = query.find("url"); target != query.end()) parameters["u"] = target->second;
        return KADNotification("open", std::move(parameters));
    }
    if (host == "closecanvas") return KADNotification("close", {});
    if (host == "log") return KADNotification("log", std::move(query));
    return std::nullopt;
}

std::optional<std::string> KADNotification::parameter(std::string_view key) const {
    auto it = parameters_.find(key);
    // A key stored with a null value counts as absent, so callers need not tell the two apart.
    if (it == parameters_.end() || it->second.isNull()) return std::nullopt;
    return it->second.asString();
}

std::string KADNotification::description() const {
    return platform::StringWithFormat("KADNotification<%p>: name:%s parameters:%s", static_cast<const void*>(this),
                                      name_.c_str(), platform::Value(parameters_).descriptionForLog().c_str());
}

}  // namespace ads::kestrel
