/*
 * Answers whether the player may go on, from a replaceable source or, when none is set, from the
 * platform's own test.
 */
#include "player/NetworkGate.h"

#include <mutex>
#include <string>

#include "platform/net/ServiceURL.h"
#include "platform/net/URL.h"
#include "radio/CUtil.h"

namespace player {

namespace {

std::mutex gMutex;
NetworkGate::Source gSource;

bool IsLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

}  // namespace

bool NetworkGate::PlatformConnected() {
    if (radio::CUtil::connectedToNetwork()) return true;
    const auto url = platform::net::URL::fromString(platform::net::ServiceURL("TavioConfigurationURL"));
    return url && IsLoopbackHost(url->host());
}

bool NetworkGate::IsConnected() {
    Source source;
    {
        std::lock_guard lock(gMutex);
        // Copied under the lock but called outside it, so a source that itself calls SetSource()
        // doesn't deadlock.
        source = gSource;
    }
    return source ? source() : PlatformConnected();
}

void NetworkGate::SetSource(Source source) {
    std::lock_guard lock(gMutex);
    gSource = std::move(source);
}

}  // namespace player
