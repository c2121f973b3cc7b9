// The simulator's own routes: a health check and an echo of the request,
// useful to see that it runs and to talk to it over a raw connection.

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

ServiceRegistration registration{
    "sim", "the simulator itself: GET /sim/ping answers \"pong\"; any method on /sim/echo answers the request as text",
    [](Server& server) {
        server.respond("GET", "/sim/ping", Response::text("pong"));
        server.route("*", "/sim/echo", echo);
    }};

}  // namespace

}  // namespace sim
