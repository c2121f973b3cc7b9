/*
 * Keeps one reachability handle per host name or address asked for and turns its flags into
 * yes-or-no answers and status codes. The first lookup of a key creates the handle, wraps it in a
 * query and, if notices are on, schedules it on the main run loop; later lookups reuse it. Flags
 * are read afresh on each question and never cached here. A change reaches the rest of the program
 * as a notification that carries only its name, so listeners have to ask again for the new state.
 */
#include "platform/net/ReachabilityMonitor.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace platform::net {

// noticesOn is borrowed, not copied, and is read at each scheduling, so the flag it points to must
// outlive the query.
ReachabilityQuery::ReachabilityQuery(std::string hostNameOrAddress, std::shared_ptr<Reachability> ref,
                                     const bool* noticesOn)
    : reachabilityRef_(std::move(ref)), hostNameOrAddress_(std::move(hostNameOrAddress)), noticesOn_(noticesOn) {}

ReachabilityQuery::~ReachabilityQuery() { unscheduleFromAll(); }

bool ReachabilityQuery::isScheduledOnRunLoop(const platform::RunLoop* runLoop) const {
    return std::find(runLoops_.begin(), runLoops_.end(), runLoop) != runLoops_.end();
}

// Answers the loop on success and null otherwise.
platform::RunLoop* ReachabilityQuery::startListeningForReachabilityChanges(Reachability& ref,
                                                                           platform::RunLoop* runLoop) {
    // The platform's handles call back on the main run loop only.
    if (runLoop != &platform::RunLoop::main()) return nullptr;
    // Set before scheduling, so the handle has its callback once it is watched. It captures
    // nothing and so does not depend on the query's life.
    const bool registered = ref.setCallback([](Reachability&, ReachabilityFlags) {
        platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotificationName);
    });
    if (!registered || !ref.scheduleWithMainRunLoop()) return nullptr;
    return runLoop;
}

void ReachabilityQuery::scheduleOnRunLoop(platform::RunLoop* runLoop) {
    if (!noticesOn_ || !*noticesOn_) return;
    if (!runLoop || !reachabilityRef_ || isScheduledOnRunLoop(runLoop)) return;
    // Recorded only on success, so a failed attempt can be repeated by a later call.
    if (startListeningForReachabilityChanges(*reachabilityRef_, runLoop)) runLoops_.push_back(runLoop);
}

void ReachabilityQuery::unscheduleFromAll() {
    // An empty list means this query did not schedule the handle, which is then left alone. This
    // also makes repeated calls harmless.
    if (reachabilityRef_ && !runLoops_.empty()) reachabilityRef_->unscheduleFromMainRunLoop();
    runLoops_.clear();
}

ReachabilityMonitor::~ReachabilityMonitor() { stopListeningForReachabilityChanges(); }

void ReachabilityMonitor::report(const std::string& message) const {
    if (policy_.report) policy_.report(message);
}

// Reachable with a connection required (2 + 4 = 6) is false, but the same with the WWAN bit is
// true, as a required connection is accepted there.
bool ReachabilityMonitor::isReachableWithoutRequiringConnection(Flags flags) {
    if (!(flags & kReachabilityReachable)) return false;
    return (flags & kReachabilityIsWWAN) || !(flags & kReachabilityConnectionRequired);
}

// The query is stored even when notices are off and nothing was scheduled. The caller and the
// query share the handle.
std::shared_ptr<Reachability> ReachabilityMonitor::keep(const std::string& key, std::shared_ptr<Reachability> ref) {
    auto query = std::make_unique<ReachabilityQuery>(key, ref, &noticesOn_);
    query->scheduleOnRunLoop(&platform::RunLoop::main());
    queries_[key] = std::move(query);
    return ref;
}

std::shared_ptr<Reachability> ReachabilityMonitor::reachabilityRefForHostName(std::string_view hostName) {
    if (hostName.empty()) return nullptr;
    if (auto it = queries_.find(hostName); it != queries_.end()) return it->second->reachabilityRef();
    auto ref = Reachability::withHostName(hostName);
    if (!ref) {
        report("Failed to create SCNetworkReachabilityRef for host: " + std::string(hostName));
        return nullptr;
    }
    return keep(std::string(hostName), std::move(ref));
}

// The cache is searched before parsing, so only text that once parsed is found there; failures are
// not stored and are reported again each time.
std::shared_ptr<Reachability> ReachabilityMonitor::reachabilityRefForAddress(std::string_view address) {
    if (address.empty()) return nullptr;
    if (auto it = queries_.find(address); it != queries_.end()) return it->second->reachabilityRef();
    std::uint32_t parsed = 0;
    if (!Reachability::parseIPv4(address, &parsed)) {
        report("Failed to convert an IP address string to a sockaddr_in: " + std::string(address));
        return nullptr;
    }
    auto ref = Reachability::withIPv4(parsed);
    if (!ref) {
        report("Failed to create SCNetworkReachabilityRef for address: " + std::string(address));
        return nullptr;
    }
    return keep(std::string(address), std::move(ref));
}

bool ReachabilityMonitor::availableFlags(std::string_view address, Flags* flags) {
    const auto ref = reachabilityRefForAddress(address);
    if (!ref) return false;
    // The lookup above has found or stored this key, so find cannot miss. Scheduling again here
    // starts the watch for a handle first read while notices were off, or stopped since; it does
    // nothing if already scheduled.
    if (policy_.scheduleOnEveryRead) queries_.find(address)->second->scheduleOnRunLoop(&platform::RunLoop::main());
    Flags read = 0;
    if (!ref->getFlags(&read)) return false;
    // Written even when the answer is false, so a caller can see why.
    if (flags) *flags = read;
    return isReachableWithoutRequiringConnection(read);
}

bool ReachabilityMonitor::isNetworkAvailableFlags(Flags* flags) { return availableFlags("0.0.0.0", flags); }

bool ReachabilityMonitor::isAdHocWiFiNetworkAvailableFlags(Flags* flags) {
    return availableFlags("169.254.0.0", flags);
}

// Plain reachable flags (2) give WiFi; with the transient bit (3) they give carrier.
int ReachabilityMonitor::internetConnectionStatus() {
    Flags flags = 0;
    if (!isNetworkAvailableFlags(&flags)) return kReachabilityStatusNotReachable;
    if (flags & kReachabilityIsDirect) return kReachabilityStatusNotReachable;  // an ad-hoc network
    return (flags & kReachabilityTransientConnection) ? kReachabilityStatusCarrier : kReachabilityStatusWiFi;
}

int ReachabilityMonitor::localWiFiConnectionStatus() {
    Flags flags = 0;
    // The direct bit is required as well: an IPv4 interface gives 0x20002 for this address and so
    // WiFi, while an override of 2 gives not reachable.
    if (isAdHocWiFiNetworkAvailableFlags(&flags) && (flags & kReachabilityIsDirect)) return kReachabilityStatusWiFi;
    return kReachabilityStatusNotReachable;
}

// The host name takes precedence; the address is used only when the name is unset or empty.
int ReachabilityMonitor::remoteHostStatus() {
    std::shared_ptr<Reachability> ref;
    if (hostName_ && !hostName_->empty()) {
        ref = reachabilityRefForHostName(*hostName_);
    } else if (address_ && !address_->empty()) {
        ref = reachabilityRefForAddress(*address_);
    } else {
        report("No hostName or address specified. Cannot determine reachability.");
        return kReachabilityStatusNotReachable;
    }
    Flags flags = 0;
    // The reference is null when the address did not parse, so it is tested before use.
    if (!ref || !ref->getFlags(&flags) || !isReachableWithoutRequiringConnection(flags))
        return kReachabilityStatusNotReachable;
    return (flags & kReachabilityTransientConnection) ? kReachabilityStatusCarrier : kReachabilityStatusWiFi;
}

// Uses a temporary handle that is neither stored nor scheduled, so asking about many hosts does
// not grow the cache. Overrides still apply.
bool ReachabilityMonitor::isHostReachable(std::string_view hostName) {
    if (hostName.empty()) return false;
    const auto ref = Reachability::withHostName(hostName);
    Flags flags = 0;
    return ref && ref->getFlags(&flags) && isReachableWithoutRequiringConnection(flags);
}

// The queries stay cached with their handles, so flags can still be read; emptying their loop
// lists lets a later scheduling register them again.
void ReachabilityMonitor::stopListeningForReachabilityChanges() {
    for (auto& [key, query] : queries_) query->unscheduleFromAll();
}

}  // namespace platform::net
