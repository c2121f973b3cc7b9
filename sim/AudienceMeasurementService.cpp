// The audience-measurement service: station updates open a listening
// session, and the player pings the session while the station plays.
//
// Routes (service "audience"):
//   GET /lt?sid=&dev=&dist=&ss=&ps=&vid=&cb=   a station update. Every
//       parameter must be there (vid may be empty, the others not); the
//       answer is one text line "<interval>,<session>": the seconds between
//       pings (30) and a new session id. A missing parameter answers 400.
//   GET /lt?guid=<session>                     a ping, counted for its
//       session; an unknown session answers 404.
//   GET /lt/sessions                           one line per session in the
//       order they were opened: "<session> sid=<sid> pings=<count>".
// Sessions live as long as the server.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"

namespace sim {

namespace {

constexpr int kPingInterval = 30;

struct Session {
    std::string id;
    std::string stationID;
    std::uint64_t pings = 0;
};

class AudienceMeasurement {
public:
    Response answer(const Request& request) {
        if (const auto guid = request.queryValue("guid")) return ping(*guid);
        return stationUpdate(request);
    }

    Response sessions() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& session : sessions_)
            text += session.id + " sid=" + session.stationID + " pings=" + std::to_string(session.pings) + "\n";
        return Response::text(std::move(text));
    }

private:
    Response stationUpdate(const Request& request) {
        static const char* const required[] = {"sid", "dev", "dist", "ss", "ps", "cb"};
        for (const char* name : required) {
            const auto value = request.queryValue(name);
            if (!value || value->empty())
                return Response::withStatus(400, "Missing value for " + std::string(name) + ".");
        }
        if (!request.queryValue("vid")) return Response::withStatus(400, "Missing value for vid.");

        std::lock_guard lock(mutex_);
        Session session;
        session.id = "TVS" + std::to_string(1000 + sessions_.size() + 1);
        session.stationID = *request.queryValue("sid");
        sessions_.push_back(session);
        return Response::text(std::to_string(kPingInterval) + "," + session.id + "\n");
    }

    Response ping(const std::string& guid) {
        std::lock_guard lock(mutex_);
        for (auto& session : sessions_) {
            if (session.id == guid) {
                ++session.pings;
                return Response::text("OK");
            }
        }
        return Response::withStatus(404, "Unknown session.");
    }

    std::mutex mutex_;
    std::vector<Session> sessions_;
};

ServiceRegistration audienceMeasurementRegistration{
    "audience",
    "audience measurement: station updates (/lt?sid=...) answered \"30,<session>\", pings (/lt?guid=...) "
    "counted per session, the sessions listed at /lt/sessions",
    [](Server& server) {
        auto service = std::make_shared<AudienceMeasurement>();
        server.route("GET", "/lt", [service](const Request& request) { return service->answer(request); });
        server.route("GET", "/lt/sessions", [service](const Request&) { return service->sessions(); });
    }};

}  // namespace

}  // namespace sim
