/*
 * Answers ad requests from a script and builds the XML documents that go into the answers. Each
 * request is recorded and given its answer in one locked step: the front of the script, else the
 * chooser's choice, else the standing answer. The response is made from that local answer after
 * the lock is released. The image, click and landing routes don't touch the shared state.
 */
#include "sim/MediationService.h"

#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"
#include "sim/XmlText.h"

namespace sim {

// Works on the copy that request() returns, so the loop runs without the lock. Holding the mutex
// around that call would deadlock, as request() takes it itself. An index past the end gives an
// empty copy and so no value.
std::optional<std::string> MediationState::field(std::size_t index, const std::string& name) const {
    for (const auto& [key, value] : request(index))
        if (key == name) return value;
    return std::nullopt;
}

// An unset optional leaves its attribute or element out, while one set to an empty string still
// counts as present.
std::string MediationState::Document(const Ad& ad) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ad type=\"" + xml::Escape(ad.type) + "\"";
    if (ad.source) out += " source=\"" + xml::Escape(*ad.source) + "\"";
    if (ad.uiimageview) out += " uiimageview=\"" + xml::Escape(*ad.uiimageview) + "\"";
    out += ">";
    if (ad.xhtml) out += xml::Element("xhtml", *ad.xhtml);
    if (ad.clickurl) out += xml::Element("clickurl", *ad.clickurl);
    if (!ad.pixels.empty()) {
        out += "<pixels>";
        for (const auto& pixel : ad.pixels) out += xml::Element("pixel", pixel);
        out += "</pixels>";
    }
    if (ad.text) out += xml::Element("text", *ad.text);
    if (ad.imageURL) out += "<image>" + xml::Element("url", *ad.imageURL) + "</image>";
    return out + "</ad>";
}

// Values are escaped but names go in as they are, so each must already be a valid XML attribute
// name.
std::string MediationState::SdkCallMarkup(const Attributes& attributes) {
    std::string out = "<sdkcall";
    for (const auto& [name, value] : attributes) out += " " + name + "=\"" + xml::Escape(value) + "\"";
    return out + "/>";
}

namespace {

// A 4 x 4 grey at half opacity.
constexpr char kImagePNG[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06"
    "\x00\x00\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\xda\x63\x70\x70\x70\x68\x40\xc6\x0c\xa4"
    "\x0b\x00\x00\xa2\x62\x14\x01\x25\x72\x3c\x3d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

ServiceRegistration mediationRegistration{
    "mediation", "the mediation ad server (/fam/iPhoneGetAd.php), its ad images and click redirects", [](Server& server) {
        auto state = ServiceState<MediationState>::Install(server);
        server.route("POST", "/fam/iPhoneGetAd.php", [state](const Request& request) {
            MediationAnswer answer;
            {
                std::lock_guard lock(state->mutex);
                state->requests.push_back(request.formPairs());
                if (state->script.empty()) {
                    std::optional<MediationAnswer> chosen;
                    if (state->chooser) chosen = state->chooser(state->requests.back());
                    // The standing answer is copied because it serves again; a scripted one is
                    // moved out and popped, so it serves once. With two answers scripted and no
                    // chooser, the third request gets the standing one.
                    answer = chosen ? std::move(*chosen) : state->standing;
                } else {
                    answer = std::move(state->script.front());
                    state->script.pop_front();
                }
            }
            Response response = Response::text(answer.body, "text/xml; charset=utf-8", answer.status);
            if (answer.delaySeconds > 0) response.withDelay(answer.delaySeconds);
            if (answer.stall) response.stalled();
            return response;
        });
        server.routePrefix("GET", "/fam/image/", [](const Request& request) {
            // The array holds NUL bytes, so its length comes from sizeof, less the closing NUL; a
            // string made from the pointer alone would end early.
            if (request.path == "/fam/image/good.png")
                return Response::text(std::string(kImagePNG, sizeof kImagePNG - 1), "image/png");
            if (request.path == "/fam/image/broken.png") return Response::text("not a picture", "image/png");
            return Response::withStatus(404, "No such image.");
        });
        // Click addresses count the click and redirect to the advertiser's
        // page, as real ones do: /fam/click/NAME -> /fam/landing/NAME.
        server.routePrefix("GET", "/fam/click/", [](const Request& request) {
            return Response::redirect("/fam/landing/" + request.path.substr(std::string("/fam/click/").size()));
        });
        server.routePrefix("GET", "/fam/landing/", [](const Request& request) {
            return Response::text("<html><body><h1>" + request.path + "</h1></body></html>",
                                  "text/html; charset=utf-8");
        });
    }};

}  // namespace

}  // namespace sim
