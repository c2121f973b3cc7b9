// The genre guide, the station guide and the site-id service against the
// simulator's guide.

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "radio/CCityInfo.h"
#include "radio/CGenreGuideService.h"
#include "radio/CGenreInfo.h"
#include "radio/CStation.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"
#include "radio/SonafySiteIDService.h"
#include "radio/tests/GuideTestSupport.h"
#include "sim/GuideService.h"

namespace radio {
namespace {

using testing::GuideTest;
using testing::ServiceEvents;

// Reads the ids by index from the shared guide, so the result shows the order the list has at the
// moment of the call, before or after ReSort.
std::vector<unsigned> GenreIDs() {
    std::vector<unsigned> ids;
    auto guide = CGenreGuideService::Instance();
    for (unsigned i = 0; i < guide->GetGenreCount(); ++i) ids.push_back(guide->GetGenreAtIndex(i)->genreID());
    return ids;
}

std::vector<std::string> Names(const std::vector<std::shared_ptr<CBaseStationInfo>>& list) {
    std::vector<std::string> names;
    for (const auto& s : list) names.push_back(s->name());
    return names;
}

// Keeps the simulator's order, so comparing with the result checks the order of the stations as
// well as which ones came.
std::vector<std::string> FixtureNames(const std::function<bool(const sim::GuideStation&)>& match) {
    std::vector<std::string> names;
    for (const auto& s : sim::GuideService::Stations())
        if (match(s)) names.push_back(s.name);
    return names;
}

using GenreGuide = GuideTest;

TEST_F(GenreGuide, LoadsTheGenresOnceAndMovesTheTwoSpecialGenresToTheEnd) {
    // Listening starts before the request, and failures are recorded too, so the list of events
    // tells what happened when the wait does not succeed.
    ServiceEvents events({kGenresByDistributionCompleteEvent, kGenresByDistributionFailedEvent});
    auto guide = CGenreGuideService::Instance();
    guide->GetGenresByDistribution("tavio");
    ASSERT_TRUE(events.waitFor(kGenresByDistributionCompleteEvent));
    EXPECT_TRUE(events.records()[0].onMain);
    EXPECT_EQ(server.requestsTo("/GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution")[0].query,
              "partner=tavio");

    std::vector<unsigned> expected;
    for (const auto& g : sim::GuideService::Genres()) expected.push_back(g.id);
    EXPECT_EQ(GenreIDs(), expected);
    // An ampersand has to be escaped in XML, so this name also shows that the text is unescaped
    // when read.
    EXPECT_EQ(guide->GetGenreAtIndex(6)->genreName(), "Hip Hop & R&B");

    // In the answer 12243 comes before 13451; both end up last, 13451 then 12243.
    guide->ReSort();
    auto ids = GenreIDs();
    // Fatal on purpose: the lines below index from the end of ids and would run out of range on a
    // short list.
    ASSERT_EQ(ids.size(), expected.size());
    EXPECT_EQ(ids[ids.size() - 2], 13451u);
    EXPECT_EQ(ids.back(), 12243u);
    // With the two special genres taken out of the expected list, what precedes them in ids must
    // match it exactly. This proves that ReSort leaves the other genres in their order.
    std::erase_if(expected, [](unsigned id) { return id == 13451 || id == 12243; });
    EXPECT_EQ(std::vector<unsigned>(ids.begin(), ids.end() - 2), expected);

    // A loaded list is not asked again.
    server.clearRequests();
    guide->GetGenresByDistribution("tavio");
    guide->GetGenreHierarchy();
    // Gives a request started by mistake the time to reach the server. The count covers every
    // route, so it speaks for GetGenreHierarchy as well as for the repeated load.
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(server.requestCount(), 0u);
    // Still the one completion from the first load: asking for a loaded list does not announce it
    // again.
    EXPECT_EQ(events.count(kGenresByDistributionCompleteEvent), 1);
}

// The ids 3, 1, 2 are deliberately unsorted, so a ReSort that ordered by id would be caught.
TEST_F(GenreGuide, ReSortWithoutTheSpecialGenresKeepsTheOrder) {
    auto guide = CGenreGuideService::Instance();
    for (unsigned id : {3u, 1u, 2u}) guide->AddGenre(std::make_shared<CGenreInfo>(id, "g"));
    guide->ReSort();
    EXPECT_EQ(GenreIDs(), (std::vector<unsigned>{3, 1, 2}));
}

using StationGuide = GuideTest;

TEST_F(StationGuide, AGenrePageFillsTheDirectoryAndThePreparedGenre) {
    ServiceEvents events({kStationAddedEvent, kStationsByGenreCompleteEvent});
    CGenreInfo jazz(12206, "Jazz");
    // The stations land in the genre's own list while it is prepared, so Prepare comes before the
    // request and Unprepare after the completion has been seen.
    jazz.Prepare();
    CStationGuideService::Instance()->GetStationsForGenre(jazz, "tavio", 1, 300);
    ASSERT_TRUE(events.waitFor(kStationsByGenreCompleteEvent));
    jazz.Unprepare();

    const auto expected = FixtureNames([](const sim::GuideStation& s) {
        return std::find(s.genres.begin(), s.genres.end(), 12206u) != s.genres.end();
    });
    EXPECT_EQ(Names(jazz.stationList()), expected);
    // One event for each station in the genre, with the completion after the last of them, so a
    // listener that waits for the completion finds the list full.
    EXPECT_EQ(events.count(kStationAddedEvent), int(expected.size()));
    EXPECT_EQ(events.names().back(), kStationsByGenreCompleteEvent);
    // The same answer also fills the service's directory, where a station is found by its id
    // without going through a genre.
    auto entry = CStationGuideService::Instance()->GetStationForID(1003);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->slogan(), "Smooth Jazz by the Lake");
    EXPECT_EQ(server.requestsTo("/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight")[0].query,
              "genreID=12206&distribution=tavio&pageIndex=1&pageSize=300");
}

TEST_F(StationGuide, AnIdOutsideTheIntRangeNamesNoStation) {
    // 4294968297 is 2^32 + 1001: read into a station id it must not land on 1001.
    auto entry = [](const std::string& id, const std::string& name) {
        return "<StationInfoLight><StationID>" + id + "</StationID><StationName>" + name +
               "</StationName><StationSlogan>s</StationSlogan></StationInfoLight>";
    };
    // The limit is 2147483647, the largest 32-bit int, which must be kept; 2147483648 is the first
    // value past it. -4294967296 is -2^32, which cut to 32 bits would become 0. Of the five
    // entries, two remain.
    server.respond("GET", "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight",
                   sim::Response::xml("<?xml version=\"1.0\" encoding=\"utf-8\"?><ArrayOfStationInfoLight>" +
                                      entry("1001", "Real") + entry("4294968297", "Wrapped") +
                                      entry("2147483648", "Saturated") + entry("-4294967296", "Below") +
                                      entry("2147483647", "Largest") + "</ArrayOfStationInfoLight>"));
    ServiceEvents events({kStationAddedEvent, kStationsByGenreCompleteEvent});
    CGenreInfo genre(12206, "Jazz");
    genre.Prepare();
    CStationGuideService::Instance()->GetStationsForGenre(genre, "tavio", 1, 300);
    ASSERT_TRUE(events.waitFor(kStationsByGenreCompleteEvent));
    genre.Unprepare();

    EXPECT_EQ(Names(genre.stationList()), (std::vector<std::string>{"Real", "Largest"}));
    EXPECT_EQ(events.count(kStationAddedEvent), 2);
    // Had 4294968297 been cut to 32 bits, it would have become 1001 and could have replaced this
    // entry; the name shows that it did not.
    auto real = CStationGuideService::Instance()->GetStationForID(1001);
    ASSERT_TRUE(real);
    EXPECT_EQ(real->name(), "Real");
    auto largest = CStationGuideService::Instance()->GetStationForID(2147483647u);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->name(), "Largest");
}

// A list answer as large as a load accepts (16 MiB), or small: it is read on
// the worker that fetched it (the reader asserts it is off the main loop),
// only the stations asked for are taken, and the main loop only applies them.
TEST_F(StationGuide, TheLargestListAnswerIsReadOffTheMainLoopAndOnlyWhatWasAskedIsTaken) {
    struct Case {
        const char* name;
        std::size_t bytes;  // of the answer, about
        int asked;          // page size
    };
    // The first two answers hold thousands of stations, far more than the 300 asked for, so the
    // page size sets the result. The 50 KiB answer holds 49 stations, so there the answer itself
    // does.
    const Case cases[] = {
        {"4 MiB, 300 asked", 4u << 20, 300},
        {"just under the load's limit, 300 asked", (16u << 20) - (64u << 10), 300},
        {"fewer stations than asked", 50u << 10, 300},
    };
    const std::string path = "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight";
    const std::string slogan(900, 's');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service starts with an empty directory; without this, stations from the previous
        // case would spoil the size check at the end.
        CStationGuideService::ResetInstance();
        // Built here, in the test's body: no loop task.
        std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><ArrayOfStationInfoLight>";
        unsigned count = 0;
        const std::string end = "</ArrayOfStationInfoLight>";
        // An entry takes 1038 bytes, so a reserve of 1100 plus the closing tag keeps the finished
        // answer below c.bytes. For 51200 bytes the loop stops after 49 entries, at 50925 bytes
        // before the closing tag.
        for (unsigned id = 500000; body.size() + 1100 + end.size() < c.bytes; ++id, ++count) {
            body += "<StationInfoLight><StationID>" + std::to_string(id) + "</StationID><StationName>Station " +
                    std::to_string(id) + "</StationName><StationSlogan>" + slogan +
                    "</StationSlogan></StationInfoLight>";
        }
        body += end;
        server.respond("GET", path, sim::Response::xml(std::move(body)));
        // The smaller of what was sent and what was asked: 300 for the two large answers, 49 for
        // the small one.
        const unsigned expected = std::min(count, unsigned(c.asked));

        ServiceEvents events({kStationAddedEvent, kStationsByGenreCompleteEvent, kStationsByGenreFailedEvent});
        CGenreInfo genre(12206, "Jazz");
        genre.Prepare();
        CStationGuideService::Instance()->GetStationsForGenre(genre, "tavio", 1, c.asked);
        // Waits up to 30 s, because the large answers have to be sent and read in real time.
        ASSERT_TRUE(events.waitFor(kStationsByGenreCompleteEvent, 30)) << ::testing::PrintToString(events.names());
        genre.Unprepare();

        EXPECT_EQ(events.count(kStationsByGenreFailedEvent), 0);
        EXPECT_EQ(events.count(kStationAddedEvent), int(expected));
        ASSERT_EQ(genre.stationList().size(), expected);
        EXPECT_EQ(genre.stationList().front()->name(), "Station 500000");
        // Ids run on from 500000, so with 300 taken the last is 500299. Checking the front and the
        // back shows that the first stations of the answer were taken, in order.
        EXPECT_EQ(genre.stationList().back()->name(), "Station " + std::to_string(500000 + expected - 1));
        EXPECT_EQ(CStationGuideService::Instance()->stations().size(), expected);
        // The first id past the page, 500300 or 500049, must not have reached the directory
        // either.
        EXPECT_FALSE(CStationGuideService::Instance()->GetStationForID(500000 + expected));
    }
}

TEST_F(StationGuide, ACityPageCarriesTheEscapedCityName) {
    ServiceEvents events({kStationsByCityCompleteEvent});
    // Built with the state, as in the city list; the query below carries the name without it and
    // with the space escaped.
    CCityInfo stLouis("St. Louis, MO");
    stLouis.Prepare();
    CStationGuideService::Instance()->GetStationsForCity(stLouis, "orvik", 1, 2);
    ASSERT_TRUE(events.waitFor(kStationsByCityCompleteEvent));
    // Page 1 of 2: the first two of the city's three stations.
    auto all = FixtureNames([](const sim::GuideStation& s) { return s.city == "St. Louis"; });
    // Fatal because the next line takes two elements from the list. A third station has to exist
    // for the page size of 2 to cut anything off.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(Names(stLouis.stationList()), std::vector<std::string>(all.begin(), all.begin() + 2));
    EXPECT_EQ(
        server.requestsTo("/GuideWebServices/StationGuideGeoService.asmx/GetStationLightByCityAndDistribution")[0]
            .query,
        "cityName=St.%20Louis&partnerName=orvik&pageIndex=1&pageSize=2");
}

TEST_F(StationGuide, StationInfoAndTheLiveStreamServerMakeAPlayableStation) {
    ServiceEvents events({kStationsByGenreCompleteEvent, kStationInfoByIDCompleteEvent, kFLVInfoCompleteEvent});
    CGenreInfo rock(12202, "Classic Rock");
    auto guide = CStationGuideService::Instance();
    // The genre is not prepared here: the request serves to fill the directory, from which the
    // stations are then fetched by id.
    guide->GetStationsForGenre(rock, "tavio", 1, 300);
    ASSERT_TRUE(events.waitFor(kStationsByGenreCompleteEvent));

    struct Case {
        const char* name;
        unsigned id;
        bool interactive;
    } cases[] = {{"live station", 1002, false}, {"interactive station", 1027, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::GuideStation& fixture = *sim::GuideService::Station(c.id);
        auto entry = guide->GetStationForID(c.id);
        ASSERT_TRUE(entry);
        // The directory entry is a light one; the station has to be created from it before
        // station() is used, and GetStationInfoByID then fills in that object.
        entry->CreateStation();
        auto station = entry->station();
        // The listener outlives the loop's passes, so the wait is for one completion more than
        // before. Waiting for a first one would succeed at once in the second pass, on the event
        // of the earlier station.
        const int before = events.count(kStationInfoByIDCompleteEvent);
        guide->GetStationInfoByID(*station);
        ASSERT_TRUE(events.waitFor(kStationInfoByIDCompleteEvent, 10, before + 1));

        // The simulator puts its own address into the URLs it hands out, so the expected ones are
        // built with the port it is listening on.
        const std::string host = "127.0.0.1:" + std::to_string(server.port());
        EXPECT_TRUE(station->populated());
        EXPECT_EQ(station->interactive(), c.interactive);
        EXPECT_EQ(station->callSign(), fixture.callSign);
        EXPECT_EQ(station->format(), fixture.format);
        EXPECT_EQ(station->stationArtURL(), sim::GuideService::StationArtURL(host, fixture));
        EXPECT_EQ(station->bannerURL(), sim::GuideService::BannerURL(host, fixture));
        EXPECT_EQ(station->stationSource(), c.interactive ? "Interactive" : "Broadcast");
        // A station without this id in the fixture must come out as having no value, not as an
        // empty string.
        EXPECT_EQ(station->ariamediaID(), fixture.ariamediaID.empty() ? std::nullopt
                                                                      : std::optional<std::string>(fixture.ariamediaID));
        // The two rates are told apart by their bit rate: 128 is the high-speed address and 32 the
        // low-speed one.
        EXPECT_EQ(station->highSpeedURL(), sim::GuideService::LiveStreamURL(host, fixture, 128));
        EXPECT_EQ(station->lowSpeedURL(), sim::GuideService::LiveStreamURL(host, fixture, 32));
        // Streams of another format than "FLV" are not the guide's to take.
        EXPECT_EQ(station->highSpeedInteractiveURL(), "");

        // The live-stream server: Wi-Fi takes the high rate, and without Wi-Fi
        // and "high_quality" the low one.
        for (bool wifi : {true, false}) {
            SetWiFi(wifi);
            // Counted anew for each network state, for the same reason as the station info above:
            // two stations times two states give four completions on one listener.
            const int flv = events.count(kFLVInfoCompleteEvent);
            guide->GetFLVInfoForStation(station);
            ASSERT_TRUE(events.waitFor(kFLVInfoCompleteEvent, 10, flv + 1));
            const std::string mount = sim::GuideService::Mount(fixture, wifi ? 128 : 32);
            EXPECT_EQ(station->playbackURL(), "http://" + host + "/stream/" + mount);
            // The last request is the one for this network state. The dot in version 1.1 is sent
            // escaped, as %2E.
            EXPECT_EQ(server.requestsTo("/api/livestream").back().query,
                      "version=1%2E1&mount=" + mount + "&lang=en");
        }
        // The inner loop ends without Wi-Fi, so it is switched back on for the next station.
        SetWiFi(true);
    }
}

// The value runs from after "CALLSIGN=" to the next "&" or to the end of the address. Without that
// parameter there is no mount, even if another parameter holds the same text.
TEST(StationGuideMount, TheMountIsTheCallSignParameter) {
    struct Case {
        const char* name;
        const char* url;
        std::optional<std::string> mount;
    } cases[] = {
        {"followed by another parameter", "http://h/live?CALLSIGN=ABCDFM&x=1", "ABCDFM"},
        {"at the end", "http://h/live?CALLSIGN=ABCDFM", "ABCDFM"},
        {"none", "http://h/live?station=ABCDFM", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CStationGuideService::MountFromStreamURL(c.url), c.mount);
    }
}

TEST_F(StationGuide, AStationWithoutACallSignInItsAddressAsksNothing) {
    auto station = std::make_shared<CStation>("x", "y", false);
    // The address ends in "nocallsign" but has no CALLSIGN parameter, so no mount can be taken
    // from it.
    station->AddStream("http://127.0.0.1/live/nocallsign", 128);
    CStationGuideService::Instance()->GetFLVInfoForStation(station);
    // No worker was started, so nothing can reach the server later and the request count can be
    // checked at once, without a wait.
    EXPECT_FALSE(CStationGuideService::Instance()->latestUseThread());
    EXPECT_EQ(server.requestCount(), 0u);
}

using SiteIDs = GuideTest;

TEST_F(SiteIDs, TheFileGivesEveryStationItsIDs) {
    ServiceEvents events({kSiteIDCompleteEvent, kSiteIDFailedEvent});
    auto service = SonafySiteIDService::Instance();
    // Before the file is loaded a lookup finds nothing; it does not start a load or wait for one.
    EXPECT_FALSE(service->GetSiteIDByStationID(1001));
    service->GetSiteID();
    ASSERT_TRUE(events.waitFor(kSiteIDCompleteEvent));
    for (const auto& s : sim::GuideService::Stations()) {
        SCOPED_TRACE(s.name);
        auto ids = service->GetSiteIDByStationID(int(s.id));
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->BannerID(), sim::GuideService::BannerID(s));
        EXPECT_EQ(ids->InterstitialID(), sim::GuideService::InterstitialID(s));
    }
    // An id that the file does not name still finds nothing after the load, so callers have to
    // check the result before using it.
    EXPECT_FALSE(service->GetSiteIDByStationID(9999));
}

// &#48; is "0", so the station id 10&#48;1 reads as 1001; in the same way the banner id becomes
// 5427 and the interstitial id 5428. A reader that kept just one run of the text would end up with
// a piece such as 10 or 1.
TEST_F(SiteIDs, EntriesAreReadWholeAndInheritWhatTheyOmit) {
    // Character references split an element's text into several runs.
    server.respond("GET", "/player/mobile/admobile/Sonafy_SiteID.xml",
                   sim::Response::xml("<SiteIDs>"
                                      // No banner id yet: not stored.
                                      "<Station><StationID>7</StationID><InterstitialID>70</InterstitialID></Station>"
                                      "<Station><StationID>10&#48;1</StationID><BannerID>5&#52;27</BannerID>"
                                      "<InterstitialID>54&#50;8</InterstitialID></Station>"
                                      // Omits its interstitial id: inherits 5428.
                                      "<Station><StationID>1002</StationID><BannerID>11</BannerID></Station>"
                                      // The same station again: the later entry wins.
                                      "<Station><StationID>1001</StationID><BannerID>12</BannerID></Station>"
                                      "</SiteIDs>"));
    ServiceEvents events({kSiteIDCompleteEvent});
    auto service = SonafySiteIDService::Instance();
    service->GetSiteID();
    ASSERT_TRUE(events.waitFor(kSiteIDCompleteEvent));
    // Its entry had an interstitial id but no banner id when it closed, and no banner id had come
    // before it to inherit.
    EXPECT_FALSE(service->GetSiteIDByStationID(7));
    struct Case {
        int station;
        unsigned banner, interstitial;
    } cases[] = {{1001, 12, 5428}, {1002, 11, 5428}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.station);
        auto ids = service->GetSiteIDByStationID(c.station);
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->StationID(), unsigned(c.station));
        EXPECT_EQ(ids->BannerID(), c.banner);
        EXPECT_EQ(ids->InterstitialID(), c.interstitial);
    }
}

TEST_F(SiteIDs, EntriesBeforeAParseErrorStay) {
    // The text breaks off inside a tag of the second entry, after the first has been closed.
    server.respond("GET", "/player/mobile/admobile/Sonafy_SiteID.xml",
                   sim::Response::xml("<SiteIDs><Station><StationID>1</StationID><BannerID>2</BannerID>"
                                      "<InterstitialID>3</InterstitialID></Station><Station><Stat"));
    ServiceEvents events({kSiteIDCompleteEvent, kSiteIDFailedEvent});
    SonafySiteIDService::Instance()->GetSiteID();
    ASSERT_TRUE(events.waitFor(kSiteIDFailedEvent));
    // The failure is announced without an error object, so a listener must not count on finding
    // one.
    EXPECT_FALSE(events.records()[0].hasError);
    EXPECT_EQ(events.count(kSiteIDCompleteEvent), 0);
    // Station 1 was stored when its entry closed, and the failure further on does not take it
    // back: a failed load can leave part of the file in use.
    ASSERT_TRUE(SonafySiteIDService::Instance()->GetSiteIDByStationID(1));
    EXPECT_EQ(SonafySiteIDService::Instance()->GetSiteIDByStationID(1)->InterstitialID(), 3u);
}

}  // namespace
}  // namespace radio
