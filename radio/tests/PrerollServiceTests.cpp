// The pre-play station information, the preroll video ad and the static
// banner against the simulator's guide and ad server.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/testing/Pump.h"

#include "radio/AnswerReader.h"
#include "radio/CStaticBannerService.h"
#include "radio/CStation.h"
#include "radio/CStationGuidePrerollService.h"
#include "radio/CStationPrerollService.h"
#include "radio/RadioEvents.h"
#include "radio/tests/RemoteServiceTestSupport.h"
#include "sim/GuideService.h"
#include "sim/PrerollService.h"

namespace radio {
namespace {

using testing::RemoteServiceTest;
using testing::ServiceEvents;

constexpr unsigned kStation = 1002;  // "The Loop"
// Tests hand this path to server.respond to put their own tag into the guide's answer, which
// steers the ad request that follows.
constexpr const char* kStationInfoV2 = "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByID";

// Filters on the request's path but returns its whole target, so a test compares the ad parameters
// as they were sent. An empty result means that no recorded request began with the prefix.
std::vector<std::string> Targets(const sim::Server& server, const std::string& prefix) {
    std::vector<std::string> targets;
    // rfind with position 0 can match only at the very start, which makes this a starts-with test;
    // a path that holds the prefix further on is left out.
    for (const auto& r : server.requests())
        if (r.path.rfind(prefix, 0) == 0) targets.push_back(r.target);
    return targets;
}

// The rewrite replaces everything from the size up to the tile, and keeps what follows. In the
// first case "sz=1x1;ord=123;" becomes "kw=mobile;sz=320x240;", so the order number disappears
// while "tile=1;dcmt=text/xml" survives. A tag that lacks either mark, or has them in the other
// order, gives nullopt instead of a partly rewritten address.
TEST(PrerollTag, TheVideoRequestAsksForTheMobileSize) {
    struct Case {
        const char* name;
        const char* tag;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"size, order number, tile", "http://ads/pfadx/unit;sz=1x1;ord=123;tile=1;dcmt=text/xml",
         "http://ads/pfadx/unit;kw=mobile;sz=320x240;tile=1;dcmt=text/xml"},
        {"tile right after the size", "http://ads/pfadx/unit;sz=1x1;tile=1", "http://ads/pfadx/unit;kw=mobile;sz=320x240;tile=1"},
        {"no tile", "http://ads/pfadx/unit;sz=1x1;ord=123", std::nullopt},
        {"no size", "http://ads/pfadx/unit;ord=123;tile=1", std::nullopt},
        // The tile comes first: nothing lies between the size and the tile.
        {"tile before the size", "http://ads/pfadx/unit;tile=1;sz=1x1;ord=123", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CStationPrerollService::PrerollVideoAddress(c.tag), c.address);
    }
}

// Here everything from the size to the end is replaced, so "tile=3" goes too. A tag without a size
// gets one appended, but an empty tag stays empty: a bare ";sz=320x50" would look like an address
// to ask for.
TEST(PrerollTag, TheStaticBannerAsksForItsSize) {
    EXPECT_EQ(CStaticBannerService::StaticBannerAddress("http://ads/adj/unit;sz=300x250;tile=3"),
              "http://ads/adj/unit;sz=320x50");
    EXPECT_EQ(CStaticBannerService::StaticBannerAddress("http://ads/adj/unit"), "http://ads/adj/unit;sz=320x50");
    EXPECT_EQ(CStaticBannerService::StaticBannerAddress(""), "");
}

using PrerollService = RemoteServiceTest;
// The pre-play steps are synchronous loads: like the player, the tests run
// them on a worker.
using platform::testing::OnWorker;

// Both stations go through the same service instance, so the second answer must replace the id,
// format and source that the first one left.
TEST_F(PrerollService, PrePlayReadsTheStationsIdFormatAndSource) {
    ServiceEvents events({kStationInfoPrerollByIDCompleteEvent, kStationInfoPrerollByIDFailedEvent});
    auto service = CStationGuidePrerollService::Instance();
    for (unsigned id : {1026u, kStation}) {
        SCOPED_TRACE(id);
        CStation station("s", "s", false);
        station.setStationID(id);
        // Without this the wait below could be met by the event recorded for the previous station,
        // and the old values would be read.
        events.clear();
        service->GetStationInfoByID(station);
        ASSERT_TRUE(events.waitFor(kStationInfoPrerollByIDCompleteEvent));
        // The expected values come from the simulator's own station record, so changing that
        // fixture does not break the test.
        const auto* fixture = sim::GuideService::Station(id);
        EXPECT_EQ(service->idString(), std::to_string(id));
        EXPECT_EQ(service->formatString(), fixture->format);
        EXPECT_EQ(service->stationSource(), fixture->interactive ? "Interactive" : "Broadcast");
    }

    CStation unknown("s", "s", false);
    unknown.setStationID(99999);
    events.clear();
    service->GetStationInfoByID(unknown);  // the guide answers 500 with text
    ASSERT_TRUE(events.waitFor(kStationInfoPrerollByIDFailedEvent));
    // The clear above makes record 0 the failure of this very request. It carries no error even
    // though the guide answered with status 500, so a listener has to go by the event's name.
    EXPECT_FALSE(events.records()[0].hasError);
}

TEST_F(PrerollService, FetchesTheVideoAdAndItsCompanionBanner) {
    // With the switch off GetAllInfo sends nothing and still reports success, so this must come
    // before the call.
    hub.setShowPreroll(true);
    auto service = CStationPrerollService::Instance();
    // The result is read straight after the worker returns; unlike GetStationInfoByID above, no
    // event has to be awaited.
    OnWorker([&] { service->GetAllInfo(kStation); });
    EXPECT_TRUE(service->getIsSeccess());

    const std::string host = server.baseURL().substr(std::string("http://").size());
    const auto& station = *sim::GuideService::Station(kStation);
    EXPECT_EQ(service->m_DoubleClickPrerollTag(), sim::PrerollService::PrerollTag(host, station));
    // Exactly one video request may go out, and it must carry the rewritten address, not the tag
    // as the guide sent it.
    const auto videos = Targets(server, "/adserver/pfadx/");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0], "/adserver/pfadx/" + sim::PrerollService::Unit(station) +
                             ";kw=mobile;sz=320x240;tile=1;dcmt=text/xml");

    const std::string base = server.baseURL() + "/adserver/";
    const std::string unit = sim::PrerollService::Unit(station);
    EXPECT_EQ(service->m_ImpressionUrl(), base + "impression/" + unit);  // ours, not the third party's
    EXPECT_EQ(service->m_VideoClicksUrl(), base + "click/" + unit);
    EXPECT_EQ(service->m_MediaFile_High(), base + "creative/" + unit + "_high.mp4");
    EXPECT_EQ(service->m_MediaFile_Low(), base + "creative/" + unit + "_low.mp4");
    // The companion keeps its own size and tile; the 320x50 rewrite belongs to the static banner
    // only.
    EXPECT_EQ(service->m_CompanionBanner(), base + "adj/" + unit + ";sz=300x250;tile=2");
    EXPECT_EQ(service->m_BannerPicUrl(), base + "creative/" + unit + "_300x250.png");
    EXPECT_EQ(service->m_BannerClickUrl(), base + "click/" + unit + "?sz=300x250");

    OnWorker([&] { service->ProImpressionCall(); });
    // The list covers every request since the test began, so a single entry shows that loading the
    // ad and reporting it do not both count an impression.
    EXPECT_EQ(Targets(server, "/adserver/impression/"), std::vector<std::string>{"/adserver/impression/" + unit});
}

TEST_F(PrerollService, WithoutAUsableTagNothingIsFetchedAndTheStepFails) {
    hub.setShowPreroll(true);
    struct Case {
        const char* name;
        std::string tag;
    };
    // Each tag below points at the simulator's real ad path, so a request sent by mistake would be
    // recorded and caught.
    const std::string ads = server.baseURL() + "/adserver/pfadx/tavio.station1002";
    const Case cases[] = {
        {"no tile", ads + ";sz=1x1;ord=1"},
        {"tile before the size", ads + ";tile=1;sz=1x1;ord=1"},
        {"no tag", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case sent, so that the empty list checked below speaks for this
        // case alone.
        server.clearRequests();
        server.respond("GET", kStationInfoV2,
                       sim::Response::xml("<StationInfoResponse><StationInfo><DoubleClickPrerollTag>" + c.tag +
                                          "</DoubleClickPrerollTag></StationInfo></StationInfoResponse>"));
        auto service = CStationPrerollService::Instance();
        OnWorker([&] { service->GetAllInfo(kStation); });
        EXPECT_FALSE(service->getIsSeccess());
        // This prefix covers video, banner and impression requests alike. The guide request lies
        // outside it and is still expected, since it is what delivers the tag.
        EXPECT_TRUE(Targets(server, "/adserver/").empty());
        EXPECT_TRUE(service->m_CompanionBanner().empty());
    }
}

// Switched off, the steps only clear what the last station left; the
// application's own switches and station count stay as it set them.
TEST_F(PrerollService, SwitchedOffOnlyClears) {
    // The fields are filled first so that clearing and leaving alone can be told apart: the tag
    // and media address must go, the three settings must stay.
    auto service = CStationPrerollService::Instance();
    service->setM_DoubleClickPrerollTag("left over");
    service->setM_MediaFile_High("left over");
    service->setM_OnOff_Switch("on");
    service->setM_OnlyPlayOnWiFi("true");
    service->setM_Numstation(3);
    // This runs directly on the test's thread, which works because nothing is loaded while the
    // switch is off.
    service->GetAllInfo(kStation);
    // A skipped step counts as a success, so a player that checks this flag can go on to the
    // station.
    EXPECT_TRUE(service->getIsSeccess());
    EXPECT_TRUE(service->m_DoubleClickPrerollTag().empty());
    EXPECT_TRUE(service->m_MediaFile_High().empty());
    EXPECT_EQ(service->m_OnOff_Switch(), "on");
    EXPECT_EQ(service->m_OnlyPlayOnWiFi(), "true");
    EXPECT_EQ(service->m_Numstation(), 3);
    EXPECT_EQ(server.requestCount(), 0u);

    auto banner = CStaticBannerService::Instance();
    banner->setM_DoubleClickBannerTag("left over");
    banner->setM_StaticBannerPicUrl("left over");
    banner->setM_OnOff_Switch("off");
    banner->setM_OnlyPlayOnWiFi("false");
    banner->GetAllInfoStatic(kStation);
    EXPECT_TRUE(banner->getIsSeccess());
    EXPECT_TRUE(banner->m_DoubleClickBannerTag().empty());
    EXPECT_TRUE(banner->m_StaticBannerPicUrl().empty());
    EXPECT_EQ(banner->m_OnOff_Switch(), "off");
    EXPECT_EQ(banner->m_OnlyPlayOnWiFi(), "false");
    // This service's count was not set here, so the 3 given to the preroll service must not show
    // up in it.
    EXPECT_EQ(banner->m_Numstation(), 0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PrerollService, TheStaticBannerIsAskedAtItsSize) {
    hub.setShowStaticBanner(true);
    auto banner = CStaticBannerService::Instance();
    OnWorker([&] { banner->GetAllInfoStatic(kStation); });
    EXPECT_TRUE(banner->getIsSeccess());
    const auto& station = *sim::GuideService::Station(kStation);
    const std::string unit = sim::PrerollService::Unit(station);
    EXPECT_EQ(Targets(server, "/adserver/adj/"), std::vector<std::string>{"/adserver/adj/" + unit + ";sz=320x50"});
    const std::string base = server.baseURL() + "/adserver/";
    EXPECT_EQ(banner->m_StaticBannerPicUrl(), base + "creative/" + unit + "_320x50.png");
    EXPECT_EQ(banner->m_StaticBannerClickUrl(), base + "click/" + unit + "?sz=320x50");

    // A new banner for the same station.
    OnWorker([&] { banner->getBannerSkip(); });
    // The skip takes no station and relies on the one given to the last GetAllInfoStatic. The
    // count includes that first load: one request plus one makes two.
    EXPECT_EQ(Targets(server, "/adserver/adj/").size(), 2u);

    // A banner the ad server does not have: the step fails, its fields stay empty.
    server.respond("GET", kStationInfoV2,
                   sim::Response::xml("<StationInfo><DoubleClickBannerTag>" + server.baseURL() +
                                      "/nowhere;sz=1x1</DoubleClickBannerTag></StationInfo>"));
    OnWorker([&] { banner->GetAllInfoStatic(kStation); });
    EXPECT_FALSE(banner->getIsSeccess());
    // The earlier load had filled this address, so the failed step must also have removed the old
    // banner.
    EXPECT_TRUE(banner->m_StaticBannerPicUrl().empty());
}


// The application fetches a new static banner on a worker while the screen
// reads the banner's addresses on the main thread: each read is the banner
// before or the banner after, never a cleared or half-read address.
TEST_F(PrerollService, TheScreenReadsTheStaticBannerWholeWhileANewOneIsRead) {
    hub.setShowStaticBanner(true);
    auto banner = CStaticBannerService::Instance();
    // The tag's size is rewritten before the request, so the server sees "/test/banner;sz=320x50".
    // The routes below therefore match by prefix.
    server.respond("GET", kStationInfoV2,
                   sim::Response::xml("<StationInfo><DoubleClickBannerTag>" + server.baseURL() +
                                      "/test/banner;sz=1x1</DoubleClickBannerTag></StationInfo>"));
    const auto answer = [](const std::string& pic, const std::string& click) {
        return sim::Response::xml("<ad><creativead>" + pic + "</creativead><creativeclickthru>" + click +
                                  "</creativeclickthru></ad>");
    };
    const std::string oldPic = "http://old/pic.png", oldClick = "http://old/click";
    server.routePrefix("GET", "/test/banner", [&](const sim::Request&) { return answer(oldPic, oldClick); });
    OnWorker([&] { banner->GetAllInfoStatic(kStation); });
    // The loop below accepts only the old or the new addresses, so the old ones must be in place
    // before the second load starts.
    ASSERT_EQ(banner->m_StaticBannerPicUrl(), oldPic);

    // A long answer, so that reading it takes a while; what is kept of each
    // address is its start (AnswerReader.h).
    const std::string newPic =
        ("http://new/" + std::string(4 << 20, 'p') + ".png").substr(0, kMaximumAnswerTextBytes);
    // substr leaves a string shorter than the limit whole, so this is the text expected to be kept
    // whichever side of the limit it falls on.
    const std::string newClick = ("http://new/" + std::string(1 << 20, 'c')).substr(0, kMaximumAnswerTextBytes);
    server.routePrefix("GET", "/test/banner", [&](const sim::Request&) {
        return answer(newPic + std::string(4 << 20, 'p') + ".png", newClick + std::string(1 << 20, 'c'));
    });
    // The flag is written on one thread and polled on the other, hence atomic. It is set only
    // after getBannerSkip has returned, so the loop covers the whole load.
    std::atomic<bool> done{false};
    std::thread skip([&] {
        banner->getBannerSkip();
        done = true;
    });
    int torn = 0;
    std::string seen;
    while (!done) {
        // The two addresses are read by separate calls, and the new banner may arrive between
        // them. An old picture with a new click is therefore accepted, and each address is checked
        // on its own.
        const std::string pic = banner->m_StaticBannerPicUrl();
        const std::string click = banner->m_StaticBannerClickUrl();
        if ((pic != oldPic && pic != newPic) || (click != oldClick && click != newClick)) {
            // Only the first mismatch is kept, cut to 40 characters, because the addresses can be
            // far too long for a failure message.
            if (++torn == 1) seen = pic.substr(0, 40) + " / " + click.substr(0, 40);
        }
    }
    // The thread uses locals by reference, so it has to end before they do; the final values are
    // also settled from here on.
    skip.join();
    EXPECT_EQ(torn, 0) << "first seen: " << seen;
    EXPECT_EQ(banner->m_StaticBannerPicUrl(), newPic);
    EXPECT_EQ(banner->m_StaticBannerClickUrl(), newClick);
}

}  // namespace
}  // namespace radio
