/*
 * Turns reachability flags into yes/no answers and status values. Both the static tests and the
 * instances read their flags through FlagsFor(), which asks an installed probe or else the
 * platform. The static tests look up their target anew on each call, while an instance keeps the
 * target it was made with. A started notifier polls that target and posts an event when the status
 * differs from the last one seen. Two mutexes guard the shared probe and the shared instance.
 */
#include "radio/CUtil.h"

#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "radio/RadioEvents.h"

namespace radio {

namespace {

std::mutex gProbeMutex;
CUtil::FlagsProbe gProbe;

std::mutex gUtilMutex;
std::shared_ptr<CUtil> gUtil;

// The host part of "scheme://host:port/path" (or of a bare host).
std::string HostOfURL(const std::string& url) {
    // The order of the cuts matters: the path goes first, so that an '@' or ':' inside it is not
    // taken for user info or a port. "u@h:80" gives "h".
    std::string rest = url;
    if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
    if (auto p = rest.find_first_of("/?#"); p != std::string::npos) rest = rest.substr(0, p);
    if (auto p = rest.rfind('@'); p != std::string::npos) rest = rest.substr(p + 1);
    // A bracketed host may hold colons itself, so it is handled before the port cut. In "[ab]:80"
    // the bracket closes at 3, and the 2 characters from 1 give "ab".
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        return rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    if (auto p = rest.find(':'); p != std::string::npos) rest = rest.substr(0, p);
    return rest;
}

// The platform's reachability of a host name or dotted address (the host's
// interfaces, or what a test has set with Reachability::setOverrideFlags).
std::optional<std::uint32_t> PlatformFlags(const std::string& target) {
    auto handle = platform::net::Reachability::withHostName(target);
    if (!handle) return std::nullopt;
    return handle->flags();
}

}  // namespace

void CUtil::SetFlagsProbe(FlagsProbe probe) {
    std::lock_guard lock(gProbeMutex);
    gProbe = std::move(probe);
}

std::optional<std::uint32_t> CUtil::FlagsFor(const std::string& target) {
    // The probe is copied under the lock and called outside it, so a slow probe holds up nobody
    // and one that calls SetFlagsProbe() does not deadlock.
    FlagsProbe probe;
    {
        std::lock_guard lock(gProbeMutex);
        probe = gProbe;
    }
    return probe ? probe(target) : PlatformFlags(target);
}

std::string CUtil::ProbeHostName() {
    std::string host = HostOfURL(platform::Settings::string("TavioGuideServiceURL").value_or(""));
    return host.empty() ? "127.0.0.1" : host;
}

CUtil::CUtil(std::string target, bool localWiFi) : target_(std::move(target)), localWiFiRef_(localWiFi) {}

// The timer's callback holds a bare `this`, so the timer must be stopped before the object goes.
CUtil::~CUtil() { stopNotifier(); }

std::shared_ptr<CUtil> CUtil::Instance() {
    std::lock_guard lock(gUtilMutex);
    // The host is read from the settings once, here; a later change of the setting reaches this
    // instance only after ResetInstance().
    if (!gUtil) gUtil = std::make_shared<CUtil>(ProbeHostName());
    return gUtil;
}

void CUtil::ResetInstance() {
    std::lock_guard lock(gUtilMutex);
    gUtil.reset();
}

bool CUtil::startNotifier() {
    if (notifier_) return true;
    // The starting status is the baseline, so the first tick posts nothing unless something has
    // changed since.
    lastStatus_ = currentReachabilityStatus();
    notifier_ = platform::Timer::scheduled(2.0, true, [this](platform::Timer&) {
        const int status = currentReachabilityStatus();
        if (status == lastStatus_) return;
        lastStatus_ = status;
        // The event's sender is the shared instance, even when another instance runs the timer;
        // the log line likewise tells the shared instance's status.
        auto shared = Instance();
        platform::NotificationCenter::defaultCenter().post(kNetworkConnectivityChangeEvent, shared.get());
        platform::Log(shared->currentReachabilityStatus() != NotReachable ? "CONNECTED=================="
                                                                          : "NO CONNECTION==============");
    });
    return notifier_ != nullptr;
}

void CUtil::stopNotifier() {
    if (notifier_) {
        notifier_->invalidate();
        notifier_.reset();
    }
}

int CUtil::currentReachabilityStatus() const {
    auto flags = FlagsFor(target_);
    if (!flags) return NotReachable;
    return localWiFiRef_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

std::shared_ptr<CUtil> CUtil::reachabilityWithHostName(const std::string& host) {
    if (host.empty()) return nullptr;
    return std::make_shared<CUtil>(host);
}

std::shared_ptr<CUtil> CUtil::reachabilityWithAddress(const std::string& address) {
    if (address.empty()) return nullptr;
    return std::make_shared<CUtil>(address);
}

std::shared_ptr<CUtil> CUtil::reachabilityForInternetConnection() {
    return reachabilityWithAddress("0.0.0.0");
}

std::shared_ptr<CUtil> CUtil::reachabilityForLocalWiFi() {
    auto r = reachabilityWithAddress("169.254.0.0");
    if (r) r->localWiFiRef_ = true;
    return r;
}

bool CUtil::HasWifiConnection() {
    auto flags = FlagsFor(ProbeHostName());
    return flags && (*flags & kReachable) && !(*flags & kIsWWAN);
}

bool CUtil::HasNetworkConnection() {
    auto flags = FlagsFor(ProbeHostName());
    return flags && (*flags & kReachable);
}

bool CUtil::connectedToNetwork() {
    // Stricter than networkStatusForFlags(): a connection that could come up on demand does not
    // count. Flags 0x26 give false here but ReachableViaWiFi there.
    auto flags = FlagsFor("0.0.0.0");
    if (!flags) return false;
    return (*flags & kReachable) && !(*flags & kConnectionRequired);
}

int CUtil::networkStatusForFlags(std::uint32_t flags) {
    if (!(flags & kReachable)) return NotReachable;
    // The tests run from weak to strong. 0x2 is Wi-Fi; 0x6 still needs a connection, so it is not
    // reachable; 0x26 can connect on demand without the user, so it is Wi-Fi again; 0x36 needs the
    // user and stays not reachable. The cellular bit overrides them, so 0x40006 is
    // ReachableViaWWAN.
    int status = (flags & kConnectionRequired) ? NotReachable : ReachableViaWiFi;
    if ((flags & (kConnectionOnDemand | kConnectionOnTraffic)) && !(flags & kInterventionRequired)) {
        status = ReachableViaWiFi;
    }
    if (flags & kIsWWAN) return ReachableViaWWAN;
    return status;
}

int CUtil::localWiFiStatusForFlags(std::uint32_t flags) {
    // Both bits are needed: 0x20002 is Wi-Fi, while 0x2 alone, reachable but not direct, is not.
    return ((flags & kReachable) && (flags & kIsDirect)) ? ReachableViaWiFi : NotReachable;
}

}  // namespace radio
