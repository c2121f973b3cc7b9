#pragma once
// The close-button cache's store, "MMCloseButtonCache.sql" in
// Library/Lumina/MMCloseButtonCache (the folder that also holds one folder
// per close button and, until the next clean-up, the descriptors of unpacked
// packages). One shared instance per process, opened on first use.
//
// Values are bound to their statements, never spliced into SQL text, so a
// name holding a quote is stored and found as it is. A nil string is stored
// as the text "(null)", and "(null)", "null", "" and NULL all read back as
// nil. Every statement failure is logged with SQLite's message and answered
// as false, nothing or an empty result; nothing throws. The connection lives
// on the store thread, with the ad cache's (LuminaStoreThread.h): a call
// made elsewhere is handed over and waited for. Kept in a write-ahead log,
// so another process sharing it never holds this one's commits.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/lumina/LuminaCachedCloseButton.h"
#include "tracking/MMSQLite3DB.h"

namespace lumina {

class LuminaCachedCloseButtonDatabase : public tracking::MMSQLite3DB {
public:
    static LuminaCachedCloseButtonDatabase& sharedInstance();
    // Closes the shared store; the next sharedInstance() opens it again (tests, restarts).
    static void resetShared();
    static bool databaseExists();

    // The table and its index, in one text.
    [[nodiscard]] bool createTables();
    [[nodiscard]] bool insertCachedCloseButton(const LuminaCachedCloseButton& button);
    // False, changing nothing, when the name is stored already.
    [[nodiscard]] bool updateOrInsertCachedCloseButton(const LuminaCachedCloseButton& button);
    bool haveCloseButtonWithID(std::string_view name);
    bool haveCloseButtonWithName(std::string_view name);
    std::optional<LuminaCachedCloseButton> closebuttonWithName(std::string_view name);
    std::optional<std::vector<LuminaCachedCloseButton>> retrieveAllCloseButtons();
    void deleteAllCloseButtons();
    // Removes every item of the folder but the store and the folders of
    // stored buttons: the folder is read on a worker, its names judged by
    // the store on the main loop, the items removed on a worker
    // (LuminaCacheFolder.h); `done` hears on the main loop when it is over.
    static void cleanUpCacheFolder(std::function<void()> done = {});

private:
    LuminaCachedCloseButtonDatabase();
};

}  // namespace lumina
