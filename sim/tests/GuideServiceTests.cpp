// The simulated guide: its contents fit the player, and its answers point at
// this simulator's own streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/net/URLConnection.h"
#include "sim/GuideService.h"
#include "sim/Server.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::net;
using sim::GuideService;

namespace {

// Checks the guide service in two ways: its station, genre and city tables against each other, and
// its HTTP answers as a client receives them. The table test needs no server. The others use this
// fixture, which starts a fresh simulator with the guide and livestream services, because one test
// takes the mount named in a lookup answer and then requests that stream. They go through get(),
// which blocks until the load ends, and look for fragments of the answer instead of parsing it.
class GuideServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.installService("guide");
        server.installService("livestream");
        ASSERT_TRUE(server.start());
    }
    // Runs the blocking load through OnWorker and returns once it is over, so the captured locals
    // outlive it. A load without a body and one with an empty body both return an empty string;
    // pass `status` where the difference matters.
    std::string get(std::string_view pathAndQuery, int* status = nullptr) {
        URLRequest request(server.url(pathAndQuery));
        URLResponse response;
        Error error;
        auto body = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(request, &response, &error); });
        if (status) *status = response.statusCode();
        return body ? body->toString() : std::string();
    }
    sim::Server server;
};

TEST(GuideFixtures, HoldTogether) {
    std::set<unsigned> genres, ids;
    for (const auto& g : GuideService::Genres()) genres.insert(g.id);
    // A set drops duplicates, so equal sizes mean that no two genres share an id.
    EXPECT_EQ(genres.size(), GuideService::Genres().size());
    // The two genres the player moves to the end of its list.
    EXPECT_TRUE(genres.count(13451));
    EXPECT_TRUE(genres.count(12243));
    for (const auto& s : GuideService::Stations()) {
        SCOPED_TRACE(s.name);
        // insert() reports false in `second` for an id already seen, which catches two stations
        // with one id.
        EXPECT_TRUE(ids.insert(s.id).second);
        EXPECT_FALSE(s.slogan.empty());
        EXPECT_FALSE(s.genres.empty());
        // Every genre a station lists must be in the genre table, or the station would refer to an
        // id the table does not hold.
        for (unsigned g : s.genres) EXPECT_TRUE(genres.count(g));
        const auto& cities = GuideService::Cities();
        // A station may have no city. One that has a city must spell it exactly as the city table
        // does, since names are compared whole.
        EXPECT_TRUE(s.city.empty() || std::any_of(cities.begin(), cities.end(),
                                                  [&](const sim::GuideCity& c) { return c.name == s.city; }));
        EXPECT_NE(GuideService::LiveStreamURL("h", s, 128).find("CALLSIGN=" + GuideService::Mount(s, 128)),
                  std::string::npos);
    }
}

TEST_F(GuideServiceTest, TheLiveStreamLookupNamesAStreamOfThisSimulator) {
    const auto& station = GuideService::Stations().front();
    const std::string mount = GuideService::Mount(station, 32);
    const std::string answer = get("/api/livestream?version=1%2E1&mount=" + mount + "&lang=en");
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // The ip element carries the port too, as the server's port is known only at run time. The
    // mount has "stream/" in front, so host, slash and mount together give the path requested
    // next.
    EXPECT_NE(answer.find("<ip>" + host + "</ip><mount>stream/" + mount + "</mount>"), std::string::npos) << answer;
    // The stream it names is on the air.
    int status = 0;
    get("/stream/" + mount + "/status/204", &status);
    // The /status/204 suffix makes the mount answer with that code and end. The plain stream goes
    // on for as long as it is read, so a synchronous request for it would not return.
    EXPECT_EQ(status, 204);
    // An unknown mount has no servers.
    EXPECT_EQ(get("/api/livestream?version=1%2E1&mount=NOPE128&lang=en").find("<ip>"), std::string::npos);
}

TEST_F(GuideServiceTest, AnswersAndRefusals) {
    // Each case pairs a request with a status and a piece of the body. Refusals come as 500 with
    // the reason as text, so `contains` tells one refusal from another. Pages count from 1:
    // pageIndex=2 with pageSize=2 asks for the third and fourth stations of the genre.
    struct Case {
        const char* name;
        std::string path;
        int status;
        const char* contains;
    } cases[] = {
        {"genres", "/GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution?partner=tavio", 200,
         "<GenreID>13451</GenreID><GenreName>Holiday</GenreName>"},
        {"genres without partner", "/GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution", 500,
         "Missing value for partner."},
        {"second page of a genre",
         "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight?genreID=13451&distribution=tavio"
         "&pageIndex=2&pageSize=2",
         200, "<StationName>Snow Radio</StationName>"},
        {"unknown genre",
         "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight?genreID=1&distribution=tavio", 500,
         "No genre 1."},
        {"city with a blank",
         "/GuideWebServices/StationGuideGeoService.asmx/GetStationLightByCityAndDistribution?cityName=St.%20Louis"
         "&partnerName=orvik&pageIndex=1&pageSize=30",
         200, "<StationName>Gateway Rock</StationName>"},
        {"cities", "/GuideWebServices/StationGuideGeoService.asmx/GetAllLocationsByDistribution?partner=tavio", 200,
         "<string>St. Louis, MO</string>"},
        {"station info", "/GuideWebServices/StationGuideService.asmx/GetStationInfoByID?stationID=1027", 200,
         "<AllowSkip>true</AllowSkip>"},
        {"station info, second version",
         "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByID?stationID=1002&distribution=tavio"
         "&target=TavioMusicIphone",
         200, "<CallSign>WLPR</CallSign>"},
        {"unknown station", "/GuideWebServices/StationGuideService.asmx/GetStationInfoByID?stationID=5", 500,
         "No station 5."},
        {"site ids", "/player/mobile/admobile/Sonafy_SiteID.xml", 200,
         "<Station><StationID>1001</StationID><BannerID>41001</BannerID><InterstitialID>51001</InterstitialID>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        const std::string body = get(c.path, &status);
        EXPECT_EQ(status, c.status);
        // The body is printed on failure, because the fragment alone would not show what came
        // instead.
        EXPECT_NE(body.find(c.contains), std::string::npos) << body;
    }
}

}  // namespace
