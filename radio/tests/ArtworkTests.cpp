// Tests that need the platform's images and views: the stores' artwork and the label factory.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CPropertyListMigrate.h"
#include "radio/CSong.h"
#include "radio/CUIUtil.h"
#include "platform/ui/Label.h"
#include "radio/SongArtwork.h"
#include "radio/SqlStatement.h"
#include "radio/tests/RadioTestSupport.h"
#include "platform/ui/Application.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"

namespace radio {
namespace {

using platform::Value;
using platform::ui::Image;

// A 100 x 80 pixel red PNG.
const unsigned char kRedPNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x64, 0x00, 0x00, 0x00, 0x50, 0x08, 0x02, 0x00, 0x00, 0x00, 0x60, 0x6b, 0x47, 0xb8, 0x00, 0x00, 0x00,
    0x86, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xd0, 0x81, 0x0c, 0x00, 0x00, 0x0c, 0x03, 0xb0, 0xe1, 0xcc,
    0x9f, 0xe2, 0x58, 0x57, 0x18, 0x40, 0x93, 0x12, 0x34, 0xd7, 0x32, 0x8a, 0x02, 0x59, 0xb2, 0x64, 0xc9, 0x92,
    0x25, 0x4b, 0x81, 0x2c, 0x59, 0xb2, 0x64, 0xc9, 0x92, 0xa5, 0x40, 0x96, 0x2c, 0x59, 0xb2, 0x64, 0xc9, 0x52,
    0x20, 0x4b, 0x96, 0x2c, 0x59, 0xb2, 0x64, 0x29, 0x90, 0x25, 0x4b, 0x96, 0x2c, 0x59, 0xb2, 0x14, 0xc8, 0x92,
    0x25, 0x4b, 0x96, 0x2c, 0x59, 0x0a, 0x64, 0xc9, 0x92, 0x25, 0x4b, 0x96, 0x2c, 0x05, 0xb2, 0x64, 0xc9, 0x92,
    0x25, 0x4b, 0x96, 0x02, 0x59, 0xb2, 0x64, 0xc9, 0x92, 0x25, 0x4b, 0x81, 0x2c, 0x59, 0xb2, 0x64, 0xc9, 0x92,
    0xa5, 0x40, 0x96, 0x2c, 0x59, 0xb2, 0x64, 0xc9, 0x52, 0x20, 0x4b, 0x96, 0x2c, 0x59, 0xb2, 0x64, 0x29, 0x90,
    0x25, 0x4b, 0x96, 0x2c, 0x59, 0xb2, 0x14, 0xec, 0x1e, 0x8d, 0x6b, 0x2f, 0xff, 0x0b, 0xd9, 0x54, 0x2d, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// The length comes from sizeof on the array itself, so the zero bytes inside the PNG are kept;
// through a plain pointer, sizeof would give the pointer's size.
platform::Data RedPNG() { return platform::Data(kRedPNG, sizeof kRedPNG); }

// Fixture for the store tests. SongWithArt builds a song that carries pictures, and StoredImage
// reads back what the database holds for it, so a test can compare the song in memory with its
// row. Both do their picture work inside OnWorker.
class ArtworkTest : public testing::StoreTest {
protected:
    // The song gets a track id, artist, title and artwork set, but no row key is set here, and
    // artworkFetched is left to the caller.
    static std::shared_ptr<CSong> SongWithArt(int trackId, const std::string& artist, const std::string& title) {
        auto s = std::make_shared<CSong>();
        s->setNTrackId(trackId);
        s->AddArtist(artist);
        s->AddTitle(title);
        // As a fetch gives it: made on a worker (the main loop neither
        // decodes nor encodes pictures).
        ApplyArtworkSet(*s, platform::testing::OnWorker([] { return MakeArtworkSet(Image::imageWithData(RedPNG())); }));
        return s;
    }
    // The stored artwork of the song's row in `table`, once the queued
    // writes have settled (the row's key replaces the provisional one).
    std::shared_ptr<Image> StoredImage(const std::string& table, const CSong& song, int* flag = nullptr) {
        // This has to come before the key is read below, since a provisional key would select no
        // row or the wrong one.
        testing::SettleWrites();
        // A song has a separate key for each table. Any table name other than "HistorySongs"
        // selects the favourites key.
        const unsigned pk =
            table == "HistorySongs" ? song.historySongPrimaryKey() : song.favoritesSongPrimaryKey();
        // The lambda captures by reference, which works because OnWorker hands its result back
        // before this function goes on. The table name is joined into the SQL text since SQL
        // parameters can stand for values only, while the key is bound.
        const platform::Data bytes = platform::testing::OnWorker([&] {
            SqlStatement s(db, "SELECT albumImage, ablumImageFlag FROM " + table + " WHERE pk=?");
            s.bindInt(1, pk);
            // A missing row gives empty data, which fails the length check below. A null result
            // therefore means no row, no picture, or bytes that aren't JPEG.
            if (!s.stepRow()) return platform::Data();
            // Written only when the row exists, so a caller's initial value survives a missing
            // row.
            if (flag) *flag = static_cast<int>(s.columnInt(1));
            return s.columnBlob(0);
        });
        // JPEG bytes start with FF D8.
        if (bytes.length() < 2 || bytes.bytes()[0] != 0xFF || bytes.bytes()[1] != 0xD8) return nullptr;
        return platform::testing::OnWorker([&] { return Image::imageWithData(bytes); });
    }
};

// Follows one favourite through the toggle, the stored row and a reload, expecting the 57 x 57
// thumbnail at each stage.
TEST_F(ArtworkTest, FavoriteStoredWithItsArtworkAsA57PixelThumbnail) {
    auto song = SongWithArt(1, "Artist", "Title");
    ASSERT_NE(song->albumImage(), nullptr);
    // Set before the toggle so that the stored row carries it; the reloaded song is expected to
    // report it as well.
    song->setArtworkFetched(true);
    CFavoriteSongsMgr::Instance()->ToggleFavorite(song);
    testing::SettleWrites();  // reported once the row is stored
    EXPECT_EQ(usageEvents, (std::vector<int>{18}));
    ASSERT_NE(song->albumImageCompress(), nullptr);
    // The 100 x 80 source becomes a square, so the thumbnail doesn't keep the source's
    // proportions.
    EXPECT_EQ(song->albumImageCompress()->size(), (platform::ui::Size{57, 57}));
    int flag = 0;
    auto stored = StoredImage("FavoriteSongs", *song, &flag);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->size(), (platform::ui::Size{57, 57}));
    EXPECT_EQ(flag, 1);

    // From here the checks use the song the manager gives after the restart. The local `song`
    // still holds its pictures in memory and would prove nothing about the row.
    Restart();
    testing::LoadStored<CFavoriteSongsMgr>();
    auto back = CFavoriteSongsMgr::Instance()->GetSongAtIndex(0);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->artworkFetched());
    ASSERT_NE(back->albumImageCompress(), nullptr);
    EXPECT_EQ(back->albumImageCompress()->size(), (platform::ui::Size{57, 57}));
}

TEST_F(ArtworkTest, BookmarkKeepsTheThumbnailSize) {
    auto song = SongWithArt(2, "Artist", "Bookmarked");
    // A bookmark stores the thumbnail bytes the song holds as they are (here
    // 100 x 80: not resized for a bookmark).
    song->setAlbumImageJPEG(platform::testing::OnWorker([&] { return JPEGAtStoreQuality(song->albumImage()); }));
    // Unlike the toggle test, this one goes through BookmarkThisSong, so the size found in the row
    // is that of the JPEG set above.
    song->setArtworkFetched(true);
    CFavoriteSongsMgr::Instance()->BookmarkThisSong(song);
    auto stored = StoredImage("FavoriteSongs", *song);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->size(), (platform::ui::Size{100, 80}));
    // StoredImage has already settled the writes, so an event reported on storing the row would
    // have arrived by now.
    EXPECT_TRUE(usageEvents.empty());
}

// Two favourites and one history song are stored without artwork. An update from a separate song
// object must then fill in the matching rows and leave the other one alone.
TEST_F(ArtworkTest, ArtworkUpdatesWriteEachMatchingRow) {
    auto favorites = CFavoriteSongsMgr::Instance();
    auto history = CHistorySongsMgr::Instance();
    // Shares neither artist nor title with the playing song, so it shows that an update doesn't
    // touch unrelated rows.
    auto other = std::make_shared<CSong>();
    other->AddArtist("Someone");
    other->AddTitle("Else");
    favorites->ToggleFavorite(other);
    auto stored = std::make_shared<CSong>();
    stored->setNTrackId(9);
    stored->AddArtist("Artist");
    stored->AddTitle("Playing");
    favorites->ToggleFavorite(stored);
    // A copy gives the history list an object of its own, with the same track id, artist and
    // title. Clearing the history key makes it start without a history row.
    auto storedHistory = std::make_shared<CSong>(*stored);
    storedHistory->setHistorySongPrimaryKey(CSong::kNoPrimaryKey);
    history->ToggleFavorite(storedHistory);

    // The now-playing song is a different object, without row keys.
    auto nowPlaying = SongWithArt(9, "Artist", "Playing");
    favorites->UpdateFavoriteSongImg(nowPlaying);
    history->UpdateHistorySongImg(nowPlaying);

    // The stored songs are passed here, not nowPlaying, because they hold the row keys StoredImage
    // needs.
    EXPECT_NE(StoredImage("FavoriteSongs", *stored), nullptr);
    EXPECT_EQ(StoredImage("FavoriteSongs", *other), nullptr);
    EXPECT_NE(StoredImage("HistorySongs", *storedHistory), nullptr);
    // The update must reach the song objects in the lists too, although only nowPlaying was passed
    // to it.
    EXPECT_NE(stored->albumImageCompress(), nullptr);
    EXPECT_NE(storedHistory->albumImageCompress(), nullptr);
}

TEST_F(ArtworkTest, MigrationFetchesArtworkLookingFavoritesUpOnTheMainThread) {
    // Guards `fetched`, which the loader fills on the worker while the test reads it on the main
    // thread.
    platform::Condition fetching;
    std::vector<std::string> fetched;
    CPropertyListMigrate::SetImageLoader([&](const std::string& url) -> std::optional<platform::Data> {
        // The URL is recorded before the outcome is decided, so failed downloads are listed too.
        // An empty optional stands for a failed download.
        fetching.lock();
        fetched.push_back(url);
        fetching.signal();
        fetching.unlock();
        if (url.find("broken") != std::string::npos) return std::nullopt;
        return RedPNG();
    });
    auto entry = [](const char* title, const char* url) {
        return Value::dict({{"Title", title}, {"Artist", "Artist"}, {"Album", ""}, {"iTunesURL", ""}, {"IMGURL", url}});
    };
    // The four entries cover a doubled extension, a song removed before its lookup, a failing
    // download and a song without a picture URL. They must be in place before ReadPlist.
    platform::UserDefaults::standard().setObject(
        CPropertyListMigrate::kOldSongsKey,
        Value::array({entry("One", "http://art.example/one.jpg.jpg"), entry("Two", "http://art.example/two.jpg"),
                      entry("Three", "http://art.example/broken.jpg"), entry("Four", "")}));

    auto migrate = CPropertyListMigrate::Instance();
    migrate->ReadPlist();
    // The worker cannot look a favourite up before the main loop runs, so a
    // change made here is seen by every lookup.
    auto songs = CFavoriteSongsMgr::Instance();
    // All four songs are in the list as soon as ReadPlist returns, before the main loop has run
    // and whether or not they have a picture URL.
    ASSERT_EQ(songs->GetSongCount(), 4u);
    songs->RemoveSongAtIndex(1);  // "Two" is no longer a favourite
    // Until the main loop runs, the worker waits at its first lookup: it
    // never reads the list from its own thread, so nothing is fetched yet.
    fetching.lock();
    // Waiting on the condition blocks the main thread without running its loop. It releases the
    // lock meanwhile, so a worker that did fetch could record the URL and end the wait early.
    fetching.waitFor(0.2);
    EXPECT_TRUE(fetched.empty()) << "the worker looked a favourite up off the main thread";
    fetching.unlock();

    auto worker = migrate->worker();
    ASSERT_NE(worker, nullptr);
    // Running the main loop lets the worker's lookups go through; just blocking until the worker
    // ended would leave both waiting. The worker must also finish before the test returns, as the
    // loader refers to its local variables.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return worker->isFinished(); }, 30));

    // Taking the lock once orders the worker's last write to `fetched` before the read below.
    fetching.lock();
    fetching.unlock();
    // "one.jpg.jpg" is requested as "one.jpg". "Two" was removed and "Four" has an empty URL, so
    // neither is fetched.
    EXPECT_EQ(fetched, (std::vector<std::string>{"http://art.example/one.jpg", "http://art.example/broken.jpg"}));
    auto one = songs->GetSongAtIndex(0);
    EXPECT_TRUE(one->artworkFetched());
    EXPECT_NE(StoredImage("FavoriteSongs", *one), nullptr);
    // Removing "Two" moved "Three" from index 2 to index 1.
    auto three = songs->GetSongAtIndex(1);
    EXPECT_EQ(three->title(), "Three");
    EXPECT_FALSE(three->artworkFetched());
    EXPECT_EQ(StoredImage("FavoriteSongs", *three), nullptr);
}

// No image loader is set here, so the picture travels over HTTP from the simulated server.
TEST_F(ArtworkTest, MigrationDownloadsArtworkThroughThePlatformByDefault) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    sim::Response png;
    png.headers.set("Content-Type", "image/png");
    // Pointer and length are both given because the PNG contains zero bytes. Taken as a C string,
    // the body would stop after 8 of its 191 bytes.
    png.body.assign(reinterpret_cast<const char*>(kRedPNG), sizeof kRedPNG);
    // The answer is registered for "/art/one.jpg" while the old list names "/art/one.jpg.jpg", so
    // the picture arrives only if the extra extension is dropped.
    server.respond("GET", "/art/one.jpg", png);
    platform::UserDefaults::standard().setObject(
        CPropertyListMigrate::kOldSongsKey,
        Value::array({Value::dict({{"Title", "One"}, {"Artist", "Artist"}, {"Album", ""}, {"iTunesURL", ""},
                                   {"IMGURL", server.url("/art/one.jpg.jpg")}})}));

    auto migrate = CPropertyListMigrate::Instance();
    migrate->ReadPlist();
    auto worker = migrate->worker();
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return worker->isFinished(); }, 30));

    EXPECT_EQ(server.requestsTo("/art/one.jpg").size(), 1u);
    auto one = CFavoriteSongsMgr::Instance()->GetSongAtIndex(0);
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->artworkFetched());
    EXPECT_NE(StoredImage("FavoriteSongs", *one), nullptr);
}

// The migration's artwork download is a synchronous load on its worker:
// against each misbehaving mode of the simulator it ends (the worker
// finishes, the song keeps no artwork) within the transfer's bounds, and
// the next migration's download works. Manual time is moved past the
// deadline where only the deadline can end the load.
TEST_F(ArtworkTest, MigrationArtworkEndsEveryMisbehaviourAndTheNextWorks) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    sim::Response png;
    png.headers.set("Content-Type", "image/png");
    png.body.assign(reinterpret_cast<const char*>(kRedPNG), sizeof kRedPNG);
    server.respond("GET", "/art/one.jpg", png);
    // One round of the test: `name` labels failures, `how` sets the server's behaviour, and
    // `advance` says whether the clock must be moved to end the load.
    struct Mode {
        const char* name;
        sim::Misbehaviour how;
        bool advance;
    };
    // The well-behaved mode has to stay last, since it shows that a download still works after the
    // four bad ones. The rows with `advance` false must finish without the clock moving.
    const Mode modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1.0), true},
        {"endless body", sim::Misbehaviour::endlessBody(), false},
        {"stall after the head", sim::Misbehaviour::stallAfterHead(), true},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength(), false},
        {"none: the next download works", {}, false},
    };
    // Switched on before the first download, so that a deadline passes only when the test advances
    // the clock.
    platform::Clock::useManualTime();
    int n = 0;
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        server.setMisbehaviour("/art/", m.how);
        // Without this, the wait for a request below would be satisfied by one from an earlier
        // round, and the clock could move before this round's load had begun.
        server.clearRequests();
        // Favourites pile up over the rounds, so each round needs its own title ("Song 1" to "Song
        // 5") to find its song again.
        const std::string title = "Song " + std::to_string(++n);
        platform::UserDefaults::standard().setObject(
            CPropertyListMigrate::kOldSongsKey,
            Value::array({Value::dict({{"Title", title}, {"Artist", "Artist"}, {"Album", ""}, {"iTunesURL", ""},
                                       {"IMGURL", server.url("/art/one.jpg.jpg")}})}));
        // Each round needs a fresh instance to migrate the list just stored. The previous worker
        // has finished by then, as the round before waited for it.
        CPropertyListMigrate::ResetInstance();
        auto migrate = CPropertyListMigrate::Instance();
        migrate->ReadPlist();
        auto worker = migrate->worker();
        ASSERT_NE(worker, nullptr);
        // The clock may move only once the server has seen the request. Moved earlier, the load
        // would start after the jump and count its deadline from the new time.
        if (m.advance) {
            // The worker shows network activity through the main loop first.
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return !server.requestsTo("/art/one.jpg").empty(); }, 10));
            platform::Clock::advance(121);  // past the request's deadline
        }
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return worker->isFinished(); }, 30));
        std::shared_ptr<CSong> song;
        for (unsigned i = 0; i < CFavoriteSongsMgr::Instance()->GetSongCount(); ++i) {
            auto candidate = CFavoriteSongsMgr::Instance()->GetSongAtIndex(i);
            if (candidate && candidate->title() == title) song = candidate;
        }
        // The song must be a favourite even when its download failed; only the artwork is lost.
        ASSERT_NE(song, nullptr);
        // False for the four misbehaving rounds and true for the last one.
        EXPECT_EQ(song->artworkFetched(), m.how.mode == sim::Misbehaviour::Mode::None);
    }
}

TEST_F(ArtworkTest, MigrationShowsNetworkActivityWhileEachDownloadRuns) {
    auto& app = platform::ui::Application::sharedApplication();
    // The indicator must start hidden, or seeing it during a download would say nothing about the
    // migration.
    ASSERT_FALSE(app.isNetworkActivityIndicatorVisible());
    std::vector<bool> visibleDuringDownload;  // written on the worker only
    CPropertyListMigrate::SetImageLoader([&](const std::string& url) -> std::optional<platform::Data> {
        // Sampled inside the loader, that is, while the migration regards the download as running.
        visibleDuringDownload.push_back(app.isNetworkActivityIndicatorVisible());
        if (url.find("broken") != std::string::npos) return std::nullopt;
        return RedPNG();
    });
    auto entry = [](const char* title, const char* url) {
        return Value::dict({{"Title", title}, {"Artist", "Artist"}, {"Album", ""}, {"iTunesURL", ""}, {"IMGURL", url}});
    };
    // The failing entry comes first, so the second sample shows that the indicator is on again, or
    // still on, after a failure.
    platform::UserDefaults::standard().setObject(
        CPropertyListMigrate::kOldSongsKey,
        Value::array({entry("One", "http://art.example/broken.jpg"), entry("Two", "http://art.example/two.jpg")}));

    auto migrate = CPropertyListMigrate::Instance();
    migrate->ReadPlist();
    auto worker = migrate->worker();
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return worker->isFinished(); }, 30));

    // One sample per download. Reading the vector here is in order because the worker has
    // finished.
    EXPECT_EQ(visibleDuringDownload, (std::vector<bool>{true, true}));
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());  // hidden after the last attempt, failed or not
}

TEST(LabelFactory, MakesAnOpaqueWhiteLabelWithTheGivenColoursAndFont) {
    using platform::ui::Color;
    // Both weights are tried, so a factory that ignored the `bold` argument would fail one of the
    // two rounds.
    for (bool bold : {false, true}) {
        auto label = CUIUtil::NewLabelWithPrimaryColor(Color::redColor(), Color::whiteColor(), 13, bold);
        ASSERT_NE(label, nullptr);
        // The label comes with an empty frame, so the caller has to size and place it.
        EXPECT_EQ(label->frame(), platform::ui::Rect{});
        EXPECT_TRUE(label->isOpaque());
        EXPECT_EQ(label->backgroundColor(), Color::whiteColor());
        EXPECT_EQ(label->textColor(), Color::redColor());
        EXPECT_EQ(label->highlightedTextColor(), Color::whiteColor());
        EXPECT_EQ(label->font().pointSize(), 13);
        EXPECT_EQ(label->font().isBold(), bold);
    }
}

}  // namespace
}  // namespace radio
