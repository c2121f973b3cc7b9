/*
 * Exercises the radio core's model objects without a server: stations with their streams, song
 * slots and skips, songs, cities, versions, directory entries, and the genre and city lists that
 * gather stations from events. Many of these lean on process-wide state such as the standard user
 * defaults, the network probe, the clock and the service singletons. Tests about skips switch to
 * manual time first and then advance it by hand, so expiry can be checked to the second.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "radio/CCityInfo.h"
#include "radio/CEventMgr.h"
#include "radio/CGenreInfo.h"
#include "radio/CSearchInfo.h"
#include "radio/CSkipMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CStationDelegate.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"
#include "radio/ShortDateTimeFormat.h"
#include "radio/Version.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio {
namespace {

// Resets the shared radio state on both sides of a test, so neither leftovers from an earlier test
// nor this one's own settings leak across.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ResetRadioState(); }
    void TearDown() override { testing::ResetRadioState(); }

    // Replaces the reachability probe with fixed flags, whatever host is asked about. Both
    // variants are reachable; they differ in being direct (Wi-Fi) or WWAN (cellular).
    void SetNetwork(bool wifi) {
        CUtil::SetFlagsProbe([wifi](const std::string&) -> std::optional<std::uint32_t> {
            return wifi ? (CUtil::kReachable | CUtil::kIsDirect) : (CUtil::kReachable | CUtil::kIsWWAN);
        });
    }
};

struct CountingDelegate : CStationDelegate {
    void SkipCountUpdated() override { ++updates; }
    int updates = 0;
};

TEST_F(ModelTest, StreamAddressesSplitAt33Kbps) {
    CStation s("S", "", false);
    // The boundary lies between these two: 32 still counts as low speed, 33 already as high.
    // Interactive streams follow the same rule but fill their own pair of addresses.
    s.AddStream("low", 32);
    s.AddStream("high", 33);
    s.AddInteractiveStream("ilow", 24);
    s.AddInteractiveStream("ihigh", 128);
    EXPECT_EQ(s.lowSpeedURL(), "low");
    EXPECT_EQ(s.highSpeedURL(), "high");
    EXPECT_EQ(s.lowSpeedInteractiveURL(), "ilow");
    EXPECT_EQ(s.highSpeedInteractiveURL(), "ihigh");
}

TEST_F(ModelTest, PlaybackAddressFollowsWiFiAndQualitySetting) {
    struct Case {
        bool wifi, highQuality;
        const char* expected;
    } cases[] = {
        {false, false, "low"},
        {false, true, "high"},
        {true, false, "high"},
        {true, true, "high"},
    };
    for (const auto& c : cases) {
        SetNetwork(c.wifi);
        platform::UserDefaults::standard().setBool("high_quality", c.highQuality);
        CStation s("S", "", false);
        s.AddStream("low", 32);
        s.AddStream("high", 128);
        s.SetPlaybackURL();
        EXPECT_EQ(s.playbackURL(), c.expected) << "wifi " << c.wifi << " hq " << c.highQuality;
        s.AddInteractiveStream("ilow", 32);
        s.AddInteractiveStream("ihigh", 128);
        // Writes to the same playbackURL that the live choice filled, so the later of the two
        // calls decides what is played.
        s.SetInteractivePlaybackURL();
        EXPECT_EQ(s.playbackURL(), std::string("i") + c.expected);
    }
}

TEST_F(ModelTest, MissingChosenAddressFallsBackToTheOther) {
    SetNetwork(true);
    CStation s("S", "", false);
    // Wi-Fi asks for the high-speed address, which is never added here, so the low one has to
    // serve.
    s.AddStream("low", 32);
    s.SetPlaybackURL();
    EXPECT_EQ(s.playbackURL(), "low");
}

TEST_F(ModelTest, FailOverThenResetRestoresTheInteractiveStation) {
    SetNetwork(true);
    auto s = std::make_shared<CStation>("S", "", false);
    auto delegate = std::make_shared<CountingDelegate>();
    s->AddInteractive(true);
    s->AddStream("live", 128);
    s->setDelegate(delegate);
    s->CreateSong();
    // Failing over leaves interactive mode and selects the live stream as the playback address in
    // the same step.
    s->SetFailOver();
    EXPECT_FALSE(s->interactive());
    EXPECT_TRUE(s->failover());
    EXPECT_EQ(s->playbackURL(), "live");
    // Reset brings interactive mode back and also drops the delegate and the song, so a caller has
    // to set a delegate again afterwards.
    s->Reset();
    EXPECT_TRUE(s->interactive());
    EXPECT_FALSE(s->failover());
    EXPECT_EQ(s->delegate(), nullptr);
    EXPECT_EQ(s->currSongA(), nullptr);
}

TEST_F(ModelTest, NewStationDefaults) {
    CStation s("Name", "Slogan", true);
    EXPECT_EQ(s.sequenceID(), "0");
    EXPECT_EQ(s.callSign(), "Tavio");
    EXPECT_TRUE(s.favorite());
    EXPECT_EQ(s.currSongUseState(), CStation::kNoSong);
    EXPECT_EQ(s.GetCurrentSong(), nullptr);
    // A fresh station has the full allowance of six skips.
    EXPECT_EQ(s.GetRemainingSkipCount(), 6u);
    EXPECT_TRUE(s.CanSkip());
}

TEST_F(ModelTest, SongSlotsBufferTheNextSongInTheOtherSlot) {
    CStation s("S", "", false);
    s.CreateSong();
    auto first = s.currSongA();
    ASSERT_NE(first, nullptr);
    // The use state names the slot being played and the buffer state the slot last filled: 1 is A,
    // 2 is B. Equal values mean that nothing is being buffered ahead.
    EXPECT_EQ(s.currSongUseState(), 1u);
    EXPECT_EQ(s.currSongBufferState(), 1u);
    EXPECT_FALSE(s.getIsBuffering());

    // With the buffer flag set, CreateSong fills the free slot B and leaves A playing. From then
    // on GetPlaySong returns A while GetCurrentSong returns B, the song being loaded.
    s.setIsBuffer(true);
    s.CreateSong();
    ASSERT_NE(s.currSongB(), nullptr);
    EXPECT_EQ(s.currSongA(), first);
    EXPECT_EQ(s.currSongBufferState(), 2u);
    EXPECT_TRUE(s.getIsBuffering());
    EXPECT_EQ(s.GetPlaySong(), first);
    EXPECT_EQ(s.GetCurrentSong(), s.currSongB());

    // Moves playback over to the buffered slot and clears the buffer flag, so the next CreateSong
    // no longer switches slots.
    s.syncSong();
    EXPECT_EQ(s.currSongUseState(), 2u);
    EXPECT_FALSE(s.isBuffer());
    EXPECT_EQ(s.GetPlaySong(), s.currSongB());

    // Without buffering the playing slot is replaced in place.
    auto second = s.currSongB();
    s.CreateSong();
    EXPECT_NE(s.currSongB(), second);
    EXPECT_EQ(s.currSongBufferState(), 2u);
}

TEST_F(ModelTest, SixSkipsUseTheAllowanceAndExpireAfterAnHour) {
    platform::Clock::useManualTime();
    auto s = std::make_shared<CStation>("S", "", false);
    s->setStationID(42);
    auto delegate = std::make_shared<CountingDelegate>();
    s->setDelegate(delegate);
    // Each skip notifies the delegate once, which accounts for the six updates below.
    for (int i = 0; i < 6; ++i) s->AddSkip();
    EXPECT_FALSE(s->CanSkip());
    EXPECT_EQ(s->GetRemainingSkipCount(), 0u);
    EXPECT_EQ(delegate->updates, 6);
    // The first skip put the station into the skip store.
    ASSERT_TRUE(CSkipMgr::Instance()->stations().has_value());
    // The store is keyed by the station ID as decimal text.
    EXPECT_EQ(CSkipMgr::Instance()->stations()->count("42"), 1u);

    // One second short of the hour all six skips still count. At exactly 3600 seconds they expire
    // together, and the sweep that removes them sends a single further notification, making seven.
    platform::Clock::advance(3599);
    EXPECT_FALSE(s->UpdateSkips());
    EXPECT_EQ(s->GetSkipCount(), 6u);
    platform::Clock::advance(1);
    EXPECT_TRUE(s->UpdateSkips());
    EXPECT_EQ(s->GetSkipCount(), 0u);
    EXPECT_EQ(delegate->updates, 7);
}

TEST_F(ModelTest, SweepRemovesExactlyTheExpiredSkips) {
    platform::Clock::useManualTime();
    auto s = std::make_shared<CStation>("S", "", false);
    for (int i = 0; i < 5; ++i) {
        s->AddSkip();
        platform::Clock::advance(10);
    }
    // Now t0+50; the skips expire at t0+3600, +3610, ..., +3640.
    platform::Clock::advance(3600 + 20 - 50);
    // The clock stands at t0+3620. The skips due at +3600, +3610 and +3620 are gone, the last
    // because expiry includes its own second; +3630 and +3640 remain. The result is false although
    // skips were removed: in these tests true comes back only when the sweep leaves none.
    EXPECT_FALSE(s->UpdateSkips());
    EXPECT_EQ(s->GetSkipCount(), 2u);
}

TEST_F(ModelTest, SkipTextRoundTripsToTheMinute) {
    platform::Clock::useManualTime();
    auto s = std::make_shared<CStation>("S", "", false);
    s->AddSkip();
    const std::string text = s->GetSkipInfoAtIndex(0);
    auto parsed = ParseShortDateTime(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, (*s->skipArray())[0]);  // manual time starts on a whole minute

    auto restored = std::make_shared<CStation>("S", "", false);
    restored->AddSkip(text);
    // Text that does not parse as a date is ignored, so the count stays at the one valid skip.
    restored->AddSkip("not a date");
    EXPECT_EQ(restored->GetSkipCount(), 1u);
}

TEST_F(ModelTest, RestoredSkipIsKeptOnlyWithinAnHourOfItsExpiry) {
    platform::Clock::useManualTime();
    const platform::Date now = platform::Date::now();
    struct Case {
        double expiryOffset;
        unsigned kept;
    } cases[] = {{+1800, 1}, {-59 * 60, 1}, {-61 * 60, 0}};
    // The offsets give the expiry relative to now. A skip due in 30 minutes is kept, as is one
    // that ran out 59 minutes ago; at 61 minutes it is dropped. All offsets are whole minutes,
    // because the text form carries nothing finer.
    for (const auto& c : cases) {
        CStation s("S", "", false);
        s.AddSkip(FormatShortDateTime(now.addingTimeInterval(c.expiryOffset)));
        EXPECT_EQ(s.GetSkipCount(), c.kept) << c.expiryOffset;
    }
}

TEST_F(ModelTest, PurchaseAddressComesOutOfTheTrackingLink) {
    struct Case {
        const char* link;
        const char* expected;
    } cases[] = {
        {"http://click.example/r?a=1&RD_PARM1=http%253A%252F%252Fstore.example%252Falbum%253Fid%253D5",
         "http://store.example/album?id=5"},
        {"http://click.example/r?RD_PARM1=http%3A%2F%2Fstore.example%2Fa&RD_PARM1=other", "http://store.example/a&"},
        {"http://store.example/plain", "http://store.example/plain"},
    };
    // The target is taken from the RD_PARM1 parameter and may be encoded twice: %253A becomes %3A
    // and then a colon. A link without that parameter is kept as it stands.
    for (const auto& c : cases) {
        CSong song;
        song.AddPurchaseURL(c.link);
        EXPECT_EQ(song.purchaseURL(), c.expected) << c.link;
    }
}

TEST_F(ModelTest, NewSongDefaultsAndAdAddresses) {
    CSong song;
    EXPECT_EQ(song.nTrackId(), -1);
    EXPECT_EQ(song.type(), 0u);
    EXPECT_EQ(song.favoritesSongPrimaryKey(), CSong::kNoPrimaryKey);
    EXPECT_EQ(song.historySongPrimaryKey(), CSong::kNoPrimaryKey);
    // Advertisement addresses split at the same point as station streams, 32 low and 33 high.
    song.AddAd("adlow", 32);
    song.AddAd("adhigh", 33);
    EXPECT_EQ(song.lowSpeedAdURL(), "adlow");
    EXPECT_EQ(song.highSpeedAdURL(), "adhigh");
}

TEST_F(ModelTest, CityNamesFromTheLocationText) {
    struct Case {
        const char* location;
        const char* city;
        const char* state;
    } cases[] = {
        {"Chicago, IL", "Chicago", "IL"},
        {"Chicago", "Chicago", ""},
        {"New York, NY", "New%20York", "NY"},
        {"St. Louis, MO, USA", "St.%20Louis", "MO"},
        // The name goes into a query as one value: its "&", "=" and "+" must
        // not end it or read as a blank.
        {"Minneapolis & St. Paul=Twin+Cities, MN", "Minneapolis%20%26%20St.%20Paul%3DTwin%2BCities", "MN"},
        {"Coeur d'Alene, ID", "Coeur%20d%27Alene", "ID"},
    };
    // The text is split at its commas: the first part is the city, the second the state, and
    // further parts are ignored, so "St. Louis, MO, USA" gives MO. Without a comma the state is
    // empty. Only the city name is percent-encoded; locationName keeps the text as given.
    for (const auto& c : cases) {
        CCityInfo city(c.location);
        EXPECT_EQ(city.cityName(), c.city) << c.location;
        EXPECT_EQ(city.stateName(), c.state) << c.location;
        EXPECT_EQ(city.locationName(), c.location);
    }
    CCityInfo city("x");
    // Given separately, city and state are joined with a comma and a blank to form the location
    // name, while the city name is encoded as before.
    city.SetLocation("San Diego", "CA");
    EXPECT_EQ(city.cityName(), "San%20Diego");
    EXPECT_EQ(city.locationName(), "San Diego, CA");
    // Coordinates stay unset until SetCoords, so callers must check before reading them.
    EXPECT_FALSE(city.coords().has_value());
    city.SetCoords(32.7, -117.1);
    EXPECT_EQ(city.coords()->longitude, -117.1);
}

TEST_F(ModelTest, VersionComponentsAndOrder) {
    Version v("3.0.1.7");
    EXPECT_EQ(v.getMajor(), 3);
    EXPECT_EQ(v.getMinor(), 0);
    EXPECT_EQ(v.getBug(), 1);
    EXPECT_EQ(v.getBuild(), 7);
    // A component that is absent, empty or too long to be a number (32 digits here) reads as -1,
    // which keeps it apart from a real 0.
    EXPECT_EQ(Version("2.1").getBug(), -1);
    EXPECT_EQ(Version("1..2").getMinor(), -1);
    EXPECT_EQ(Version("1." + std::string(32, '1')).getMinor(), -1);

    struct Case {
        const char* mine;
        const char* other;
        bool otherIsNewer;
    } cases[] = {
        {"3.0.1.7", "3.0.2.0", true}, {"3.0.1.7", "3.0.1.7", false}, {"2.1", "2.1.0.1", true},
        {"2.1.0.1", "2.1", false},    {"3.0", "2.9", false},         {"1.9", "1.10", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version(c.mine).isGreater(Version(c.other)), c.otherIsNewer) << c.mine << " vs " << c.other;
    }
    EXPECT_TRUE(Version("1.2").isSame(Version("1.2")));
    // The missing third component is -1, not 0, so the two differ.
    EXPECT_FALSE(Version("1.2").isSame(Version("1.2.0")));
}

TEST_F(ModelTest, EntriesBuildTheirStationOnce) {
    CStationInfo info("Rock", "Loud", 3, 77);
    info.setFavorite(true);
    // Builds the station from the entry's own values: name, ID and the favourite mark set just
    // before.
    info.CreateStation();
    auto station = info.station();
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->stationID(), 77u);
    EXPECT_EQ(station->name(), "Rock");
    EXPECT_TRUE(station->favorite());
    // A second call keeps the existing station, so pointers handed out earlier still refer to the
    // entry's station.
    info.CreateStation();
    EXPECT_EQ(info.station(), station);
    EXPECT_EQ(info.favoritesPrimaryKey(), CBaseStationInfo::kNoPrimaryKey);
    EXPECT_EQ(info.orderNumber(), 3u);

    CSearchInfo mix("Mix", 12, 4);
    EXPECT_EQ(mix.slogan(), "QuickMix");
    EXPECT_FALSE(mix.IsValidStation());
    mix.CreateStation();
    EXPECT_TRUE(mix.station()->interactive());
    // A mix has no station ID of its own; this is -1 seen as an unsigned number. It is identified
    // by the music ID and type passed to the constructor, 12 and 4.
    EXPECT_EQ(mix.station()->stationID(), 0xFFFFFFFFu);
    EXPECT_EQ(mix.station()->musicID(), 12u);
    EXPECT_EQ(mix.station()->musicType(), 4u);
}

TEST_F(ModelTest, DirectoryKeepsOneEntryPerStation) {
    auto directory = CStationGuideService::Instance();
    testing::AddDirectoryStation(5, "A");
    // The same ID again: the later entry replaces the first, and lookups by number and by text key
    // both find it.
    auto b = testing::AddDirectoryStation(5, "B");
    EXPECT_EQ(directory->GetStationForID(5), b);
    EXPECT_EQ(directory->GetStationForKey("5"), b);
    EXPECT_EQ(directory->GetStationInfoName(5), "B");
    EXPECT_EQ(directory->GetStationForID(6), nullptr);
    EXPECT_EQ(directory->GetStationInfoName(6), std::nullopt);
}

// Sends the event that prepared genres and cities listen for, with no sender. The tests read the
// counts straight after it without turning the run loop, so they rely on delivery within the call.
void AnnounceStation(const std::shared_ptr<CStationInfo>& info) {
    CEventMgr::FireEvent(nullptr, kStationAddedEvent, CStationGuideService::StationAddedUserInfo(*info));
}

TEST_F(ModelTest, GenreCollectsAnnouncedStationsWhilePrepared) {
    auto a = testing::AddDirectoryStation(1, "beta");
    auto b = testing::AddDirectoryStation(2, "Zulu");
    auto c = testing::AddDirectoryStation(3, "alpha");
    auto genre = std::make_unique<CGenreInfo>(10, "Rock");
    // Announced before Prepare, so the genre does not collect it.
    AnnounceStation(a);
    EXPECT_EQ(genre->GetStationCount(), 0u);
    genre->Prepare();
    genre->Prepare();  // preparing twice still collects each station once
    AnnounceStation(a);
    AnnounceStation(b);
    AnnounceStation(c);
    // Stops the listening but keeps what was collected, so the next announcement changes nothing
    // and the count stays three.
    genre->Unprepare();
    AnnounceStation(a);
    ASSERT_EQ(genre->GetStationCount(), 3u);
    genre->SortStations();  // byte order: upper case first
    EXPECT_EQ(genre->GetStationAtIndex(0)->name(), "Zulu");
    EXPECT_EQ(genre->GetStationAtIndex(1)->name(), "alpha");
    EXPECT_EQ(genre->GetStationAtIndex(2)->name(), "beta");
    // An index past the end gives null instead of failing.
    EXPECT_EQ(genre->GetStationAtIndex(3), nullptr);

    // Prepared again so that the genre is destroyed while it listens. The announcement after that
    // must not reach the destroyed object.
    genre->Prepare();
    genre.reset();  // an ended genre no longer listens
    AnnounceStation(a);
}

TEST_F(ModelTest, CityCollectsOnlyWhilePreparedAndStartsAfresh) {
    auto a = testing::AddDirectoryStation(1, "A");
    CCityInfo city("Chicago, IL");
    // Adding directly is ignored as well while the city is not prepared, not just announcements.
    city.AddStationInfo(a);
    EXPECT_EQ(city.GetStationCount(), 0u);
    city.Prepare();
    AnnounceStation(a);
    EXPECT_EQ(city.GetStationCount(), 1u);
    city.Unprepare();
    AnnounceStation(a);
    city.AddStationInfo(a);
    EXPECT_EQ(city.GetStationCount(), 1u);
    // Preparing again empties the list, so a new request does not mix with the stations of the
    // previous one.
    city.Prepare();
    EXPECT_EQ(city.GetStationCount(), 0u);
}

}  // namespace
}  // namespace radio
