// The interactive relay service against the simulator's relay: the login and
// its cookie, the station's song slots and sequence ids, mixes, ad spots, song
// ids and the play-history reports.

#include <gtest/gtest.h>

#include "platform/testing/Pump.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPCookieStorage.h"
#include "radio/CEventMgr.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/RadioEvents.h"
#include "radio/tests/RemoteServiceTestSupport.h"
#include "radio/tests/StreamTestSupport.h"
#include "sim/RelayService.h"

namespace radio {
namespace {

using testing::RemoteServiceTest;
using testing::ServiceEvents;
using Relay = CInteractiveRadioService;

constexpr unsigned kPopMix = 1026;  // an interactive station of the simulated guide

// The id decides what is asked for: a station with Relay::kMixStationID is served from the mix
// path and raises the mix events, any other id used here from the next-item path.
std::shared_ptr<CStation> InteractiveStation(unsigned id = kPopMix) {
    auto station = std::make_shared<CStation>("Pop Mix", "Your Hits, Your Way", false);
    station->setStationID(id);
    station->AddInteractive(true);
    return station;
}

class RelayService : public RemoteServiceTest {
protected:
    // Counts add up over a whole test unless it calls clear, so later waits name the number of
    // occurrences they need, such as the second completion.
    ServiceEvents events{{kUserAuthCompleteEvent, kUserAuthFailedEvent, kInteractiveStationInfoCompleteEvent,
                          kInteractiveStationInfoFailedEvent, kMixStationInfoCompleteEvent,
                          kMixStationInfoFailedEvent, kGetAdCompleteEvent, kGetAdFailedEvent,
                          kGetSongHashCompleteEvent, kGetPurchaseURLFailedEvent}};

    // Logs in (through a first item request) and waits for that item.
    void FirstItem(const std::shared_ptr<CStation>& station) {
        // "partner" is passed on purpose: the login test then checks that the request carried the
        // login's own distribution instead.
        Relay::Instance()->GetNextInteractiveSong(station, "partner");
        ASSERT_TRUE(events.waitFor(kInteractiveStationInfoCompleteEvent));
    }
    std::vector<std::string> SentSequenceIDs() const {
        std::vector<std::string> ids;
        // A request without the parameter yields "?", which keeps the list aligned with the
        // requests and makes the gap visible in a failure.
        for (const auto& r : server.requestsTo(Relay::kNextItemPath)) ids.push_back(r.queryValue("sequenceID").value_or("?"));
        return ids;
    }
};

// The test asks only for an item, and the service inserts the login by itself. The item request
// waits for the login and then goes out once, with the listener id and cookie the login brought.
TEST_F(RelayService, LogsInFirstAndKeepsTheWholeListenerIdAndTheCookie) {
    auto station = InteractiveStation();
    FirstItem(station);
    ASSERT_EQ(events.count(kUserAuthCompleteEvent), 1);

    // The ids the simulator issued are the reference; comparing them with the service and the hub
    // would show an id cut short after its first run of text.
    const auto listeners = sim::RelayService::Listeners(server);
    ASSERT_EQ(listeners.size(), 1u);
    // The id arrives in several runs of text; the service and the hub hold all of it.
    EXPECT_EQ(Relay::Instance()->listenerID(), listeners[0]);
    EXPECT_EQ(hub.listenerSession(), listeners[0]);

    const auto requests = server.requestsTo(Relay::kNextItemPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // The login's distribution, whatever the caller asked; the id as the service issued it.
    EXPECT_EQ(r.queryValue("distributionID"), "tavio");
    EXPECT_EQ(r.queryValue("sourceID"), "tavio");
    EXPECT_EQ(r.queryValue("targetID"), "TavioMusicIphone");
    EXPECT_EQ(r.queryValue("userID"), listeners[0]);
    EXPECT_EQ(r.queryValue("stationID"), std::to_string(kPopMix));
    EXPECT_EQ(r.queryValue("format"), "MP3_128");  // on Wi-Fi
    EXPECT_NE(r.header("Cookie").find("TavioSession="), std::string::npos);
    // The service's own copy of the cookie must be the text that was really sent in the request.
    EXPECT_EQ(Relay::Instance()->strCookie(), r.header("Cookie"));
}

// GetPlaySong is the song being played and GetCurrentSong the item fetched last. They are the same
// after the first item, and part once later items go to the other slot.
TEST_F(RelayService, ItemsFillTheFreeSlotAndCarryTheSequenceOn) {
    auto station = InteractiveStation();
    FirstItem(station);
    auto issued = sim::RelayService::ItemsIssued(server);
    ASSERT_EQ(issued.size(), 1u);

    // The first item is the playing one, in slot A, with everything the answer said.
    EXPECT_EQ(station->currSongUseState(), CStation::kSlotA);
    auto first = station->GetPlaySong();
    ASSERT_NE(first, nullptr);
    // The answer is checked against the simulator's track table, looked up by the id it says it
    // issued. The result is dereferenced directly, so the id has to be in that table.
    const auto& track = *std::find_if(sim::RelayService::Tracks().begin(), sim::RelayService::Tracks().end(),
                                      [&](const sim::RelayTrack& t) { return t.id == issued[0].trackId; });
    EXPECT_EQ(first->nTrackId(), track.id);
    EXPECT_EQ(first->title(), track.title);
    EXPECT_EQ(first->artist(), track.artist);
    EXPECT_EQ(first->album(), track.album);
    EXPECT_EQ(first->duration(), unsigned(track.seconds));
    EXPECT_EQ(first->type(), CSong::kTypeSong);
    EXPECT_EQ(first->AMGID(), track.amgArtistID);
    EXPECT_EQ(first->stationID(), kPopMix);
    EXPECT_EQ(first->stationName(), "Pop Mix");
    EXPECT_NE(first->purchaseURL().find("/store/track/" + std::to_string(track.id)), std::string::npos);
    EXPECT_NE(station->highSpeedInteractiveURL().find("/relay/song/" + std::to_string(track.id)), std::string::npos);
    EXPECT_EQ(station->sequenceID(), issued[0].sequenceID);

    // While the first plays, the next two fill slot B in turn.
    station->setIsBuffer(true);
    // n is both the item's number and the total of completion events so far, because the first
    // item has already counted as one.
    for (int n = 2; n <= 3; ++n) {
        Relay::Instance()->GetNextInteractiveSong(station, "tavio");
        ASSERT_TRUE(events.waitFor(kInteractiveStationInfoCompleteEvent, 10, n));
        EXPECT_EQ(station->currSongBufferState(), CStation::kSlotB);
        // The same object must still be playing, so filling the buffer slot twice did not touch
        // slot A.
        EXPECT_EQ(station->GetPlaySong(), first);
        EXPECT_EQ(station->GetCurrentSong()->nTrackId(), sim::RelayService::ItemsIssued(server).back().trackId);
    }
    // This makes the buffered item the playing one, and the use state moves from slot A to slot B.
    // That frees a slot for the next item.
    station->syncSong();
    EXPECT_EQ(station->currSongUseState(), CStation::kSlotB);

    // The fourth item is an ad.
    Relay::Instance()->GetNextInteractiveSong(station, "tavio");
    ASSERT_TRUE(events.waitFor(kInteractiveStationInfoCompleteEvent, 10, 4));
    EXPECT_EQ(station->GetCurrentSong()->type(), CSong::kTypeAd);

    // Each request carried the sequence id of the answer before it, as the
    // relay wrote it ("+" and "/" included); the relay refuses any other.
    issued = sim::RelayService::ItemsIssued(server);
    // Four items were issued, but only three of their ids can have been sent: the first request
    // starts from "0", and the fourth answer's id would go out with a fifth request.
    ASSERT_EQ(issued.size(), 4u);
    EXPECT_EQ(SentSequenceIDs(), (std::vector<std::string>{"0", issued[0].sequenceID, issued[1].sequenceID,
                                                           issued[2].sequenceID}));
    // This keeps the comparison above meaningful: a "+" sent unescaped in a query is commonly read
    // as a space, so ids without one would not show the difference.
    EXPECT_NE(issued[0].sequenceID.find('+'), std::string::npos);
    EXPECT_EQ(events.count(kInteractiveStationInfoFailedEvent), 0);
}

TEST_F(RelayService, LowBitRateAsksForTheSmallFormat) {
    // Both settings are made before the first request, since the format is chosen when the item is
    // asked for. The answer's address then goes into the low-speed field only, the reverse of the
    // Wi-Fi case.
    SetWiFi(false);
    platform::UserDefaults::standard().setBool("high_quality", false);
    auto station = InteractiveStation();
    FirstItem(station);
    EXPECT_EQ(server.requestsTo(Relay::kNextItemPath)[0].queryValue("format"), "MP3_32");
    EXPECT_FALSE(station->lowSpeedInteractiveURL().empty());
    EXPECT_TRUE(station->highSpeedInteractiveURL().empty());
}

TEST_F(RelayService, RelayRequestsWithoutTheCookieOrWithAnotherStatusFail) {
    auto station = InteractiveStation();
    // Logging in successfully first makes sure that the failures below belong to the item request
    // and not to the login.
    FirstItem(station);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        int status;
    };
    // The cookie is still missing when the second case runs, but its canned answer takes the place
    // of the relay's own check, so 500 comes back and not 403.
    const Case cases[] = {
        {"cookie lost", [] { platform::net::HTTPCookieStorage::shared().deleteAllCookies(); }, 403},
        {"server error with a document",
         [this] { server.respond("GET", Relay::kNextItemPath, sim::Response::xml("<NextItemResult/>", 500)); }, 500},
    };
    int failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Relay::Instance()->GetNextInteractiveSong(station, "tavio");
        // The events are not cleared between cases, so the second case waits for the second
        // failure.
        ASSERT_TRUE(events.waitFor(kInteractiveStationInfoFailedEvent, 10, ++failures));
        const auto record = events.records().back();
        EXPECT_TRUE(record.hasError);
        // The HTTP status arrives as the error's code, even when the body is a readable document.
        EXPECT_EQ(record.errorCode, c.status);
        // The failure is delivered on a thread other than the main one, so a handler that touches
        // main-thread state has to move over first.
        EXPECT_FALSE(record.onMain);
    }
    // The one completion is the first item; neither failed request may have raised another.
    EXPECT_EQ(events.count(kInteractiveStationInfoCompleteEvent), 1);
}

TEST_F(RelayService, AMixAsksForItsArtist) {
    auto mix = InteractiveStation(Relay::kMixStationID);
    // The music id is what the mix request sends as its "artists" value.
    mix->setMusicID(4242);
    Relay::Instance()->GetNextInteractiveSong(mix, "tavio");
    ASSERT_TRUE(events.waitFor(kMixStationInfoCompleteEvent));
    const auto requests = server.requestsTo(Relay::kNextMixPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].queryValue("artists"), "4242");
    EXPECT_EQ(requests[0].queryValue("userID"), Relay::Instance()->listenerID());
    EXPECT_EQ(mix->sequenceID(), sim::RelayService::ItemsIssued(server).back().sequenceID);
    EXPECT_NE(mix->GetCurrentSong(), nullptr);
    // A mix must not also ask the ordinary path, which would use up an item nobody plays.
    EXPECT_TRUE(server.requestsTo(Relay::kNextItemPath).empty());
}

TEST_F(RelayService, AnAdSpotFillsTheSongAndThePlaybackAddress) {
    auto station = InteractiveStation();
    FirstItem(station);
    Relay::Instance()->GetAd();
    ASSERT_TRUE(events.waitFor(kGetAdCompleteEvent));
    const auto r = server.requestsTo(Relay::kAdSpotPath).at(0);
    EXPECT_EQ(r.queryValue("sip"), Relay::Instance()->listenerID());
    // The spot may last no longer than the current song, so the request carries that song's
    // duration. GetAd takes no station and works on the one whose item was just fetched.
    EXPECT_EQ(r.queryValue("maxduration"), std::to_string(station->GetCurrentSong()->duration()));
    const auto song = station->GetCurrentSong();
    EXPECT_NE(song->highSpeedAdURL().find("format=MP3_128"), std::string::npos);
    EXPECT_NE(song->lowSpeedAdURL().find("format=MP3_32"), std::string::npos);
    // The test leaves the connection at its default, on which the high-speed address is the one
    // chosen for playback.
    EXPECT_EQ(station->playbackURL(), song->highSpeedAdURL());
}

// A spot answer whose "adid" is 0 holds no ad: the song and the station keep
// what they had, even when the answer names addresses.
TEST_F(RelayService, AnAdSpotWithAdIdZeroChangesNothing) {
    auto station = InteractiveStation();
    FirstItem(station);
    const auto song = station->GetCurrentSong();
    // A known address is set first, so that an answer that overwrote it would show.
    station->AddPlaybackURL("http://127.0.0.1/relay/song/1?format=MP3_128");
    server.respond("GET", Relay::kAdSpotPath,
                   sim::Response::xml("<SpotInfo><adid>0</adid>"
                                      "<adURL_med>http://127.0.0.1/ad/med.mp3</adURL_med>"
                                      "<adURL_low>http://127.0.0.1/ad/low.mp3</adURL_low></SpotInfo>"));
    Relay::Instance()->GetAd();
    ASSERT_TRUE(events.waitFor(kGetAdCompleteEvent));
    // This compares pointers, so replacing the song with an equal copy would fail as well.
    EXPECT_EQ(station->GetCurrentSong(), song);
    EXPECT_TRUE(song->highSpeedAdURL().empty());
    EXPECT_TRUE(song->lowSpeedAdURL().empty());
    EXPECT_EQ(station->playbackURL(), "http://127.0.0.1/relay/song/1?format=MP3_128");
    // An answer without an ad is a normal outcome and ends in the complete event, not the failed
    // one.
    EXPECT_EQ(events.count(kGetAdFailedEvent), 0);
}

// A login answer that names no listener logs nobody in. It fails once, and
// the item request that waited for it fails with it; the login is tried again
// only when an item is asked for again, never by itself.
TEST_F(RelayService, ALoginThatNamesNoListenerFailsTheWaitingRequestOnce) {
    struct Case {
        const char* name;
        const char* answer;
    };
    const Case cases[] = {
        {"no listener element", "<LoginResult><Status>OK</Status></LoginResult>"},
        {"an empty listener element", "<LoginResult><ListenerID></ListenerID></LoginResult>"},
    };
    auto station = InteractiveStation();
    // The second request is for a mix because that fails with its own event, so the test can tell
    // which of the two requests was answered.
    auto mix = InteractiveStation(Relay::kMixStationID);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh instance holds no listener id, so each case has to log in again.
        Relay::ResetInstance();
        events.clear();
        server.clearRequests();
        server.respond("GET", Relay::kLoginPath, sim::Response::xml(c.answer));

        Relay::Instance()->GetNextInteractiveSong(station, "tavio");
        ASSERT_TRUE(events.waitFor(kInteractiveStationInfoFailedEvent));
        Relay::Instance()->GetNextInteractiveSong(mix, "tavio");
        ASSERT_TRUE(events.waitFor(kMixStationInfoFailedEvent));
        ASSERT_TRUE(CBaseXMLService::WaitForWorkers(10));
        // The predicate is never true, so this simply runs the loop for half a second, long enough
        // for an unwanted retry to show up in the counts below.
        testing::PumpUntil([] { return false; }, 0.5);

        // There is one login for each item request: the first request tries and fails, the mix
        // request tries again and fails. A third login would mean that the service retried by
        // itself.
        EXPECT_EQ(server.requestsTo(Relay::kLoginPath).size(), 2u);
        EXPECT_EQ(events.count(kUserAuthFailedEvent), 2);
        EXPECT_EQ(events.count(kUserAuthCompleteEvent), 0);
        EXPECT_EQ(events.count(kInteractiveStationInfoFailedEvent), 1);
        EXPECT_EQ(events.count(kMixStationInfoFailedEvent), 1);
        EXPECT_TRUE(server.requestsTo(Relay::kNextItemPath).empty());
        EXPECT_TRUE(server.requestsTo(Relay::kNextMixPath).empty());
        EXPECT_TRUE(Relay::Instance()->listenerID().empty());
        EXPECT_TRUE(events.records().back().hasError);
    }

    // Requests made while a login is on its way wait for that one login.
    Relay::ResetInstance();
    events.clear();
    server.clearRequests();
    // Holding the login's answer back keeps it on its way while the five requests below are made.
    server.respond("GET", Relay::kLoginPath, sim::Response::xml(cases[0].answer).stalled());
    for (int i = 0; i < 5; ++i) Relay::Instance()->GetNextInteractiveSong(station, "tavio");
    // The login must have reached the server before the stall is released, otherwise there would
    // be nothing yet to release.
    ASSERT_TRUE(server.waitForRequest(Relay::kLoginPath));
    server.releaseStalls();
    ASSERT_TRUE(events.waitFor(kInteractiveStationInfoFailedEvent));
    ASSERT_TRUE(CBaseXMLService::WaitForWorkers(10));
    testing::PumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(server.requestsTo(Relay::kLoginPath).size(), 1u);
    // Five requests for one station shared one login and end in a single failure, so a listener is
    // not told five times.
    EXPECT_EQ(events.count(kInteractiveStationInfoFailedEvent), 1);
}

TEST_F(RelayService, ASongHashGivesTheStoreLinkOfATrackOnly) {
    std::vector<std::string> urls;
    // A handler of its own is needed to read the link from the notification. The fixture's address
    // is the key by which it is removed again.
    CEventMgr::Register(
        this, [&](const platform::Notification& n) { urls.push_back(n.userInfo.find("producturl")->asString()); },
        kGetSongHashCompleteEvent);
    const std::string hash = "0123456789abcdef0123456789abcdef";
    Relay::Instance()->GetStreamPurchaseURL(hash);
    ASSERT_TRUE(events.waitFor(kGetSongHashCompleteEvent));
    // A hash the service does not know answers another product type: no link.
    Relay::Instance()->GetStreamPurchaseURL("not a hash&x=1");
    ASSERT_TRUE(CBaseXMLService::WaitForWorkers(10));
    // No event is expected for the second hash, so there is nothing to wait for. Ending the
    // workers and then running the loop gives a wrong link time to arrive.
    testing::PumpUntil([] { return false; }, 0.3);
    // The handler writes to a local vector by reference and has to be removed before the test
    // returns.
    CEventMgr::Unregister(this);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_NE(urls[0].find(hash), std::string::npos);
    // The hash arrives whole, however it is written.
    const auto requests = server.requestsTo(Relay::kSongIDPath);
    ASSERT_EQ(requests.size(), 2u);
    // Sent unescaped, the "&" would end the value at "not a hash" and turn "x=1" into a parameter
    // of its own.
    EXPECT_EQ(requests[1].queryValue("uniqueHash"), "not a hash&x=1");
    // An unknown product type is not an error either: it raises neither a link nor a failure.
    EXPECT_EQ(events.count(kGetPurchaseURLFailedEvent), 0);
}

TEST_F(RelayService, PlayHistorySendsWhatWasCapturedWhenTheReportWasDecided) {
    auto station = InteractiveStation();
    FirstItem(station);
    auto relay = Relay::Instance();
    relay->setIsSkip(true);
    // The report is a snapshot of the listener, station, track, seconds and skip flag. It is sent
    // only after all of the changes below, and must still describe the first song.
    const auto report = relay->CapturePlayHistory(31);
    const int firstTrack = station->GetPlaySong()->nTrackId();

    // Meanwhile the station moves on to its next song and the skip flag clears.
    station->setIsBuffer(true);
    relay->GetNextInteractiveSong(station, "tavio");
    ASSERT_TRUE(events.waitFor(kInteractiveStationInfoCompleteEvent, 10, 2));
    station->syncSong();
    relay->setIsSkip(false);
    // If the relay had issued the same track twice, the check on the reported track could not tell
    // a snapshot from a late read.
    ASSERT_NE(station->GetPlaySong()->nTrackId(), firstTrack);

    // The reports are synchronous loads: the station's monitor thread sends them.
    using platform::testing::OnWorker;
    EXPECT_TRUE(OnWorker([&] { return relay->sendPlayHistoryUpdateStatus(report); }));
    // A value other than zero is set first, so that the reset made by the closing report is
    // visible afterwards.
    hub.setInteractiveSongPlaytime(44);
    // This one is captured after the station moved on and the skip flag was cleared, so it names
    // the second song.
    const auto closing = relay->CapturePlayHistory(44);
    EXPECT_TRUE(OnWorker([&] { return relay->sendPlayHistoryUpdateStatusOnClose(closing); }));
    EXPECT_EQ(hub.interactiveSongPlaytime(), 0u);
    // Nothing is sent for a song that did not play.
    const auto unplayed = relay->CapturePlayHistory(0);
    EXPECT_FALSE(OnWorker([&] { return relay->sendPlayHistoryUpdateStatus(unplayed); }));

    const auto calls = sim::RelayService::PlayHistory(server);
    // The report with zero seconds returned false without reaching the relay, which leaves the two
    // real ones.
    ASSERT_EQ(calls.size(), 2u);
    const std::string listener = relay->listenerID();
    EXPECT_FALSE(calls[0].onClose);
    EXPECT_EQ(calls[0].userId, listener);
    EXPECT_TRUE(calls[0].knownListener);
    EXPECT_EQ(calls[0].stationId, int(kPopMix));
    EXPECT_EQ(calls[0].trackId, firstTrack);
    EXPECT_EQ(calls[0].secondsPlayed, 31);
    EXPECT_TRUE(calls[0].skipped);
    EXPECT_EQ(calls[0].target, "TavioMusicIphone");
    EXPECT_TRUE(calls[1].onClose);
    EXPECT_EQ(calls[1].userId, listener);
    EXPECT_EQ(calls[1].trackId, station->GetPlaySong()->nTrackId());
    EXPECT_EQ(calls[1].secondsPlayed, 44);
    // A closing report names no following track, which the simulator records as -1.
    EXPECT_EQ(calls[1].nextTrackId, -1);

    // A listener the service does not know is refused.
    auto stranger = report;
    stranger.listenerID = "nobody";
    EXPECT_FALSE(OnWorker([&] { return relay->sendPlayHistoryUpdateStatus(stranger); }));
}

// POSIX zone strings count hours west of Greenwich, so "EST5" lies five hours behind and "FIVE-5"
// five hours ahead. Both must give 300 because the sign is dropped, and "IST-5:30" gives 5 * 60 +
// 30 = 330.
TEST(RelayTimeZone, TheOffsetIsInWholeMinutesWithoutSign) {
    const char* saved = std::getenv("TZ");
    // The text is copied at once, because the setenv calls below may invalidate the pointer that
    // getenv returned.
    const std::string old = saved ? saved : "";
    for (const char* zone : {"EST5", "FIVE-5", "UTC0", "IST-5:30"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        const unsigned expected = std::string(zone) == "UTC0" ? 0 : std::string(zone) == "IST-5:30" ? 330 : 300;
        EXPECT_EQ(Relay::LocalGMTOffsetMinutes(), expected);
    }
    // The pointer is only tested for null here, which tells a variable that was unset from one
    // that was empty, so each is put back as it was.
    if (saved) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    // Makes the C library take up the restored zone now, so that later tests in the same process
    // do not run in the last one tried here.
    tzset();
}

}  // namespace
}  // namespace radio
