#pragma once
// The shared core of the reachability utilities that each subsystem keeps
// under its own name: three network statuses worked out from the flags of the
// default route, the link-local network or one host, and one kept query per
// host name or address for the process. A query watches its target on the
// main run loop and posts kNetworkReachabilityChangedNotification (no object)
// when it changes, but only while the owner's notices are on. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/Reachability.h"

namespace platform {
class RunLoop;
}

namespace platform::net {

// The statuses every face answers with, whatever it calls them.
inline constexpr int kReachabilityStatusNotReachable = 0;
inline constexpr int kReachabilityStatusCarrier = 1;
inline constexpr int kReachabilityStatusWiFi = 2;

inline constexpr const char* kReachabilityChangedNotificationName = "kNetworkReachabilityChangedNotification";

// One watched target: the handle for a host name or address, and the run
// loops it is scheduled on for change callbacks (only the main run loop exists).
class ReachabilityQuery {
public:
    // `noticesOn` is the owner's switch, read at every scheduling.
    ReachabilityQuery(std::string hostNameOrAddress, std::shared_ptr<Reachability> ref, const bool* noticesOn);
    ~ReachabilityQuery();
    ReachabilityQuery(const ReachabilityQuery&) = delete;
    ReachabilityQuery& operator=(const ReachabilityQuery&) = delete;

    const std::shared_ptr<Reachability>& reachabilityRef() const { return reachabilityRef_; }
    const std::vector<platform::RunLoop*>& runLoops() const { return runLoops_; }
    const std::string& hostNameOrAddress() const { return hostNameOrAddress_; }

    // Only while the owner's notices are on, for a given run loop the query is
    // not yet on: the change callback (which posts the change notification) is
    // registered and the handle scheduled; the run loop is listed on success.
    void scheduleOnRunLoop(platform::RunLoop* runLoop);
    bool isScheduledOnRunLoop(const platform::RunLoop* runLoop) const;
    // Schedules `ref` on `runLoop` with the callback; the run loop on success, else null.
    static platform::RunLoop* startListeningForReachabilityChanges(Reachability& ref, platform::RunLoop* runLoop);
    // Unschedules from every listed run loop and empties the list.
    void unscheduleFromAll();

private:
    std::shared_ptr<Reachability> reachabilityRef_;
    std::vector<platform::RunLoop*> runLoops_;
    std::string hostNameOrAddress_;
    const bool* noticesOn_ = nullptr;
};

class ReachabilityMonitor {
public:
    using Flags = ReachabilityFlags;
    using Queries = std::map<std::string, std::unique_ptr<ReachabilityQuery>, std::less<>>;

    struct Policy {
        // Where failures are told (a handle not made, an address not parsed,
        // no target set); empty keeps them quiet.
        std::function<void(const std::string&)> report;
        // Whether reading the default route or the link-local network
        // schedules its kept query again (so notices switched on later take
        // effect), or only the query's creation does.
        bool scheduleOnEveryRead = true;
    };

    explicit ReachabilityMonitor(Policy policy) : policy_(std::move(policy)) {}
    ~ReachabilityMonitor();
    ReachabilityMonitor(const ReachabilityMonitor&) = delete;
    ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

    // Reachable, and either over the carrier network or without a connection to set up first.
    static bool isReachableWithoutRequiringConnection(Flags flags);
    // Dotted IPv4 text into a host-order address; false when it is not one.
    static bool addressFromString(std::string_view text, std::uint32_t* address) {
        return Reachability::parseIPv4(text, address);
    }

    int internetConnectionStatus();
    // Wi-Fi when the link-local network is available and direct, else not reachable.
    int localWiFiConnectionStatus();
    // The status of hostName, else of address; not reachable (reported) when neither is set.
    int remoteHostStatus();
    bool isHostReachable(std::string_view hostName);
    // The default route ("0.0.0.0") / link-local network ("169.254.0.0"): its
    // flags into `flags` when given; false when they cannot be read.
    bool isNetworkAvailableFlags(Flags* flags);
    bool isAdHocWiFiNetworkAvailableFlags(Flags* flags);

    // The kept query's handle, made, scheduled and kept on first use; nothing
    // for an empty string or a handle that cannot be made (reported).
    std::shared_ptr<Reachability> reachabilityRefForHostName(std::string_view hostName);
    std::shared_ptr<Reachability> reachabilityRefForAddress(std::string_view address);
    void stopListeningForReachabilityChanges();

    const std::optional<std::string>& hostName() const { return hostName_; }
    void setHostName(std::optional<std::string> v) { hostName_ = std::move(v); }
    const std::optional<std::string>& address() const { return address_; }
    void setAddress(std::optional<std::string> v) { address_ = std::move(v); }
    bool networkStatusNotificationsEnabled() const { return noticesOn_; }
    void setNetworkStatusNotificationsEnabled(bool v) { noticesOn_ = v; }
    const Queries& reachabilityQueries() const { return queries_; }

private:
    std::shared_ptr<Reachability> keep(const std::string& key, std::shared_ptr<Reachability> ref);
    bool availableFlags(std::string_view address, Flags* flags);
    void report(const std::string& message) const;

    Policy policy_;
    bool noticesOn_ = false;
    std::optional<std::string> hostName_;
    std::optional<std::string> address_;
    Queries queries_;
};

// The process-wide object of a face over the core, made on first use; reset
// puts a fresh one in its place (tests). A face names this its friend.
template <class Face>
class SharedReachabilitySlot {
public:
    static Face& get() {
        auto& shared = slot();
        if (!shared) shared.reset(new Face());
        return *shared;
    }
    static void reset() { slot().reset(new Face()); }

private:
    static std::unique_ptr<Face>& slot() {
        static std::unique_ptr<Face> shared;
        return shared;
    }
};

}  // namespace platform::net
