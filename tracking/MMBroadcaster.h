#pragma once
// Sends the queued tracked events to the tracking server and acts on its
// answer. One POST with a multipart form body (boundary "0xGjYbPzGyZaLwS") in
// one of three forms chosen by "MMBroadcastType": the first-generation form
// (fields plus the events as property-list text), or a zlib-compressed
// BroadcastData / MMClientRequest record as Base64 text ("v2m", the default)
// or raw bytes ("v2z"). The answer is an ECActionResponse whose fields
// acknowledge events, move the server address, hand out tokens, shut
// tracking down, carry messages and pass ad instructions to the ad cache.
//
// One upload at a time (`available`); everything on the main thread except
// sendEventsSynchronously, which blocks its caller. Nothing throws.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/net/URLRequest.h"
#include "tracking/BroadcastData.h"
#include "tracking/MMClientRequest.h"
#include "tracking/LuminaTrackedEvent.h"

namespace platform::net {
class URLConnection;
}

namespace tracking {

inline constexpr const char* kMMBroadcastBoundary = "0xGjYbPzGyZaLwS";
inline constexpr const char* kMMDefaultClientToken = "FADEDACE";

// The ad runtime's cache takes the server's ad instructions. The tracking
// library reaches it only through this hook, empty until the ad runtime
// registers its cache database.
using MMAdInstructionsHandler = std::function<void(const std::vector<std::string>& instructions)>;
void RegisterAdCacheDatabase(MMAdInstructionsHandler handler);
const MMAdInstructionsHandler& AdCacheDatabase();

class MMBroadcaster {
public:
    static MMBroadcaster& sharedInstance();
    static void resetShared();  // tests: a fresh, available broadcaster

    void sendEvents(const std::vector<LuminaTrackedEvent>& events);
    void sendPartialAdEvents(const std::vector<LuminaTrackedEvent>& adEvents,
                             const std::vector<LuminaTrackedEvent>& regularEvents);
    bool sendEventsSynchronously(const std::vector<LuminaTrackedEvent>& events);

    std::optional<platform::net::URLRequest> URLRequestForEvents(const std::vector<LuminaTrackedEvent>& events);
    std::optional<platform::net::URLRequest> URLRequestForPartialAdEvents(
        const std::vector<LuminaTrackedEvent>& adEvents, const std::vector<LuminaTrackedEvent>& regularEvents);

    void processReceivedData(const platform::Data& data);
    bool available() const { return available_; }

    static std::string broadcastURL();
    // The endpoints; their hosts come from "TavioLuminaTrackingURL" and
    // "TavioLuminaTrackingTestURL" (environment, then Info.plist).
    static std::string productionURL();
    static std::string testURL();
    static std::string stagingURL();
    static std::string iso8601stringFromDate(platform::Date date) { return ISO8601StringFromDate(date); }
    static std::string broadcastClientToken();
    static void setBroadcastClientToken(std::string token);

    // The records the second-generation forms carry.
    BroadcastData broadcastDataForEvents(const std::vector<LuminaTrackedEvent>& events) const;
    MMClientRequest partialBroadcastDataForEvents(const std::vector<LuminaTrackedEvent>& adEvents,
                                                  const std::vector<LuminaTrackedEvent>& regularEvents) const;
    std::vector<Run> runDataForEvents(const std::vector<LuminaTrackedEvent>& events) const;
    Run runObjectForEvents(const std::vector<LuminaTrackedEvent>& events) const;

private:
    class Delegate;
    MMBroadcaster() = default;
    void send(std::optional<platform::net::URLRequest> request);
    std::optional<platform::net::URLRequest> secondGenerationRequest(bool binary, bool partial,
                                                                     const platform::Data& serialized);
    platform::net::URLRequest firstGenerationRequest(const std::vector<LuminaTrackedEvent>& events);
    std::string versionPart(bool binary) const;

    bool available_ = true;
    std::optional<platform::Data> receivedData_;
    std::shared_ptr<Delegate> delegate_;
    std::shared_ptr<platform::net::URLConnection> connection_;
};

}  // namespace tracking
