/*
 * Registers the handlers that serve one fixed image and answer tracking pixels while counting
 * them. The registration lambda installs a shared AdBrokerPixelState; the pixel handler adds to it
 * and the listing handler reads it back, both under its mutex. The static handler touches no
 * state.
 */
#include "sim/AdBrokerStaticService.h"

#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"

namespace sim {

namespace {

// A 4 x 4 grey at half opacity: the text ads' button background.
constexpr char kButtonBackgroundPNG[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06"
    "\x00\x00\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\xda\x63\x70\x70\x70\x68\x40\xc6\x0c\xa4"
    "\x0b\x00\x00\xa2\x62\x14\x01\x25\x72\x3c\x3d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";


Response Binary(const char* bytes, std::size_t length, const char* type) {
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    return Response::text(std::string(bytes, length), type);
}

ServiceRegistration registration{
    "adbroker-static", "the ad mediation's static content and tracking pixels (/adbroker/...)", [](Server& server) {
        auto state = ServiceState<AdBrokerPixelState>::Install(server);
        server.routePrefix("GET", "/adbroker/static/", [](const Request& request) {
            // sizeof counts the literal's closing NUL, which is not part of the image, hence the
            // minus one.
            if (request.path == "/adbroker/static/btn_bg_trns.png")
                return Binary(kButtonBackgroundPNG, sizeof kButtonBackgroundPNG - 1, "image/png");
            return Response::withStatus(404, "No such file.");
        });
        server.routePrefix("GET", "/adbroker/pixel/", [state](const Request& request) {
            {
                std::lock_guard lock(state->mutex);
                // Counted before the path is examined, so failing and stalling pixels count too. A
                // new target starts at 0 and becomes 1.
                ++state->hits[request.target];
            }
            if (request.path.starts_with("/adbroker/pixel/fail/")) return Response::withStatus(404, "No pixel.");
            Response pixel = Response::pixel();
            if (request.path.starts_with("/adbroker/pixel/stall/")) pixel.stalled();
            return pixel;
        });
        server.route("GET", "/adbroker/pixels", [state](const Request&) {
            std::string body;
            std::lock_guard lock(state->mutex);
            // The map keeps targets sorted, so the listing does not depend on arrival order.
            // Without hits the body is empty.
            for (const auto& [target, count] : state->hits) body += std::to_string(count) + " " + target + "\n";
            return Response::text(body);
        });
    }};

}  // namespace

}  // namespace sim
