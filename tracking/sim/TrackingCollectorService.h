#pragma once
// The simulated tracking collector (service "tracking"): POST "/event" and
// "/24event" with the multipart uploads of the tracking library in any of its
// three layouts: the first-generation form ("eventsData" property-list text),
// and the second-generation forms whose "data" part is a zlib-compressed
// BroadcastData or, with "pae", MMClientRequest record, as Base64 text ("v2m")
// or raw bytes ("v2z"). Each upload is decoded with the tracking library's
// own readers and recorded; a malformed one is answered 400 and recorded with
// its error.
//
// The answer, unless scripted: an ECActionResponse acknowledging every event
// id of the upload, with `broadcastURL` the collector's own address for that
// path (the client keeps it for every later upload). Scripted answers are
// taken in order, one per upload.
//
// It lives beside the tracking library, not in sim/, because it reads the
// library's records: tavio_tracking_sim links sim and tracking, neither of
// which knows it.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "tracking/BroadcastData.h"
#include "tracking/ECActionResponse.h"
#include "tracking/MMClientRequest.h"

namespace sim {

class Server;

struct TrackingUpload {
    std::string path;    // "/event" or "/24event"
    std::string layout;  // "v1", "v2m" or "v2z"
    std::map<std::string, std::string> fields;  // every part but a binary "data"
    std::optional<tracking::BroadcastData> broadcast;
    std::optional<tracking::MMClientRequest> partial;
    platform::Value eventsData;  // the first-generation events
    std::vector<std::string> eventIDs;  // what the default answer acknowledges
    std::string error;  // why it was refused, when it was
};

class TrackingCollector {
public:
    enum class Kind { Acknowledge, Record, YoureGood, Html, Truncated, Stall };
    struct Answer {
        Kind kind = Kind::Acknowledge;
        // For Kind::Record: sent as it is, except that an unset broadcastURL is
        // filled with the collector's own address.
        tracking::ECActionResponse record;
    };

    static std::shared_ptr<TrackingCollector> Of(const Server& server);

    void script(std::vector<Answer> answers);
    // The page every Kind::Html answer sends (empty: a short error page).
    void setHtmlPage(std::string page);
    std::vector<TrackingUpload> uploads() const;

    // Parsing, for the service and the fuzz harness: false with `error` set
    // when the body is not one of the three layouts.
    static bool parseUpload(const std::string& body, TrackingUpload& upload);

    // Internal: the route's handler.
    struct Reply {
        int status = 200;
        std::string body;
        bool stall = false;
    };
    Reply handle(const std::string& path, const std::string& host, const std::string& body);

private:
    mutable std::mutex mutex_;
    std::deque<Answer> script_;
    std::string htmlPage_;
    std::vector<TrackingUpload> uploads_;
};

}  // namespace sim
