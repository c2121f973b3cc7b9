/*
 * Moves favourite songs and stations from two old lists in the user defaults into the current
 * favourite managers, then fetches the songs' covers. Reading comes first and has to happen off
 * the main loop; moving then adds the entries, hands the song list to a worker thread and removes
 * the old keys, so a later run finds nothing to move. The worker downloads and decodes by itself,
 * but goes to the main loop to look up a favourite or change it.
 */
#include "radio/CPropertyListMigrate.h"

#include <mutex>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Application.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CSong.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/SharedInstance.h"
#include "radio/SongArtwork.h"
#include "radio/StationPlayerAppDelegate.h"

namespace radio {

namespace {

// Guards gLoader, which may be replaced while a worker is starting.
std::mutex gLoaderMutex;
CPropertyListMigrate::ImageLoader gLoader;

// The platform's synchronous loading: the body, or nothing when the transfer fails.
std::optional<platform::Data> DownloadSynchronously(const std::string& url) {
    // The error is received but not passed on; callers see only that there is no body.
    platform::Error error;
    return platform::net::URLConnection::sendSynchronousRequest(platform::net::URLRequest(url), nullptr, &error);
}

std::string TextOr(const platform::Value& v, const char* fallback) {
    std::string s = v.asString();
    return s.empty() ? std::string(fallback) : s;
}

// A song as the old format describes it, filled the way the migration stores it.
std::shared_ptr<CSong> SongFromOldEntry(const platform::Value& entry) {
    // The move and the cover download both build their song here, so the lookup of a favourite
    // compares like with like. Fields the old format lacks get fixed fillers such as -1 and
    // "NULL".
    auto song = std::make_shared<CSong>();
    song->setNTrackId(-1);
    song->AddAMGID("-1");
    song->AddStationName("NULL");
    song->setStationID(1);
    song->AddBannerURL("NULL");
    song->AddCallSign("NULL");
    song->AddTitle(entry["Title"].asString());
    song->AddAlbum(entry["Album"].asString());
    song->AddArtist(TextOr(entry["Artist"], "null"));
    song->setPurchaseURL(TextOr(entry["iTunesURL"], "null"));
    return song;
}

}  // namespace

std::shared_ptr<CPropertyListMigrate> CPropertyListMigrate::Instance() {
    return SharedInstance<CPropertyListMigrate>::get();
}

void CPropertyListMigrate::ResetInstance() { SharedInstance<CPropertyListMigrate>::reset(); }

void CPropertyListMigrate::SetImageLoader(ImageLoader loader) {
    std::lock_guard lock(gLoaderMutex);
    // An empty loader brings back the platform download, because the worker falls back to it.
    gLoader = std::move(loader);
}

CPropertyListMigrate::OldFavorites CPropertyListMigrate::ReadOldFavorites() {
    platform::AssertOffMainLoop("reading the old favourites");
    auto& defaults = platform::UserDefaults::standard();
    const auto read = [&defaults](const char* key) {
        platform::Value list = defaults.objectForKey(key);
        auto* entries = list.array();
        if (!entries) {
            // Not a list: nothing to move, and let go here whatever its size.
            if (!list.isNull()) defaults.removeObjectForKey(key);
            return platform::Value();
        }
        if (entries->size() > kMaximumOldEntries) {
            platform::Logf("The old list %s holds %zu entries; its first %zu are moved", key, entries->size(),
                           kMaximumOldEntries);
            entries->resize(kMaximumOldEntries);
            // The shortened list is written back, so the surplus is dropped from the stored
            // settings as well.
            defaults.setObject(key, list);
        }
        return list;
    };
    return {read(kOldSongsKey), read(kOldStationsKey)};
}

void CPropertyListMigrate::ReadPlist() { MoveOldFavorites(ReadOldFavorites()); }

void CPropertyListMigrate::MoveOldFavorites(const OldFavorites& old) {
    auto& defaults = platform::UserDefaults::standard();
    const platform::Value& oldSongs = old.songs;
    const platform::Value& oldStations = old.stations;

    auto songs = CFavoriteSongsMgr::Instance();
    if (const auto* list = oldSongs.array()) {
        for (const auto& entry : *list) {
            // Entries without a title are left out here and again in the worker.
            if (entry["Title"].asString().empty()) continue;
            auto song = SongFromOldEntry(entry);
            // The count before the addition becomes the position: with 3 favourites present, the
            // new song gets 3.
            song->setOrderNumber(songs->GetSongCount());
            songs->ToggleFavorite(song);
        }
    }

    if (const auto* list = oldStations.array()) {
        auto* hub = StationPlayerAppDelegate::Instance();
        const int limit = hub ? hub->nMaxStationFav() : 20;
        auto favorites = CFavoriteMgr::Instance();
        int taken = 0;
        for (const auto& entry : *list) {
            // Counts entries of the old list, not favourites already present. With a limit of 20,
            // the entries at 0 to 19 are taken and the next one ends the loop.
            if (taken++ >= limit) break;
            auto info = std::make_shared<CStationInfo>(
                entry["name"].asString(), entry["info"]["StationSlogan"].asString(), favorites->GetStationCount(),
                static_cast<unsigned>(platform::ParseLeadingInt(entry["identifier"].asString())));
            CStationGuideService::Instance()->AddStationInfo(info);
            favorites->ToggleFavorite(info, 0);
        }
    }

    if (oldSongs.array() && !oldSongs.array()->empty()) MigrateIMG(oldSongs);

    defaults.removeObjectForKey(kOldSongsKey);
    defaults.removeObjectForKey(kOldStationsKey);
    defaults.synchronize();
}

std::shared_ptr<platform::Thread> CPropertyListMigrate::MigrateIMG(const platform::Value& oldSongs) {
    // A weak reference lets the object go away before the thread starts, in which case nothing is
    // fetched. Once locked, it stays alive until the fetch ends. The list is captured by value, so
    // removing the old keys does not affect it.
    std::weak_ptr<CPropertyListMigrate> weak = weak_from_this();
    worker_ = platform::Thread::detachNew("MigrateIMG", [weak, oldSongs](platform::Thread&) {
        if (auto self = weak.lock()) self->_FetchMigrateIMG(oldSongs);
    });
    return worker_;
}

void CPropertyListMigrate::_FetchMigrateIMG(const platform::Value& oldSongs) {
    ImageLoader loader;
    {
        std::lock_guard lock(gLoaderMutex);
        // Copied under the lock and called without it, so replacing the loader does not wait for a
        // download. A replacement takes effect from the next run.
        loader = gLoader ? gLoader : ImageLoader(DownloadSynchronously);
    }
    const auto* list = oldSongs.array();
    if (!list) return;
    auto& main = platform::RunLoop::main();
    for (const auto& entry : *list) {
        if (entry["Title"].asString().empty()) continue;
        const auto scratch = SongFromOldEntry(entry);
        // The favourite list belongs to the main thread: look it up there.
        std::shared_ptr<CSong> favorite;
        // The worker waits for the call to finish, which is why the lambda can write to its local
        // variables by reference.
        main.postAndWait([&] { favorite = CFavoriteSongsMgr::Instance()->GetSongAtSong(*scratch); });
        // A song that is no longer a favourite costs no download.
        if (!favorite) continue;

        std::string url = entry["IMGURL"].asString();
        if (url.empty()) continue;
        // An address ending in "cover.jpg.jpg" becomes one ending in "cover.jpg".
        url = platform::ReplaceAll(url, ".jpg.jpg", ".jpg");
        std::optional<platform::Data> bytes;
        {
            // Shown while this download runs, given back after it, failed or not.
            auto activity = platform::ui::Application::sharedApplication().holdNetworkActivity();
            bytes = loader(url);
        }
        if (!bytes) continue;
        // Decoded, fitted and thumbnailed here, off the main loop.
        const ArtworkSet artwork = MakeArtworkSet(DecodeImage(*bytes));
        // Bytes that give no image leave the favourite as it was, and the loop goes on with the
        // next song.
        if (!artwork.image) continue;
        main.postAndWait([&] {
            ApplyArtworkSet(*favorite, artwork);
            updateImage(favorite);
        });
    }
}

// Called once the artwork is on the song. The fetched mark is set last, so songs skipped for a
// failed download or decoding do not receive it here.
void CPropertyListMigrate::updateImage(const std::shared_ptr<CSong>& song) {
    if (!song) return;
    CFavoriteSongsMgr::Instance()->UpdateFavoriteSongImg(song);
    song->setArtworkFetched(true);
}

}  // namespace radio
