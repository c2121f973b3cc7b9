// The simulator's ads scenario: the mediation host hands banners and
// interstitials to the networks in turn, each kind on its own round.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaZip.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMSlotZeroResponse.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "apps/scenarios/AdsScenario.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Screen.h"
#include "tracking/TNSBinaryProtocol.h"
#include "sim/Scenario.h"
#include "sim/Server.h"

namespace scenarios {
namespace {

// The network an answer hands the slot to ("html" for the host's own ad);
// the sdkcall element travels as escaped markup.
std::string HandedTo(const std::string& answer) {
    const std::string key = "network=&quot;";
    const auto at = answer.find(key);
    if (at != std::string::npos)
        return answer.substr(at + key.size(), answer.find("&quot;", at + key.size()) - at - key.size());
    if (answer.find("type=\"custom\"") != std::string::npos && answer.find("clip.mp4") != std::string::npos)
        return "movie";
    return answer.find("type=\"html\"") != std::string::npos ? "html" : answer;
}

// The test is a client of the simulator: its loads wait on the network, so
// they run on a worker, as any synchronous load must.
std::optional<platform::Data> Send(const platform::net::URLRequest& request, platform::net::URLResponse* response,
                                   platform::Error* error) {
    return platform::testing::OnWorker(
        [&] { return platform::net::URLConnection::sendSynchronousRequest(request, response, error); });
}

class AdsScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.installAllServices();
        ASSERT_TRUE(server.start());
        auto scenario = sim::ScenarioRegistry::find(AdsScenario::kName);
        ASSERT_TRUE(scenario);
        arranged = scenario->apply(server, [this](const std::string& line) { said.push_back(line); });
    }
    void TearDown() override {
        arranged.reset();
        server.stop();
    }

    std::string Ask(bool interstitial) {
        platform::net::URLRequest request(server.baseURL() + "/fam/iPhoneGetAd.php");
        request.setHTTPMethod("POST");
        const std::string body = std::string("site_id=1&target_params=") +
                                 (interstitial ? "RESPONSE_TYPE%3D%3Exml_with_xhtml%7C%7CINT_TYPE%3D%3EPreRoll"
                                               : "RESPONSE_TYPE%3D%3Exml_with_xhtml");
        request.setHTTPBody(platform::Data(body.data(), body.size()));
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        platform::Error error;
        auto data = Send(request, nullptr, &error);
        return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : error.description;
    }

    sim::Server server{0};
    std::shared_ptr<void> arranged;
    std::vector<std::string> said;
};

TEST_F(AdsScenarioTest, BannersAndInterstitialsGoRoundTheNetworksEachOnTheirOwnTurn) {
    std::vector<std::string> banners, interstitials;
    // Interleaved as a listener's walk asks: one kind's turn never moves the other's.
    for (int i = 0; i < 10; ++i) {
        banners.push_back(HandedTo(Ask(false)));
        interstitials.push_back(HandedTo(Ask(true)));
    }
    EXPECT_EQ(banners, (std::vector<std::string>{"kestrel", "meridian", "didided", "lumina", "html", "kestrel",
                                                 "meridian", "didided", "lumina", "html"}));
    // The host's own movie follows its own page, then Meridian's video twice
    // (cached by the first, played by the second), then Lumina's movie, then
    // the round begins again.
    EXPECT_EQ(interstitials, (std::vector<std::string>{"kestrelinterstitial", "meridianinterstitial",
                                                       "ivireointerstitial", "lumina", "html", "movie",
                                                       "meridianinterstitial", "meridianinterstitial", "lumina",
                                                       "kestrelinterstitial"}));
    EXPECT_NE(std::find(said.begin(), said.end(), "mediation: interstitial to Meridian's video (cached: it plays)"),
              said.end());
    EXPECT_NE(std::find(said.begin(), said.end(), "mediation: interstitial to Lumina's movie"), said.end());
    // The simulator's output says where each went, and where the analytics hits go.
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front().rfind("analytics collector http://127.0.0.1:", 0), 0u) << said.front();
    EXPECT_NE(std::find(said.begin(), said.end(), "mediation: banner to vireo"), said.end());
}

// Meridian's server gives the video placement its video ad, and every other
// placement the flat page; the video is served, and its pixels are told.
TEST_F(AdsScenarioTest, MeridiansVideoPlacementGetsItsVideoAdAndItsFiles) {
    const auto get = [&](const std::string& path, std::string* type = nullptr) {
        platform::net::URLRequest request(server.baseURL() + path);
        platform::net::URLResponse response;
        platform::Error error;
        auto data = Send(request, &response, &error);
        if (type) *type = response.allHeaderFields().get("Content-Type");
        return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
    };
    std::string type;
    const std::string video = get(std::string("/getAd.php5?sdkapid=") + AdsScenario::kMeridianVideoApid, &type);
    EXPECT_EQ(type, "application/json");
    EXPECT_NE(video.find("\"type\":\"video\""), std::string::npos) << video;
    const std::string file = std::string("/files/") + AdsScenario::kMeridianVideoFile;
    EXPECT_NE(video.find(file), std::string::npos) << video;
    EXPECT_NE(video.find(AdsScenario::MeridianVideoPixel(AdsScenario::kMeridianVideoEnd)), std::string::npos);
    EXPECT_GT(get(file).size(), 1000u);
    get("/getAd.php5?sdkapid=tavio-interstitial", &type);
    EXPECT_EQ(type.rfind("text/html", 0), 0u) << type;
    // Its pixels are told as they come.
    get(std::string("/productiton/common/pixel/image.php?") +
            AdsScenario::MeridianVideoPixel(AdsScenario::kMeridianVideoEnd),
        &type);
    EXPECT_EQ(type, "image/gif");
    EXPECT_NE(std::find(said.begin(), said.end(), "meridian: video pixel video-end"), said.end());
}

// An advertiser's view of the session: each ad the mediation layer shows
// fires the pixel its answer carries, and each click reaches the network's
// counting address; the simulator prints the tally at every change.
TEST_F(AdsScenarioTest, ImpressionsAndClicksAreTalliedPerNetworkAndPrinted) {
    // Every answer that hands a slot over carries its impression pixel.
    for (int i = 0; i < 5; ++i) {
        const std::string banner = Ask(false);
        const std::string interstitial = Ask(true);
        EXPECT_NE(banner.find("/scenario/shown/"), std::string::npos) << banner;
        EXPECT_NE(banner.find("slot=banner"), std::string::npos) << banner;
        EXPECT_NE(interstitial.find("slot=interstitial"), std::string::npos) << interstitial;
    }
    EXPECT_NE(Ask(false).find("/scenario/shown/kestrel?slot=banner"), std::string::npos);

    const auto get = [&](const std::string& path) {
        platform::net::URLRequest request(server.baseURL() + path);
        platform::net::URLResponse response;
        platform::Error error;
        Send(request, &response, &error);
        return response.statusCode();
    };
    const auto said_before = said.size();
    EXPECT_EQ(get("/scenario/shown/kestrel?slot=banner"), 200);
    EXPECT_EQ(get("/scenario/shown/kestrel?slot=banner"), 200);
    EXPECT_EQ(get("/scenario/shown/meridian?slot=interstitial"), 200);
    EXPECT_EQ(get("/scenario/shown/house?slot=interstitial"), 200);
    get("/kads/click?ai=AI1&adurl=" + platform::PercentEscape(server.baseURL() + "/kads/landing?ad=1"));
    get("/scenario/click/lumina");
    get("/scenario/click/meridian-video");
    get("/fam/click/house");
    std::vector<std::string> tallies;
    for (std::size_t i = said_before; i < said.size(); ++i)
        if (said[i].rfind("tally: ", 0) == 0) tallies.push_back(said[i]);
    ASSERT_EQ(tallies.size(), 8u) << "one line per change";
    EXPECT_EQ(tallies.back(),
              "tally: kestrel shown 2 banners + 0 interstitials, 1 click | "
              "meridian shown 0 banners + 1 interstitial, 1 click | "
              "vireo shown 0 banners + 0 interstitials, 0 clicks | "
              "lumina shown 0 banners + 0 interstitials, 1 click | "
              "house shown 0 banners + 1 interstitial, 1 click");
}

// The hostile scenario's Lumina configuration lists all its ads (the
// interstitial and 2,000 banners) within the answer the runtime takes: over
// it, the runtime refuses the answer and stores no ad at all.
TEST(HostileScenarioTest, LuminasConfigurationOfAllItsAdsIsWithinWhatTheRuntimeTakes) {
    sim::Server server{0};
    server.installAllServices();
    ASSERT_TRUE(server.start());
    auto scenario = sim::ScenarioRegistry::find("ads-hostile");
    ASSERT_TRUE(scenario);
    std::vector<std::string> said;
    auto arranged = scenario->apply(server, [&said](const std::string& line) { said.push_back(line); });
    platform::net::URLRequest request(server.baseURL() + "/ad");
    platform::Error error;
    auto data = Send(request, nullptr, &error);
    ASSERT_TRUE(data) << error.description;
    const std::string body(reinterpret_cast<const char*>(data->bytes()), data->length());
    EXPECT_LE(body.size(), lumina::kMaxConfigurationBytes);
    EXPECT_NE(body.find("tavio-interstitial"), std::string::npos);
    EXPECT_NE(body.find("hb1999"), std::string::npos);
    arranged.reset();
    server.stop();
}

// The hostile scenario's interstitial is the slot's ad with a huge picture:
// the mediation layer prepares it by its id in a view the size of the
// screen, and the runtime takes an ad by id only when the size its
// configuration declares is the view's (any other is refused, and the slot
// goes on without an interstitial). The picture in its package stays
// 4096 x 4096, for the runtime to scale on a worker.
TEST(HostileScenarioTest, LuminasInterstitialIsDeclaredAtTheScreensSizeWithItsHugePicture) {
    sim::Server server{0};
    server.installAllServices();
    ASSERT_TRUE(server.start());
    auto scenario = sim::ScenarioRegistry::find("ads-hostile");
    ASSERT_TRUE(scenario);
    auto arranged = scenario->apply(server, [](const std::string&) {});
    auto host = sim::LuminaAdHost::Of(server);
    ASSERT_TRUE(host);

    // The control as the runtime reads it from the configuration answer.
    const auto response = tracking::Decode<lumina::MMSlotZeroResponse>(
        platform::Data::fromString(host->configurationReply("", server.baseURL()).body));
    std::shared_ptr<lumina::MMCachedAd> interstitial;
    for (const auto& download : response.adDownloads().value_or(std::vector<lumina::MMAdDownload>{})) {
        if (download.adID().value_or("") != "tavio-interstitial") continue;
        const auto control = platform::PropertyList::read(platform::Data::fromString(download.adControlPlist().value_or("")));
        ASSERT_TRUE(control && control->dictionary());
        interstitial = lumina::MMCachedAd::initWithDictionary(*control->dictionary());
    }
    ASSERT_TRUE(interstitial) << "the configuration lists no tavio-interstitial";
    const platform::ui::Size screen = platform::ui::Screen::mainScreen().bounds().size;
    EXPECT_EQ(double(interstitial->width), screen.width);
    EXPECT_EQ(double(interstitial->height), screen.height);

    // Its package's picture, read from the PNG header once expanded.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tavio-hostile-" + std::to_string(reinterpret_cast<std::uintptr_t>(&server)));
    std::filesystem::create_directories(folder / "out");
    const std::string archive = (folder / "package.zip").string();
    {
        const auto reply = host->handle(std::string(sim::LuminaAdHost::kPackagePrefix) + "tavio-interstitial.zip", false);
        ASSERT_EQ(reply.status, 200);
        std::ofstream(archive, std::ios::binary) << reply.body;
    }
    const int expanded = platform::testing::OnWorker([&] {
        return lumina::LuminaZip::unzip(platform::PercentEscape(archive) + " -q -o -d " +
                                        platform::PercentEscape((folder / "out").string()));
    });
    ASSERT_EQ(expanded, lumina::kUnzipOK);
    std::ifstream png(folder / "out" / "tavio-interstitial" / "ad.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    ASSERT_GE(bytes.size(), 24u);
    const auto big = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    EXPECT_EQ(big(16), 4096u);  // the header's width, then its height
    EXPECT_EQ(big(20), 4096u);
    arranged.reset();
    server.stop();
}

}  // namespace
}  // namespace scenarios
