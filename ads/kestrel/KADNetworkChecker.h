#pragma once
// The network type the requests report ("net"): watches the vendor's main
// web host on the main run loop and keeps the type of the last change.
// One shared checker, enabled when made; main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/net/Reachability.h"

namespace ads::kestrel {

class KADNetworkChecker {
public:
    enum NetworkType { Unknown = 0, NotReachable = 1, WiFi = 2, Cellular = 3 };

    static KADNetworkChecker& sharedChecker();
    // Drops the shared checker (tests); the next sharedChecker() makes a new one.
    static void resetSharedChecker();

    ~KADNetworkChecker();
    KADNetworkChecker(const KADNetworkChecker&) = delete;
    KADNetworkChecker& operator=(const KADNetworkChecker&) = delete;

    // Starts or stops watching when the state changes. Stopping sets the
    // type back to Unknown; the type stays Unknown until the first change.
    void setEnabled(bool enabled);
    bool isEnabled() const { return networkRef_ != nullptr; }
    int networkType() const { return networkType_; }
    unsigned changeCount() const { return changeCount_; }
    // Nothing for Unknown and NotReachable, "wi" for Wi-Fi, "ed" for cellular.
    std::optional<std::string> networkTypeString() const;

private:
    KADNetworkChecker();
    void changed(platform::net::ReachabilityFlags flags);

    std::shared_ptr<platform::net::Reachability> networkRef_;
    int networkType_ = Unknown;
    unsigned changeCount_ = 0;
};

}  // namespace ads::kestrel
