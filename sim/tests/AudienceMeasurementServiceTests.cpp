// The simulated audience-measurement service: station updates open sessions,
// pings are counted per session, and what the service refuses.

#include <gtest/gtest.h>

#include <string>

#include "platform/net/URLConnection.h"
#include "sim/Server.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::net;

namespace {

class AudienceMeasurementServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.installService("audience"));
        ASSERT_TRUE(server.start());
    }
    // Returns the status and the body; the body is empty when the request brought none.
    std::pair<int, std::string> get(std::string_view pathAndQuery) {
        URLResponse response;
        Error error;
        auto body = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(URLRequest(server.url(pathAndQuery)), &response, &error); });
        return {response.statusCode(), body ? body->toString() : std::string()};
    }
    // A complete station update in which only the station varies. Its "vid" is present but empty,
    // which the service accepts; leaving the field out is refused, as the cases further down show.
    static std::string update(const std::string& sid) {
        return "/lt?sid=" + sid + "&dev=Phone&dist=tavio&ss=TAVIO128&ps=tavio&vid=&cb=42";
    }
    sim::Server server;
};

TEST_F(AudienceMeasurementServiceTest, UpdatesOpenSessionsAndPingsAreCounted) {
    // Session ids count up from TVS1001 in the order of the updates. The numbers are fixed here
    // because the fixture, and with it the server, is new for each test.
    EXPECT_EQ(get(update("2001")), std::make_pair(200, std::string("30,TVS1001\n")));
    EXPECT_EQ(get(update("2002")), std::make_pair(200, std::string("30,TVS1002\n")));
    // Three pings for one session and one for the other, so a count kept for the whole service
    // would show up in the list below.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/lt?guid=TVS1001").first, 200);
    EXPECT_EQ(get("/lt?guid=TVS1002").first, 200);
    EXPECT_EQ(get("/lt/sessions").second, "TVS1001 sid=2001 pings=3\nTVS1002 sid=2002 pings=1\n");
}

TEST_F(AudienceMeasurementServiceTest, RefusesIncompleteUpdatesAndUnknownSessions) {
    // Each of the first four targets is a complete update but for the one fault noted beside it,
    // so a 400 can be put down to that field. An unknown session is 404, while a request with
    // neither an update nor a session is 400.
    const std::pair<const char*, int> cases[] = {
        {"/lt?dev=Phone&dist=tavio&ss=S&ps=p&vid=v&cb=1", 400},         // no station
        {"/lt?sid=1&dev=Phone&dist=tavio&ss=&ps=p&vid=v&cb=1", 400},    // empty source
        {"/lt?sid=1&dev=Phone&dist=tavio&ss=S&ps=p&cb=1", 400},         // no listener field
        {"/lt?sid=1&dev=Phone&dist=tavio&ss=S&ps=p&vid=v", 400},        // no cache breaker
        {"/lt?guid=TVS9999", 404},
        {"/lt", 400},
    };
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).first, status);
    }
    // A refused update must not leave a session behind, nor may a ping for an unknown one create
    // it.
    EXPECT_EQ(get("/lt/sessions").second, "");
}

}  // namespace
