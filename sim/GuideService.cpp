/*
 * Answers the station guide's requests with XML made from the fixed tables of genres, cities and
 * stations. Most handlers check their parameters, pick table entries, turn them into elements and
 * wrap those with Document. Station lists carry only brief entries; the station info adds the
 * picture, ad and stream addresses, built by the public URL methods at the end. The live-stream
 * lookup recognises the mount names that those stream addresses contain. The handlers change no
 * shared state, so they take no locks.
 */
#include "sim/GuideService.h"

#include <algorithm>
#include <functional>

#include "platform/foundation/Text.h"
#include "sim/PrerollService.h"
#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/XmlText.h"

namespace sim {

namespace {

constexpr const char* kNamespace = "http://tempuri.org/";

using xml::Element;
using xml::Escape;

// The body is inserted as it stands, so it must already be well-formed XML with its texts escaped.
std::string Document(std::string_view root, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + std::string(root) + " xmlns=\"" + kNamespace + "\">" +
           body + "</" + std::string(root) + ">\n";
}

// Guide errors are plain text with status 500, not 400 as in some other services here.
Response Missing(std::string_view parameter) {
    return Response::text("Missing value for " + std::string(parameter) + ".", "text/plain; charset=utf-8", 500);
}

// Addresses in the answers repeat the host the client asked for, including a port if the header
// has one, so that follow-up requests reach the same server. The fallback has no port.
std::string HostOf(const Request& request) {
    const std::string host = request.header("Host");
    return host.empty() ? "127.0.0.1" : host;
}

// The entries of page `pageIndex` (from 1) of `pageSize`.
template <typename T>
std::vector<T> Page(const std::vector<T>& all, const Request& request) {
    // Zero and negative values are raised to 1, so the start below cannot become negative and a
    // page is never of size zero.
    const long index = std::max<long>(1, long(platform::ParseLeadingInt(request.queryValue("pageIndex").value_or("1"))));
    const long size = std::max<long>(1, long(platform::ParseLeadingInt(request.queryValue("pageSize").value_or("30"))));
    const std::size_t first = std::size_t((index - 1) * size);
    // With 36 entries and pages of 30, page 2 starts at 30 and holds the last six; page 3 would
    // start at 60 and is empty. This check must come before the iterators are formed, as they
    // would point past the end.
    if (first >= all.size()) return {};
    return std::vector<T>(all.begin() + long(first), all.begin() + long(std::min(all.size(), first + std::size_t(size))));
}

std::string GenreList() {
    std::string body;
    for (const auto& g : GuideService::Genres())
        body += "<GenreInfo>" + Element("GenreID", std::to_string(g.id)) + Element("GenreName", g.name) + "</GenreInfo>";
    return body;
}

Response GenresByDistribution(const Request& request) {
    // Only the presence of the parameter matters; its value does not change the answer.
    if (!request.queryValue("partner")) return Missing("partner");
    return Response::xml(Document("ArrayOfGenreInfo", GenreList()));
}

Response GenreHierarchy(const Request&) {
    return Response::xml(Document("GenreHierarchy", "<Genres>" + GenreList() + "</Genres>"));
}

// Paging is applied to the stations already filtered, so page numbers count matches and not rows
// of the whole table. A page past the end gives an empty array, not an error.
Response StationList(const std::vector<const GuideStation*>& stations, const Request& request) {
    std::string body;
    for (const GuideStation* s : Page(stations, request)) {
        body += "<StationInfoLight>" + Element("StationID", std::to_string(s->id)) + Element("StationName", s->name) +
                Element("StationSlogan", s->slogan) + "</StationInfoLight>";
    }
    return Response::xml(Document("ArrayOfStationInfoLight", body));
}

// Collects pointers in table order without copying stations; they stay valid because the table is
// static.
std::vector<const GuideStation*> StationsWhere(const std::function<bool(const GuideStation&)>& match) {
    std::vector<const GuideStation*> out;
    for (const auto& s : GuideService::Stations())
        if (match(s)) out.push_back(&s);
    return out;
}

Response StationsByGenre(const Request& request) {
    for (const char* p : {"genreID", "distribution"})
        if (!request.queryValue(p)) return Missing(p);
    const auto genre = unsigned(platform::ParseLeadingInt(*request.queryValue("genreID")));
    const auto& genres = GuideService::Genres();
    // Tells an unknown genre, which is an error, from a known one without stations, which would
    // give an empty list.
    if (std::none_of(genres.begin(), genres.end(), [&](const GuideGenre& g) { return g.id == genre; }))
        return Response::text("No genre " + std::to_string(genre) + ".", "text/plain; charset=utf-8", 500);
    return StationList(StationsWhere([&](const GuideStation& s) {
                           return std::find(s.genres.begin(), s.genres.end(), genre) != s.genres.end();
                       }),
                       request);
}

Response StationsByCity(const Request& request) {
    for (const char* p : {"cityName", "partnerName"})
        if (!request.queryValue(p)) return Missing(p);
    const std::string city = *request.queryValue("cityName");
    // Without the empty check, an empty cityName would match the stations that belong to no city.
    // An unknown city gives an empty list.
    return StationList(StationsWhere([&](const GuideStation& s) { return !s.city.empty() && s.city == city; }),
                       request);
}

Response Cities(const Request& request) {
    if (!request.queryValue("partner")) return Missing("partner");
    std::string body;
    // Gives "Chicago, IL", while StationsByCity expects "Chicago" alone, so a client has to cut
    // off the state before asking for a city's stations.
    for (const auto& c : GuideService::Cities()) body += Element("string", c.name + ", " + c.state);
    return Response::xml(Document("ArrayOfString", body));
}

std::string Stream(std::string_view format, int bitRate, const std::string& url) {
    return "<StationStream>" + Element("StreamFormat", format) + Element("StreamBitrate", std::to_string(bitRate)) +
           Element("StreamURL", url) + "</StationStream>";
}

Response StationInfo(const Request& request) {
    const auto id = request.queryValue("stationID");
    if (!id) return Missing("stationID");
    const GuideStation* s = GuideService::Station(unsigned(platform::ParseLeadingInt(*id)));
    // The message repeats the id as it was sent, not the number read from it.
    if (!s) return Response::text("No station " + *id + ".", "text/plain; charset=utf-8", 500);
    const std::string host = HostOf(request);
    std::string body = "<StationInfo>";
    body += Element("StationID", std::to_string(s->id)) + Element("StationName", s->name) +
            Element("StationSlogan", s->slogan) + Element("CallSign", s->callSign) + Element("Format", s->format) +
            "<Source Name=\"" + Escape(s->interactive ? "Interactive" : "Broadcast") + "\"/>" +
            Element("StageArt", GuideService::StationArtURL(host, *s)) +
            Element("BannerLarge", GuideService::BannerURL(host, *s)) +
            Element("AllowSkip", s->interactive ? "true" : "false");
    // The element is left out, not sent empty, for stations without this id.
    if (!s->ariamediaID.empty()) body += Element("AriamediaID", s->ariamediaID);
    // The ad tags of the station, served by the "preroll" service.
    body += Element("DoubleClickPrerollTag", PrerollService::PrerollTag(host, *s)) +
            Element("DoubleClickBannerTag", PrerollService::BannerTag(host, *s));
    body += "<Streams>";
    for (int rate : {GuideService::kHighBitRate, GuideService::kLowBitRate})
        body += Stream("FLV", rate, GuideService::LiveStreamURL(host, *s, rate));
    // Interactive stations get MP3 streams in addition to the two FLV ones, which every station
    // has.
    if (s->interactive) {
        for (int rate : {64, 32}) body += Stream("MP3", rate, GuideService::InteractiveStreamURL(host, *s, rate));
    }
    body += "</Streams></StationInfo>";
    return Response::xml(Document("StationInfoResponse", body));
}

Response LiveStreamLookup(const Request& request) {
    const auto mount = request.queryValue("mount");
    if (!mount || mount->empty()) return Missing("mount");
    // Only the mounts of the guide's stations are on the air.
    bool known = false;
    // Compares the mount with each station's name at both rates, so the call sign alone, or one
    // with another rate, is not known. Interactive stream names, with their "I", do not match
    // either. An unknown mount gets an empty server list, not an error.
    for (const auto& s : GuideService::Stations())
        for (int rate : {GuideService::kHighBitRate, GuideService::kLowBitRate})
            known = known || GuideService::Mount(s, rate) == *mount;
    std::string body;
    if (known) {
        // Two servers, as the provider lists them; the player takes the first.
        for (int n = 0; n < 2; ++n)
            body += "<server>" + Element("ip", HostOf(request)) + Element("mount", "stream/" + *mount) + "</server>";
    }
    return Response::xml(Document("livestream", "<servers>" + body + "</servers>"));
}

Response SiteIDs(const Request&) {
    std::string body;
    for (const auto& s : GuideService::Stations()) {
        body += "<Station>" + Element("StationID", std::to_string(s.id)) +
                Element("BannerID", std::to_string(GuideService::BannerID(s))) +
                Element("InterstitialID", std::to_string(GuideService::InterstitialID(s))) + "</Station>";
    }
    return Response::xml(Document("SiteIDs", body));
}

ServiceRegistration guideRegistration{
    "guide",
    "station guide: genres, stations by genre and city, station info, cities "
    "(/GuideWebServices/...), the live-stream lookup (/api/livestream) and the site-id file "
    "(/player/mobile/admobile/Sonafy_SiteID.xml)",
    [](Server& server) {
        const std::string guide = "/GuideWebServices/";
        server.route("GET", guide + "GenreGuideService.asmx/GetAllGenresByDistribution", GenresByDistribution);
        server.route("GET", guide + "GenreGuideService.asmx/GetGenreHierarchy", GenreHierarchy);
        server.route("GET", guide + "StationGuideService2.asmx/GetStationInfoByGenreIDLight", StationsByGenre);
        server.route("GET", guide + "StationGuideGeoService.asmx/GetStationLightByCityAndDistribution",
                     StationsByCity);
        server.route("GET", guide + "StationGuideGeoService.asmx/GetAllLocationsByDistribution", Cities);
        server.route("GET", guide + "StationGuideService.asmx/GetStationInfoByID", StationInfo);
        // The same handler answers under both service names, so the two addresses cannot give
        // different station details.
        server.route("GET", guide + "StationGuideService2.asmx/GetStationInfoByID", StationInfo);
        server.route("GET", "/api/livestream", LiveStreamLookup);
        server.route("GET", "/player/mobile/admobile/Sonafy_SiteID.xml", SiteIDs);
    }};

}  // namespace

// The lookup and the live stream address both take the name from here and must agree: WHTC at rate
// 64 gives "WHTC64". A change to this form changes both together.
std::string GuideService::Mount(const GuideStation& station, int bitRate) {
    return station.callSign + std::to_string(bitRate);
}

// The mount appears twice, in the path and as CALLSIGN, so the name can be read from the query
// without taking the path apart.
std::string GuideService::LiveStreamURL(const std::string& host, const GuideStation& station, int bitRate) {
    const std::string mount = Mount(station, bitRate);
    return "http://" + host + "/stream/" + mount + "?CALLSIGN=" + mount;
}

// The "I" keeps these names apart from the live mounts: TPOP at 64 gives "TPOPI64" here and
// "TPOP64" there.
std::string GuideService::InteractiveStreamURL(const std::string& host, const GuideStation& station, int bitRate) {
    return "http://" + host + "/stream/" + station.callSign + "I" + std::to_string(bitRate);
}

// The path lies under the prefix of the "art" service, which draws a picture from the path alone,
// so a new station needs no image file.
std::string GuideService::StationArtURL(const std::string& host, const GuideStation& station) {
    return "http://" + host + "/art/stations/" + station.callSign + ".png";
}

std::string GuideService::BannerURL(const std::string& host, const GuideStation& station) {
    return "http://" + host + "/art/banners/" + station.callSign + ".png";
}

}  // namespace sim
