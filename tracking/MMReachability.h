#pragma once
// How the device reaches the internet right now, as one of three network
// statuses, and the names stored with every tracked event and cached ad. One
// shared object over the platform's reachability service, keeping one query
// per host name or address for reuse. Change notices stay off: nothing in the
// system switches them on, so no query is ever scheduled. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/Reachability.h"

namespace tracking {

enum MMNetworkStatus : int { NotConnected = 0, CDNConnected = 1, WiFiConnected = 2 };

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class MMReachability {
public:
    using Flags = platform::net::ReachabilityFlags;

    static MMReachability& sharedReachability();
    static void resetShared();  // tests

    // "NotConnected", "CDNConnected", "WiFiConnected"; "InvalidNetworkStatus" else.
    static std::string stringFromNetworkStatus(int status);
    // Exact names only; anything else is 0.
    static int networkStatusFromString(std::string_view name);
    // Reachable, and either over the cellular network or without a connection to set up first.
    static bool isReachableWithoutRequiringConnection(Flags flags);

    const std::optional<std::string>& hostName() const { return hostName_; }
    void setHostName(std::optional<std::string> v) { hostName_ = std::move(v); }
    const std::optional<std::string>& address() const { return address_; }
    void setAddress(std::optional<std::string> v) { address_ = std::move(v); }
    bool networkStatusNotificationsEnabled() const { return notificationsEnabled_; }
    void setNetworkStatusNotificationsEnabled(bool v) { notificationsEnabled_ = v; }

    int internetConnectionStatus();
    int localWiFiConnectionStatus();
    // The status of hostName, else of address; 0 with a log line when neither is set.
    int remoteHostStatus();
    bool isHostReachable(std::string_view hostName);
    // The flags of the default route ("0.0.0.0") and of the link-local network
    // ("169.254.0.0"); false when they cannot be read.
    bool isNetworkAvailableFlags(Flags* flags);
    bool isAdHocWiFiNetworkAvailableFlags(Flags* flags);

    // The stored query's reference, made and stored on first use; nothing for
    // empty input or a reference that cannot be made.
    std::shared_ptr<platform::net::Reachability> reachabilityRefForHostName(std::string_view hostName);
    std::shared_ptr<platform::net::Reachability> reachabilityRefForAddress(std::string_view address);
    void stopListeningForReachabilityChanges();

    std::size_t queryCount() const { return queries_.size(); }

private:
    MMReachability() = default;
    struct Query {
        std::shared_ptr<platform::net::Reachability> ref;
        bool scheduled = false;
    };
    std::shared_ptr<platform::net::Reachability> store(const std::string& key,
                                                       std::shared_ptr<platform::net::Reachability> ref);
    bool availableFlags(std::string_view address, Flags* flags);

    std::optional<std::string> hostName_;
    std::optional<std::string> address_;
    bool notificationsEnabled_ = false;
    std::map<std::string, Query, std::less<>> queries_;
};

}  // namespace tracking
