/*
 * Answers an ad client's requests for playlists, creatives, icons, trackers and query uploads, and
 * notes what was asked so that a test can read it back. Installing the service sets up one
 * VireoState for the server; the route handlers and SetPlaylist share it through its mutex. A
 * signed playlist request gets the playlist a test set or, failing that, one built on the
 * request's own host, whose creative addresses lead back to the creative route here.
 */
#include "sim/VireoService.h"

#include "platform/crypto/Digest.h"
#include "platform/foundation/PropertyList.h"
#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"

namespace sim {

namespace {

// The Host header is used as sent, port included, so playlist links point back to the address the
// client used; without one the base is the loopback address with no port.
std::string VireoBaseOf(const Request& request) {
    const std::string host = request.header("Host");
    return "http://" + (host.empty() ? std::string("127.0.0.1") : host);
}

// The match is case-sensitive and looks at the end only: "a.png" is image/png, but "a.PNG" is
// application/octet-stream.
std::string ContentTypeFor(const std::string& name) {
    if (name.ends_with(".png")) return "image/png";
    if (name.ends_with(".jpg")) return "image/jpeg";
    if (name.ends_with(".mp4")) return "video/mp4";
    return "application/octet-stream";
}

// An 8 x 8 white PNG: every icon looks like this.
constexpr unsigned char kWhitePNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x4b, 0x6d, 0x29, 0xdc, 0x00, 0x00, 0x00,
    0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x8f, 0x03, 0x30, 0x0c, 0x2d, 0x09, 0x00, 0xba, 0x1e,
    0xbf, 0x41, 0x30, 0x93, 0x0a, 0xfc, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

Response Playlist(const std::shared_ptr<VireoState>& state, const Request& request) {
    // The last "&t=" splits the query, so "a=1&t=ff" gives the signed text "a=1" and the signature
    // "ff". The signature has to come last, since anything after it is compared as part of it. A
    // query without the marker is refused before it is recorded.
    const auto at = request.query.rfind("&t=");
    if (at == std::string::npos) return Response::withStatus(403, "unsigned");
    const std::string signedText = request.query.substr(0, at);
    const std::string t = request.query.substr(at + 3);
    platform::Value playlist;
    {
        std::lock_guard lock(state->mutex);
        // Recorded before the signature is compared, so a test also sees the requests refused as
        // badly signed.
        state->requests.push_back(request.query);
        playlist = state->playlist;
    }
    if (t != platform::crypto::Digest::md5Hex(signedText + VireoService::kSalt))
        return Response::withStatus(403, "bad signature");
    if (playlist.isNull()) playlist = VireoService::DefaultPlaylist(VireoBaseOf(request));
    const auto bytes = platform::PropertyList::write(playlist, platform::PropertyList::Format::XML);
    return Response::text(std::string(reinterpret_cast<const char*>(bytes.bytes()), bytes.length()),
                          "application/x-plist");
}

ServiceRegistration vireoRegistration{
    "vireo", "the Vireo ad server (/adserver/iphone.php, /adserver/vireo/...)", [](Server& server) {
        auto state = ServiceState<VireoState>::Install(server);
        server.route("GET", "/adserver/iphone.php", [state](const Request& r) { return Playlist(state, r); });
        server.routePrefix("GET", "/adserver/vireo/creative/", [state](const Request& r) {
            const std::string name = r.path.substr(std::string_view("/adserver/vireo/creative/").size());
            {
                std::lock_guard lock(state->mutex);
                // Noted before the name is examined, so "missing..." and "error..." requests are
                // listed too.
                state->creatives.push_back(name);
            }
            if (name.starts_with("missing")) return Response::withStatus(404, "no such creative");
            if (name.starts_with("error")) return Response::text("<html>oops</html>", "text/html", 200);
            // The name is part of the body, so differently named creatives differ in their bytes;
            // "banner2.png" gives 18 + 11 + 2048 = 2077 bytes.
            return Response::text("creative bytes of " + name + std::string(2048, '*'), ContentTypeFor(name));
        });
        server.routePrefix("GET", "/files/icons/", [state](const Request& r) {
            const std::string name = r.path.substr(std::string_view("/files/icons/").size());
            {
                std::lock_guard lock(state->mutex);
                state->icons.push_back(name);
            }
            if (name.starts_with("missing")) return Response::withStatus(404, "no such icon");
            // The length comes from the array because the picture contains zero bytes, and a plain
            // C string would end at the first of them.
            return Response::text(std::string(reinterpret_cast<const char*>(kWhitePNG), sizeof kWhitePNG),
                                  "image/png");
        });
        server.route("GET", "/adserver/vireo/query", [state](const Request& r) {
            std::lock_guard lock(state->mutex);
            state->queryUploads.push_back(r.target);
            return Response::text(state->queryAnswer);
        });
        server.route("GET", "/adserver/vireo/track", [state](const Request& r) {
            std::lock_guard lock(state->mutex);
            state->trackers.push_back(r.target);
            return Response::text("ok");
        });
    }};

}  // namespace

// The bracketed parts of "basetracker" go out as they stand; nothing here fills them in.
platform::Value VireoService::DefaultPlaylist(const std::string& base) {
    const std::string creative = base + "/adserver/vireo/creative/";
    return platform::Value::dict({
        {"valid", 1},
        {"basetracker", base + "/adserver/vireo/track?ci=[vir_ci]&m=[vir_measure]&du=[vir_du]&ts=[vir_ts]&s=[vir_sign]"},
        {"chsettings", platform::Value::dict({{"forcepreappafter", 300}, {"preapptimeout", 5}})},
        {"ads", platform::Value::array({
                    platform::Value::dict({{"at", "preapp"}, {"ci", 1}, {"ai", 11}, {"fu", creative + "preapp1.mp4"},
                                           {"cu", base + "/click/1"}}),
                    platform::Value::dict({{"at", "banner"}, {"ci", 2}, {"ai", 12}, {"re", "320X48"},
                                           {"fu", creative + "banner2.png"}, {"cu", base + "/click/2"}}),
                    platform::Value::dict({{"at", "inapp"}, {"ci", 3}, {"ai", 13}, {"fu", creative + "inapp3.mp4"},
                                           {"fu_low", creative + "inapp3_low.mp4"}}),
                })},
    });
}

// Does nothing when the server has no Vireo state, so the service must be installed first. Setting
// a null playlist brings the default back.
void VireoService::SetPlaylist(const Server& server, platform::Value playlist) {
    auto state = ServiceState<VireoState>::Of(server);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->playlist = std::move(playlist);
}

}  // namespace sim
