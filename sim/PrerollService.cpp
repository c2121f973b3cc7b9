/*
 * Plays the ad server for the guide's stations: it writes the tag addresses that stations carry
 * and answers the requests made to them. A tag names an ad unit followed by ";" parameters;
 * ReadTag takes these apart, and VideoAd or Banner answers with XML whose addresses lead back to
 * this service. The impression, creative and click routes behind those addresses return short
 * fixed texts. Nothing is kept between requests, so an answer depends on the request alone.
 */
#include "sim/PrerollService.h"

#include "platform/foundation/Text.h"
#include "sim/GuideService.h"
#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/XmlText.h"

namespace sim {

namespace {

using xml::Element;

// The answers repeat the host the client used, so their addresses reach this server under the same
// name and port. The fallback carries no port.
std::string PrerollHostOf(const Request& request) {
    const std::string host = request.header("Host");
    return host.empty() ? "127.0.0.1" : host;
}

// "/adserver/adj/<unit>;a=b;c=d" -> unit and the parameters.
struct TagRequest {
    std::string unit;
    Request::Pairs parameters;
    // The first parameter of a name wins: in ";sz=1x1;sz=320x240" the size is 1x1, so appending a
    // second one changes nothing.
    std::string value(const std::string& name) const {
        for (const auto& [k, v] : parameters)
            if (k == name) return v;
        return {};
    }
    // Tells a parameter that is absent from one given without a value, for which value() also
    // returns empty text.
    bool has(const std::string& name) const {
        for (const auto& [k, v] : parameters)
            if (k == name) return true;
        return false;
    }
};

// The prefix must be the one the route matched, since only its length is used.
TagRequest ReadTag(const Request& request, std::string_view prefix) {
    TagRequest tag;
    const auto parts = platform::Split(std::string_view(request.path).substr(prefix.size()), ";");
    if (!parts.empty()) tag.unit = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        // Splits at the first "=", so later ones stay in the value. Without any, the whole piece
        // becomes the name and the value is empty.
        tag.parameters.emplace_back(parts[i].substr(0, eq), eq == std::string::npos ? "" : parts[i].substr(eq + 1));
    }
    return tag;
}

// A tag exactly as PrerollTag writes it gets the 404, having size 1x1 and no "kw"; both parameters
// must be in place before an ad is described.
Response VideoAd(const Request& request) {
    const auto tag = ReadTag(request, "/adserver/pfadx/");
    if (!tag.has("kw") || tag.value("kw") != "mobile" || tag.value("sz") != "320x240")
        return Response::text("No video ad for this size.", "text/plain; charset=utf-8", 404);
    const std::string base = "http://" + PrerollHostOf(request) + "/adserver/";
    const std::string u = tag.unit;
    std::string body = "<Ad id=\"" + xml::Escape(u) + "\"><InLine>";
    // Both impression addresses fall under the one impression route, which matches by prefix.
    body += "<Impression><URL id=\"myadsever\">" + xml::Escape(base + "impression/" + u) + "</URL>" +
            "<URL id=\"thirdparty\">" + xml::Escape(base + "impression/thirdparty/" + u) + "</URL></Impression>";
    body += "<Video><Duration>00:00:15</Duration><VideoClicks><ClickThrough><URL id=\"myadsever\">" +
            xml::Escape(base + "click/" + u) + "</URL></ClickThrough></VideoClicks><MediaFiles>" +
            "<MediaFile delivery=\"High\" bitrate=\"400\" type=\"video/mp4\"><URL>" +
            xml::Escape(base + "creative/" + u + "_high.mp4") + "</URL></MediaFile>" +
            "<MediaFile delivery=\"Low\" bitrate=\"100\" type=\"video/mp4\"><URL>" +
            xml::Escape(base + "creative/" + u + "_low.mp4") + "</URL></MediaFile></MediaFiles></Video>";
    // This address is answered by Banner, which reads the 300x250 from it.
    body += "<CompanionAds><Companion width=\"300\" height=\"250\"><Code><DARTTag><URL>" +
            xml::Escape(base + "adj/" + u + ";sz=300x250;tile=2") +
            "</URL></DARTTag></Code></Companion></CompanionAds>";
    body += "</InLine></Ad>";
    return Response::xml(xml::Document("VideoAdServingTemplate", body));
}

Response Banner(const Request& request) {
    const auto tag = ReadTag(request, "/adserver/adj/");
    const std::string base = "http://" + PrerollHostOf(request) + "/adserver/";
    // The size ends up in both addresses: "sz=320x50" gives a picture ending in "_320x50.png" and
    // a click address ending in "?sz=320x50".
    const std::string size = tag.value("sz").empty() ? "300x250" : tag.value("sz");
    return Response::xml(xml::Document(
        "banner", Element("creativead", base + "creative/" + tag.unit + "_" + size + ".png") +
                      Element("creativeclickthru", base + "click/" + tag.unit + "?sz=" + size)));
}

ServiceRegistration prerollRegistration{
    "preroll", "the ad server of the preroll and banner tags (/adserver/...)", [](Server& server) {
        server.routePrefix("GET", "/adserver/pfadx/", VideoAd);
        server.routePrefix("GET", "/adserver/adj/", Banner);
        server.routePrefix("GET", "/adserver/impression/", [](const Request&) { return Response::text("ok"); });
        server.routePrefix("GET", "/adserver/creative/", [](const Request&) { return Response::text("creative"); });
        server.routePrefix("GET", "/adserver/click/", [](const Request&) { return Response::text("click"); });
    }};

}  // namespace

std::string PrerollService::Unit(const GuideStation& station) { return "tavio.station" + std::to_string(station.id); }

std::string PrerollService::PrerollTag(const std::string& host, const GuideStation& station) {
    // The "ord" number is derived from the station, 1001 * 7 = 7007, so a station's tag is the
    // same on every call.
    return "http://" + host + "/adserver/pfadx/" + Unit(station) + ";sz=1x1;ord=" + std::to_string(station.id * 7) +
           ";tile=1;dcmt=text/xml";
}

std::string PrerollService::BannerTag(const std::string& host, const GuideStation& station) {
    return "http://" + host + "/adserver/adj/" + Unit(station) + ";sz=300x250;tile=3;ord=" +
           std::to_string(station.id * 7);
}

}  // namespace sim
