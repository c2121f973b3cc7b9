// Every place that fills placeholders into text, or strips a marker from
// it, where a server or a file chose the text: fed a mebibyte made of the
// marker alone (or as much as the text's source keeps), each gives the whole
// result. Each fills in one pass over the
// text (what it puts in is not looked at again), so the cost follows the
// text's length; bench/ measures it, this only checks what comes out.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/meridian/MMAdView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/URL.h"
#include "platform/ui/ActionSheet.h"
#include "player/CFavoritesTableViewController.h"
#include "player/PlazaAgent.h"
#include "player/Sharing.h"
#include "player/tests/BrowseTestSupport.h"
#include "platform/testing/Pump.h"
#include "radio/AnswerReader.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CSong.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "sim/ConfigService.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaTrackedEventDatabase.h"

namespace player::testing {
namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// `piece` as often as it fits whole in `bytes`.
std::size_t Times(std::string_view piece, std::size_t bytes = kMiB) { return bytes / piece.size(); }
std::string Repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

constexpr std::string_view kStationMarker = "[station name]";

// The most placeholders a configured share text holds: the configuration
// keeps each text to its first 8 KiB.
const std::size_t kConfiguredMarkers = Times(kStationMarker, radio::kMaximumAnswerTextBytes);

// The browse screens, whose sharing is recorded.
class ManyMatchesTest : public BrowseTest {
protected:
    void SetUp() override {
        sharing = agents;
        BrowseTest::SetUp();
    }
    // The configuration fetched again, its Warbler station text made of its
    // placeholder alone; the length of the text it then holds.
    std::size_t ConfigureAWarblerTextOfPlaceholders() {
        const std::string file = sim::ConfigService::ProductionFile();
        const std::string ordinary = "<WarblerStation>Listening to [station name] on #Tavio</WarblerStation>";
        if (file.find(ordinary) == std::string::npos) return 0;
        const std::string many =
            "<WarblerStation>" + Repeated(kStationMarker, kConfiguredMarkers) + "</WarblerStation>";
        server.respond("GET", radio::CVersionAndPrerollConfigService::kProductionPath,
                       sim::Response::xml(platform::ReplaceAll(file, ordinary, many)));
        platform::testing::OnWorker(
            [] { radio::CVersionAndPrerollConfigService::Instance()->GetVersionPrerollInfo(); });
        platform::RunLoop::main().runPending();
        return radio::CVersionAndPrerollConfigService::Instance()->WarblerStation().size();
    }
    // The favourites' Warbler share of their first station, as posted.
    std::string WarblerShareOfFirstFavourite() {
        radio::CFavoriteMgr::Instance()->ToggleFavorite(GuideStation(1001), 0);
        SelectTab(1);
        auto screen = std::dynamic_pointer_cast<CFavoritesTableViewController>(TabRoot(1));
        if (!screen) return "no favourites screen";
        screen->accessoryButtonTappedForRowWithIndexPath(*screen->tableView(), platform::ui::IndexPath::forRow(0, 0));
        for (const char* button : {"Share This Station", "Share on Warbler"}) {
            platform::RunLoop::main().runPending();
            auto sheets = platform::ui::ActionSheet::visibleSheets();
            if (sheets.empty()) return std::string("no sheet for ") + button;
            sheets.back()->pressButtonWithTitle(button);
        }
        platform::RunLoop::main().runPending();
        return agents->warbler.empty() ? "nothing posted" : agents->warbler.back();
    }
    std::shared_ptr<RecordingSharing> agents = std::make_shared<RecordingSharing>();
};

TEST_F(ManyMatchesTest, EveryFillOfAServersTextTakesAMebibyteOfItsMarkerWhole) {
    ASSERT_EQ(ConfigureAWarblerTextOfPlaceholders(), kConfiguredMarkers * kStationMarker.size());

    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::string deviceID = tracking::LuminaAnalyticsManager::deviceID();
    const Case cases[] = {
        {"favourites' Warbler share: the configured text's station placeholders",
         [&] { return WarblerShareOfFirstFavourite(); }, Repeated("Station 1001", kConfiguredMarkers)},
        {"Plaza's find-a-song link: the blanks of the artist's name",
         [] { return PlazaAgent::getShareOrFindSongUrl(*Song(Repeated("a ", Times("a ")), "Title", "")); },
         kPartnerMusicSite + Repeated("a", Times("a "))},
        {"Lumina's tracking pixel: its device and random-value macros",
         [] {
             return lumina::LuminaAdViewController::trackingPixelAddress(
                 "http://pixel.example/?" + Repeated("[MM_DEVICEID]:[MM_RARIAM];", Times("[MM_DEVICEID]:[MM_RARIAM];")),
                 4242);
         },
         "http://pixel.example/?" + Repeated(deviceID + ":4242;", Times("[MM_DEVICEID]:[MM_RARIAM];"))},
        {"Lumina's URL macros: a page made of one macro",
         [] {
             lumina::LuminaURLMacros macros;
             macros.steps = {{"$$_zip_$$", "10001"}, {"$$_absent_$$", "never"}};
             return macros.fill(Repeated("$$_zip_$$", Times("$$_zip_$$")));
         },
         Repeated("10001", Times("$$_zip_$$"))},
        {"Meridian's browser link: its scheme's marker, removed",
         [] {
             const std::string link = Repeated("mmbrowser://", Times("mmbrowser://")) + "http://ad.example/";
             return ads::meridian::MMAdView::systemAddress(link).value_or("not a system address");
         },
         "http://ad.example/"},
        {"Lumina tracking's strings-file list: each value quoted",
         [] {
             const std::string list = Repeated("k = v;\n", Times("k = v;\n"));
             return tracking::LuminaTrackedEventDatabase::fixPropertyListFromStringsString(list);
         },
         Repeated("k = \"v\";\n", Times("k = v;\n"))},
        {"a relative address of many segments, resolved",
         [] {
             const auto base = platform::net::URL::fromString("http://host.example/a/");
             const auto url = platform::net::URL::fromString(Repeated("b/", Times("b/")) + "../c", *base);
             return url ? url->path() : std::string("not resolved");
         },
         "/a/" + Repeated("b/", Times("b/") - 1) + "c"},
        {"a cookie's domain behind a mebibyte of dots",
         [] {
             const auto cookie = platform::net::HTTPCookie::parseSetCookie(
                 "n=v; Domain=" + Repeated(".", kMiB) + "example.com",
                 *platform::net::URL::fromString("http://www.example.com/"));
             return cookie ? cookie->domain() : std::string("refused");
         },
         ".example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = c.run();
        EXPECT_EQ(result.size(), c.expected.size());
        EXPECT_TRUE(result == c.expected) << "starts " << result.substr(0, 80);
    }
}

}  // namespace
}  // namespace player::testing
