#pragma once
// The Vireo ad server's stand-in: "/adserver/iphone.php" answers a signed
// playlist request with a property-list playlist (403 when the signature "t"
// does not match), creatives live under "/adserver/vireo/creative/" and
// trackers under "/adserver/vireo/track", and the network's icons (the
// banner logo, the social dialogs' icon and close images) under
// "/files/icons/", each a small white PNG ("missing..." gives 404). These stay apart from the preroll
// service's "/adserver/pfadx/", "/adserver/adj/", "/adserver/impression/",
// "/adserver/creative/" and "/adserver/click/" prefixes on the same server.
//
// Audience-query answers are uploaded to "/adserver/vireo/query" and
// answered with `queryAnswer` ("success" unless a test says otherwise).
//
// Creative names script the answer: "missing..." gives 404, "error..." an
// HTML page with status 200, anything else a body of bytes typed by its
// extension. Tests replace the playlist and read what was asked.

#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace sim {

class Server;

struct VireoState {
    std::mutex mutex;
    platform::Value playlist;           // guarded by mutex; null: the default playlist
    std::vector<std::string> requests;  // playlist queries, as sent
    std::vector<std::string> trackers;  // tracker targets, as sent
    std::vector<std::string> creatives; // creative names asked for
    std::vector<std::string> icons;     // icon names asked for
    std::vector<std::string> queryUploads;    // query-answer targets, as sent
    std::string queryAnswer = "success";      // the body every upload gets
};

class VireoService {
public:
    // The salt the playlist request is signed with.
    static constexpr const char* kSalt = "quietmaplegarden";
    // The playlist served when a test sets none, with addresses on `base` ("http://host").
    static platform::Value DefaultPlaylist(const std::string& base);
    static void SetPlaylist(const Server& server, platform::Value playlist);
};

}  // namespace sim
