// The simulator's own routes: a health check and an echo of the request,
// useful to see that it runs and to talk to it over a raw connection, and
// the control route that puts other routes in a misbehaving mode.

#include <cstdlib>

#include "sim/Server.h"
#include "sim/ServiceRegistry.h"

namespace sim {

namespace {

Response echo(const Request& request) {
    std::string text = request.method + " " + request.target + " " + request.version + "\n";
    for (const auto& [name, value] : request.headers.lines()) text += name + ": " + value + "\n";
    text += "\n" + request.body;
    return Response::text(std::move(text));
}

// GET /sim/misbehave?path=P&mode=M[&interval=S][&length=N] (Misbehaviour.h):
// answers the modes in force, or 400 with why.
Response misbehave(Server& server, const Request& request) {
    const auto modeName = request.queryValue("mode");
    const auto path = request.queryValue("path");
    if (!modeName) return Response::text(server.describeMisbehaviours());
    const auto mode = Misbehaviour::modeNamed(*modeName);
    if (!mode) return Response::withStatus(400, "unknown mode " + *modeName + "\n");
    if (*mode == Misbehaviour::Mode::None && !path) {
        server.clearMisbehaviours();
        return Response::text(server.describeMisbehaviours());
    }
    Misbehaviour how;
    how.mode = *mode;
    if (auto interval = request.queryValue("interval")) {
        char* end = nullptr;
        const double seconds = std::strtod(interval->c_str(), &end);
        if (!end || *end || !(seconds >= 0) || seconds > 3600)
            return Response::withStatus(400, "bad interval " + *interval + "\n");
        how.interval = seconds;
    }
    if (auto length = request.queryValue("length")) {
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(length->c_str(), &end, 10);
        if (length->empty() || !end || *end || (*length)[0] == '-')
            return Response::withStatus(400, "bad length " + *length + "\n");
        how.declaredLength = bytes;
    }
    server.setMisbehaviour(path.value_or(""), how);
    return Response::text(server.describeMisbehaviours());
}

ServiceRegistration coreRegistration{
    "sim",
    "the simulator itself: GET /sim/ping answers \"pong\"; any method on /sim/echo answers the request as text; "
    "GET /sim/misbehave?path=P&mode=trickle|endless|stall-after-head|huge-length|trickle-head|padded|none[&interval=S]"
    "[&length=N] "
    "puts the routes under P in a misbehaving mode",
    [](Server& server) {
        server.respond("GET", "/sim/ping", Response::text("pong"));
        server.route("*", "/sim/echo", echo);
        server.route("GET", "/sim/misbehave", [&server](const Request& request) { return misbehave(server, request); });
    }};

}  // namespace

}  // namespace sim
