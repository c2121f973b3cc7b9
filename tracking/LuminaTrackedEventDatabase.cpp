#include "tracking/LuminaTrackedEventDatabase.h"


#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace tracking {

namespace {

constexpr const char* kName = "MMTracking";
constexpr const char* kSubdir = "Lumina/MMTracking";
constexpr const char* kOldSubdir = "Vantrel/MMTracking";

constexpr const char* kCreateEvents =
    "CREATE TABLE IF NOT EXISTS v2TrackedEvents ( dbID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, wasBroadcast "
    "INTEGER NOT NULL, timestamp REAL NOT NULL, eventType CHAR(50) NOT NULL, adID CHAR(50), connStatus CHAR(20) NOT "
    "NULL, latitude REAL NOT NULL, longitude REAL NOT NULL, altitude REAL NOT NULL, horizontalAccuracy REAL NOT NULL, "
    "verticalAccuracy REAL NOT NULL, isFirstEver INT NOT NULL, isFirstForMonth INT NOT NULL, isFirstForDay INT NOT "
    "NULL, isFirstForHour INT NOT NULL, countForMonth INT NOT NULL, countForDay INT NOT NULL, countForHour INT NOT "
    "NULL, runID INT NOT NULL, runNumber INT NOT NULL, runDuration INT NOT NULL, adExit INT NOT NULL, userCount INT, "
    "userDuration INT, userDict TEXT, stringValues TEXT, numericValues TEXT, durationValues TEXT, breadcrumbs TEXT, "
    "appVersion CHAR(20), systemVersion CHAR(20), hardwareVersion CHAR(20), eventID INTEGER,adChildAdID CHAR(50), "
    "adParentAdID CHAR(50), adIsAClone INT);  CREATE INDEX IF NOT EXISTS dbIDIndx ON v2TrackedEvents(dbID);  CREATE "
    "INDEX IF NOT EXISTS timestampIndx ON v2TrackedEvents(timestamp);";
constexpr const char* kCreateMaxTimestamps =
    "CREATE TABLE IF NOT EXISTS eventMaxTimestamps (eventType CHAR(50) NOT NULL, maxTimestamp REAL NOT "
    "NULL,countForMonth INT NOT NULL, countForDay INT NOT NULL, countForHour INT NOT NULL );";
constexpr const char* kCreateForecasting =
    "CREATE TABLE IF NOT EXISTS runForecasting ( adSlot CHAR(50) NOT NULL PRIMARY KEY, impressions INT NOT NULL);";
// What the processes sharing the store agree on: the run ids taken, and
// counters counted on in one statement.
constexpr const char* kCreateShared =
    "CREATE TABLE IF NOT EXISTS runIDs (runID INTEGER NOT NULL PRIMARY KEY, started REAL NOT NULL);"
    "CREATE TABLE IF NOT EXISTS counters (name TEXT NOT NULL PRIMARY KEY, value INTEGER NOT NULL);";
// One statistics row per type: rows doubled by processes that once inserted
// the same type at the same time are folded into the latest.
constexpr const char* kOneStatisticsRowPerType =
    "BEGIN IMMEDIATE;"
    "DELETE FROM eventMaxTimestamps WHERE rowid NOT IN (SELECT rowid FROM (SELECT rowid, max(maxTimestamp) FROM "
    "eventMaxTimestamps GROUP BY eventType));"
    "CREATE UNIQUE INDEX IF NOT EXISTS eventMaxTimestampsType ON eventMaxTimestamps(eventType);"
    "COMMIT;";
// A row an upload claimed but whose claim lapsed is free again; so is one
// stamped later than a claim could run from now (the wall clock was set back
// since), which would otherwise stay held until the clock caught up.
constexpr const char* kUnclaimed =
    "(uploadClaim IS NULL OR uploadClaim = 0 OR uploadClaimedAt IS NULL OR uploadClaimedAt < ? OR "
    "uploadClaimedAt > ?)";

constexpr const char* kInsertEvent =
    "INSERT INTO v2TrackedEvents (wasBroadcast, timestamp, eventType, adID, connStatus, latitude, longitude, "
    "altitude, horizontalAccuracy, verticalAccuracy, isFirstEver, isFirstForMonth, isFirstForDay, isFirstForHour, "
    "countForMonth, countForDay, countForHour, runID, runNumber, runDuration, adExit, userCount, userDuration, "
    "userDict, stringValues, numericValues, durationValues, breadcrumbs, appVersion, systemVersion, hardwareVersion, "
    "eventID,adChildAdID,adParentAdID,adIsAClone) VALUES (0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr const char* kSelectQueued =
    "SELECT dbID, timestamp, eventType, adID, connStatus, latitude, longitude, altitude, horizontalAccuracy, "
    "verticalAccuracy, isFirstEver, isFirstForMonth, isFirstForDay, isFirstForHour, countForMonth, countForDay, "
    "countForHour, runID, runNumber, runDuration, adExit, userCount, userDuration, userDict, stringValues, "
    "numericValues, durationValues, breadcrumbs, appVersion, systemVersion, hardwareVersion, "
    "eventID,adChildAdID,adParentAdID,adIsAClone FROM v2TrackedEvents WHERE wasBroadcast = 0;";

LuminaAnalyticsManager& Tracker() { return LuminaAnalyticsManager::sharedInstance(); }

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    // Binds in order from 1. A missing text is bound as "(null)", the text
    // older readers of the store expect.
    void text(const std::optional<std::string>& v) {
        const std::string& s = v ? *v : kNullText;
        sqlite3_bind_text(stmt_, ++index_, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void real(double v) { sqlite3_bind_double(stmt_, ++index_, v); }
    void integer(std::int64_t v) { sqlite3_bind_int64(stmt_, ++index_, v); }
    int step() { return sqlite3_step(stmt_); }

    std::optional<std::string> columnText(int i) const {
        return MMSQLite3DB::stringWithUTF8String(sqlite3_column_text(stmt_, i));
    }
    double columnReal(int i) const { return sqlite3_column_double(stmt_, i); }
    std::int64_t columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }

private:
    inline static const std::string kNullText = "(null)";
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
};

std::tm LocalTime(double secondsSince1970) {
    // A stored stamp may be anywhere an ad's page moved it (its start time):
    // beyond any date it is the furthest one, never an undefined cast. A
    // time no calendar holds leaves the zero date.
    const std::time_t t = platform::SaturatingCast<std::time_t>(secondsSince1970);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

bool IsUnsignedDecimal(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return std::strtoull(text.c_str(), nullptr, 10) <= 0xFFFFFFFFull;
}

std::string Join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ",";
        out += id;
    }
    return out;
}

std::map<std::string, double> NumbersFromText(std::string_view text) {
    std::map<std::string, double> out;
    if (auto strings = LuminaTrackedEventDatabase::dictionaryFromText(text)) {
        for (const auto& [key, value] : *strings) out[key] = std::strtod(value.c_str(), nullptr);
    }
    return out;
}

template <class Map>
std::string TextFromMap(const Map& values) {
    if (values.empty()) return "{}";
    platform::Dictionary dictionary;
    for (const auto& [key, value] : values) dictionary[key] = platform::Value(value);
    return LuminaTrackedEventDatabase::textFromDictionary(dictionary);
}

// The event's 34 values in column order, from the first parameter.
void BindEvent(Statement& statement, const LuminaTrackedEvent& event) {
    statement.real(event.timestamp ? event.timestamp->timeIntervalSince1970() : 0);
    statement.text(event.eventType);
    statement.text(event.adID);
    statement.text(event.connStatus);
    // The columns are NOT NULL: an absent location is marked by accuracy -1,
    // which the wire records never send.
    const TrackedLocation none{0, 0, 0, -1, -1};
    const TrackedLocation& where = event.location ? *event.location : none;
    statement.real(where.latitude);
    statement.real(where.longitude);
    statement.real(where.altitude);
    statement.real(where.horizontalAccuracy);
    statement.real(where.verticalAccuracy);
    statement.integer(event.isFirstEver);
    statement.integer(event.isFirstForMonth);
    statement.integer(event.isFirstForDay);
    statement.integer(event.isFirstForHour);
    statement.integer(event.countForMonth);
    statement.integer(event.countForDay);
    statement.integer(event.countForHour);
    statement.integer(event.runID);
    statement.integer(event.runNumber);
    statement.integer(event.runDuration);
    statement.integer(event.adExit);
    statement.integer(event.userCount);
    statement.integer(event.userDuration);
    statement.text(TextFromMap(event.userDict));
    statement.text(TextFromMap(event.stringValues));
    statement.text(TextFromMap(event.numericValues));
    statement.text(TextFromMap(event.durationValues));
    statement.text(LuminaTrackedEventDatabase::textFromBreadcrumbs(event.breadcrumbs));
    statement.text(event.appVersion);
    statement.text(event.systemVersion);
    statement.text(event.hardwareVersion);
    statement.integer(event.eventID);
    statement.text(event.adChildAdID);
    statement.text(event.adParentAdID);
    statement.integer(event.adIsAClone);
}

// The conditions of a reading of the queue, to follow "WHERE wasBroadcast = 0".
std::string QueueConditions(const LuminaTrackedEventDatabase::QueueFilter& filter) {
    std::string sql;
    if (filter.excludeRunID) sql += " AND runID != ?";
    if (filter.runID) sql += " AND runID = ?";
    if (filter.rows) sql += " AND dbID BETWEEN ? AND ?";
    if (filter.adEvents) {
        sql += *filter.adEvents ? " AND (adID IS NOT NULL AND adID != '' AND adID != '(null)')"
                                : " AND NOT (adID IS NOT NULL AND adID != '' AND adID != '(null)')";
    }
    if (filter.claim) sql += " AND uploadClaim = ?";
    return sql;
}

void BindQueueConditions(Statement& statement, const LuminaTrackedEventDatabase::QueueFilter& filter) {
    if (filter.excludeRunID) statement.integer(*filter.excludeRunID);
    if (filter.runID) statement.integer(*filter.runID);
    if (filter.rows) {
        statement.integer(filter.rows->first);
        statement.integer(filter.rows->second);
    }
    if (filter.claim) statement.integer(*filter.claim);
}

platform::TestGate& OpenGate() {
    static platform::TestGate gate;
    return gate;
}

}  // namespace

// The writer's queue and state under one lock. The store makes it, starts
// and joins the writer; handles share it, so work handed over after the
// store began to close (or is gone) meets a refusal, never a queue no
// writer reads nor a store that is no more.
class LuminaTrackedEventDatabase::Writer {
public:
    struct Pending {
        LuminaTrackedEvent event;
        std::function<void(const LuminaTrackedEvent&)> written;
        // Set: a job in the writer's order, no event.
        std::function<void(LuminaTrackedEventDatabase&)> job;
    };
    enum class State {
        open,      // takes work
        closing,   // the store is being destroyed: takes nothing, the writer stores what it holds
        stopping,  // the writer ends once the queue is empty, or at its next failed try
    };

    bool queueEvent(LuminaTrackedEvent event, std::function<void(const LuminaTrackedEvent&)> written) {
        {
            std::lock_guard lock(mutex);
            if (state == State::open) {
                pending.push_back(Pending{std::move(event), std::move(written), {}});
                changed.notify_all();
                return true;
            }
            ++refused;
        }
        Tracker().log("Event \"%s\" lost: the event store is closing.", event.eventType.value_or("(null)").c_str());
        return false;
    }

    bool perform(std::function<void(LuminaTrackedEventDatabase&)> job) {
        {
            std::lock_guard lock(mutex);
            if (state == State::open) {
                Pending p;
                p.job = std::move(job);
                pending.push_back(std::move(p));
                changed.notify_all();
                return true;
            }
        }
        Tracker().logInternal("a reading of the event store was refused: the store is closing");
        return false;
    }

    // Events only: the jobs in the queue (the open, readings, changes) are not lost events.
    std::size_t events() const {
        return static_cast<std::size_t>(
            std::count_if(pending.begin(), pending.end(), [](const Pending& p) { return !p.job; }));
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Pending> pending;
    State state = State::open;
    std::thread::id thread;  // the writer's; set before it takes its first job
    bool failing = false;    // the first event waiting could not be written
    std::uint64_t failures = 0;  // tries that failed
    bool openFailed = false;     // the writer has no file to write to
    std::size_t refused = 0;     // events refused while the store closed
    // The provisional and confirmed stamps of the starts not confirmed yet, oldest first.
    std::vector<std::pair<RunStamp, RunStamp>> runStamps;
};

bool LuminaTrackedEventDatabase::Handle::queueTrackedEvent(
    LuminaTrackedEvent event, std::function<void(const LuminaTrackedEvent&)> written) const {
    if (!writer_) {
        Tracker().log("Event \"%s\" lost: the event store is closing.", event.eventType.value_or("(null)").c_str());
        return false;
    }
    return writer_->queueEvent(std::move(event), std::move(written));
}

bool LuminaTrackedEventDatabase::Handle::performOnWriter(std::function<void(LuminaTrackedEventDatabase&)> job) const {
    if (!writer_) {
        Tracker().logInternal("a reading of the event store was refused: the store is closing");
        return false;
    }
    return writer_->perform(std::move(job));
}

bool LuminaTrackedEventDatabase::isWriter() const { return std::this_thread::get_id() == writer_->thread; }

void LuminaTrackedEventDatabase::SetOpenGateForTesting(std::function<void()> gate) {
    OpenGate().set(std::move(gate));
}

LuminaTrackedEventDatabase::LuminaTrackedEventDatabase()
    : MMSQLite3DB(kName, ""), writer_(std::make_shared<Writer>()) {
    // The open is the writer's first job: a moved or upgraded store, a
    // migration, a store another process holds locked cost the caller
    // nothing, and whatever is handed over meanwhile waits in the queue.
    Writer::Pending opening;
    opening.job = [](LuminaTrackedEventDatabase& db) {
        db.open();
        db.opened_.store(true, std::memory_order_release);
        std::lock_guard lock(db.writer_->mutex);
        // Nothing handed over can be stored in this process: no one waits for it.
        db.writer_->openFailed = db.path_.empty();
        db.writer_->changed.notify_all();
    };
    // The writer is started here, once, and joined only by the destructor;
    // no one else touches thread_. The writer takes the queue's lock first,
    // so it sees its id (isWriter) set.
    std::weak_ptr<Writer> weak = writer_;
    clockListener_ = platform::Clock::addAdvanceListener([weak] {
        if (auto w = weak.lock()) {
            { std::lock_guard lock(w->mutex); }
            w->changed.notify_all();
        }
    });
    std::lock_guard lock(writer_->mutex);
    writer_->pending.push_back(std::move(opening));
    thread_ = std::thread([this] { writerLoop(); });
    writer_->thread = thread_.get_id();
}

std::uint64_t LuminaTrackedEventDatabase::Handle::failedTries() const {
    if (!writer_) return 0;
    std::lock_guard lock(writer_->mutex);
    return writer_->failures;
}

void LuminaTrackedEventDatabase::open() {
    platform::AssertOffMainThread("opening the tracking store");
    OpenGate().pass();
    bool needsMigration = false;
    moveOldStoreIfPresent(needsMigration);
    if (!openDBNamed(kName, kSubdir)) return;
    path_ = pathForDatabase(kName, kSubdir);
    ConfigureConnection(database_);
    if (!createTables()) return;
    upgradeColumns();
    if (needsMigration) migrateDataIfNecessary();
    exec(kOneStatisticsRowPerType, "Error upgrading tracking db: folding doubled eventMaxTimestamps rows failed: '%s'");
    if (!sqlite3_get_autocommit(database_)) exec("ROLLBACK;", nullptr);
    getMostRecentEvents();
    deleteBroadcastEvents();
}

bool LuminaTrackedEventDatabase::awaitOpen() const {
    if (opened_.load(std::memory_order_acquire)) return true;
    if (isWriter()) return false;
    std::unique_lock lock(writer_->mutex);
    writer_->changed.wait_for(lock, std::chrono::duration<double>(kFlushSeconds),
                              [this] { return opened_.load(std::memory_order_acquire); });
    return opened_.load(std::memory_order_acquire);
}

bool LuminaTrackedEventDatabase::dbOK() {
    flushQueuedEvents();
    return connection() != nullptr;
}

sqlite3* LuminaTrackedEventDatabase::database() {
    flushQueuedEvents();
    return connection();
}

LuminaTrackedEventDatabase::~LuminaTrackedEventDatabase() {
    Writer& w = *writer_;
    {
        // A store being destroyed takes nothing more, from any thread: what
        // comes now is refused aloud and counted, rather than left in a
        // queue no writer reads or keeping the writer busy while it closes.
        std::lock_guard lock(w.mutex);
        w.state = Writer::State::closing;
    }
    storeQueuedEvents();
    {
        // The writer ends once the queue is empty, or at its next failed try.
        std::lock_guard lock(w.mutex);
        w.state = Writer::State::stopping;
    }
    w.changed.notify_all();
    thread_.join();
    platform::Clock::removeAdvanceListener(clockListener_);
    std::size_t lost = 0;
    std::size_t unmade = 0;
    {
        std::lock_guard lock(w.mutex);
        lost = w.events() + w.refused;
        // Jobs behind an event the writer could not store: taken, never run.
        unmade = w.pending.size() - w.events();
    }
    if (lost > 0) {
        Tracker().log("%d events could not be stored before the event store closed.", static_cast<int>(lost));
    }
    if (unmade > 0) {
        Tracker().log("%d changes of the event store were not made before it closed.", static_cast<int>(unmade));
    }
}

bool LuminaTrackedEventDatabase::databaseExists() {
    return MMSQLite3DB::databaseExistsInDocumentsSubdir(kName, kSubdir);
}

void LuminaTrackedEventDatabase::moveOldStoreIfPresent(bool& needsMigration) {
    auto& files = platform::FileManager::defaultManager();
    const std::string oldFolder = platform::Paths::join(platform::Paths::documents(), kOldSubdir);
    const std::string fileName = std::string(kName) + ".sql";
    const std::string oldFile = platform::Paths::join(oldFolder, fileName);
    if (!files.fileExists(oldFile)) return;
    Tracker().logDebugOrInternal("Need to perform tracking database upgrade");
    Tracker().setV1Upgrade(true);
    const std::string newFolder = platform::Paths::join(platform::Paths::library(), kSubdir);
    if (files.fileExists(newFolder)) return;
    platform::Error error;
    if (!files.createDirectory(newFolder, true, &error)) {
        Tracker().logDebugOrInternal("Error upgrading tracking db: error while creating path '%s': %s",
                                     newFolder.c_str(), error.localizedDescription().c_str());
        return;
    }
    const std::string newFile = platform::Paths::join(newFolder, fileName);
    if (!files.moveItem(oldFile, newFile, &error)) {
        Tracker().logDebugOrInternal("Error upgrading tracking db: error while moving from '%s' to '%s': '%s'",
                                     oldFile.c_str(), newFile.c_str(), error.localizedDescription().c_str());
        return;
    }
    const std::string vantrel = platform::Paths::join(platform::Paths::documents(), "Vantrel");
    if (!files.removeItem(vantrel)) {
        Tracker().logDebugOrInternal("Error upgrading tracking db: error while removing: '%s'", vantrel.c_str());
        return;
    }
    needsMigration = true;
}

bool LuminaTrackedEventDatabase::exec(const char* sql, const char* failureFormat) {
    if (!connection()) return false;
    char* error = nullptr;
    if (sqlite3_exec(connection(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(connection());
        sqlite3_free(error);
        if (failureFormat) Tracker().logInternal(failureFormat, message.c_str());
        return false;
    }
    return true;
}

bool LuminaTrackedEventDatabase::createTables() {
    return exec(kCreateEvents, "Error upgrading tracking db: create v2TrackedEvents table failed: '%s'") &&
           exec(kCreateMaxTimestamps, "Error upgrading tracking db: create eventMaxTimestamps table failed: '%s'") &&
           exec(kCreateForecasting, "Error upgrading tracking db: create runForecasting table failed: '%s'") &&
           exec(kCreateShared, "Error upgrading tracking db: create runIDs table failed: '%s'");
}

void LuminaTrackedEventDatabase::upgradeColumns() {
    auto add = [&](const char* definition, const char* table) {
        const std::string_view def(definition);
        const std::string column(def.substr(0, def.find(' ')));
        if (columnNamedExistsInTable(column, table)) return false;
        addColumnToTable(definition, table);
        return true;
    };
    add("appVersion CHAR(20)", "v2TrackedEvents");
    add("systemVersion CHAR(20)", "v2TrackedEvents");
    if (add("eventID INTEGER", "v2TrackedEvents")) fixEventIDs();
    if (add("stringValues TEXT", "v2TrackedEvents")) {
        add("numericValues TEXT", "v2TrackedEvents");
        add("durationValues TEXT", "v2TrackedEvents");
    }
    add("hardwareVersion CHAR(20)", "v2TrackedEvents");
    add("breadcrumbs TEXT", "v2TrackedEvents");
    add("adChildAdID CHAR(50)", "v2TrackedEvents");
    add("adParentAdID CHAR(50)", "v2TrackedEvents");
    add("adIsAClone INTEGER", "v2TrackedEvents");
    // The upload that holds a queued row, and since when (Date seconds since 1970).
    add("uploadClaim INTEGER", "v2TrackedEvents");
    add("uploadClaimedAt REAL", "v2TrackedEvents");
    add("adSlot CHAR(50)", "runForecasting");
    add("impressions INTEGER", "runForecasting");
}

bool LuminaTrackedEventDatabase::fixEventIDs() {
    // A queued row without an event id could never be acknowledged: its row id
    // is unique in the store and serves.
    return exec("UPDATE v2TrackedEvents SET eventID = dbID WHERE wasBroadcast = 0 AND (eventID IS NULL OR eventID = 0);",
                "fixEventIDs failed: '%s'");
}

bool LuminaTrackedEventDatabase::migrateDataIfNecessary() {
    Statement check(database_, "select count(*) from sqlite_master where type = 'table' and name = 'trackedEvents'");
    if (!check) {
        Tracker().logInternal("Error upgrading tracking db: checkTable select failed: '%s'", sqlite3_errmsg(database_));
        return false;
    }
    if (check.step() != SQLITE_ROW || check.columnInt(0) == 0) return false;
    const char* copy =
        "BEGIN;"
        "INSERT INTO v2TrackedEvents (dbID, wasBroadcast, timestamp, eventType, connStatus, latitude, longitude, "
        "altitude, horizontalAccuracy, verticalAccuracy, isFirstEver, isFirstForMonth, isFirstForDay, isFirstForHour, "
        "countForMonth, countForDay, countForHour, runID, runNumber, runDuration, adExit, userCount, userDuration, "
        "userDict, stringValues, numericValues, durationValues, appVersion, systemVersion) SELECT dbID, wasBroadcast, "
        "timestamp, eventType, connStatus, latitude, longitude, altitude, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
        "userDict, '{}', '{}', '{}', '', '' FROM trackedEvents;"
        "INSERT INTO eventMaxTimestamps (eventType, maxTimestamp, countForMonth, countForDay, countForHour) SELECT "
        "eventType, max(timestamp), 0, 0, 0 FROM trackedEvents group by eventType;"
        "COMMIT;";
    if (!exec(copy, "Error upgrading tracking db: create eventMaxTimestamps table failed: '%s'")) {
        exec("ROLLBACK;", nullptr);
        return false;
    }
    // The copied rows came without event ids.
    fixEventIDs();
    getMostRecentEvents();
    for (const auto& [type, stats] : mostRecentEvents()) {
        updateStatsForEventType(type, stats.maxTimestamp);
    }
    getMostRecentEvents();
    return true;
}

bool LuminaTrackedEventDatabase::updateStatsForEventType(const std::string& type, double maxTimestamp) {
    std::tm month = LocalTime(maxTimestamp);
    month.tm_min = month.tm_sec = 0;
    std::tm hour = month;
    month.tm_hour = 0;
    std::tm day = month;
    month.tm_mday = 1;
    month.tm_isdst = day.tm_isdst = hour.tm_isdst = -1;
    const double monthStart = static_cast<double>(std::mktime(&month));
    const double dayStart = static_cast<double>(std::mktime(&day));
    const double hourStart = static_cast<double>(std::mktime(&hour));
    Statement update(database_,
                     "update eventMaxTimestamps set countForMonth = (select count(*) from v2TrackedEvents where "
                     "eventType = ?1 and timestamp > ?2), countForDay = (select count(*) from v2TrackedEvents where "
                     "eventType = ?1 and timestamp > ?3), countForHour = (select count(*) from v2TrackedEvents where "
                     "eventType = ?1 and timestamp > ?4) where eventType = ?1;");
    if (update) {
        update.text(type);
        update.real(monthStart);
        update.real(dayStart);
        update.real(hourStart);
    }
    if (!update || update.step() != SQLITE_DONE) {
        Tracker().logInternal("Error upgrading tracking db: update eventMaxTimestamps table failed: '%s'",
                              sqlite3_errmsg(database_));
        return false;
    }
    return true;
}

bool LuminaTrackedEventDatabase::getMostRecentEvents() {
    Statement select(database_,
                     "SELECT eventType, maxTimestamp, countForMonth, countForDay, countForHour FROM eventMaxTimestamps;");
    if (!select) {
        Tracker().logInternal("getMostRecentEvents select failed: '%s'", sqlite3_errmsg(database_));
        return false;
    }
    std::map<std::string, TypeStats> read;
    while (select.step() == SQLITE_ROW) {
        const auto type = select.columnText(0);
        if (!type) continue;
        read[*type] = TypeStats{select.columnReal(1), static_cast<std::int32_t>(select.columnInt(2)),
                                static_cast<std::int32_t>(select.columnInt(3)),
                                static_cast<std::int32_t>(select.columnInt(4))};
    }
    std::lock_guard lock(statsMutex_);
    mostRecentEvents_ = std::move(read);
    return true;
}

std::map<std::string, LuminaTrackedEventDatabase::TypeStats> LuminaTrackedEventDatabase::mostRecentEvents() const {
    awaitOpen();  // the open reads them first
    std::lock_guard lock(statsMutex_);
    return mostRecentEvents_;
}

void LuminaTrackedEventDatabase::checkFirstsInEvent(LuminaTrackedEvent& event, const std::optional<TypeStats>& last,
                                                    bool storeHasStatistics) {
    const bool firstRun = Tracker().isFirstRun();
    event.isFirstEver = firstRun && !storeHasStatistics;
    event.isFirstForHour = event.isFirstForDay = event.isFirstForMonth = true;
    event.countForMonth = event.countForDay = event.countForHour = 1;
    if (firstRun) return;
    event.isFirstEver = false;
    if (!last || !event.timestamp) return;
    const std::tm then = LocalTime(last->maxTimestamp);
    const std::tm now = LocalTime(event.timestamp->timeIntervalSince1970());
    if (then.tm_year != now.tm_year || then.tm_mon != now.tm_mon) return;
    event.isFirstForMonth = false;
    event.countForMonth = last->countForMonth + 1;
    if (then.tm_mday != now.tm_mday) return;
    event.isFirstForDay = false;
    event.countForDay = last->countForDay + 1;
    if (then.tm_hour != now.tm_hour) return;
    event.isFirstForHour = false;
    event.countForHour = last->countForHour + 1;
}

bool LuminaTrackedEventDatabase::insertTrackedEventToQueue(LuminaTrackedEvent& event) {
    if (!isWriter()) flushQueuedEvents();  // the events handed over before this one go first
    const std::string type = event.eventType.value_or("(null)");
    // Another connection writing the store makes SQLite answer "database is
    // locked" once its busy time-out has passed: the whole transaction is
    // tried again a few times before the caller is told.
    std::string message;
    for (int attempt = 1;; ++attempt) {
        const int result = insertOnce(connection(), event, message);
        if (result == SQLITE_OK) return true;
        const bool busy = result == SQLITE_BUSY || result == SQLITE_LOCKED;
        if (busy && attempt < kInsertAttempts) continue;
        Tracker().logInternal("insertTrackedEventToQueue insert failed: '%s'", message.c_str());
        if (busy) {
            Tracker().log("Event \"%s\" discarded: the event store stayed locked by another connection.",
                          type.c_str());
        }
        return false;
    }
}

int LuminaTrackedEventDatabase::insertOnce(sqlite3* connection, LuminaTrackedEvent& event, std::string& message) {
    if (!connection) {
        message = "no database";
        return SQLITE_ERROR;
    }
    const std::string type = event.eventType.value_or("(null)");
    const double timestamp = event.timestamp ? event.timestamp->timeIntervalSince1970() : 0;
    auto fail = [&](int code) {
        message = sqlite3_errmsg(connection);
        // Leave no transaction open behind a failure, or every later event fails too.
        if (!sqlite3_get_autocommit(connection)) sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
        return code == SQLITE_OK ? SQLITE_ERROR : code;
    };
    // The write lock is taken at the start, where the busy time-out applies,
    // rather than in the middle of the transaction.
    int rc = sqlite3_exec(connection, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc);

    // The type's statistics as the store holds them now: another process
    // sharing the store may have counted on since this one last looked.
    std::optional<TypeStats> last;
    bool storeHasStatistics = false;
    {
        Statement stats(connection,
                        "SELECT maxTimestamp, countForMonth, countForDay, countForHour FROM eventMaxTimestamps WHERE "
                        "eventType = ? ORDER BY maxTimestamp DESC LIMIT 1;");
        if (!stats) return fail(sqlite3_errcode(connection));
        stats.text(type);
        if ((rc = stats.step()) == SQLITE_ROW) {
            last = TypeStats{stats.columnReal(0), static_cast<std::int32_t>(stats.columnInt(1)),
                             static_cast<std::int32_t>(stats.columnInt(2)), static_cast<std::int32_t>(stats.columnInt(3))};
        } else if (rc != SQLITE_DONE) {
            return fail(rc);
        }
        Statement any(connection, "SELECT EXISTS (SELECT 1 FROM eventMaxTimestamps);");
        if (!any || any.step() != SQLITE_ROW) return fail(sqlite3_errcode(connection));
        storeHasStatistics = any.columnInt(0) != 0;
    }
    checkFirstsInEvent(event, last, storeHasStatistics);

    Statement insert(connection, kInsertEvent);
    if (!insert) return fail(sqlite3_errcode(connection));
    BindEvent(insert, event);
    if ((rc = insert.step()) != SQLITE_DONE) return fail(rc);
    // The event's id is its row id: unique in the store and never handed out
    // again (the table counts its row ids on), whichever process queued it.
    const sqlite3_int64 row = sqlite3_last_insert_rowid(connection);
    Statement identify(connection, "UPDATE v2TrackedEvents SET eventID = dbID WHERE dbID = ?;");
    if (!identify) return fail(sqlite3_errcode(connection));
    identify.integer(row);
    if ((rc = identify.step()) != SQLITE_DONE) return fail(rc);

    // One row per type: updated when the store has it, else made.
    for (const char* sql : {"UPDATE eventMaxTimestamps set maxTimestamp = ?2, countForMonth = ?3, "
                            "countForDay = ?4, countForHour = ?5 where eventType = ?1;",
                            "INSERT INTO eventMaxTimestamps (eventType, maxTimestamp, countForMonth, "
                            "countForDay, countForHour) VALUES (?1, ?2, ?3, ?4, ?5);"}) {
        Statement stats(connection, sql);
        if (!stats) return fail(sqlite3_errcode(connection));
        stats.text(type);
        stats.real(timestamp);
        stats.integer(event.countForMonth);
        stats.integer(event.countForDay);
        stats.integer(event.countForHour);
        if ((rc = stats.step()) != SQLITE_DONE) return fail(rc);
        if (sqlite3_changes(connection) > 0) break;
    }
    if ((rc = sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr)) != SQLITE_OK) return fail(rc);
    event.dbID = static_cast<std::int32_t>(row);
    event.eventID = static_cast<std::uint32_t>(row);
    std::lock_guard lock(statsMutex_);
    mostRecentEvents_[type] = TypeStats{timestamp, event.countForMonth, event.countForDay, event.countForHour};
    return SQLITE_OK;
}

bool LuminaTrackedEventDatabase::queueTrackedEvent(LuminaTrackedEvent event,
                                                   std::function<void(const LuminaTrackedEvent&)> written) {
    return writer_->queueEvent(std::move(event), std::move(written));
}

bool LuminaTrackedEventDatabase::performOnWriter(std::function<void()> job) {
    return writer_->perform([job = std::move(job)](LuminaTrackedEventDatabase&) { job(); });
}

std::size_t LuminaTrackedEventDatabase::pendingEvents() const {
    std::lock_guard lock(writer_->mutex);
    return writer_->events();
}

bool LuminaTrackedEventDatabase::flushQueuedEvents(double seconds) {
    if (isWriter()) return false;
    Writer& w = *writer_;
    std::unique_lock lock(w.mutex);
    if (w.pending.empty()) return true;
    // A writer that cannot write keeps its events: the caller waits for its
    // next try, not for the store to come back.
    const std::uint64_t failures = w.failures;
    w.changed.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 24.0 * 60 * 60)),
                       [&w, failures] { return w.pending.empty() || w.failures != failures; });
    return w.pending.empty();
}

bool LuminaTrackedEventDatabase::storeQueuedEvents(double seconds) {
    if (isWriter()) return false;
    Writer& w = *writer_;
    std::unique_lock lock(w.mutex);
    w.changed.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 24.0 * 60 * 60)),
                       [&w] { return w.pending.empty() || w.openFailed; });
    return w.pending.empty();
}

void LuminaTrackedEventDatabase::writerLoop() {
    sqlite3* connection = nullptr;
    int busyTimeout = kBusyTimeoutMilliseconds;
    double pause = kRetryFirstSeconds;
    Writer& w = *writer_;
    std::deque<Writer::Pending>& queue = w.pending;
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&w] { return w.state == Writer::State::stopping || !w.pending.empty(); });
        if (queue.empty()) break;
        // The store is closing and the first event could not be written: it
        // is not tried again (the close would wait for the try, a locked
        // store's busy time-out included), and it is counted as lost.
        if (w.state == Writer::State::stopping && w.failing) break;
        const bool job = static_cast<bool>(queue.front().job);
        // The event stays first in the queue until it is stored.
        // A job makes no event: an event's making reads the tracker's
        // settings, which the main thread may be setting as the store opens.
        std::optional<LuminaTrackedEvent> held;
        if (!job) {
            held.emplace(queue.front().event);
            applyRunStamps(*held);
        }
        // A copy: the job stays whole in the queue until it has run, so that
        // pendingEvents(), which tells jobs from events by it, never counts
        // a running job as an event.
        std::function<void(LuminaTrackedEventDatabase&)> work = queue.front().job;
        lock.unlock();
        if (!connection && !path_.empty()) {
            if (sqlite3_open_v2(path_.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
                ConfigureConnection(connection);
                SetFairBusyHandler(connection, &busyTimeout);
            } else {
                sqlite3_close(connection);
                connection = nullptr;
            }
            writerConnection_ = connection;
        }
        if (job) {
            // Everything handed over before it is stored: the job sees it.
            work(*this);
            lock.lock();
            queue.pop_front();
            w.changed.notify_all();
            continue;
        }
        LuminaTrackedEvent& event = *held;
        std::string message = "cannot open the event store";
        const int result = connection ? insertOnce(connection, event, message) : SQLITE_CANTOPEN;
        lock.lock();
        if (result == SQLITE_OK) {
            // Reported before it leaves the queue: a flush that sees the
            // queue empty sees every report made.
            if (auto written = std::move(queue.front().written)) {
                lock.unlock();
                written(event);
                lock.lock();
            }
            queue.pop_front();
            pause = kRetryFirstSeconds;
            w.failing = false;
            w.changed.notify_all();
            continue;
        }
        if (!w.failing) {
            Tracker().logInternal("insertTrackedEventToQueue insert failed: '%s'", message.c_str());
            Tracker().log("Event \"%s\" kept in memory: the event store cannot be written now; it is tried again.",
                          event.eventType.value_or("(null)").c_str());
        }
        w.failing = true;
        ++w.failures;
        w.changed.notify_all();
        if (w.state == Writer::State::stopping) break;  // the store is closing: what is left is not waited for
        // The pause runs on the platform clock; the close ends it at once.
        const double until = platform::Clock::monotonic() + pause;
        while (w.state != Writer::State::stopping) {
            const double now = platform::Clock::monotonic();
            if (now >= until) break;
            if (platform::Clock::isManual()) {
                w.changed.wait(lock);  // an advance of the clock, new work or the close
            } else {
                w.changed.wait_for(lock, std::chrono::duration<double>(until - now));
            }
        }
        pause = std::min(pause * 2, kRetryLongestSeconds);
    }
    lock.unlock();
    writerConnection_ = nullptr;
    if (connection) sqlite3_close(connection);
}

bool LuminaTrackedEventDatabase::startRun(RunStamp provisional, bool reserveID, std::int64_t countFrom,
                                          std::function<void(RunStamp confirmed)> counted) {
    return performOnWriter([this, provisional, reserveID, countFrom, counted = std::move(counted)] {
        RunStamp confirmed = provisional;
        // Processes that share the store and start in the same second take
        // run ids of their own, and count their runs on from each other's.
        if (reserveID) confirmed.runID = reserveRunID(provisional.runID);
        confirmed.runNumber = static_cast<std::int32_t>(
            incrementCounter("MMCurrentRunCount", countFrom).value_or(countFrom + 1));
        {
            std::lock_guard lock(writer_->mutex);
            writer_->runStamps.emplace_back(provisional, confirmed);
        }
        if (counted) counted(confirmed);
    });
}

bool LuminaTrackedEventDatabase::confirmRun() {
    return performOnWriter([this] {
        std::lock_guard lock(writer_->mutex);
        auto& stamps = writer_->runStamps;
        if (!stamps.empty()) stamps.erase(stamps.begin());
    });
}

void LuminaTrackedEventDatabase::applyRunStamps(LuminaTrackedEvent& event) const {
    // Matched on the stamp the event came with: a run counted again before
    // its start was confirmed carries the start's provisional id.
    const RunStamp carried{event.runID, event.runNumber};
    for (const auto& [provisional, confirmed] : writer_->runStamps) {
        if (carried.runID != provisional.runID) continue;
        if (confirmed.runID != provisional.runID) {
            // The run began at the confirmed id: its duration counts from there.
            event.runDuration += provisional.runID - confirmed.runID;
            event.runID = confirmed.runID;
        }
        if (carried.runNumber == provisional.runNumber) event.runNumber = confirmed.runNumber;
    }
}

std::uint32_t LuminaTrackedEventDatabase::reserveRunID(std::uint32_t wanted) {
    if (!connection() || wanted == 0) return wanted;
    if (sqlite3_exec(connection(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Tracker().logInternal("reserveRunID failed: '%s'", sqlite3_errmsg(connection()));
        return wanted;
    }
    // Ids more than a day old whose events are gone are not kept.
    Statement prune(connection(), "DELETE FROM runIDs WHERE runID < ? AND runID NOT IN (SELECT DISTINCT runID FROM "
                               "v2TrackedEvents);");
    if (prune) {
        prune.integer(static_cast<std::int64_t>(wanted) - 24 * 60 * 60);
        prune.step();
    }
    std::uint32_t id = wanted;
    // A process started in the same second holds `wanted`: the nearest free
    // id below it is taken (the run then looks a second or two longer).
    for (; id > 0; --id) {
        Statement taken(connection(), "SELECT EXISTS (SELECT 1 FROM runIDs WHERE runID = ?1) OR EXISTS (SELECT 1 FROM "
                                   "v2TrackedEvents WHERE runID = ?1);");
        if (!taken) break;
        taken.integer(id);
        if (taken.step() != SQLITE_ROW || taken.columnInt(0) == 0) break;
    }
    Statement take(connection(), "INSERT INTO runIDs (runID, started) VALUES (?, ?);");
    bool ok = static_cast<bool>(take);
    if (ok) {
        take.integer(id);
        take.real(platform::Date::now().timeIntervalSince1970());
        ok = take.step() == SQLITE_DONE;
    }
    if (!ok || sqlite3_exec(connection(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Tracker().logInternal("reserveRunID failed: '%s'", sqlite3_errmsg(connection()));
        if (!sqlite3_get_autocommit(connection())) exec("ROLLBACK;", nullptr);
        return wanted;
    }
    return id;
}

std::optional<std::int64_t> LuminaTrackedEventDatabase::incrementCounter(const std::string& name,
                                                                         std::int64_t start) {
    if (!connection()) return std::nullopt;
    auto fail = [&]() -> std::optional<std::int64_t> {
        Tracker().logInternal("incrementCounter %s failed: '%s'", name.c_str(), sqlite3_errmsg(connection()));
        if (!sqlite3_get_autocommit(connection())) exec("ROLLBACK;", nullptr);
        return std::nullopt;
    };
    if (sqlite3_exec(connection(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
    Statement seed(connection(), "INSERT OR IGNORE INTO counters (name, value) VALUES (?, ?);");
    if (!seed) return fail();
    seed.text(name);
    seed.integer(start);
    if (seed.step() != SQLITE_DONE) return fail();
    Statement add(connection(), "UPDATE counters SET value = value + 1 WHERE name = ?;");
    if (!add) return fail();
    add.text(name);
    if (add.step() != SQLITE_DONE) return fail();
    Statement read(connection(), "SELECT value FROM counters WHERE name = ?;");
    if (!read) return fail();
    read.text(name);
    if (read.step() != SQLITE_ROW) return fail();
    const std::int64_t value = read.columnInt(0);
    if (sqlite3_exec(connection(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
    return value;
}

bool LuminaTrackedEventDatabase::updateTrackedEventInQueue(const LuminaTrackedEvent& event) {
    flushQueuedEvents();
    Statement update(connection(),
                     "UPDATE v2TrackedEvents SET wasBroadcast = 0, timestamp = ?, eventType = ?, adID = ?, connStatus = "
                     "?, latitude = ?, longitude = ?, altitude = ?, horizontalAccuracy = ?, verticalAccuracy = ?, "
                     "isFirstEver = ?, isFirstForMonth = ?, isFirstForDay = ?, isFirstForHour = ?, countForMonth = ?, "
                     "countForDay = ?, countForHour = ?, runID = ?, runNumber = ?, runDuration = ?, adExit = ?, "
                     "userCount = ?, userDuration = ?, userDict = ?, stringValues = ?, numericValues = ?, "
                     "durationValues = ?, breadcrumbs = ?, appVersion = ?, systemVersion = ?, hardwareVersion = ?, "
                     "eventID = ?, adChildAdID = ?, adParentAdID = ?, adIsAClone = ? WHERE dbID = ?;");
    if (update) {
        BindEvent(update, event);
        update.integer(event.dbID);
    }
    if (!update || update.step() != SQLITE_DONE) {
        Tracker().logInternal("updateTrackedEventInQueue insert failed: '%s'",
                              connection() ? sqlite3_errmsg(connection()) : "no database");
        return false;
    }
    return true;
}

bool LuminaTrackedEventDatabase::updateEventsWithLocation(const std::vector<std::int32_t>& rowIDs,
                                                          const TrackedLocation& location) {
    if (rowIDs.empty()) return true;
    flushQueuedEvents();
    std::vector<std::string> ids;
    for (auto id : rowIDs) ids.push_back(std::to_string(id));
    Statement update(connection(), platform::StringWithFormat("UPDATE v2TrackedEvents set latitude=?, longitude=?, "
                                                           "altitude=?, horizontalAccuracy=?, verticalAccuracy=? "
                                                           "WHERE dbID in (%s);",
                                                           Join(ids).c_str())
                                    .c_str());
    if (update) {
        update.real(location.latitude);
        update.real(location.longitude);
        update.real(location.altitude);
        update.real(location.horizontalAccuracy);
        update.real(location.verticalAccuracy);
    }
    if (!update || update.step() != SQLITE_DONE) {
        Tracker().logInternal("updateEventsWithLocation: failed: '%s'.", connection() ? sqlite3_errmsg(connection()) : "no database");
        return false;
    }
    return true;
}

bool LuminaTrackedEventDatabase::forEachQueuedEvent(const QueueFilter& filter, bool light,
                                                    const std::function<void(LuminaTrackedEvent&&)>& each) {
    flushQueuedEvents();  // the events handed to the writer are read too
    // The queued-rows select, narrowed by bound conditions.
    std::string sql(kSelectQueued, std::strlen(kSelectQueued) - 1);
    sql += QueueConditions(filter) + ";";
    Statement select(connection(), sql.c_str());
    if (!select) {
        Tracker().logInternal("queuedEvents select failed: '%s'", connection() ? sqlite3_errmsg(connection()) : "no database");
        return false;
    }
    BindQueueConditions(select, filter);
    auto present = [](const std::optional<std::string>& text) { return text && !text->empty() && *text != "{}"; };
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        LuminaTrackedEvent e;
        int c = 0;
        e.dbID = static_cast<std::int32_t>(select.columnInt(c++));
        e.timestamp = platform::Date::fromTimeIntervalSince1970(select.columnReal(c++));
        e.eventType = select.columnText(c++);
        e.adID = select.columnText(c++);
        e.connStatus = select.columnText(c++);
        TrackedLocation where;
        where.latitude = select.columnReal(c++);
        where.longitude = select.columnReal(c++);
        where.altitude = select.columnReal(c++);
        where.horizontalAccuracy = select.columnReal(c++);
        where.verticalAccuracy = select.columnReal(c++);
        if (where.horizontalAccuracy >= 0) e.location = where;
        e.isFirstEver = select.columnInt(c++) != 0;
        e.isFirstForMonth = select.columnInt(c++) != 0;
        e.isFirstForDay = select.columnInt(c++) != 0;
        e.isFirstForHour = select.columnInt(c++) != 0;
        e.countForMonth = static_cast<std::int32_t>(select.columnInt(c++));
        e.countForDay = static_cast<std::int32_t>(select.columnInt(c++));
        e.countForHour = static_cast<std::int32_t>(select.columnInt(c++));
        e.runID = static_cast<std::uint32_t>(select.columnInt(c++));
        e.runNumber = static_cast<std::int32_t>(select.columnInt(c++));
        e.runDuration = static_cast<std::uint32_t>(select.columnInt(c++));
        e.adExit = static_cast<std::int32_t>(select.columnInt(c++));
        e.userCount = static_cast<std::int32_t>(select.columnInt(c++));
        e.userDuration = static_cast<std::uint32_t>(select.columnInt(c++));
        if (light) {
            c += 5;
        } else {
            const auto userDict = select.columnText(c++);
            const auto strings = select.columnText(c++);
            const auto numbers = select.columnText(c++);
            const auto durations = select.columnText(c++);
            const auto crumbs = select.columnText(c++);
            if (present(userDict)) e.userDict = dictionaryFromText(*userDict).value_or(std::map<std::string, std::string>{});
            if (present(strings)) e.stringValues = dictionaryFromText(*strings).value_or(std::map<std::string, std::string>{});
            if (present(numbers)) e.numericValues = NumbersFromText(*numbers);
            if (present(durations)) e.durationValues = NumbersFromText(*durations);
            if (present(crumbs)) e.breadcrumbs = breadcrumbsFromText(*crumbs);
        }
        e.appVersion = select.columnText(c++);
        e.systemVersion = select.columnText(c++);
        e.hardwareVersion = select.columnText(c++);
        e.eventID = static_cast<std::uint32_t>(select.columnInt(c++));
        e.adChildAdID = select.columnText(c++);
        e.adParentAdID = select.columnText(c++);
        e.adIsAClone = select.columnInt(c++) != 0;
        each(std::move(e));
    }
    if (rc != SQLITE_DONE) {
        Tracker().logInternal("queuedEvents select failed: '%s'", sqlite3_errmsg(connection()));
        return false;
    }
    return true;
}

std::optional<std::vector<LuminaTrackedEvent>> LuminaTrackedEventDatabase::queuedEvents(const QueueFilter& filter) {
    std::vector<LuminaTrackedEvent> events;
    if (!forEachQueuedEvent(filter, false, [&](LuminaTrackedEvent&& e) { events.push_back(std::move(e)); })) {
        return std::nullopt;
    }
    return events;
}

std::optional<std::vector<LuminaTrackedEvent>> LuminaTrackedEventDatabase::retrieveQueuedEventsExcludeCurrentRun(
    bool exclude) {
    QueueFilter filter;
    if (exclude) filter.excludeRunID = Tracker().runID();
    return queuedEvents(filter);
}

std::optional<std::vector<LuminaTrackedEvent>> LuminaTrackedEventDatabase::retrieveQueuedPartialAdEvents(
    bool adEvents) {
    QueueFilter filter;
    filter.adEvents = adEvents;
    return queuedEvents(filter);
}

std::optional<std::int64_t> LuminaTrackedEventDatabase::countQueuedEvents(const QueueFilter& filter) {
    std::int64_t count = 0;
    if (!forEachQueuedEvent(filter, true, [&](LuminaTrackedEvent&&) { ++count; })) return std::nullopt;
    return count;
}

std::optional<std::int64_t> LuminaTrackedEventDatabase::claimQueuedEvents(const QueueFilter& filter) {
    // The upload carries what was handed over before it: a try of the writer
    // that failed (the store busy for a moment) is waited out, not skipped.
    storeQueuedEvents();
    if (!connection()) return std::nullopt;
    static std::mt19937_64 random{std::random_device{}()};
    std::int64_t claim = 0;
    while (claim == 0) claim = static_cast<std::int64_t>(random() >> 1);
    QueueFilter free = filter;
    free.claim.reset();
    const std::string sql = std::string("UPDATE v2TrackedEvents SET uploadClaim = ?, uploadClaimedAt = ? WHERE "
                                        "wasBroadcast = 0 AND ") +
                            kUnclaimed + QueueConditions(free) + ";";
    Statement update(connection(), sql.c_str());
    const double now = platform::Date::now().timeIntervalSince1970();
    if (update) {
        update.integer(claim);
        update.real(now);
        update.real(now - kClaimSeconds);
        update.real(now + kClaimSeconds);
        BindQueueConditions(update, free);
    }
    if (!update || update.step() != SQLITE_DONE) {
        Tracker().logInternal("claimQueuedEvents failed: '%s'", sqlite3_errmsg(connection()));
        return std::nullopt;
    }
    if (sqlite3_changes(connection()) == 0) {
        // Nothing free: when queued rows are there, another upload holds them.
        const std::string held = "SELECT EXISTS (SELECT 1 FROM v2TrackedEvents WHERE wasBroadcast = 0" +
                                 QueueConditions(free) + ");";
        Statement any(connection(), held.c_str());
        if (any) BindQueueConditions(any, free);
        if (any && any.step() == SQLITE_ROW && any.columnInt(0) != 0) {
            Tracker().logInternal("the queued events are being sent by another upload");
            return std::nullopt;
        }
    }
    return claim;
}

bool LuminaTrackedEventDatabase::releaseClaim(std::int64_t claim) {
    Statement update(connection(), "UPDATE v2TrackedEvents SET uploadClaim = NULL, uploadClaimedAt = NULL WHERE "
                                "uploadClaim = ?;");
    if (update) update.integer(claim);
    if (!update || update.step() != SQLITE_DONE) {
        Tracker().logInternal("releaseClaim failed: '%s'", connection() ? sqlite3_errmsg(connection()) : "no database");
        return false;
    }
    return true;
}

bool LuminaTrackedEventDatabase::updateRowsAsBroadcast(const std::vector<std::int32_t>& rowIDs) {
    if (rowIDs.empty()) return true;
    flushQueuedEvents();
    // In slices, so that no statement grows past SQLite's limits.
    constexpr std::size_t kSlice = 500;
    for (std::size_t from = 0; from < rowIDs.size(); from += kSlice) {
        std::string list;
        for (std::size_t i = from; i < std::min(rowIDs.size(), from + kSlice); ++i) {
            if (!list.empty()) list += ",";
            list += std::to_string(rowIDs[i]);
        }
        const std::string sql =
            platform::StringWithFormat("UPDATE v2TrackedEvents set wasBroadcast = 1 WHERE dbID in (%s);", list.c_str());
        if (!exec(sql.c_str(), "updateEventsAsBroadcast failed: '%s'.")) return false;
    }
    return true;
}

bool LuminaTrackedEventDatabase::updateEventsAsBroadcast(const std::vector<std::string>& eventIDs) {
    std::vector<std::string> ids;
    for (const auto& id : eventIDs) {
        if (IsUnsignedDecimal(id)) {
            ids.push_back(id);
        } else {
            Tracker().logInternal("updateEventsAsBroadcast skipped an event id that is not a number: '%s'", id.c_str());
        }
    }
    if (ids.empty()) return true;
    flushQueuedEvents();
    const std::string sql =
        platform::StringWithFormat("UPDATE v2TrackedEvents set wasBroadcast = 1 WHERE eventID in (%s);", Join(ids).c_str());
    return exec(sql.c_str(), "updateEventsAsBroadcast failed: '%s'.");
}

bool LuminaTrackedEventDatabase::deleteBroadcastEvents() {
    flushQueuedEvents();
    return exec("DELETE FROM v2TrackedEvents where wasBroadcast != 0", "Error: failed to delete broadcast events: '%s'.");
}

bool LuminaTrackedEventDatabase::deleteAllEvents() {
    flushQueuedEvents();
    return exec("DELETE FROM v2TrackedEvents", "Error: failed to delete broadcast events: '%s'.");
}

bool LuminaTrackedEventDatabase::deleteAllMaxTimestamps() {
    return exec("DELETE FROM eventMaxTimestamps", "Error: failed to delete broadcast events: '%s'.");
}

bool LuminaTrackedEventDatabase::incrementRunForecastingForAdSlot(const std::string& slot) {
    bool exists = false;
    {
        // Finished before the change: a reading left open would make the
        // change an upgrade of a stale snapshot, which SQLite refuses at once
        // ("database is locked", no wait) whenever the writer has committed
        // meanwhile, and the request would go uncounted.
        Statement count(connection(), "select count(*) from runForecasting where adSlot = ?");
        if (!count) {
            Tracker().logInternal("Error checking run impressions for ad existance: '%s'",
                                  connection() ? sqlite3_errmsg(connection()) : "no database");
            return false;
        }
        count.text(slot);
        exists = count.step() == SQLITE_ROW && count.columnInt(0) > 0;
    }
    const char* message = exists ? "Error updating impression record for ad: '%s'" : "Error creating impression record for ad: '%s'";
    Statement change(connection(), exists ? "update runForecasting set impressions = impressions+1 where adSlot = ?;"
                                       : "insert into runForecasting (adSlot, impressions) values (?, 1);");
    if (!change) {
        Tracker().logInternal(message, sqlite3_errmsg(connection()));
        return false;
    }
    change.text(slot);
    if (change.step() != SQLITE_DONE) {
        Tracker().logInternal("%s.", platform::StringWithFormat(message, sqlite3_errmsg(connection())).c_str());
        return false;
    }
    return exists;
}

std::optional<std::map<std::string, std::int64_t>> LuminaTrackedEventDatabase::runForecastingData() {
    // The table is the file's, of any length: the main loop makes what is
    // read an event, so only the most requested slots, by names of a slot's
    // length, are read.
    static const std::string kSelect = platform::StringWithFormat(
        "select adSlot, impressions from runForecasting where impressions > 0 and length(cast(adSlot as blob)) <= %zu "
        "order by impressions desc limit %zu",
        kMaximumSlotNameBytes, kMaximumForecastSlots);
    Statement select(connection(), kSelect.c_str());
    if (!select) {
        Tracker().logInternal("run impressions select failed: '%s'", connection() ? sqlite3_errmsg(connection()) : "no database");
        return std::nullopt;
    }
    std::map<std::string, std::int64_t> out;
    while (select.step() == SQLITE_ROW) {
        if (auto slot = select.columnText(0)) out[*slot] = select.columnInt(1);
    }
    return out;
}

bool LuminaTrackedEventDatabase::clearRunForecasting() {
    return exec("update runForecasting set impressions = 0", "Error clearing run impressions: '%s'.");
}

std::string LuminaTrackedEventDatabase::textFromDictionary(const platform::Dictionary& dictionary) {
    if (dictionary.empty()) return "{}";
    return platform::PropertyList::writeOldStyle(platform::Value(dictionary));
}

std::string LuminaTrackedEventDatabase::textFromBreadcrumbs(const std::vector<LuminaBreadcrumb>& breadcrumbs) {
    if (breadcrumbs.empty()) return "{}";
    platform::Array array;
    for (const auto& crumb : breadcrumbs) {
        platform::Dictionary entry;
        entry["URL"] = platform::Value(crumb.url);
        entry["Timestamp"] = platform::Value(crumb.timestamp);
        array.emplace_back(std::move(entry));
    }
    return platform::PropertyList::writeOldStyle(platform::Value(std::move(array)));
}

std::optional<std::map<std::string, std::string>> LuminaTrackedEventDatabase::dictionaryFromText(std::string_view text) {
    auto parsed = platform::PropertyList::parseOldStyle(text);
    if (!parsed || !parsed->isDictionary()) {
        // Rows of the first versions: values were written bare and quoted on reading.
        parsed = platform::PropertyList::parseOldStyle(fixPropertyListFromStringsString(std::string(text)));
    }
    if (!parsed || !parsed->isDictionary()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : *parsed->dictionary()) {
        out[key] = value.isString() ? value.string()->str() : value.description();
    }
    return out;
}

std::vector<LuminaBreadcrumb> LuminaTrackedEventDatabase::breadcrumbsFromText(std::string_view text) {
    std::vector<LuminaBreadcrumb> out;
    auto parsed = platform::PropertyList::parseOldStyle(text);
    if (!parsed || !parsed->isArray()) parsed = platform::PropertyList::parseOldStyle(fixPropertyListFromStringsString(std::string(text)));
    if (!parsed || !parsed->isArray()) return out;
    for (const auto& entry : *parsed->array()) {
        const platform::Value* url = entry.find("URL");
        if (!url || !url->isString()) continue;
        const platform::Value& time = entry["Timestamp"];
        out.push_back({*url->string(), time.isString() ? std::strtod(time.string()->c_str(), nullptr) : time.asDouble()});
    }
    return out;
}

std::string LuminaTrackedEventDatabase::fixPropertyListFromStringsString(std::string text) {
    if (text.find(" = ") == std::string::npos) return text;
    text = platform::ReplaceAll(text, " = \"", " = ");
    text = platform::ReplaceAll(text, " = ", " = \"");
    text = platform::ReplaceAll(text, "\";\n", ";\n");
    return platform::ReplaceAll(text, ";\n", "\";\n");
}

}  // namespace tracking
