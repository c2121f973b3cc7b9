// The Kestrel ad server: the core script that builds the ad URL, the ad page
// with its control headers, and the tracking, click and click-tracking
// endpoints, which count their hits ("/kads/hits" tells the counts).
//
// The core script is ours. It speaks the client's message contract: it
// navigates to "kmsg://kads/loadAdURL?url=...&type=kestrel" with the ad
// URL, to "kmsg://kads/invalidRequest?..." when the request names no slot,
// and to "kmsg://kads/unableToServe?..." for the slot "nofill". It keeps to
// what the web view's page scripts offer: no XMLHttpRequest, no
// window.open, no scripts in frames.
//
// The script is served with a fixed Last-Modified and answers a conditional
// GET with 304 when the client's copy is as new.

#include <ctime>
#include <mutex>
#include <string>

#include "platform/foundation/Text.h"
#include "sim/Request.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"

namespace sim {

namespace {

constexpr const char* kScriptPath = "/kads/sdk-core-v40.js";
constexpr const char* kScriptLastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
constexpr std::time_t kScriptLastModifiedTime = 1796119200;  // the same instant

struct KestrelState {
    std::mutex mutex;
    int scriptFetches = 0;
    int scriptNotModified = 0;
    int adPages = 0;
    int trackingHits = 0;
    int clickTrackingHits = 0;
    int clicks = 0;
};
// "Tue, 01 Dec 2026 10:00:00" with or without a zone after it (read as GMT).
std::optional<std::time_t> ParseHTTPDate(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
    if (!end) return std::nullopt;
    return timegm(&tm);
}

std::string KestrelBaseOf(const Request& request) {
    std::string host = request.header("Host");
    return "http://" + (host.empty() ? std::string("127.0.0.1") : host);
}

std::string CoreScript(const std::string& base) {
    return R"JS(// Kestrel core script v40 (simulated)
var KADS_server = ")JS" + base + R"JS(";
function KADS_send(name, pairs) {
  var q = [];
  for (var k in pairs) q.push(encodeURIComponent(k) + "=" + encodeURIComponent(pairs[k]));
  window.location.href = "kmsg://kads/" + name + (q.length ? "?" + q.join("&") : "");
}
function KADS_buildAdURL(p) {
  if (!p || typeof p !== "object") { KADS_send("invalidRequest", {reason: "no parameters"}); return; }
  if (!p.slotname) { KADS_send("invalidRequest", {reason: "no slotname"}); return; }
  if (p.slotname === "nofill") { KADS_send("unableToServe", {reason: "no fill"}); return; }
  var q = [];
  for (var k in p) {
    var v = p[k];
    if (v === null || v === undefined) continue;
    if (typeof v === "object") v = JSON.stringify(v);
    q.push(encodeURIComponent(k) + "=" + encodeURIComponent(String(v)));
  }
  KADS_send("loadAdURL", {url: KADS_server + "/kads/ad?" + q.join("&"), type: "kestrel"});
}
)JS";
}

// The ad page fills its view: the whole banner is the link, so a tap
// anywhere on it is a click; an interstitial's page fills the screen and
// keeps its text clear of the canvas's close button in the top-left corner.
// The slot "endless-image" adds a picture that never finishes arriving (a
// page that never finishes loading).
std::string AdPage(const std::string& base, int number, bool interstitial, bool endlessImage) {
    std::string n = std::to_string(number);
    const std::string link = base + "/kads/click?ai=AI" + n + "&adurl=" +
                             platform::PercentEscape(base + "/kads/landing?ad=" + n);
    const std::string linkStyle = interstitial
                                      ? "display:block;height:100%;padding:48px 16px 0 16px;box-sizing:border-box;"
                                        "color:#fff;text-decoration:none;font-size:22px"
                                      : "display:block;height:100%;padding:0 8px;color:#fff";
    return "<html style=\"height:100%\"><head><title>Kestrel ad " + n + "</title></head>"
           "<body style=\"margin:0;height:100%;background:#1d3557;color:#fff\">"
           "<a href=\"" + link + "\" style=\"" + linkStyle + "\">Kestrel test ad " + n + "</a>" +
           (endlessImage ? "<img src=\"" + base + "/kads/endless.png\" width=\"1\" height=\"1\">" : "") +
           "</body></html>";
}

ServiceRegistration kestrelAdRegistration{
    "kestrel", "the Kestrel ad server: core script, ad pages, tracking and click tracking (/kads/...)",
    [](Server& server) {
        auto state = ServiceState<KestrelState>::Install(server);
        server.route("GET", kScriptPath, [state](const Request& request) {
            std::lock_guard lock(state->mutex);
            ++state->scriptFetches;
            auto since = ParseHTTPDate(request.header("If-Modified-Since"));
            if (since && *since >= kScriptLastModifiedTime) {
                ++state->scriptNotModified;
                return Response::withStatus(304);
            }
            Response response = Response::text(CoreScript(KestrelBaseOf(request)), "application/javascript");
            response.withHeader("Last-Modified", kScriptLastModified);
            return response;
        });
        server.route("GET", "/kads/ad", [state](const Request& request) {
            int number;
            {
                std::lock_guard lock(state->mutex);
                number = ++state->adPages;
            }
            std::string base = KestrelBaseOf(request);
            const std::string slot = request.queryValue("slotname").value_or("");
            const bool interstitial = request.queryValue("format") == std::optional<std::string>("interstitial_mb");
            Response response = Response::text(AdPage(base, number, interstitial, slot == "endless-image"),
                                               "text/html; charset=utf-8");
            response.withHeader("X-Kads-Tracking-Urls", base + "/kads/track?imp=" + std::to_string(number));
            // The slot "plain" has no click trackers (its clicks open the browser).
            if (request.queryValue("slotname") != std::optional<std::string>("plain")) {
                response.withHeader("X-Kads-Click-Tracking-Urls", base + "/kads/ct/T" + std::to_string(number));
            }
            // The slot "refresh-N" asks for a refresh rate of N (tests of the
            // client's minimum); every other slot gets 30 seconds.
            std::string rate = slot.rfind("refresh-", 0) == 0 ? slot.substr(8) : "30";
            response.withHeader("X-Kads-Refresh-Rate", rate);
            return response;
        });
        // A picture whose bytes trickle in for ever.
        server.route("GET", "/kads/endless.png", [](const Request&) {
            return Response::endless([] { return std::string(16, '\0'); }, "image/png", 0.05);
        });
        server.route("GET", "/kads/track", [state](const Request&) {
            std::lock_guard lock(state->mutex);
            ++state->trackingHits;
            return Response::text("");
        });
        server.routePrefix("GET", "/kads/ct/", [state](const Request&) {
            std::lock_guard lock(state->mutex);
            ++state->clickTrackingHits;
            return Response::text("");
        });
        server.route("GET", "/kads/click", [state](const Request& request) {
            {
                std::lock_guard lock(state->mutex);
                ++state->clicks;
            }
            auto target = request.queryValue("adurl");
            if (!target || target->empty()) return Response::withStatus(404, "no adurl");
            return Response::redirect(*target);
        });
        // The landing page keeps its text clear of the canvas's close button,
        // and offers its "more" page in the in-app browser (an "open"
        // message), so that a person can walk both full-screen views.
        server.route("GET", "/kads/landing", [](const Request& request) {
            const std::string ad = request.queryValue("ad").value_or("");
            const std::string more = KestrelBaseOf(request) + "/kads/landing?ad=" + ad + "&more=1";
            std::string body = "<html><body style=\"margin:0;padding:36px 8px 0 8px\"><h1>Kestrel landing page " + ad +
                               "</h1>";
            if (!request.queryValue("more"))
                body += "<p><a href=\"kmsg://kads/open?a=browser&u=" + platform::PercentEscape(more) +
                        "\">More in the browser</a></p>";
            return Response::text(body + "</body></html>", "text/html; charset=utf-8");
        });
        server.route("GET", "/kads/hits", [state](const Request&) {
            std::lock_guard lock(state->mutex);
            return Response::text("script=" + std::to_string(state->scriptFetches) +
                                  " notmodified=" + std::to_string(state->scriptNotModified) +
                                  " ads=" + std::to_string(state->adPages) +
                                  " track=" + std::to_string(state->trackingHits) +
                                  " clicktrack=" + std::to_string(state->clickTrackingHits) +
                                  " clicks=" + std::to_string(state->clicks) + "\n");
        });
    }};

}  // namespace

}  // namespace sim
