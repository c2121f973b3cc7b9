#pragma once
// Whether the player may go on to its services ("any connection", despite
// the gate's historical name hasWifiToContinue).
//
// The platform's test is a route to the internet (CUtil::connectedToNetwork).
// On a host where only loopback is up (a build machine, a server) that test
// fails although the services may be right here: a configuration host on
// loopback counts as reachable, so the player reaches a local simulator.
//
// Tests replace the source with a script of their own (SetSource); the source
// may be asked from the main thread only.

#include <functional>

namespace player {

class NetworkGate {
public:
    using Source = std::function<bool()>;
    static bool IsConnected();
    // An empty source restores the platform's.
    static void SetSource(Source source);
    // The platform's answer: a route to the internet, or the configuration host on loopback.
    static bool PlatformConnected();
};

}  // namespace player
