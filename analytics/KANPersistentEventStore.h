#pragma once
// The hit store: every accepted analytics record stays in the SQLite file
// "kestrelanalytics.sql" (in the documents folder unless a path is given)
// until the dispatcher has delivered it, with the visit bookkeeping (first,
// previous and current visit, visit count, a random store id), each record's
// custom variables, and a per-slot cache of the last variables stored.
//
// Every change runs in a transaction that commits only when each statement
// ran to completion; any other result rolls the transaction back, so a busy
// or failing database never leaves one open behind it.
//
// Several players (processes) may share the file. A dispatch claims the
// records it sends (claimEvents) in one transaction, so a second dispatcher
// on the same file leaves them alone; it deletes only the records its claim
// still holds and gives the claim back when it ends (releaseClaim). A claim
// whose dispatcher died (its process ended mid-dispatch) lapses after
// kClaimSeconds of platform time and the records go to the next claim. A
// file made before claims existed is given the claim's columns when it opens.
//
// No lock of its own: it is used on the store's thread only (KANStoreThread),
// which runs the calls one at a time. When the file cannot
// be opened the store stays without a database and every operation fails.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/KANEvent.h"
#include "analytics/KANStatement.h"
#include "platform/foundation/Error.h"

struct sqlite3;

namespace analytics {

class KANPersistentEventStore {
public:
    static constexpr const char* kFileName = "kestrelanalytics.sql";
    static constexpr unsigned kMaxStoredEvents = 1000;
    // How long a change waits for another connection's lock (another process
    // sharing the file) before it fails.
    static constexpr int kBusyTimeoutMilliseconds = 2000;

    // Longer than the longest dispatch (the dispatcher's back-off, then five
    // batches each bounded by its deadline; the tracker checks it), so a
    // living dispatcher's claim never lapses under it.
    static constexpr double kClaimSeconds = 1200;

    // "<documents>/kestrelanalytics.sql".
    static std::string DefaultPath();

    // Opens (creating when new) the file, initialises and updates the
    // session, and counts the stored events. Disk work: never on the main
    // thread (see platform/foundation/MainThreadCheck.h).
    explicit KANPersistentEventStore(const std::string& path = DefaultPath());
    ~KANPersistentEventStore();
    KANPersistentEventStore(const KANPersistentEventStore&) = delete;
    KANPersistentEventStore& operator=(const KANPersistentEventStore&) = delete;

    bool hasDatabase() const { return db_ != nullptr; }
    // Called by every open before it touches the file: a test holds an open there.
    static void SetOpenGateForTesting(std::function<void()> gate);

    // Stores the record with the store's visit bookkeeping and its custom
    // variables. False with an error of the store's domain when there is no
    // database or 1000 records are stored; false without one when SQLite fails.
    bool putEvent(KANEvent& event, platform::Error* error = nullptr);
    // Up to `limit` records (-1: 1000), oldest first, each with its variables.
    std::vector<KANEvent> peekEvents(int limit = -1);
    bool deleteEvent(std::int64_t eventID);

    // A dispatch's records: claimed by `id` (0 when nothing was claimed).
    struct Claim {
        std::int64_t id = 0;
        std::vector<KANEvent> events;  // oldest first, each with its variables
    };
    // Claims up to `limit` records (-1: 1000) that no living claim holds,
    // oldest first, in one transaction; the stored count is read again in it
    // (another player's records and deletions included). Nothing on failure.
    Claim claimEvents(int limit = -1);
    // Deletes a sent record when `claim` still holds it; a record whose claim
    // lapsed and was taken over is left to its new holder. False when SQLite
    // fails (the record stays).
    bool deleteClaimedEvent(std::int64_t eventID, std::int64_t claim);
    // Gives the records `claim` still holds back to later claims.
    bool releaseClaim(std::int64_t claim);
    // The claim's columns, for tests of old files.
    static constexpr const char* kClaimColumn = "claim_id";
    static constexpr const char* kClaimTimeColumn = "claim_time";
    std::optional<std::string> getVisitorCustomVarAtSlot(unsigned slot);

    unsigned storedEvents() const { return storedEvents_; }
    std::int32_t storeID() const { return storeID_; }
    std::int32_t timestampFirst() const { return timestampFirst_; }
    std::int32_t timestampPrevious() const { return timestampPrevious_; }
    std::int32_t timestampCurrent() const { return timestampCurrent_; }
    std::int32_t visits() const { return visits_; }
    // "<store id>.<first visit>" and "<current visit>".
    std::string visitorID() const;
    std::string sessionID() const;

private:
    bool openDataBase(const std::string& path);
    void useWriteAheadLog(bool existed);
    bool addCustomVariableTables();
    // Adds the claim's columns to a file made without them.
    bool addClaimColumns();
    bool hasColumn(const char* table, const char* column);
    // Whether the file holds `table`; false also when the schema cannot be read.
    bool hasTable(const char* table);
    // Runs `schema` when `table` is missing; true once the table is there.
    bool addTableIfMissing(const char* table, const char* schema, const char* prepareFailure);
    bool populateCustomVariableCache();
    void initializeSession();
    void updateSession();
    void countEvents();
    KANCustomVariableBuffer getVisitorVarBuffer();
    KANCustomVariableBuffer getCustomVariables(std::int64_t eventID);
    bool putCustomVariables(KANEvent& event, std::int64_t eventID);

    // The kept statement of `sql`, prepared on first need; null (logged with
    // `prepareFailure`) when it cannot be prepared.
    KANStatement* statement(const std::string& sql, const char* prepareFailure);
    // Runs `sql` to completion; false (logged with `failure` and the SQLite
    // message) otherwise.
    bool runDone(const std::string& sql, const char* prepareFailure, const std::vector<KANStatement::Param>& params,
                 const char* failure);
    // The transaction around put and delete: begin, and commit or roll back.
    bool begin();
    bool commit();
    void rollback();
    std::string lastError() const;

    sqlite3* db_ = nullptr;
    unsigned storedEvents_ = 0;
    std::int32_t timestampFirst_ = 0;
    std::int32_t timestampPrevious_ = 0;
    std::int32_t timestampCurrent_ = 0;
    std::int32_t visits_ = 0;
    std::int32_t storeID_ = 0;
    std::map<std::string, std::unique_ptr<KANStatement>, std::less<>> statements_;
    // Claims made here and not given back: a store let go gives them back.
    std::set<std::int64_t> claims_;
};

}  // namespace analytics
