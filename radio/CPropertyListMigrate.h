#pragma once
// The one-time move of favourites from the old user-defaults format
// ("favoriteSongs", "favoriteStations") into the database, with the old
// songs' artwork fetched afterwards on a worker thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

namespace platform {
class Thread;
}

namespace radio {

class CSong;

class CPropertyListMigrate : public std::enable_shared_from_this<CPropertyListMigrate> {
public:
    static constexpr const char* kOldSongsKey = "favoriteSongs";
    static constexpr const char* kOldStationsKey = "favoriteStations";
    // The most entries of each old list that are read: the lists are the
    // preferences file's, of any length, and the limits they are moved under
    // the configuration's.
    static constexpr std::size_t kMaximumOldEntries = 500;

    // Fetches an address synchronously (on the worker thread); nothing on failure.
    using ImageLoader = std::function<std::optional<platform::Data>(const std::string& url)>;

    static std::shared_ptr<CPropertyListMigrate> Instance();
    static void ResetInstance();  // tests

    // How artwork is downloaded: the platform's synchronous URL loading unless
    // another loader is installed (an empty one restores the platform's).
    static void SetImageLoader(ImageLoader loader);

    // The old lists as a worker read them: each one's first kMaximumOldEntries
    // entries (null when absent).
    struct OldFavorites {
        platform::Value songs;
        platform::Value stations;
    };
    // Off the main loop (the start-up's database worker): reads the old lists,
    // and leaves only what it read of them stored, so that the main loop
    // neither copies nor lets go more.
    static OldFavorites ReadOldFavorites();
    // On the main loop: moves what was read (songs, then at most
    // nMaxStationFav stations), starts the artwork worker and removes the old
    // keys.
    void MoveOldFavorites(const OldFavorites& old);
    // Both at once, for a caller outside the main loop's tasks.
    void ReadPlist();
    // Starts the artwork worker over the old song entries.
    std::shared_ptr<platform::Thread> MigrateIMG(const platform::Value& oldSongs);
    // On the main thread: stores the favourite's thumbnail (made with its
    // artwork on the worker).
    void updateImage(const std::shared_ptr<CSong>& song);

    // The last worker started, for callers that wait for it.
    std::shared_ptr<platform::Thread> worker() const { return worker_; }

private:
    void _FetchMigrateIMG(const platform::Value& oldSongs);

    std::shared_ptr<platform::Thread> worker_;
};

}  // namespace radio
