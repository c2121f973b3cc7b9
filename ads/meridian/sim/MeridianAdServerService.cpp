/*
 * Answers the requests of a simulated ad server from state that tests set beforehand. The
 * registration at the end installs a MeridianAdServer in a server and adds the routes; a handler
 * that needs state looks the object up again by server and asks it for the next ad, handshake,
 * page or file. Setters and handlers may run on different threads, so both take mutex_ before they
 * touch the lists, maps and counters. Scripted ads and handshakes are stepped through by Next,
 * while pixels and conversions have fixed answers. Files go through RangeAnswer, which picks a
 * whole, partial or refused answer.
 */
#include "ads/meridian/sim/MeridianAdServerService.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"

namespace sim {

namespace {

// Steps through a scripted list and stays on its last entry: with two answers, served values 0, 1,
// 2 pick entries 0, 1, 1. The caller holds mutex_, since both the list and its counter are shared.
// The answer is a copy, so it stays valid when a setter later replaces the list.
Response Next(std::vector<Response>& answers, std::size_t& served, Response fallback) {
    // This comes before the index is worked out, as size() - 1 would wrap round for an empty list.
    if (answers.empty()) return fallback;
    const std::size_t index = std::min(served, answers.size() - 1);
    ++served;
    return answers[index];
}

}  // namespace

std::shared_ptr<MeridianAdServer> MeridianAdServer::Of(const Server& server) {
    return ServiceState<MeridianAdServer>::Of(server);
}

Response MeridianAdServer::DefaultAd() {
    return Response::text("<html><body><a href=\"http://example.invalid/landing\">Meridian ad</a></body></html>",
                          "text/html");
}

std::string MeridianAdServer::BannerPage(const std::string& colour, int height, const std::string& title,
                                        const std::string& href) {
    return "<html><head><title>" + title + "</title></head><body style=\"margin:0;background:" + colour +
           "\"><a href=\"" + href + "\" style=\"color:#fff\"><div style=\"height:" + std::to_string(height) +
           "px;background:" + colour + "\">" + title + "</div></a></body></html>";
}

// The argument goes in as it is, so it must be a complete JSON value: {"kill":true} becomes
// {"mmishake":{"kill":true}}.
Response MeridianAdServer::Handshake(const std::string& mmishakeJSON) {
    return Response::text("{\"mmishake\":" + mmishakeJSON + "}", "application/json");
}

Response MeridianAdServer::DefaultHandshake() {
    return Handshake(
        "{\"deferredviewtimeout\":3600,\"kill\":false,\"handshakecallback\":86400,"
        "\"adtypes\":{\"MMBannerAdTop\":{\"adrefresh\":\"sdk\",\"videointerval\":0},"
        "\"MMBannerAdBottom\":{\"adrefresh\":\"sdk\",\"videointerval\":0},"
        "\"MMBannerAdRectangle\":{\"adrefresh\":\"sdk\",\"videointerval\":0},"
        "\"MMFullScreenAdLaunch\":{\"adrefresh\":\"sdk\",\"videointerval\":0},"
        "\"MMFullScreenAdTransition\":{\"adrefresh\":\"sdk\",\"videointerval\":0}}}");
}

// The type carries no charset on purpose: the ad view compares the whole type, and
// "application/json; charset=utf-8" would send the ad to its HTML view.
Response MeridianAdServer::JSONAd(const std::string& json) {
    return Response::text(json, "application/json");
}

namespace {

// The result includes its own JSON quotes, so callers put it straight into an array. It uses the
// same path constant as the pixel route, which keeps the requests on this server.
std::string PixelAddress(const std::string& base, const std::string& event) {
    return "\"" + base + MeridianAdServer::kTestPixelPath + "?event=" + event + "\"";
}

}  // namespace

// The path constants begin with a slash, so `base` must not end with one.
std::string MeridianAdServer::SampleImageAd(const std::string& base) {
    return "{\"type\":\"image\",\"meta-data\":{\"acid\":\"4711\"},\"image\":{"
           "\"content-url\":\"" + base + kFilesPrefix + kSampleImage + "\","
           "\"tap-through\":\"" + base + kLandingPrefix + "offer\","
           "\"will-open\":\"overlay\",\"expands\":false,\"interstitial\":false}}";
}

// Tests rely on details of this text: they press the buttons by index (0 closes, 1 is "More") and
// swap the expiration by searching for its exact characters.
std::string MeridianAdServer::SampleVideoAd(const std::string& base, const std::string& vid,
                                            const std::string& onCompletion) {
    std::string json =
        "{\"type\":\"video\",\"meta-data\":{\"acid\":\"4712\"},\"video\":{"
        "\"id\":\"" + vid + "\","
        "\"content-url\":\"" + base + kFilesPrefix + vid + ".mp4\","
        "\"expiration\":\"2099-12-31 23:59:59 +0000\","
        "\"buttons\":["
        "{\"image\":\"" + base + kFilesPrefix + kSampleButtonImage + "\",\"url\":\"mmsdk://endVideo\","
        "\"x-location\":440,\"y-location\":8,\"opacity\":{\"start\":0.4,\"end\":1,\"fadeDuration\":0.5},"
        "\"appearanceDelay\":1,\"inactivityTimeout\":3,\"activity\":[" + PixelAddress(base, "close") + "]},"
        "{\"title\":\"More\",\"url\":\"" + base + kLandingPrefix + "more\","
        "\"x-location\":10,\"y-location\":280,\"width\":90,\"height\":30,\"fontSize\":15,"
        "\"buttonColor\":\"#1E64C8\",\"textColor\":\"#FFFFFF\",\"activity\":[" + PixelAddress(base, "more") + "]}],"
        "\"showVideoPlayerControls\":false,\"showCountdownHUD\":true,\"height\":320,\"width\":480,"
        "\"startActivity\":[" + PixelAddress(base, "start") + "],"
        "\"endActivity\":[" + PixelAddress(base, "end") + "],"
        "\"log\":[{\"time\":\"2\",\"urls\":[" + PixelAddress(base, "2s") + "]},"
        "{\"time\":\"5\",\"urls\":[" + PixelAddress(base, "5s") + "]}],"
        "\"duration\":10";
    // The text so far leaves both the "video" object and the outer one open, so this member lands
    // inside "video"; the two braces below then close them.
    if (!onCompletion.empty()) json += ",\"onCompletion\":" + onCompletion;
    return json + "}}";
}

void MeridianAdServer::setAds(std::vector<Response> answers) {
    std::lock_guard lock(mutex_);
    ads_ = std::move(answers);
    // A new list starts at its first answer, however many the old one had served.
    adsServed_ = 0;
}

void MeridianAdServer::setHandshakes(std::vector<Response> answers) {
    std::lock_guard lock(mutex_);
    handshakes_ = std::move(answers);
    handshakesServed_ = 0;
}

void MeridianAdServer::setAdsFor(const std::string& apid, std::vector<Response> answers) {
    std::lock_guard lock(mutex_);
    // Erasing the entry, rather than storing an empty list, is what sends the placement back to
    // the general answers; an empty list would get the default ad instead.
    if (answers.empty()) {
        placements_.erase(apid);
        return;
    }
    // Each placement counts for itself, so its requests do not use up answers of setAds or of
    // another apid.
    placements_[apid] = Placement{std::move(answers), 0};
}

Response MeridianAdServer::nextAd(const Request& request) {
    const auto apid = request.queryValue("sdkapid");
    std::lock_guard lock(mutex_);
    if (apid) {
        if (auto placement = placements_.find(*apid); placement != placements_.end()) {
            // Lists stored here are never empty, so the default ad is passed only because Next
            // asks for a fallback.
            return Next(placement->second.answers, placement->second.served, DefaultAd());
        }
    }
    // Reached without an "sdkapid" or when that placement has no list of its own.
    return Next(ads_, adsServed_, DefaultAd());
}

Response MeridianAdServer::nextHandshake() {
    std::lock_guard lock(mutex_);
    return Next(handshakes_, handshakesServed_, DefaultHandshake());
}

void MeridianAdServer::setLandingPage(const std::string& name, std::string html) {
    std::lock_guard lock(mutex_);
    landingPages_[name] = std::move(html);
}

Response MeridianAdServer::landingPage(const std::string& path) {
    std::lock_guard lock(mutex_);
    // The path must begin with the prefix, as the prefix route ensures; "/landing/offer" looks up
    // "offer".
    auto found = landingPages_.find(path.substr(std::string(kLandingPrefix).size()));
    if (found == landingPages_.end()) return Response::withStatus(404, "no such landing page");
    return Response::text(found->second, "text/html");
}

void MeridianAdServer::setFile(const std::string& name, std::string bytes, std::string contentType,
                               bool honourRange) {
    std::lock_guard lock(mutex_);
    files_[name] = File{std::move(bytes), std::move(contentType), honourRange};
}

Response MeridianAdServer::file(const Request& request) {
    // The file is copied under the lock and the answer built after it is released, so a large file
    // does not hold up other requests and setFile may replace it meanwhile.
    File found;
    {
        std::lock_guard lock(mutex_);
        auto it = files_.find(request.path.substr(std::string(kFilesPrefix).size()));
        if (it == files_.end()) return Response::withStatus(404, "no such file");
        found = it->second;
    }
    // An empty range stands for no Range field, which gives the whole file with status 200.
    return RangeAnswer(found.bytes, found.contentType, found.honourRange ? request.header("Range") : std::string());
}

namespace {

// Decimal digits only, no sign, no overflow.
std::optional<std::uint64_t> Decimal(std::string_view text) {
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the multiplication below cannot
    // wrap. Longer numbers are refused even where they would fit.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

Response MeridianAdServer::RangeAnswer(const std::string& bytes, const std::string& contentType,
                                       const std::string& range) {
    Response whole = Response::text(bytes, contentType);
    whole.headers.set("Accept-Ranges", "bytes");
    // Only one "bytes=first-[last]" range is understood; anything else (a
    // suffix or a list) is answered whole, which a client must accept.
    constexpr std::string_view kUnit = "bytes=";
    // Matches only at the start, so an empty field also ends here.
    if (range.rfind(kUnit, 0) != 0) return whole;
    const std::string_view byteRange = std::string_view(range).substr(kUnit.size());
    const auto dash = byteRange.find('-');
    if (dash == std::string_view::npos || byteRange.find(',') != std::string_view::npos) return whole;
    // A suffix range such as "bytes=-500" has no digits before the dash, so Decimal gives nothing
    // and the whole file is sent.
    const auto first = Decimal(byteRange.substr(0, dash));
    if (!first) return whole;
    std::optional<std::uint64_t> last;
    // With nothing after the dash, as in "bytes=100-", `last` stays empty and means up to the end.
    // A bad or smaller last position, as in "bytes=100-50", makes the field ignored rather than
    // refused.
    if (dash + 1 < byteRange.size()) {
        last = Decimal(byteRange.substr(dash + 1));
        if (!last || *last < *first) return whole;
    }
    const std::uint64_t size = bytes.size();
    // This also catches an empty file, for which every start is past the end, so size - 1 below
    // cannot wrap.
    if (*first >= size) {
        Response refused = Response::withStatus(416, "range not satisfiable");
        refused.headers.set("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    // A last position past the end is cut back: for 3000 bytes, "bytes=1000-9999" ends at 2999,
    // giving 2000 bytes and "bytes 1000-2999/3000". Both ends are inclusive, hence the + 1 in the
    // length.
    const std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
    Response part = Response::text(bytes.substr(*first, end - *first + 1), contentType, 206);
    part.headers.set("Accept-Ranges", "bytes");
    part.headers.set("Content-Range",
                     "bytes " + std::to_string(*first) + "-" + std::to_string(end) + "/" + std::to_string(size));
    return part;
}

namespace {

// A transparent 1x1 GIF.
const std::string& Pixel() {
    // The length is given because the data contains zero bytes, and without it the string would
    // stop at the first. It must be changed along with the data.
    static const std::string gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00"
        "\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
        43);
    return gif;
}

}  // namespace

Response MeridianAdServer::PixelAnswer() { return Response::text(Pixel(), "image/gif"); }

namespace {

ServiceRegistration registration{
    "meridian", "Meridian ad server (GET /getAd.php5, /appConfigServlet, activity pixels, /handleConversion, /landing/, /files/ with ranges)",
    [](Server& server) {
        // Installed before the routes are added, so the state is there for their first request.
        ServiceState<MeridianAdServer>::Install(server);
        const Server* self = &server;
        server.route("GET", MeridianAdServer::kAdPath, [self](const Request& request) {
            // Looked up for each request instead of being captured, so the handler holds no share
            // of the state between requests; a failed lookup becomes a 500 answer.
            auto host = MeridianAdServer::Of(*self);
            return host ? host->nextAd(request) : Response::withStatus(500, "meridian server not installed");
        });
        server.route("GET", MeridianAdServer::kHandshakePath, [self](const Request&) {
            auto host = MeridianAdServer::Of(*self);
            return host ? host->nextHandshake() : Response::withStatus(500, "meridian server not installed");
        });
        for (const char* path : {MeridianAdServer::kTestPixelPath, MeridianAdServer::kLivePixelPath}) {
            server.route("GET", path, [](const Request&) { return MeridianAdServer::PixelAnswer(); });
        }
        server.routePrefix("GET", MeridianAdServer::kLandingPrefix, [self](const Request& request) {
            auto host = MeridianAdServer::Of(*self);
            return host ? host->landingPage(request.path) : Response::withStatus(500, "meridian server not installed");
        });
        server.routePrefix("GET", MeridianAdServer::kFilesPrefix, [self](const Request& request) {
            auto host = MeridianAdServer::Of(*self);
            return host ? host->file(request) : Response::withStatus(500, "meridian server not installed");
        });
        server.route("GET", MeridianAdServer::kConversionPath,
                     [](const Request&) { return Response::text("OK", "text/plain; charset=utf-8"); });
    }};

}  // namespace

}  // namespace sim
