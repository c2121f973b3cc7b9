#pragma once
// Network reachability of a host name or an IPv4 address, in the platform's
// flag bits. Worked out from this machine's interfaces: any interface that is
// up and not a loopback one makes every target reachable; loopback targets
// are always reachable. Tests replace the answer with a process-wide override;
// a handle scheduled on the main run loop calls back when its flags change.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

using ReachabilityFlags = std::uint32_t;

// The platform's bit values.
inline constexpr ReachabilityFlags kReachabilityTransientConnection = 1u << 0;
inline constexpr ReachabilityFlags kReachabilityReachable = 1u << 1;
inline constexpr ReachabilityFlags kReachabilityConnectionRequired = 1u << 2;
inline constexpr ReachabilityFlags kReachabilityConnectionOnTraffic = 1u << 3;
inline constexpr ReachabilityFlags kReachabilityInterventionRequired = 1u << 4;
inline constexpr ReachabilityFlags kReachabilityConnectionOnDemand = 1u << 5;
inline constexpr ReachabilityFlags kReachabilityIsLocalAddress = 1u << 16;
inline constexpr ReachabilityFlags kReachabilityIsDirect = 1u << 17;
inline constexpr ReachabilityFlags kReachabilityIsWWAN = 1u << 18;

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    using Callback = std::function<void(Reachability&, ReachabilityFlags)>;

    // Nothing for an empty name.
    static std::shared_ptr<Reachability> withHostName(std::string_view hostName);
    // A dotted IPv4 address ("0.0.0.0" is the default route, "169.254.0.0"
    // the link-local network); nothing when the text is not one.
    static std::shared_ptr<Reachability> withAddress(std::string_view dottedIPv4);
    // An IPv4 address in host byte order.
    static std::shared_ptr<Reachability> withIPv4(std::uint32_t address);
    // Standard dotted-quad parsing into a host-order address.
    static bool parseIPv4(std::string_view text, std::uint32_t* address);

    ~Reachability();

    // The host name, or the address in dotted form.
    const std::string& target() const { return target_; }
    bool isAddress() const { return isAddress_; }

    // The current flags; false only when they cannot be worked out.
    bool getFlags(ReachabilityFlags* flags) const;
    std::optional<ReachabilityFlags> flags() const;

    // The callback for changes (replaces an earlier one; empty removes it).
    bool setCallback(Callback callback);
    // Starts (or stops) watching: the callback runs on the main run loop
    // whenever this target's flags change. Answers true on success.
    bool scheduleWithMainRunLoop();
    bool unscheduleFromMainRunLoop();
    bool isScheduled() const;

    // --- process-wide overrides (tests) ---
    // Every target answers `flags` (nothing: back to the interfaces).
    static void setOverrideFlags(std::optional<ReachabilityFlags> flags);
    // One host name or dotted address answers `flags`, before the global override.
    static void setOverrideFlags(std::string_view target, std::optional<ReachabilityFlags> flags);
    static void clearOverrides();

    // The flags the interfaces give for a target (no override).
    static ReachabilityFlags interfaceFlags(std::string_view target, bool isAddress,
                                            std::uint32_t address);

    struct Registry;

private:
    Reachability(std::string target, bool isAddress, std::uint32_t address);
    ReachabilityFlags currentFlags() const;
    void checkForChange();

    std::string target_;
    bool isAddress_ = false;
    std::uint32_t address_ = 0;
    Callback callback_;
    bool scheduled_ = false;
    ReachabilityFlags lastFlags_ = 0;
};

}  // namespace platform::net
