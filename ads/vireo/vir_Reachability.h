#pragma once
// Whether the device can reach the internet, and over which kind of link,
// for the Vireo engine: the network type sent with each playlist request, the
// Wi-Fi targeting clause and the streaming of creatives that are not cached
// (over Wi-Fi only). One shared object over
// the platform's reachability service, keeping one query per host name or
// address for the process.
//
// It can watch its targets and post kNetworkReachabilityChangedNotification
// (no object) when they change, but only while networkStatusNotificationsEnabled
// is on, which nothing in the system switches on. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/vireo/vir_ReachabilityQuery.h"
#include "platform/net/Reachability.h"

namespace vireo {

// Network statuses.
enum VireoNetworkStatus : int { NotReachable = 0, ReachableViaCarrierDataNetwork = 1, ReachableViaWiFiNetwork = 2 };

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class vir_Reachability {
public:
    using Flags = platform::net::ReachabilityFlags;

    static vir_Reachability& sharedReachability();
    static void resetShared();  // tests

    // Reachable, and either over the carrier network or without a connection to set up first.
    static bool isReachableWithoutRequiringConnection(Flags flags);

    int internetConnectionStatus();
    // 2 when the link-local network is available and direct, else 0.
    int localWiFiConnectionStatus();
    // The status of hostName, else of address; 0 when neither is set.
    int remoteHostStatus();
    bool isHostReachable(std::string_view hostName);
    // The default route ("0.0.0.0") / link-local network ("169.254.0.0"): its
    // flags into `flags` when given; false when they cannot be read.
    bool isNetworkAvailableFlags(Flags* flags);
    bool isAdHocWiFiNetworkAvailableFlags(Flags* flags);

    // The kept query's handle, made, scheduled and kept on first use; nothing
    // for an empty string or a handle that cannot be made .
    std::shared_ptr<platform::net::Reachability> reachabilityRefForHostName(std::string_view hostName);
    std::shared_ptr<platform::net::Reachability> reachabilityRefForAddress(std::string_view address);
    // Dotted IPv4 text into a host-order address; false when it is not one.
    static bool addressFromString(std::string_view text, std::uint32_t* address);
    void stopListeningForReachabilityChanges();

    const std::optional<std::string>& hostName() const { return hostName_; }
    void setHostName(std::optional<std::string> v) { hostName_ = std::move(v); }
    const std::optional<std::string>& address() const { return address_; }
    void setAddress(std::optional<std::string> v) { address_ = std::move(v); }
    bool networkStatusNotificationsEnabled() const { return networkStatusNotificationsEnabled_; }
    void setNetworkStatusNotificationsEnabled(bool v) { networkStatusNotificationsEnabled_ = v; }
    const std::map<std::string, std::unique_ptr<vir_ReachabilityQuery>, std::less<>>& reachabilityQueries() const {
        return reachabilityQueries_;
    }

    ~vir_Reachability();

private:
    vir_Reachability() = default;
    std::shared_ptr<platform::net::Reachability> keep(const std::string& key,
                                                      std::shared_ptr<platform::net::Reachability> ref);
    bool availableFlags(std::string_view address, Flags* flags);

    bool networkStatusNotificationsEnabled_ = false;
    std::optional<std::string> hostName_;
    std::optional<std::string> address_;
    std::map<std::string, std::unique_ptr<vir_ReachabilityQuery>, std::less<>> reachabilityQueries_;
};

}  // namespace vireo
