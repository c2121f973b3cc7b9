/*
 * Works out whether a host name or IPv4 address can be reached and tells scheduled handles when
 * the answer changes. A read asks the process-wide registry for an override first and falls back
 * to the machine's interfaces, so no packet is sent and no name is resolved. Scheduling puts a
 * weak reference to the handle in the registry. Changing an override posts a comparison to the
 * main run loop for each watcher, which calls back only if the flags differ from the last ones
 * seen. The registry's mutex is not recursive, so it must be released before anything that reads
 * flags or notifies.
 */
#include "platform/net/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"

namespace platform::net {

// Overrides and the handles that watch for changes.
struct Reachability::Registry {
    std::mutex mutex;
    std::optional<ReachabilityFlags> global;
    // Keys are lowercased on writing and on lookup, so a target matches however its letters are
    // cased.
    std::map<std::string, ReachabilityFlags, std::less<>> perTarget;
    // Weak, so watching does not keep a handle alive; expired entries are swept at the next
    // notification or unscheduling.
    std::vector<std::weak_ptr<Reachability>> watchers;

    static Registry& shared() {
        static Registry registry;
        return registry;
    }

    // A target's own entry wins over the global one. With global 0 and "a.com" set to 2, "A.com"
    // gets 2 and other targets get 0. Nothing means the interfaces decide.
    std::optional<ReachabilityFlags> overrideFor(const std::string& target) {
        std::lock_guard lock(mutex);
        auto it = perTarget.find(ToLower(target));
        if (it != perTarget.end()) return it->second;
        return global;
    }

    // After an override changed: every watching handle compares its flags on
    // the main run loop and calls back when they differ.
    void notifyWatchers() {
        std::vector<std::weak_ptr<Reachability>> copy;
        {
            std::lock_guard lock(mutex);
            std::erase_if(watchers, [](const auto& w) { return w.expired(); });
            copy = watchers;
        }
        for (auto& weak : copy) {
            // The handle may be released before this turn runs; the weak reference then locks to
            // null and nothing is called.
            RunLoop::main().post([weak] {
                if (auto handle = weak.lock()) handle->checkForChange();
            });
        }
    }
};

namespace {

bool isLoopbackName(std::string_view name) {
    const std::string lower = ToLower(name);
    // Matches "localhost", its form with a trailing dot and names such as "app.localhost", but not
    // "localhost.com".
    return lower == "localhost" || lower == "localhost." || lower.ends_with(".localhost");
}

struct InterfaceState {
    bool anyUp = false;        // a non-loopback interface is up with an address
    bool anyIPv4Up = false;    // ... with an IPv4 address
};

InterfaceState readInterfaces() {
    InterfaceState state;
    ifaddrs* list = nullptr;
    // A failed listing reads as no interface up, so targets other than loopback come out
    // unreachable.
    if (getifaddrs(&list) != 0) return state;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs may list an interface with a null address, so this must come before sa_family
        // is read.
        if (!it->ifa_addr) continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        const int family = it->ifa_addr->sa_family;
        // Link-layer entries are listed too; an interface that is up but has no IP address must
        // not count.
        if (family != AF_INET && family != AF_INET6) continue;
        state.anyUp = true;
        if (family == AF_INET) state.anyIPv4Up = true;
    }
    freeifaddrs(list);
    return state;
}

}  // namespace

ReachabilityFlags Reachability::interfaceFlags(std::string_view target, bool isAddress,
                                               std::uint32_t address) {
    if (isAddress) {
        if ((address >> 24) == 127) return kReachabilityReachable | kReachabilityIsLocalAddress;
        const InterfaceState state = readInterfaces();
        if ((address >> 16) == 0xA9FE)  // 169.254/16: the local link
            return state.anyIPv4Up ? (kReachabilityReachable | kReachabilityIsDirect) : 0;
        return state.anyUp ? kReachabilityReachable : 0;
    }
    if (isLoopbackName(target)) return kReachabilityReachable | kReachabilityIsLocalAddress;
    return readInterfaces().anyUp ? kReachabilityReachable : 0;
}

bool Reachability::parseIPv4(std::string_view text, std::uint32_t* address) {
    if (text.empty() || text.size() > 15) return false;
    in_addr parsed{};
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    if (inet_pton(AF_INET, std::string(text).c_str(), &parsed) != 1) return false;
    if (address) *address = ntohl(parsed.s_addr);
    return true;
}

Reachability::Reachability(std::string target, bool isAddress, std::uint32_t address)
    : target_(std::move(target)), isAddress_(isAddress), address_(address) {}

Reachability::~Reachability() = default;

std::shared_ptr<Reachability> Reachability::withHostName(std::string_view hostName) {
    if (hostName.empty()) return nullptr;
    std::uint32_t address = 0;
    // A host name written as an address is treated as that address.
    if (parseIPv4(hostName, &address))
        return std::shared_ptr<Reachability>(new Reachability(std::string(hostName), true, address));
    return std::shared_ptr<Reachability>(new Reachability(std::string(hostName), false, 0));
}

std::shared_ptr<Reachability> Reachability::withAddress(std::string_view dottedIPv4) {
    std::uint32_t address = 0;
    if (!parseIPv4(dottedIPv4, &address)) return nullptr;
    return withIPv4(address);
}

// The target text is rebuilt from the number, so it has the dotted form under which an override
// for this address is looked up.
std::shared_ptr<Reachability> Reachability::withIPv4(std::uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::shared_ptr<Reachability>(new Reachability(text, true, address));
}

ReachabilityFlags Reachability::currentFlags() const {
    if (auto forced = Registry::shared().overrideFor(target_)) return *forced;
    return interfaceFlags(target_, isAddress_, address_);
}

bool Reachability::getFlags(ReachabilityFlags* flags) const {
    const ReachabilityFlags value = currentFlags();
    if (flags) *flags = value;
    return true;
}

std::optional<ReachabilityFlags> Reachability::flags() const { return currentFlags(); }

bool Reachability::setCallback(Callback callback) {
    callback_ = std::move(callback);
    return true;
}

bool Reachability::scheduleWithMainRunLoop() {
    if (scheduled_) return true;
    scheduled_ = true;
    // Taken before the lock below, because currentFlags locks the same mutex. It is the baseline
    // for the first comparison.
    lastFlags_ = currentFlags();
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    // Needs the handle to be owned by a shared_ptr, which the factories ensure through the private
    // constructor.
    registry.watchers.push_back(weak_from_this());
    return true;
}

bool Reachability::unscheduleFromMainRunLoop() {
    if (!scheduled_) return false;
    scheduled_ = false;
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    // Removes this handle and sweeps expired ones. A comparison already posted still runs, but
    // stops at the cleared scheduled_.
    std::erase_if(registry.watchers, [this](const auto& w) {
        auto p = w.lock();
        return !p || p.get() == this;
    });
    return true;
}

bool Reachability::isScheduled() const { return scheduled_; }

// Compares with the last flags seen, not with each change: an override set and undone before the
// loop turns causes no call.
void Reachability::checkForChange() {
    if (!scheduled_) return;
    const ReachabilityFlags now = currentFlags();
    if (now == lastFlags_) return;
    // Stored before the callback, so a check made from inside it compares with the new value.
    lastFlags_ = now;
    if (callback_) {
        // The callback may drop the last outside reference to the handle or replace callback_; the
        // extra reference and the copy keep both alive until it returns.
        auto keep = shared_from_this();
        auto callback = callback_;
        callback(*this, now);
    }
}

void Reachability::setOverrideFlags(std::optional<ReachabilityFlags> flags) {
    auto& registry = Registry::shared();
    {
        std::lock_guard lock(registry.mutex);
        registry.global = flags;
    }
    // Called after the block above has released the mutex, since notifyWatchers takes it again.
    registry.notifyWatchers();
}

// Flags of 0 are a real override, meaning unreachable; only an empty optional removes the entry
// and lets the global override or the interfaces answer.
void Reachability::setOverrideFlags(std::string_view target, std::optional<ReachabilityFlags> flags) {
    auto& registry = Registry::shared();
    {
        std::lock_guard lock(registry.mutex);
        const std::string key = ToLower(target);
        if (flags)
            registry.perTarget[key] = *flags;
        else
            registry.perTarget.erase(key);
    }
    registry.notifyWatchers();
}

void Reachability::clearOverrides() {
    auto& registry = Registry::shared();
    {
        std::lock_guard lock(registry.mutex);
        registry.global.reset();
        registry.perTarget.clear();
    }
    registry.notifyWatchers();
}

}  // namespace platform::net
