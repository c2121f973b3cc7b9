/*
 * Keeps close-button records in one SQLite table, keyed by button name, and clears the cache
 * folder of items that no row names. Calls that use the connection pass through the macro below,
 * which reruns the same method on the store thread. Records are written through numbered
 * parameters and read back by column index, so the select list, the insert list, the bound values
 * and the row reader must share one field order. The shared store is made on first use and dropped
 * by resetShared(), and a count of those closings tells a running clean-up that its store is gone.
 */
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"

#include <atomic>
#include <cstdint>

#include "ads/lumina/LuminaCacheFolder.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaSQLStatement.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

// Every use of the connection runs on the store thread: a call made on
// another thread is handed over there and waited for.
#define LUMINA_ON_STORE_THREAD(...) \
    if (!LuminaStoreThread::isStoreThread()) return LuminaStoreThread::run([&] { return __VA_ARGS__; })

namespace {

using detail::Integer;
using detail::Params;
using detail::Statement;
using detail::Text;

constexpr const char* kName = "MMCloseButtonCache";
constexpr const char* kSubdir = "Lumina/MMCloseButtonCache";

// Run at each opening, so both statements do nothing when their object exists; a column added here
// would not reach a table already on disk. The primary key is what makes a second insert of a name
// fail. SQLite does not enforce the 50 in CHAR(50): longer names are kept whole.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS cachedCloseButtons ( closebuttonName CHAR(50) NOT NULL PRIMARY KEY, "
    "horizonalImageName CHAR(50), horizonalHitImageName CHAR(50), horizonalCornerPlacement INT, horizonalWidth "
    "INT, horizonalHeight INT, horizonalCornerOffsetX INT, horizonalCornerOffsetY INT, horizonalHitX1 INT, "
    "horizonalHitY1 INT, horizonalHitX2 INT, horizonalHitY2 INT, verticalImageName CHAR(50), verticalHitImageName "
    "CHAR(50), verticalCornerPlacement INT, verticalWidth INT, verticalHeight INT, verticalCornerOffsetX INT, "
    "verticalCornerOffsetY INT, verticalHitX1 INT, verticalHitY1 INT, verticalHitX2 INT, verticalHitY2 INT);CREATE "
    "INDEX IF NOT EXISTS closebuttonNameIndx ON cachedCloseButtons(closebuttonName);";

// Ends in a space and has no WHERE, so it serves as it stands for the full listing and takes the
// clause closebuttonWithName() appends.
constexpr const char* kSelect =
    "SELECT closebuttonName,horizonalImageName,horizonalHitImageName,horizonalCornerPlacement,horizonalWidth,"
    "horizonalHeight,horizonalCornerOffsetX,horizonalCornerOffsetY,horizonalHitX1,horizonalHitY1,horizonalHitX2,"
    "horizonalHitY2,verticalImageName,verticalHitImageName,verticalCornerPlacement,verticalWidth,verticalHeight,"
    "verticalCornerOffsetX,verticalCornerOffsetY,verticalHitX1,verticalHitY1,verticalHitX2,verticalHitY2 FROM "
    "cachedCloseButtons ";

// Parameters count from 1 and result columns from 0: horizonalWidth is ?5 here and column 4 in
// FromQueryStatement.
constexpr const char* kInsert =
    "INSERT INTO cachedCloseButtons (closebuttonName,horizonalImageName,horizonalHitImageName,"
    "horizonalCornerPlacement,horizonalWidth,horizonalHeight,horizonalCornerOffsetX,horizonalCornerOffsetY,"
    "horizonalHitX1,horizonalHitY1,horizonalHitX2,horizonalHitY2, verticalImageName,verticalHitImageName,"
    "verticalCornerPlacement,verticalWidth,verticalHeight,verticalCornerOffsetX,verticalCornerOffsetY,verticalHitX1,"
    "verticalHitY1,verticalHitX2,verticalHitY2) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23);";

constexpr const char* kDeleteAll = "DELETE FROM cachedCloseButtons";
constexpr const char* kCount = "SELECT COUNT(*) FROM cachedCloseButtons WHERE closebuttonName = ?1;";

// The text belongs to the connection and later calls on it may replace it, so it is logged at
// once.
const char* Message(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no database"; }

// Stored as the text "(null)", as the rows always held it.
detail::Param Stored(const std::optional<std::string>& text) { return text ? Text(*text) : Text("(null)"); }

// Undoes Stored(): a missing image name goes in as "(null)" and comes back as nothing. An empty
// name also comes back as nothing, not as "".
std::optional<std::string> Read(const Statement& statement, int column) {
    auto text = statement.text(column);
    if (!text || text->empty() || *text == "(null)" || *text == "null") return std::nullopt;
    return text;
}

// The indexes are positions in kSelect, so a column put in the middle there shifts each one after
// it. The statement must be standing on a row.
LuminaCachedCloseButton FromQueryStatement(const Statement& s) {
    LuminaCachedCloseButton b;
    b.closebuttonName = Read(s, 0);
    b.horizonalImageName = Read(s, 1);
    b.horizonalHitImageName = Read(s, 2);
    b.horizonalCornerPlacement = s.int32(3);
    b.horizonalWidth = s.int32(4);
    b.horizonalHeight = s.int32(5);
    b.horizonalCornerOffsetX = s.int32(6);
    b.horizonalCornerOffsetY = s.int32(7);
    b.horizonalHitX1 = s.int32(8);
    b.horizonalHitY1 = s.int32(9);
    b.horizonalHitX2 = s.int32(10);
    b.horizonalHitY2 = s.int32(11);
    b.verticalImageName = Read(s, 12);
    b.verticalHitImageName = Read(s, 13);
    b.verticalCornerPlacement = s.int32(14);
    b.verticalWidth = s.int32(15);
    b.verticalHeight = s.int32(16);
    b.verticalCornerOffsetX = s.int32(17);
    b.verticalCornerOffsetY = s.int32(18);
    b.verticalHitX1 = s.int32(19);
    b.verticalHitY1 = s.int32(20);
    b.verticalHitX2 = s.int32(21);
    b.verticalHitY2 = s.int32(22);
    return b;
}

// Needs no lock, because sharedInstance() and resetShared() touch it on the store thread only.
std::unique_ptr<LuminaCachedCloseButtonDatabase>& SharedSlot() {
    static std::unique_ptr<LuminaCachedCloseButtonDatabase> shared;
    return shared;
}

// Counts the shared store's closings: a clean-up whose folder read ends
// after a restart judges nothing for the next store.
std::atomic<std::uint64_t>& Generation() {
    // Atomic because cleanUpCacheFolder() reads it on its caller's thread while resetShared()
    // raises it on the store thread.
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

bool IsStoreFile(const std::string& name) { return IsFileOfStore(name, kCloseButtonCacheStoreFileName); }

}  // namespace

// The hooks go in before the schema, so its statements pass the thread check too. BEGIN IMMEDIATE
// takes the write lock at once, which keeps another process from writing between the table and its
// index. If it fails, createTables() still runs, each statement then committing by itself.
LuminaCachedCloseButtonDatabase::LuminaCachedCloseButtonDatabase() : MMSQLite3DB(kName, kSubdir) {
    if (!dbOK()) return;
    // Shared with other processes: the write-ahead log, as the ad cache's store.
    ConfigureConnection(database_);
    // Every statement says where it runs: never on the main thread.
    sqlite3_trace_v2(
        database_, SQLITE_TRACE_STMT,
        [](unsigned, void*, void*, void*) {
            platform::AssertOffMainThread("a statement of the close-button store");
            return 0;
        },
        nullptr);
    // Copies of the stores' answers kept on the main thread follow its commits.
    sqlite3_commit_hook(
        database_,
        [](void*) {
            // Runs inside the commit, where the connection must not be used. Zero lets the commit
            // go on; any other value would turn it into a rollback.
            LuminaStoreThread::storeChanged();
            return 0;
        },
        nullptr);
    // The table and its index in one commit.
    const bool began = sqlite3_exec(database_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    (void)createTables();
    // Skipped when BEGIN failed, as there is then no transaction to commit. A COMMIT that fails
    // can leave the transaction open, and later inserts would land in it uncommitted, hence the
    // ROLLBACK.
    if (began && sqlite3_exec(database_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Tracker().logInternal("close button cache schema not committed: '%s'", Message(database_));
        sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

LuminaCachedCloseButtonDatabase& LuminaCachedCloseButtonDatabase::sharedInstance() {
    // Opened (and later closed) on the store thread, like every use of it.
    if (!LuminaStoreThread::isStoreThread()) {
        // The return type is spelled out because a lambda would otherwise deduce the object
        // itself, not a reference to it.
        return LuminaStoreThread::run([]() -> LuminaCachedCloseButtonDatabase& { return sharedInstance(); });
    }
    auto& shared = SharedSlot();
    if (!shared) shared.reset(new LuminaCachedCloseButtonDatabase());
    return *shared;
}

// References from sharedInstance() dangle after this. Closing is not a commit, so the commit hook
// stays silent and storeChanged() has to be called by hand.
void LuminaCachedCloseButtonDatabase::resetShared() {
    if (!LuminaStoreThread::isStoreThread()) return LuminaStoreThread::run([] { resetShared(); });
    SharedSlot().reset();
    ++Generation();
    LuminaStoreThread::storeChanged();
}

bool LuminaCachedCloseButtonDatabase::databaseExists() { return databaseExistsInDocumentsSubdir(kName, kSubdir); }

bool LuminaCachedCloseButtonDatabase::createTables() {
    LUMINA_ON_STORE_THREAD(createTables());
    char* error = nullptr;
    if (!database_ || sqlite3_exec(database_, kCreateTable, nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocates the error text and the caller frees it. With no connection,
        // sqlite3_exec is not reached, the pointer stays null, and freeing null does nothing.
        Tracker().logInternal("create close buttons table failed: '%s'", error ? error : Message(database_));
        sqlite3_free(error);
        return false;
    }
    return true;
}

// A plain INSERT: a name already stored breaks the primary key, is logged and gives false. A
// record without a name is stored under the text "(null)", so only one such row can exist.
bool LuminaCachedCloseButtonDatabase::insertCachedCloseButton(const LuminaCachedCloseButton& b) {
    LUMINA_ON_STORE_THREAD(insertCachedCloseButton(b));
    Statement statement(database_, kInsert);
    const Params params{Stored(b.closebuttonName),     Stored(b.horizonalImageName),
                        Stored(b.horizonalHitImageName), Integer(b.horizonalCornerPlacement),
                        Integer(b.horizonalWidth),      Integer(b.horizonalHeight),
                        Integer(b.horizonalCornerOffsetX), Integer(b.horizonalCornerOffsetY),
                        Integer(b.horizonalHitX1),      Integer(b.horizonalHitY1),
                        Integer(b.horizonalHitX2),      Integer(b.horizonalHitY2),
                        Stored(b.verticalImageName),    Stored(b.verticalHitImageName),
                        Integer(b.verticalCornerPlacement), Integer(b.verticalWidth),
                        Integer(b.verticalHeight),      Integer(b.verticalCornerOffsetX),
                        Integer(b.verticalCornerOffsetY), Integer(b.verticalHitX1),
                        Integer(b.verticalHitY1),       Integer(b.verticalHitX2),
                        Integer(b.verticalHitY2)};
    // The checks run in order and stop at the first failure: prepared, bound, executed. An INSERT
    // returns no rows, so SQLITE_DONE is the one good result.
    if (!statement || !statement.bind(params) || statement.step() != SQLITE_DONE) {
        Tracker().logInternal("insert close button failed: '%s'", Message(database_));
        return false;
    }
    Tracker().logDebug("inserted close button with id: %s", b.closebuttonName.value_or("(null)").c_str());
    return true;
}

// Never changes a stored row. A missing name is looked up as "(null)", the same text the insert
// binds. Check and insert run in one job on the store thread; if another process adds the name in
// between, the primary key still refuses it. False therefore means either already stored or not
// inserted.
bool LuminaCachedCloseButtonDatabase::updateOrInsertCachedCloseButton(const LuminaCachedCloseButton& button) {
    LUMINA_ON_STORE_THREAD(updateOrInsertCachedCloseButton(button));
    if (haveCloseButtonWithID(button.closebuttonName.value_or("(null)"))) return false;
    return insertCachedCloseButton(button);
}

bool LuminaCachedCloseButtonDatabase::haveCloseButtonWithID(std::string_view name) {
    return haveCloseButtonWithName(name);
}

bool LuminaCachedCloseButtonDatabase::haveCloseButtonWithName(std::string_view name) {
    LUMINA_ON_STORE_THREAD(haveCloseButtonWithName(name));
    Statement statement(database_, kCount);
    if (!statement || !statement.bind({Text(name)})) {
        Tracker().logDebug("Error checking db for closebutton existance: '%s'", Message(database_));
        return false;
    }
    // COUNT gives one row even when nothing matches, so the number decides, not the presence of a
    // row.
    return statement.step() == SQLITE_ROW && statement.integer(0) > 0;
}

std::optional<LuminaCachedCloseButton> LuminaCachedCloseButtonDatabase::closebuttonWithName(std::string_view name) {
    // The macro's lambda captures by reference, and the view stays valid because the caller waits
    // for the answer.
    LUMINA_ON_STORE_THREAD(closebuttonWithName(name));
    Statement statement(database_, std::string(kSelect) + "WHERE closebuttonName = ?1;");
    if (!statement || !statement.bind({Text(name)})) {
        Tracker().logInternal("close button lookup failed: '%s'", Message(database_));
        return std::nullopt;
    }
    std::optional<LuminaCachedCloseButton> found;
    while (statement.step() == SQLITE_ROW) found = FromQueryStatement(statement);
    return found;
}

// Nothing means the query could not be prepared, while an empty table gives an empty vector. The
// query sets no order, so callers must not count on one.
std::optional<std::vector<LuminaCachedCloseButton>> LuminaCachedCloseButtonDatabase::retrieveAllCloseButtons() {
    LUMINA_ON_STORE_THREAD(retrieveAllCloseButtons());
    Statement statement(database_, kSelect);
    if (!statement) {
        Tracker().logInternal("retrieve all close buttons failed: '%s'", Message(database_));
        return std::nullopt;
    }
    std::vector<LuminaCachedCloseButton> buttons;
    while (statement.step() == SQLITE_ROW) buttons.push_back(FromQueryStatement(statement));
    return buttons;
}

// Removes rows only. The buttons' folders stay on disk until a clean-up finds that no row names
// them.
void LuminaCachedCloseButtonDatabase::deleteAllCloseButtons() {
    LUMINA_ON_STORE_THREAD(deleteAllCloseButtons());
    Statement statement(database_, kDeleteAll);
    if (!statement || statement.step() != SQLITE_DONE) {
        Tracker().logInternal("delete all close buttons failed: '%s'", Message(database_));
    }
}

// The count is taken when the clean-up is asked for and compared once the names arrive: taken at
// 4, it no longer matches after a resetShared() makes it 5.
void LuminaCachedCloseButtonDatabase::cleanUpCacheFolder(std::function<void()> done) {
    CleanUpCacheFolder(
        MMAdServerLink::current().cachedCloseButtonsFolderPath(),
        [generation = Generation().load()](const std::vector<std::string>& names) -> std::optional<std::vector<std::string>> {
            if (generation != Generation()) return std::nullopt;  // the store was closed meanwhile
            auto& store = sharedInstance();
            std::vector<std::string> doomed;
            for (const auto& name : names) {
                // With one row "Blue", the folder "Blue" is kept and "Blue.plist" is listed for
                // removal, since no row has that name. The store's own files share the folder and
                // must be passed over.
                if (IsStoreFile(name) || store.haveCloseButtonWithName(name)) continue;
                doomed.push_back(name);
            }
            return doomed;
        },
        std::move(done));
}

}  // namespace lumina
