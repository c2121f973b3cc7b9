#pragma once
// Network reachability: the Wi-Fi and connectivity tests the player makes
// before it streams, and an optional change notification.
//
// Reachability flags come from a probe. By default the probe is the
// platform's reachability (the host's interfaces, or the override a test sets
// there); tests may also install their own with SetFlagsProbe().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class Timer;
}

namespace radio {

class CUtil {
public:
    // Network status values.
    static constexpr int NotReachable = 0;
    static constexpr int ReachableViaWiFi = 1;  // Wi-Fi or a local link
    static constexpr int ReachableViaWWAN = 2;  // the cellular network

    // Reachability flags (the platform's bit values).
    static constexpr std::uint32_t kReachable = 0x2;
    static constexpr std::uint32_t kConnectionRequired = 0x4;
    static constexpr std::uint32_t kConnectionOnTraffic = 0x8;
    static constexpr std::uint32_t kInterventionRequired = 0x10;
    static constexpr std::uint32_t kConnectionOnDemand = 0x20;
    static constexpr std::uint32_t kIsDirect = 0x20000;
    static constexpr std::uint32_t kIsWWAN = 0x40000;

    // Answers the flags for a host name or numeric address, or nothing when
    // they cannot be read.
    using FlagsProbe = std::function<std::optional<std::uint32_t>(const std::string& target)>;
    // Installs a probe; an empty one restores the host's interfaces.
    static void SetFlagsProbe(FlagsProbe probe);
    static std::optional<std::uint32_t> FlagsFor(const std::string& target);
    // The host whose reachability decides the Wi-Fi test: the station guide's
    // host from the settings ("TavioGuideServiceURL").
    static std::string ProbeHostName();

    explicit CUtil(std::string target, bool localWiFi = false);
    ~CUtil();
    CUtil(const CUtil&) = delete;
    CUtil& operator=(const CUtil&) = delete;

    // The shared instance (for the probe host), made on first call.
    static std::shared_ptr<CUtil> Instance();
    static void ResetInstance();  // tests

    const std::string& activeRef() const { return target_; }
    bool localWiFiRef() const { return localWiFiRef_; }

    // Watches reachability from the main run loop and posts
    // "kNetworkConnectivityChange" when the status changes. Nothing in the
    // player starts it; it relies on explicit checks.
    bool startNotifier();
    void stopNotifier();

    int currentReachabilityStatus() const;
    bool isConnected() const { return currentReachabilityStatus() != NotReachable; }

    // Factories; null when the handle cannot be made (an empty name).
    static std::shared_ptr<CUtil> reachabilityWithHostName(const std::string& host);
    static std::shared_ptr<CUtil> reachabilityWithAddress(const std::string& address);
    static std::shared_ptr<CUtil> reachabilityForInternetConnection();  // 0.0.0.0
    static std::shared_ptr<CUtil> reachabilityForLocalWiFi();           // 169.254.0.0

    // Reachable and not cellular, for the probe host.
    static bool HasWifiConnection();
    // The reachable bit, for the probe host.
    static bool HasNetworkConnection();
    // Flags of 0.0.0.0: reachable and no connection required.
    static bool connectedToNetwork();

    static int networkStatusForFlags(std::uint32_t flags);
    static int localWiFiStatusForFlags(std::uint32_t flags);

private:
    std::string target_;
    bool localWiFiRef_ = false;
    std::shared_ptr<platform::Timer> notifier_;
    int lastStatus_ = -1;
};

}  // namespace radio
