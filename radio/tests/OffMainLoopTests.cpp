// Every way a server's answer or a stored file comes into the radio core is
// read off the main loop: the readers, parsers, decoders and the stores'
// reads assert so (platform::AssertOffMainThread), and the shared test main
// turns such an assertion on the main thread into a failure of the running
// test, whatever the input's size. So a table walks each way with an ordinary
// input. Long lists go in over several turns of the main loop: counted, never
// timed. And what an answer costs follows its size: budgets on its elements,
// a bounded log line.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "radio/CCityInfo.h"
#include "radio/CEmailService.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CGenreGuideService.h"
#include "radio/CGenreInfo.h"
#include "radio/CInteractiveRadio.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CRadio.h"
#include "radio/CSong.h"
#include "radio/CStaticBannerService.h"
#include "radio/CStation.h"
#include "radio/CStationGeoGuideService.h"
#include "radio/CStationGuidePrerollService.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/CStationPrerollService.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/DataSearch.h"
#include "radio/AnswerReader.h"
#include "radio/RadioEvents.h"
#include "radio/SonafySiteIDService.h"
#include "radio/SongArtwork.h"
#include "radio/Version.h"
#include "radio/tests/RemoteServiceTestSupport.h"
#include "radio/tests/StreamTestSupport.h"
#include "sim/LiveStreamService.h"

namespace radio {
namespace {

using platform::testing::OnWorker;
using testing::AddDirectoryStation;
using testing::RemoteServiceTest;
using testing::ServiceEvents;

constexpr unsigned kLiveStationID = 1002;  // a live station of the simulated guide
constexpr unsigned kPopMixID = 1026;       // an interactive one

std::shared_ptr<CStation> StreamedStation(const sim::Server& server, unsigned id) {
    auto entry = CStationGuideService::Instance()->GetStationForID(id);
    if (!entry) entry = AddDirectoryStation(id, "Hits 101");
    entry->CreateStation();
    entry->station()->AddStream(server.url("/stream/WHTC128?CALLSIGN=WHTC128"), 128);
    return entry->station();
}

std::shared_ptr<CStation> PopMixStation() {
    auto station = std::make_shared<CStation>("Pop Mix", "Your Hits, Your Way", false);
    station->setStationID(kPopMixID);
    station->AddInteractive(true);
    return station;
}

class OffMainLoop : public RemoteServiceTest {
protected:
    void SetUp() override {
        RemoteServiceTest::SetUp();
        hub.setAppVersion(std::make_shared<Version>("0.1"));
    }
    // Waits for `event` while the main loop runs; the answer's worker has
    // ended and everything it posted has been applied.
    ::testing::AssertionResult Completes(ServiceEvents& events, const char* event) {
        if (!events.waitFor(event, 20)) {
            return ::testing::AssertionFailure() << event << " did not fire: "
                                                 << ::testing::PrintToString(events.names());
        }
        if (!CBaseXMLService::WaitForWorkers(20)) return ::testing::AssertionFailure() << "workers still run";
        platform::RunLoop::main().runPending();
        return ::testing::AssertionSuccess();
    }
};

// Each way in, with an ordinary input. Today's code reads each on a worker;
// where one is read on the main loop again, its reader's assertion fails the
// case that walks it.
TEST_F(OffMainLoop, EveryAnswerAndStoredFileIsReadOffTheMainLoop) {
    struct Case {
        const char* name;
        std::function<void()> walk;
    };
    // A web service request whose completion event tells the answer was applied.
    const auto request = [this](const char* complete, std::function<void(const sim::Server&)> start) {
        return [this, complete, start] {
            ServiceEvents events({complete});
            start(server);
            EXPECT_TRUE(Completes(events, complete));
        };
    };
    const Case cases[] = {
        {"genres by distribution", request(kGenresByDistributionCompleteEvent, [](const sim::Server&) {
             CGenreGuideService::Instance()->GetGenresByDistribution("tavio");
         })},
        {"genre hierarchy", request(kGenreHierarchyCompleteEvent, [](const sim::Server&) {
             CGenreGuideService::Instance()->GetGenreHierarchy();
         })},
        {"stations by genre", request(kStationsByGenreCompleteEvent, [](const sim::Server&) {
             CStationGuideService::Instance()->GetStationsForGenre(CGenreInfo(12201, "Pop"), "tavio", 1, 300);
         })},
        {"stations by city", request(kStationsByCityCompleteEvent, [](const sim::Server&) {
             CStationGuideService::Instance()->GetStationsForCity(CCityInfo("Chicago, IL"), "orvik", 1, 30);
         })},
        {"station info", request(kStationInfoByIDCompleteEvent, [](const sim::Server& server) {
             CStationGuideService::Instance()->GetStationInfoByID(*StreamedStation(server, 1001));
         })},
        {"live-stream server", request(kFLVInfoCompleteEvent, [](const sim::Server& server) {
             CStationGuideService::Instance()->GetFLVInfoForStation(StreamedStation(server, 1001));
         })},
        {"station lookup", request(kStationLookupCompleteEvent, [](const sim::Server&) {
             CStationGuideService::Instance()->LookUpStation(kLiveStationID);
         })},
        {"city list", request(kCitiesByDistCompleteEvent, [](const sim::Server&) {
             CStationGeoGuideService::Instance()->GetCitiesByDistribution("tavio");
         })},
        {"site ids", request(kSiteIDCompleteEvent, [](const sim::Server&) {
             SonafySiteIDService::Instance()->GetSiteID();
         })},
        {"relay login and next item", request(kInteractiveStationInfoCompleteEvent, [](const sim::Server&) {
             CInteractiveRadioService::Instance()->GetNextInteractiveSong(PopMixStation(), "tavio");
         })},
        {"relay ad spot",
         [this] {
             ServiceEvents events({kInteractiveStationInfoCompleteEvent, kGetAdCompleteEvent});
             CInteractiveRadioService::Instance()->GetNextInteractiveSong(PopMixStation(), "tavio");
             ASSERT_TRUE(Completes(events, kInteractiveStationInfoCompleteEvent));
             CInteractiveRadioService::Instance()->GetAd();
             EXPECT_TRUE(Completes(events, kGetAdCompleteEvent));
         }},
        {"pre-play station info", request(kStationInfoPrerollByIDCompleteEvent, [](const sim::Server&) {
             CStation station("s", "s", false);
             station.setStationID(kLiveStationID);
             CStationGuidePrerollService::Instance()->GetStationInfoByID(station);
         })},
        {"remote configuration",
         [this] {
             ServiceEvents events({kVersionInfoCompleteEvent});
             OnWorker([] { CVersionAndPrerollConfigService::Instance()->GetVersionPrerollInfo(); });
             EXPECT_TRUE(Completes(events, kVersionInfoCompleteEvent));
         }},
        {"preroll and its companion banner",
         [this] {
             hub.setShowPreroll(true);
             OnWorker([] { CStationPrerollService::Instance()->GetAllInfo(kLiveStationID); });
             EXPECT_TRUE(CStationPrerollService::Instance()->getIsSeccess());
         }},
        {"static banner",
         [this] {
             hub.setShowStaticBanner(true);
             OnWorker([] { CStaticBannerService::Instance()->GetAllInfoStatic(kLiveStationID); });
             EXPECT_TRUE(CStaticBannerService::Instance()->getIsSeccess());
         }},
        {"e-mail request", request(kSendEmailCompleteEvent, [](const sim::Server&) {
             CStation station("Hits 101", "s", false);
             station.setStationID(kLiveStationID);
             CEmailService::Instance()->SendEmail("ann@example.org", "bob@example.org", station);
         })},
        {"the live stream's song information",
         [this] {
             auto station = StreamedStation(server, 1001);
             station->AddPlaybackURL(server.url("/stream/WHTC128"));
             auto live = CRadio::WithStation(station);
             ASSERT_TRUE(live);
             const auto song = sim::LiveStreamService::Item(sim::LiveStreamOptions{}, 1);
             const std::string block = sim::LiveStreamService::InformationBlock(song);
             ServiceEvents events({kRadioSongInfoEvent});
             live->didReceiveData(platform::Data(block.data(), block.size()));
             CRadio::WaitForStreamInformation();
             platform::RunLoop::main().runPending();
             // Nothing plays before it: it is posted as soon as it is read.
             EXPECT_EQ(events.count(kRadioSongInfoEvent), 1);
             EXPECT_TRUE(live->TakeWaitingInformation().empty());
         }},
        {"the live stream's audio",
         [this] {
             ASSERT_TRUE(server.installService("livestream"));
             auto station = StreamedStation(server, 1001);
             station->AddPlaybackURL(server.url("/stream/WHTC128/fast"));
             ServiceEvents events({kRadioStartedEvent});
             auto live = CRadio::WithStation(station);
             ASSERT_TRUE(live);
             // Started: its first audio parsed (off the main loop) and applied.
             EXPECT_TRUE(events.waitFor(kRadioStartedEvent, 20));
             live->Stop();
         }},
        {"an interactive item's audio: a song held back, then an ad",
         [this] {
             for (const auto& [path, type] : {std::pair{"song/3", CSong::kTypeSong}, {"ad/3", CSong::kTypeAd}}) {
                 SCOPED_TRACE(path);
                 auto station = PopMixStation();
                 station->CreateSong();
                 station->GetCurrentSong()->AddType(type);
                 station->GetCurrentSong()->setDuration(3);
                 station->AddPlaybackURL(server.url(std::string("/relay/file/") + path));
                 ServiceEvents events({kInteractiveRadioStartedEvent, kHideLoadingScreenEvent});
                 auto engine = CInteractiveRadio::WithStation(station);
                 ASSERT_TRUE(engine);
                 // Loaded: every byte parsed (off the main loop) and applied.
                 EXPECT_TRUE(events.waitFor(kHideLoadingScreenEvent, 20));
                 EXPECT_EQ(events.count(kInteractiveRadioStartedEvent), 1);
                 engine->Stop();
             }
         }},
        {"the stored lists, artwork included",
         [this] {
             auto song = std::make_shared<CSong>();
             song->AddArtist("Artist");
             song->AddTitle("Stored");
             ApplyArtworkSet(*song, OnWorker([] {
                                 return MakeArtworkSet(platform::ui::Image::imageNamed("b_edit.png"));
                             }));
             song->setArtworkFetched(true);
             CFavoriteSongsMgr::Instance()->ToggleFavorite(song);
             testing::SettleWrites();
             Restart();
             testing::LoadStored<CFavoriteSongsMgr>();
             auto back = CFavoriteSongsMgr::Instance()->GetSongAtIndex(0);
             ASSERT_TRUE(back);
             EXPECT_TRUE(back->albumImageCompress());
             EXPECT_TRUE(back->albumImageJPEG());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ResetRadioState();
        SetWiFi(true);
        c.walk();
    }
}

// A list of thousands goes in over several turns of the main loop: the loop
// turns while the list is only partly in, and the completion event comes
// once it is whole, in the answer's order.
TEST_F(OffMainLoop, ALongListGoesInOverSeveralTurnsOfTheMainLoop) {
    constexpr unsigned kCount = 5000;
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        const char* complete;
        std::function<void()> start;
        std::function<unsigned()> count;
        std::function<std::string()> last;
    };
    std::string genres = "<?xml version=\"1.0\"?><ArrayOfGenreInfo>";
    std::string cities = "<?xml version=\"1.0\"?><ArrayOfString>";
    std::string sites = "<?xml version=\"1.0\"?><Stations>";
    for (unsigned i = 0; i < kCount; ++i) {
        const std::string n = std::to_string(i);
        genres += "<GenreInfo><GenreID>" + n + "</GenreID><GenreName>Genre " + n + "</GenreName></GenreInfo>";
        cities += "<string>City " + n + ", ST</string>";
        sites += "<Station><StationID>" + n + "</StationID><BannerID>1</BannerID><InterstitialID>2</InterstitialID>"
                 "</Station>";
    }
    genres += "</ArrayOfGenreInfo>";
    cities += "</ArrayOfString>";
    sites += "</Stations>";
    const Case cases[] = {
        {"genres", "/GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution", genres,
         kGenresByDistributionCompleteEvent, [] { CGenreGuideService::Instance()->GetGenresByDistribution("tavio"); },
         [] { return CGenreGuideService::Instance()->GetGenreCount(); },
         [] { return CGenreGuideService::Instance()->GetGenreAtIndex(kCount - 1)->genreName(); }},
        {"cities", "/GuideWebServices/StationGuideGeoService.asmx/GetAllLocationsByDistribution", cities,
         kCitiesByDistCompleteEvent, [] { CStationGeoGuideService::Instance()->GetCitiesByDistribution("tavio"); },
         [] { return CStationGeoGuideService::Instance()->GetCityCount(); },
         [] { return CStationGeoGuideService::Instance()->GetCityAtIndex(kCount - 1)->locationName(); }},
        {"site ids", "/player/mobile/admobile/Sonafy_SiteID.xml", sites, kSiteIDCompleteEvent,
         [] { SonafySiteIDService::Instance()->GetSiteID(); },
         // The entries go in in order: the first and the last tell how far.
         [] {
             auto service = SonafySiteIDService::Instance();
             return service->GetSiteIDByStationID(kCount - 1) ? kCount
                    : service->GetSiteIDByStationID(0)        ? 1u
                                                              : 0u;
         },
         [] { return std::to_string(SonafySiteIDService::Instance()->GetSiteIDByStationID(kCount - 1)->StationID()); }},
    };
    const std::string expectedLast[] = {"Genre 4999", "City 4999, ST", "4999"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        testing::ResetRadioState();
        server.respond("GET", c.path, sim::Response::xml(c.body));
        ServiceEvents events({c.complete});
        // A turn of the main loop that finds the list partly in.
        int partialTurns = 0;
        bool ticking = true;
        std::function<void()> tick = [&] {
            if (!ticking) return;
            const unsigned n = c.count();
            if (n > 0 && n < kCount) ++partialTurns;
            platform::RunLoop::main().post(tick);
        };
        platform::RunLoop::main().post(tick);
        c.start();
        ASSERT_TRUE(Completes(events, c.complete));
        ticking = false;
        platform::RunLoop::main().runPending();
        ASSERT_EQ(c.count(), kCount);
        EXPECT_EQ(c.last(), expectedLast[i]);
        EXPECT_GE(partialTurns, 2) << "the main loop turned while the list went in";
        EXPECT_EQ(events.count(c.complete), 1);
    }
}

// An answer's elements are counted against what a request can mean: a relay
// answer names one item (the station holds two), a guide answer a station's
// few streams; the rest is not read, and a log line says so.
TEST_F(OffMainLoop, AnAnswersElementsAreCountedAgainstABudget) {
    struct Case {
        const char* name;
        std::string body;
        const char* logged;
    };
    std::string items;
    for (int i = 0; i < 50; ++i) items += "<Metadata/>";
    std::string acted;
    for (int i = 0; i < 5000; ++i) acted += "<SequenceID/>";
    const Case cases[] = {
        {"empty items past the station's two", "<Response>" + items + "</Response>", "Relay answer: 2 items taken"},
        {"elements past an item's", "<Response><Metadata>" + acted + "</Metadata></Response>",
         "Relay answer: 256 elements taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ResetRadioState();
        ServiceEvents events({kInteractiveStationInfoCompleteEvent, kInteractiveStationInfoFailedEvent});
        auto station = PopMixStation();
        CInteractiveRadioService::Instance()->GetNextInteractiveSong(station, "tavio");
        ASSERT_TRUE(Completes(events, kInteractiveStationInfoCompleteEvent));  // logged in, a first item
        server.respond("GET", CInteractiveRadioService::kNextItemPath, sim::Response::xml(c.body));
        platform::LogCapture log;
        CInteractiveRadioService::Instance()->GetNextInteractiveSong(station, "tavio");
        ASSERT_TRUE(Completes(events, kInteractiveStationInfoCompleteEvent));
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(events.count(kInteractiveStationInfoFailedEvent), 0);
    }

    // A guide answer of station streams past a station's few.
    std::string streams = "<StationInfo><StationID>1001</StationID>";
    for (int i = 0; i < 3000; ++i) streams += "<StationStream/>";
    streams += "</StationInfo>";
    server.respond("GET", "/GuideWebServices/StationGuideService.asmx/GetStationInfoByID",
                   sim::Response::xml(streams));
    ServiceEvents events({kStationInfoByIDCompleteEvent});
    platform::LogCapture log;
    CStationGuideService::Instance()->GetStationInfoByID(*StreamedStation(server, 1001));
    ASSERT_TRUE(Completes(events, kStationInfoByIDCompleteEvent));
    EXPECT_TRUE(log.contains("Station guide answer: 1000 streams, servers and station infos taken"));
}

// The city list answer is logged by its size and a bounded beginning: a line
// of megabytes would hold the log's one lock for every other thread.
TEST_F(OffMainLoop, TheCityListIsLoggedByItsSizeAndABoundedBeginning) {
    std::string body = "<?xml version=\"1.0\"?><ArrayOfString>";
    for (int i = 0; i < 20000; ++i) body += "<string>City " + std::to_string(i) + ", ST</string>";
    body += "</ArrayOfString>";
    server.respond("GET", "/GuideWebServices/StationGuideGeoService.asmx/GetAllLocationsByDistribution",
                   sim::Response::xml(body));
    ServiceEvents events({kCitiesByDistCompleteEvent});
    platform::LogCapture log;
    CStationGeoGuideService::Instance()->GetCitiesByDistribution("tavio");
    ASSERT_TRUE(Completes(events, kCitiesByDistCompleteEvent));
    EXPECT_TRUE(log.contains("City list answer, " + std::to_string(body.size()) + " bytes: <?xml"));
    for (const auto& line : log.lines()) EXPECT_LT(line.size(), 1024u) << line.substr(0, 80);
    EXPECT_EQ(CStationGeoGuideService::Instance()->GetCityCount(), 20000u);
}

// A text of an answer is kept to kMaximumAnswerTextBytes, and the main loop
// puts it into labels and log lines: a log line keeps its start, as each a
// main-loop task writes (one past 4 KiB is work of a worker's kind). Each
// way a station's or a song's texts are logged in a main-loop task, with
// the longest texts kept.
TEST_F(OffMainLoop, TheLongestAnsweredTextsAreLoggedByTheirStartInMainLoopTasks) {
    const std::string longest(kMaximumAnswerTextBytes, 'n');
    // Runs `work` as one main-loop task, as a tap or an answer does.
    const auto asTask = [](const std::function<void()>& work) {
        bool done = false;
        platform::RunLoop::main().post([&] {
            work();
            done = true;
        });
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return done; }, 20));
    };
    struct Case {
        const char* name;
        std::function<void()> walk;
    };
    const Case cases[] = {
        {"an e-mail about a station",
         [&] {
             ServiceEvents events({kSendEmailCompleteEvent});
             CStation station(longest, longest, false);
             station.setStationID(kLiveStationID);
             station.AddCallSign(longest);
             asTask([&] { CEmailService::Instance()->SendEmail("ann@example.org", "bob@example.org", station); });
             EXPECT_TRUE(Completes(events, kSendEmailCompleteEvent));
         }},
        {"an e-mail about a song",
         [&] {
             ServiceEvents events({kSendEmailCompleteEvent});
             CSong song;
             song.AddArtist(longest);
             song.AddTitle(longest);
             asTask([&] { CEmailService::Instance()->SendEmail("ann@example.org", "bob@example.org", song); });
             EXPECT_TRUE(Completes(events, kSendEmailCompleteEvent));
         }},
        {"an interactive station's item",
         [&] {
             auto station = std::make_shared<CStation>(longest, longest, false);
             station->setStationID(kPopMixID);
             station->AddInteractive(true);
             station->CreateSong();
             station->GetCurrentSong()->AddType(CSong::kTypeSong);
             station->GetCurrentSong()->setDuration(3);
             station->AddPlaybackURL(server.url("/relay/file/song/3?n=" + longest));
             ServiceEvents events({kHideLoadingScreenEvent});
             std::shared_ptr<CInteractiveRadio> engine;
             asTask([&] { engine = CInteractiveRadio::WithStation(station); });
             ASSERT_TRUE(engine);
             EXPECT_TRUE(events.waitFor(kHideLoadingScreenEvent, 20));
             asTask([&] { engine->Stop(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ResetRadioState();
        SetWiFi(true);
        platform::testing::MainThreadViolations violations;
        c.walk();
        EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "work of a worker's kind on the main loop";
    }
}

}  // namespace
}  // namespace radio
