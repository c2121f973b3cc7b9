#include "analytics/KANPersistentEventStore.h"

#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>

#include "analytics/KANConstants.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Random.h"

namespace analytics {

namespace {

const char* const kKANEventsSchema =
    "CREATE TABLE events ( 'event_id' INTEGER PRIMARY KEY, 'random_val' INTEGER NOT NULL, "
    "'timestamp_first' INTEGER NOT NULL, 'timestamp_previous' INTEGER NOT NULL, "
    "'timestamp_current' INTEGER NOT NULL, 'visits' INTEGER NOT NULL, 'category' CHAR(256) NOT NULL, "
    "'action' CHAR(256) NOT NULL, 'label' CHAR(256), 'value' INTEGER);";
const char* const kKANSessionSchema =
    "CREATE TABLE session ( 'timestamp_first' INTEGER PRIMARY KEY, 'timestamp_previous' INTEGER NOT NULL, "
    "'timestamp_current' INTEGER NOT NULL, 'visits' INTEGER NOT NULL, 'store_id' INTEGER NOT NULL);";
const char* const kKANCustomVariableSchema =
    "CREATE TABLE IF NOT EXISTS custom_variables ( 'cv_id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "'event_id' INTEGER NOT NULL, 'cv_scope' INTEGER NOT NULL, 'cv_index' INTEGER NOT NULL, "
    "'cv_name' CHAR(64) NOT NULL, 'cv_value' CHAR(64) NOT NULL);";
const char* const kKANCustomVariableCacheSchema =
    "CREATE TABLE IF NOT EXISTS custom_var_cache ( 'cv_id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "'cv_scope' INTEGER NOT NULL, 'cv_index' INTEGER NOT NULL, 'cv_name' CHAR(64) NOT NULL, "
    "'cv_value' CHAR(64) NOT NULL);";

const char* const kBegin = "BEGIN TRANSACTION";
const char* const kEnd = "END TRANSACTION";
const char* const kRollback = "ROLLBACK";
const char* const kCacheUpdate = "UPDATE custom_var_cache SET cv_scope=?,cv_name=?, cv_value=? WHERE cv_index=?";
const char* const kVariableInsert =
    "INSERT INTO custom_variables (event_id, cv_scope, cv_index, cv_name, cv_value) VALUES(?, ?, ?, ?, ?);";
const char* const kCacheProbe = "SELECT * FROM custom_var_cache WHERE cv_index=?";
const char* const kCacheFill =
    "INSERT INTO custom_var_cache (cv_scope, cv_index, cv_name, cv_value) VALUES (?, ?, ?, ?);";
const char* const kSessionRead = "SELECT * FROM session;";
const char* const kSessionCreate =
    "INSERT INTO session (timestamp_first, timestamp_previous, timestamp_current, visits, store_id) "
    "VALUES (?, ?, ?, ?, ?);";
const char* const kSessionUpdate =
    "UPDATE session SET timestamp_previous=?, timestamp_current=? WHERE timestamp_first=?;";
const char* const kCount = "SELECT COUNT(*) FROM events;";
const char* const kEventInsert =
    "INSERT INTO events (random_val, timestamp_first, timestamp_previous, timestamp_current, visits, "
    "category, action, label, value) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);";
const char* const kVisitorVariables = "SELECT * FROM custom_var_cache WHERE cv_scope=?";
const char* const kVisitorSlot = "SELECT * FROM custom_var_cache WHERE cv_scope=? AND cv_index=?;";
const char* const kEventVariables = "SELECT * FROM custom_variables WHERE event_id=?;";
const char* const kPeek = "SELECT * FROM events ORDER BY event_id LIMIT ?;";
const char* const kDeleteEvent = "DELETE FROM events WHERE event_id = ?";
const char* const kDeleteVariables = "DELETE FROM custom_variables WHERE event_id = ?";

// The claim of a dispatch: columns added after the spec'd ones, so every
// statement that reads a row by position reads it as before.
const char* const kAddClaimColumn = "ALTER TABLE events ADD COLUMN claim_id INTEGER";
const char* const kAddClaimTimeColumn = "ALTER TABLE events ADD COLUMN claim_time INTEGER";
const char* const kColumns = "SELECT name FROM pragma_table_info(?)";
// Taking the write lock at the start: the records chosen are still free
// when they are marked, whatever another player does meanwhile.
const char* const kBeginImmediate = "BEGIN IMMEDIATE";
// Free: never claimed, given back, or claimed longer ago than a claim lasts
// (or by a clock far ahead of this one).
const char* const kClaim =
    "UPDATE events SET claim_id = ?, claim_time = ? WHERE event_id IN (SELECT event_id FROM events WHERE "
    "claim_id IS NULL OR claim_time IS NULL OR claim_time < ? OR claim_time > ? ORDER BY event_id LIMIT ?);";
const char* const kClaimed = "SELECT * FROM events WHERE claim_id = ? ORDER BY event_id;";
const char* const kDeleteClaimed = "DELETE FROM events WHERE event_id = ? AND claim_id = ?";
const char* const kRelease = "UPDATE events SET claim_id = NULL, claim_time = NULL WHERE claim_id = ?";

// Only the first record stored after a store opens inherits the visitor
// variables kept in the cache (when it carries none of its own).
std::atomic<bool> useStoredVisitorVars{false};

std::int32_t nowSeconds() { return static_cast<std::int32_t>(std::floor(platform::Clock::now())); }

// A custom variable from a row of custom_variables (0 cv_id, 1 event_id, 2 scope,
// 3 index, 4 name, 5 value) or custom_var_cache (0 cv_id, 1 scope, 2 index, 3 name, 4 value).
KANCustomVariable variableFromRow(const KANStatement::Row& row, int scopeColumn) {
    return KANCustomVariable(static_cast<unsigned>(row.integer(scopeColumn + 1)),
                             row.text(scopeColumn + 2).value_or(""), row.text(scopeColumn + 3).value_or(""),
                             static_cast<unsigned>(row.integer(scopeColumn)));
}

// A record from a row of events, read by position (0 event_id .. 9 value).
KANEvent eventFromRow(const KANStatement::Row& row) {
    KANEvent event;
    event.eventID = row.integer(0);
    event.randomVal = static_cast<std::int32_t>(row.integer(1));
    event.timestampFirst = static_cast<std::int32_t>(row.integer(2));
    event.timestampPrevious = static_cast<std::int32_t>(row.integer(3));
    event.timestampCurrent = static_cast<std::int32_t>(row.integer(4));
    event.visits = static_cast<std::int32_t>(row.integer(5));
    event.category = row.text(6).value_or("");
    event.action = row.text(7).value_or("");
    event.label = row.text(8);
    event.value = static_cast<std::int32_t>(row.integer(9));
    return event;
}

// A claim's id: unlike the seeded generator of the hits, drawn afresh in
// every process, so two players never hold the same one.
std::int64_t newClaimID() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::int64_t id = 0;
    while (id == 0) id = static_cast<std::int64_t>(generator() >> 1);
    return id;
}

}  // namespace

std::string KANPersistentEventStore::DefaultPath() {
    return platform::Paths::join(platform::Paths::documents(), kFileName);
}

namespace {

platform::TestGate& OpenGate() {
    static platform::TestGate gate;
    return gate;
}

}  // namespace

void KANPersistentEventStore::SetOpenGateForTesting(std::function<void()> gate) {
    OpenGate().set(std::move(gate));
}

KANPersistentEventStore::KANPersistentEventStore(const std::string& path) {
    // Opening may create the tables and commits the session at once: tens of
    // milliseconds of disk work that the main loop must not wait for.
    platform::AssertOffMainThread("opening the analytics store");
    OpenGate().pass();
    useStoredVisitorVars = true;
    if (!openDataBase(path)) return;
    initializeSession();
    updateSession();
    countEvents();
}

KANPersistentEventStore::~KANPersistentEventStore() {
    // A claim still held (a dispatch cut short by a stop) is given back now
    // rather than lapsing.
    for (const std::int64_t claim : std::set<std::int64_t>(claims_)) releaseClaim(claim);
    statements_.clear();  // every statement is finalized before the connection closes
    if (db_) sqlite3_close(db_);
}

std::string KANPersistentEventStore::lastError() const {
    const char* message = db_ ? sqlite3_errmsg(db_) : nullptr;
    return message ? message : "";
}

KANStatement* KANPersistentEventStore::statement(const std::string& sql, const char* prepareFailure) {
    if (!db_) return nullptr;
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        auto prepared = std::make_unique<KANStatement>(db_, sql);
        if (!prepared->ok()) {
            platform::Log(prepareFailure);
            return nullptr;
        }
        it = statements_.emplace(sql, std::move(prepared)).first;
    }
    return it->second.get();
}

bool KANPersistentEventStore::runDone(const std::string& sql, const char* prepareFailure,
                                      const std::vector<KANStatement::Param>& params, const char* failure) {
    KANStatement* s = statement(sql, prepareFailure);
    if (!s) return false;
    if (s->run(params) == SQLITE_DONE) return true;
    if (failure) platform::Logf(failure, lastError().c_str());
    return false;
}

bool KANPersistentEventStore::openDataBase(const std::string& path) {
    auto& files = platform::FileManager::defaultManager();
    const bool existed = !path.empty() && files.fileExists(path);
    // A log left by a removed file belongs to that file, not to the new one.
    if (!existed && !path.empty()) {
        for (const char* suffix : {"-wal", "-shm"})
            if (files.fileExists(path + suffix)) files.removeItem(path + suffix);
    }
    bool ok = !path.empty() && sqlite3_open(path.c_str(), &db_) == SQLITE_OK;
    // Another process sharing the file (a second player) holds its lock for
    // the moment of a change: a change here waits for it, bounded, rather
    // than failing at once and losing its record.
    if (ok) sqlite3_busy_timeout(db_, kBusyTimeoutMilliseconds);
    if (ok) useWriteAheadLog(existed);
    // A file that is there may still lack its tables: another process made
    // it a moment ago and has not created them yet, or a run ended between
    // the two. Each missing table is made; one another process made
    // meanwhile is taken as it stands.
    ok = ok && addTableIfMissing("events", kKANEventsSchema, "Error: Failed to prepare create events statement") &&
         addTableIfMissing("session", kKANSessionSchema, "Error: Failed to prepare create session statement");
    ok = ok && addCustomVariableTables() && addClaimColumns();
    if (!ok) {
        platform::Log("Unable to open Kestrel Analytics database");
        statements_.clear();
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }
    return ok;
}

bool KANPersistentEventStore::hasTable(const char* table) {
    bool found = false;
    KANStatement* probe =
        statement("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", "Error: Failed to read the schema");
    return probe && probe->run({std::string(table)}, [&](const KANStatement::Row&) { found = true; }) == SQLITE_DONE &&
           found;
}

bool KANPersistentEventStore::hasColumn(const char* table, const char* column) {
    bool found = false;
    KANStatement* probe = statement(kColumns, "Error: Failed to read the schema");
    return probe &&
           probe->run({std::string(table)},
                      [&](const KANStatement::Row& row) { found = found || row.text(0) == column; }) == SQLITE_DONE &&
           found;
}

// A file of a version without claims gets the columns (its records free);
// one another player added meanwhile is taken as it stands.
bool KANPersistentEventStore::addClaimColumns() {
    const struct {
        const char* column;
        const char* add;
    } columns[] = {{kClaimColumn, kAddClaimColumn}, {kClaimTimeColumn, kAddClaimTimeColumn}};
    for (const auto& c : columns) {
        if (hasColumn("events", c.column)) continue;
        if (sqlite3_exec(db_, c.add, nullptr, nullptr, nullptr) != SQLITE_OK && !hasColumn("events", c.column)) {
            platform::Logf("Error: Failed to add the column %s '%s'", c.column, lastError().c_str());
            return false;
        }
    }
    return true;
}

bool KANPersistentEventStore::addTableIfMissing(const char* table, const char* schema, const char* prepareFailure) {
    if (hasTable(table)) return true;
    return runDone(schema, prepareFailure, {}, nullptr) || hasTable(table);
}

// Records are stored as the tracker hears them, one commit each: commits go
// to a write-ahead log synced when it is copied back into the file, not at
// every commit. A crash of the program loses no record; a power cut may lose
// the last ones stored since the log's last sync (records the dispatcher would
// send later), never the file's consistency. Without such a log (a file
// system that cannot keep one) the rollback journal stays. A file made just
// now holds nothing yet: it is switched over without the two syncs.
void KANPersistentEventStore::useWriteAheadLog(bool existed) {
    if (!existed) sqlite3_exec(db_, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    std::string mode;
    sqlite3_exec(
        db_, "PRAGMA journal_mode=WAL",
        [](void* out, int columns, char** values, char**) {
            if (columns > 0 && values[0]) *static_cast<std::string*>(out) = values[0];
            return 0;
        },
        &mode, nullptr);
    // Without the log, the syncs of every commit as before.
    sqlite3_exec(db_, mode == "wal" ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL", nullptr, nullptr,
                 nullptr);
}

bool KANPersistentEventStore::addCustomVariableTables() {
    return runDone(kKANCustomVariableSchema, "Error: Failed to prepare create customvariable table statement", {},
                   nullptr) &&
           runDone(kKANCustomVariableCacheSchema, "Error: Failed to prepare create customvariable cache statement",
                   {}, nullptr) &&
           populateCustomVariableCache();
}

bool KANPersistentEventStore::populateCustomVariableCache() {
    KANStatement* probe = statement(kCacheProbe, "Error: Failed to prepare select custom var cache statement");
    if (!probe) return false;
    for (std::int64_t slot = 1; slot <= kKANMaxCustomVariables; ++slot) {
        bool found = false;
        if (probe->run({slot}, [&](const KANStatement::Row&) { found = true; }) != SQLITE_DONE) return false;
        if (found) continue;
        if (!runDone(kCacheFill, "Error: Failed to prepare insert custom var cache statement",
                     {std::int64_t{kKANPageScope}, slot, std::string(), std::string()}, nullptr))
            return false;
    }
    return true;
}

void KANPersistentEventStore::initializeSession() {
    useStoredVisitorVars = true;
    KANStatement* read = statement(kSessionRead, "Error: Failed to prepare select session statement");
    if (!read) return;
    bool found = false;
    const int result = read->run({}, [&](const KANStatement::Row& row) {
        found = true;
        timestampFirst_ = static_cast<std::int32_t>(row.integer(0));
        timestampPrevious_ = static_cast<std::int32_t>(row.integer(1));
        timestampCurrent_ = static_cast<std::int32_t>(row.integer(2));
        visits_ = static_cast<std::int32_t>(row.integer(3)) + 1;
        storeID_ = static_cast<std::int32_t>(row.integer(4));
    });
    if (result != SQLITE_DONE) {
        platform::Logf("Error: Failed to read from database '%s'", lastError().c_str());
        return;
    }
    if (found) return;
    timestampFirst_ = timestampPrevious_ = timestampCurrent_ = nowSeconds();
    visits_ = 1;
    storeID_ = static_cast<std::int32_t>(platform::Random::next() & 0x7fffffffu);
    runDone(kSessionCreate, "Error: Failed to prepare update record statement",
            {std::int64_t{timestampFirst_}, std::int64_t{timestampPrevious_}, std::int64_t{timestampCurrent_},
             std::int64_t{visits_}, std::int64_t{storeID_}},
            "Error: Failed to set session information '%s'");
}

void KANPersistentEventStore::updateSession() {
    if (!db_) return;
    timestampPrevious_ = timestampCurrent_;
    timestampCurrent_ = nowSeconds();
    // Only the two times are written: the stored visit count stays as created.
    runDone(kSessionUpdate, "Error: Failed to prepare update timestamp statement",
            {std::int64_t{timestampPrevious_}, std::int64_t{timestampCurrent_}, std::int64_t{timestampFirst_}},
            "Error: Failed to update session '%s'");
}

void KANPersistentEventStore::countEvents() {
    KANStatement* count = statement(kCount, "Error: Failed to prepare count records statement");
    if (!count) return;
    std::optional<std::int64_t> rows;
    if (count->run({}, [&](const KANStatement::Row& row) { rows = row.integer(0); }) != SQLITE_DONE || !rows) {
        platform::Logf("Error: Failed to read from database '%s'", lastError().c_str());
        return;
    }
    storedEvents_ = static_cast<unsigned>(*rows);
}

bool KANPersistentEventStore::begin() {
    return runDone(kBegin, "Error: Failed to prepare begin transaction statement", {},
                   "Error: Failed begin transaction from database '%s'");
}

bool KANPersistentEventStore::commit() {
    if (runDone(kEnd, "Error: Failed to prepare end transaction statement", {},
                "Error: Failed end transaction from database '%s'"))
        return true;
    // A commit that did not finish (a busy database, say) leaves the
    // transaction open; close it so the next change can begin.
    rollback();
    return false;
}

void KANPersistentEventStore::rollback() {
    if (sqlite3_get_autocommit(db_)) return;  // SQLite already ended the transaction
    runDone(kRollback, "Error: Failed to prepare rollback statement", {}, "Error: Failed to roll back '%s'");
}

bool KANPersistentEventStore::putEvent(KANEvent& event, platform::Error* error) {
    if (error) *error = {};
    if (!db_) {
        if (error) *error = platform::Error(kKANPersistentEventStoreErrorDomain, kKANDatabaseError);
        return false;
    }
    if (storedEvents_ >= kMaxStoredEvents) {
        if (error) *error = platform::Error(kKANPersistentEventStoreErrorDomain, kKANInvalidInputError);
        return false;
    }
    if (!begin()) {
        rollback();
        return false;
    }
    const KANStatement::Param label =
        event.label ? KANStatement::Param(*event.label) : KANStatement::Param(std::nullopt);
    if (!runDone(kEventInsert, "Error: Failed to prepare insert event statement",
                 {std::int64_t{static_cast<std::int32_t>(platform::Random::next() & 0x7fffffffu)},
                  std::int64_t{timestampFirst_}, std::int64_t{timestampPrevious_}, std::int64_t{timestampCurrent_},
                  std::int64_t{visits_}, event.category, event.action, label, std::int64_t{event.value}},
                 "Error: Failed to insert event into database '%s'")) {
        rollback();
        return false;
    }
    if (!putCustomVariables(event, sqlite3_last_insert_rowid(db_))) {
        rollback();
        return false;
    }
    if (!commit()) return false;
    ++storedEvents_;
    return true;
}

bool KANPersistentEventStore::putCustomVariables(KANEvent& event, std::int64_t eventID) {
    if (useStoredVisitorVars.exchange(false) && !event.customVariableBuffer) {
        event.customVariableBuffer = getVisitorVarBuffer();
    }
    if (!event.hasCustomVariables()) return true;
    for (const auto& [slot, v] : event.customVariableBuffer->slots()) {
        const std::int64_t scope = v.scope(), index = v.index();
        if (!runDone(kVariableInsert, "Error: Failed to prepare custom_variables insert statement",
                     {eventID, scope, index, v.name(), v.value()},
                     "Error: Failed to insert custom variables for database '%s'"))
            return false;
        if (!runDone(kCacheUpdate, "Error: Failed to prepare custom_var_cache update statment",
                     {scope, v.name(), v.value(), index}, "Error: Failed to update custom var cache for database '%s'"))
            return false;
    }
    return true;
}

KANCustomVariableBuffer KANPersistentEventStore::getVisitorVarBuffer() {
    KANCustomVariableBuffer buffer;
    if (KANStatement* s = statement(kVisitorVariables, "Error: Failed to prepare select custom_var_cache statement"))
        s->run({std::int64_t{kKANVisitorScope}},
               [&](const KANStatement::Row& row) { buffer.addCustomVariable(variableFromRow(row, 1)); });
    return buffer;
}

std::optional<std::string> KANPersistentEventStore::getVisitorCustomVarAtSlot(unsigned slot) {
    std::optional<std::string> value;
    if (KANStatement* s = statement(kVisitorSlot, "Error: Failed to prepare custom var cache select statement"))
        s->run({std::int64_t{kKANVisitorScope}, std::int64_t{slot}},
               [&](const KANStatement::Row& row) { value = row.text(4); });
    return value;
}

KANCustomVariableBuffer KANPersistentEventStore::getCustomVariables(std::int64_t eventID) {
    KANCustomVariableBuffer buffer;
    if (KANStatement* s = statement(kEventVariables, "Error: Failed to prepare select custom_variables statement"))
        s->run({eventID}, [&](const KANStatement::Row& row) { buffer.addCustomVariable(variableFromRow(row, 2)); });
    return buffer;
}

std::vector<KANEvent> KANPersistentEventStore::peekEvents(int limit) {
    std::vector<KANEvent> events;
    KANStatement* peek = statement(kPeek, "Error: Failed to prepare select event statement");
    if (!peek) return events;
    peek->run({std::int64_t{limit == -1 ? static_cast<int>(kMaxStoredEvents) : limit}},
              [&](const KANStatement::Row& row) { events.push_back(eventFromRow(row)); });
    for (auto& event : events) event.customVariableBuffer = getCustomVariables(event.eventID);
    return events;
}

bool KANPersistentEventStore::deleteEvent(std::int64_t eventID) {
    if (!db_) return false;
    if (!begin()) {
        rollback();
        return false;
    }
    if (!runDone(kDeleteEvent, "Error: Failed to prepare delete event statement", {eventID},
                 "Error: Failed to delete event from database '%s'") ||
        !runDone(kDeleteVariables, "Error: Failed to prepare delete_custom_var_statement", {eventID},
                 "Error: Failed to delete custom variable from database '%s'")) {
        rollback();
        return false;
    }
    if (!commit()) return false;
    if (storedEvents_ > 0) --storedEvents_;
    return true;
}

KANPersistentEventStore::Claim KANPersistentEventStore::claimEvents(int limit) {
    Claim claim;
    if (!db_) return claim;
    if (!runDone(kBeginImmediate, "Error: Failed to prepare begin transaction statement", {},
                 "Error: Failed begin transaction from database '%s'")) {
        rollback();
        return claim;
    }
    const std::int64_t id = newClaimID();
    const auto now = static_cast<std::int64_t>(std::floor(platform::Clock::now()));
    const auto lasts = static_cast<std::int64_t>(kClaimSeconds);
    const std::int64_t count = limit == -1 ? std::int64_t{kMaxStoredEvents} : std::int64_t{limit};
    std::vector<KANEvent> events;
    KANStatement* claimed = statement(kClaimed, "Error: Failed to prepare select claimed events statement");
    if (!runDone(kClaim, "Error: Failed to prepare claim events statement", {id, now, now - lasts, now + lasts, count},
                 "Error: Failed to claim events '%s'") ||
        !claimed ||
        claimed->run({id}, [&](const KANStatement::Row& row) { events.push_back(eventFromRow(row)); }) !=
            SQLITE_DONE) {
        rollback();
        return claim;
    }
    for (auto& event : events) event.customVariableBuffer = getCustomVariables(event.eventID);
    // The file's count, as another player's records and deletions left it.
    countEvents();
    if (!commit()) return claim;
    if (events.empty()) return claim;
    claims_.insert(id);
    claim.id = id;
    claim.events = std::move(events);
    return claim;
}

bool KANPersistentEventStore::deleteClaimedEvent(std::int64_t eventID, std::int64_t claim) {
    if (!db_) return false;
    if (!begin()) {
        rollback();
        return false;
    }
    if (!runDone(kDeleteClaimed, "Error: Failed to prepare delete event statement", {eventID, claim},
                 "Error: Failed to delete event from database '%s'")) {
        rollback();
        return false;
    }
    const bool deleted = sqlite3_changes(db_) > 0;
    // The variables go with their record only: a record taken over keeps them.
    if (deleted && !runDone(kDeleteVariables, "Error: Failed to prepare delete_custom_var_statement", {eventID},
                            "Error: Failed to delete custom variable from database '%s'")) {
        rollback();
        return false;
    }
    if (!commit()) return false;
    if (!deleted) {
        platform::Log("Analytics: a sent record's claim lapsed and was taken over: it is left to its new holder");
        return true;
    }
    if (storedEvents_ > 0) --storedEvents_;
    return true;
}

bool KANPersistentEventStore::releaseClaim(std::int64_t claim) {
    if (!db_) return false;
    if (!runDone(kRelease, "Error: Failed to prepare release claim statement", {claim},
                 "Error: Failed to release a claim '%s'"))
        return false;
    claims_.erase(claim);
    return true;
}

std::string KANPersistentEventStore::visitorID() const {
    return std::to_string(storeID_) + "." + std::to_string(timestampFirst_);
}

std::string KANPersistentEventStore::sessionID() const { return std::to_string(timestampCurrent_); }

}  // namespace analytics
