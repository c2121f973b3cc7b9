// The simulator's relay, configuration, ad server and e-mail request service,
// seen from a plain HTTP client.

#include <gtest/gtest.h>

#include "platform/crypto/Cryptor.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLConnection.h"
#include "sim/ConfigService.h"
#include "sim/EmailRequestService.h"
#include "sim/GuideService.h"
#include "sim/PrerollService.h"
#include "sim/RelayService.h"
#include "sim/Server.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::net;

namespace {

// Runs one server with five services installed and talks to it through a URL loader that handles
// no cookies by itself. A test logs in, reads lastCookie and passes it on by hand, so whether a
// request carries a session is visible in the call.
class RemoteServices : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests may rely on the
        // five services being there.
        for (const char* s : {"guide", "relay", "config", "preroll", "email"}) ASSERT_TRUE(server.installService(s));
        ASSERT_TRUE(server.start());
    }
    // Sends one GET from a worker and waits for its answer. A request that brings no body back
    // gives an empty string, so callers look at the status as well. Without a cookie argument no
    // Cookie field is set.
    std::string get(std::string_view pathAndQuery, int* status, const std::string& cookie = {}) {
        URLRequest request(server.url(pathAndQuery));
        request.setHTTPShouldHandleCookies(false);
        if (!cookie.empty()) request.setValue(cookie, "Cookie");
        URLResponse response;
        Error error;
        auto body = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(request, &response, &error); });
        *status = response.statusCode();
        // Overwritten by each call: a test that needs the session must copy it before its next
        // get().
        lastCookie = response.allHeaderFields().get("Set-Cookie");
        return body ? body->toString() : std::string();
    }
    sim::Server server;
    std::string lastCookie;
};

TEST_F(RemoteServices, TheRelayServesOnlyLoggedInListenersTheirOwnSequence) {
    int status = 0;
    const std::string login = get("/PlayerUserService/PlayerLogin.aspx", &status);
    ASSERT_EQ(status, 200);
    const auto listeners = sim::RelayService::Listeners(server);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_NE(login.find("&amp;"), std::string::npos);  // the id's "&", escaped in the document
    // Keeps the name=value pair and drops the attributes: "TavioSession=abc; path=/" becomes
    // "TavioSession=abc".
    const std::string cookie = lastCookie.substr(0, lastCookie.find(';'));
    ASSERT_EQ(cookie.rfind("TavioSession=", 0), 0u);

    // Ends in an open sequenceID= for the cases to fill in. The listener's id holds a "&", which
    // unescaped would end the userID value early.
    const std::string next = "/SongRelay/SongRelay.asmx/GetNextItemEx3?stationID=1026&format=MP3_32&userID=" +
                             PercentEscape(listeners[0]) + "&sequenceID=";
    struct Case {
        const char* name;
        std::string target;
        std::string cookie;
        int status;
    };
    // The one request that succeeds comes last, and the count of issued items below relies on it
    // being the only one. In the sequence never issued, %2B stands for "+", as a bare "+" in a
    // query may be read as a space.
    const Case cases[] = {
        {"no cookie", next + "0", "", 403},
        {"another listener", "/SongRelay/SongRelay.asmx/GetNextItemEx3?stationID=1026&userID=x&sequenceID=0", cookie,
         400},
        {"a station that is not interactive", "/SongRelay/SongRelay.asmx/GetNextItemEx3?stationID=1001&userID=" +
                                                  PercentEscape(listeners[0]) + "&sequenceID=0", cookie, 500},
        {"a sequence never issued", next + "1026%2B9", cookie, 400},
        {"a new sequence", next + "0", cookie, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        get(c.target, &status, c.cookie);
        EXPECT_EQ(status, c.status);
    }
    const auto issued = sim::RelayService::ItemsIssued(server);
    // Four refusals and one success leave one item: a refused request issues nothing.
    ASSERT_EQ(issued.size(), 1u);
    // The sequence goes on from the id just issued, and the item's audio is there.
    get(next + PercentEscape(issued[0].sequenceID), &status, cookie);
    EXPECT_EQ(status, 200);
    const std::string audio = get("/relay/song/" + std::to_string(issued[0].trackId) + "?format=MP3_32", &status);
    EXPECT_EQ(status, 200);
    ASSERT_GT(audio.size(), 2u);
    // char may be signed, and then the byte 0xFF would compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(audio[0]), 0xFF);  // an MP3 frame
}

TEST_F(RemoteServices, TheConfigurationFilesDifferAndNameTheirVersion) {
    int status = 0;
    const std::string production = get(sim::ConfigService::kProductionPath, &status);
    EXPECT_EQ(status, 200);
    const std::string staging = get(sim::ConfigService::kStagingPath, &status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(production, staging);
    EXPECT_NE(sim::ConfigService::ProductionFile("9.9", true).find("<version>9.9</version>"), std::string::npos);
}

TEST_F(RemoteServices, TheGuideNamesEachStationsTagsOnTheAdServer) {
    int status = 0;
    const auto& station = *sim::GuideService::Station(1002);
    const std::string info =
        get("/GuideWebServices/StationGuideService2.asmx/GetStationInfoByID?stationID=1002&distribution=tavio", &status);
    const std::string host = server.baseURL().substr(7);
    EXPECT_NE(info.find("<DoubleClickPrerollTag>" + sim::PrerollService::PrerollTag(host, station)), std::string::npos);
    EXPECT_NE(info.find("<DoubleClickBannerTag>" + sim::PrerollService::BannerTag(host, station)), std::string::npos);
    // The video ad only for the mobile size.
    get("/adserver/pfadx/" + sim::PrerollService::Unit(station) + ";sz=1x1;tile=1", &status);
    EXPECT_EQ(status, 404);
    const std::string video =
        get("/adserver/pfadx/" + sim::PrerollService::Unit(station) + ";kw=mobile;sz=320x240;tile=1", &status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(video.find("<DARTTag><URL>"), std::string::npos);
}

TEST_F(RemoteServices, TheEmailServiceRecordsWhatItCanReadAndRefusesTheRest) {
    const std::string key(sim::EmailRequestService::kRequestKey, 16);
    auto encipher = [&](const std::string& text) {
        // Text that already fills whole 16-byte blocks goes without padding, since PKCS7 would add
        // a full block to it. The 11 characters of "no key here" get 5 bytes of padding.
        const crypto::Options options = text.size() % 16 == 0 ? 0 : crypto::kOptionPKCS7Padding;
        auto cipher = crypto::Cryptor::crypt(crypto::Operation::Encrypt, options, Data(key.data(), key.size()),
                                             nullptr, Data(text.data(), text.size()));
        // Base64 can hold "+", "/" and "=", which must be escaped to reach the service unchanged
        // in a query.
        return PercentEscape(Base64Encode(*cipher));
    };
    const std::string message = std::string(sim::EmailRequestService::kRequestKey) +
                                "||a@x.org<deli>b@y.org<deli><deli><deli>Check out Hits<deli><deli>101&applicationID=11&"
                                "stationID=1001&stationName=Hits";
    int status = 0;
    const std::string path = std::string(sim::EmailRequestService::kPath) + "?encryptedMsg=";
    get(path + encipher(message), &status);
    EXPECT_EQ(status, 200);
    get(path + encipher("no key here"), &status);
    EXPECT_EQ(status, 400);
    get(path + "bm90IGJsb2Nrcw%3D%3D", &status);  // not whole blocks
    EXPECT_EQ(status, 400);
    const auto messages = sim::EmailRequestService::Messages(server);
    // Refused messages are recorded too, in order of arrival, with accepted false.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(messages[0].accepted);
    EXPECT_EQ(messages[0].subject, "Check out Hits");
    // applicationID is in the message's last field as well but is not among the parameters.
    EXPECT_EQ(messages[0].parameters, (sim::Request::Pairs{{"stationID", "1001"}, {"stationName", "Hits"}}));
    EXPECT_FALSE(messages[1].accepted);
    EXPECT_FALSE(messages[2].accepted);
}

}  // namespace
