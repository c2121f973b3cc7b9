#pragma once
// The tracking library's queue of events waiting for upload, in the store
// "MMTracking" under Library/Lumina/MMTracking. On the way in each event gets
// its first-of-month, day and hour flags and running counts; the queue hands
// events back for upload (all, all but the current run's, ad events or the
// others), marks the ones the server acknowledged and deletes them at the
// next open or new run; it counts ad-slot requests for the server's
// forecasting. It moves the first library version's store into place, copies
// its rows and upgrades older table layouts.
//
// Values are bound to their statements, never spliced into SQL text. An
// event and its type statistics are written in one transaction, rolled back
// on failure: the statistics are read from the store inside it, so processes
// sharing the store count on from each other's events. An event's id is its
// row id, given at the insert.
//
// Several processes may share the store (write-ahead log, fair waits for the
// lock). The tracking manager hands its events to the store's writer
// (queueTrackedEvent), a thread with a connection of its own, so the main
// thread never waits for the disk or another process; an event that cannot
// be written stays in memory and is tried again, never dropped. Every
// reading and other change of the queue first lets the writer finish what
// was handed over (up to kFlushSeconds), so it sees those events; an
// upload's claim and the end of a process wait out a try that failed too.
//
// Each process's run takes a run id no other process of the store holds
// (reserveRunID), and counters shared by the processes are counted on in one
// transaction (incrementCounter). An upload claims the rows it sends
// (claimQueuedEvents), so a second uploader, in this process or another,
// does not send them too; a claim lapses after a while, so the rows of an
// upload that never ended go out with a later one.
// Collections are stored as old-style property-list text with every string
// quoted and escaped; rows written by older versions (bare words, quotes
// fixed up on reading) still read. An absent location is stored with
// accuracy -1 (the columns are NOT NULL) and reads back as absent.
//
// The store opens on its writer's thread, never on the caller's: the file's
// move from the old place, the open, the schema's upgrade and the start's
// clean-up run there first, before anything handed over. A start's run id
// and run count are taken there too (startRun) and answered back; until the
// caller has them (confirmRun) the events it hands over carry its provisional
// ones, and the writer stores them with the confirmed ones.
//
// Failures are logged at the internal level with SQLite's message and
// answered through the result; nothing throws. Main thread only, apart from
// the writer and the jobs it runs (performOnWriter), and the handing over of
// work, which any thread may do through a Handle: a store that began to
// close takes nothing more (refused aloud, an event counted as not stored).
// A reading or change made directly on the caller's thread waits for the
// writer (up to kFlushSeconds), the open included: the main loop hands its
// changes over as jobs instead (performOnWriter).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "tracking/LuminaTrackedEvent.h"
#include "tracking/MMSQLite3DB.h"

namespace tracking {

class LuminaTrackedEventDatabase : public MMSQLite3DB {
    class Writer;  // the writer's queue, its lock and its state

public:
    struct TypeStats {
        double maxTimestamp = 0;  // seconds since 1970
        std::int32_t countForMonth = 0;
        std::int32_t countForDay = 0;
        std::int32_t countForHour = 0;
    };

    // Starts the store's writer, which lives as long as the store, and hands
    // it the open: it moves an old store into place when there is one, then
    // opens, creates, upgrades and migrates. Returns at once.
    // The destructor first closes the store's intake (from then on work
    // handed over, from any thread, is refused and logged, an event counted
    // as not stored), then lets the writer finish what it holds (up to
    // kFlushSeconds) and joins it; the events and the jobs it still held
    // are counted in the log. The store alone starts and joins its
    // writer, once each; the writer's state has one lock.
    LuminaTrackedEventDatabase();
    ~LuminaTrackedEventDatabase() override;

    // What is held instead of the store by work that may come after the
    // store began to close, or from another thread (an upload's claim given
    // back when its answer comes): it hands work to the store's writer while
    // the store takes work, and refuses it (logged, answered false) from
    // the moment the store begins to close, also once the store is gone.
    class Handle {
    public:
        Handle() = default;
        // As the store's own, below.
        bool queueTrackedEvent(LuminaTrackedEvent event,
                               std::function<void(const LuminaTrackedEvent&)> written = {}) const;
        // `job` gets the store, on the writer's thread.
        bool performOnWriter(std::function<void(LuminaTrackedEventDatabase&)> job) const;
        // The writer's tries of an event that failed so far, also once the
        // store is gone (tests).
        std::uint64_t failedTries() const;
        explicit operator bool() const { return static_cast<bool>(writer_); }

    private:
        friend class LuminaTrackedEventDatabase;
        explicit Handle(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}
        std::shared_ptr<Writer> writer_;
    };
    Handle handle() const { return Handle(writer_); }

    // The writer's pauses between tries of an event it cannot write, on the
    // platform clock (a clock advance ends them in manual time); the store's
    // close ends one at once, and an event that failed is not tried again.
    static constexpr double kRetryFirstSeconds = 0.05;
    static constexpr double kRetryLongestSeconds = 2.0;

    static bool databaseExists();
    // Whether the store opened; waits for the open (up to kFlushSeconds), so
    // not for the main loop. database() likewise.
    bool dbOK();
    sqlite3* database();
    // Called on the writer's thread before each open: a test holds it there.
    static void SetOpenGateForTesting(std::function<void()> gate);

    // A run as its events carry it.
    struct RunStamp {
        std::uint32_t runID = 0;
        std::int32_t runNumber = 0;
        bool operator==(const RunStamp&) const = default;
    };
    // On the writer, in its order: reserves a run id near `provisional.runID`
    // (when `reserveID`; else the run keeps its id) and counts the run on in
    // the counter "MMCurrentRunCount" from `countFrom` (countFrom + 1 when the
    // store cannot count), then calls `counted` with the confirmed stamp on
    // the writer's thread. From then until the matching confirmRun, events
    // handed over with the provisional stamp are stored with the confirmed
    // one. False (logged) when the store is closing.
    bool startRun(RunStamp provisional, bool reserveID, std::int64_t countFrom,
                  std::function<void(RunStamp confirmed)> counted);
    // The caller stamps its events with the confirmed run now: the oldest
    // start's translation ends once the events handed over before are stored.
    // False (logged) when the store is closing.
    bool confirmRun();

    // Sets the event's dbID and eventID (both its row id) when it is stored.
    // On the caller, which waits for the disk and for other connections.
    bool insertTrackedEventToQueue(LuminaTrackedEvent& event);
    // Hands the event to the writer and returns at once. `written`, when
    // given, is called on the writer's thread with the stored event. Any
    // thread; once the store has begun to close the event is refused: logged,
    // counted among those not stored, and answered false.
    bool queueTrackedEvent(LuminaTrackedEvent event, std::function<void(const LuminaTrackedEvent&)> written = {});
    // Waits until every event handed to the writer is stored, or `seconds`
    // have passed; true when none is left waiting.
    bool flushQueuedEvents(double seconds = kFlushSeconds);
    // Waits through the writer's failed tries until every event handed to it
    // is stored, or `seconds` have passed, or the store failed to open (then
    // nothing can be stored); true when none is left waiting.
    // For an upload's claim, which must carry what was handed over before it,
    // and for the end of a process, past which what is in memory is lost.
    bool storeQueuedEvents(double seconds = kFlushSeconds);
    // Runs `job` on the writer's thread once every event handed over before
    // it is stored (or the store closed first: then never). Inside it the
    // readings of the queue, the claim and its release use the writer's own
    // connection, so an upload is read and built off the main thread.
    // False (logged) when the store is closing and takes no job.
    bool performOnWriter(std::function<void()> job);
    // Whether the store still stands, for work handed back from the writer.
    std::weak_ptr<const void> lifetime() const { return lifetime_; }
    // The events handed over and not stored yet.
    std::size_t pendingEvents() const;
    static constexpr double kFlushSeconds = 5.0;

    // A run id no other run of the store holds: `wanted` (whole seconds since
    // the reference date), or the nearest free one below it when a process
    // started in the same second took it. `wanted` when the store cannot be read.
    std::uint32_t reserveRunID(std::uint32_t wanted);
    // Adds one to the counter `name` in one transaction and answers its new
    // value; a counter the store does not hold yet starts from `start`.
    std::optional<std::int64_t> incrementCounter(const std::string& name, std::int64_t start);
    // Rewrites the row of the event's dbID; the statistics are not touched.
    bool updateTrackedEventInQueue(const LuminaTrackedEvent& event);
    // Sets the position (and its accuracies, so a valid fix reads back) of those rows.
    bool updateEventsWithLocation(const std::vector<std::int32_t>& rowIDs, const TrackedLocation& location);
    std::optional<std::vector<LuminaTrackedEvent>> retrieveQueuedEvents() { return retrieveQueuedEventsExcludeCurrentRun(false); }
    std::optional<std::vector<LuminaTrackedEvent>> retrieveQueuedEventsExcludeCurrentRun(bool exclude);
    // With true the queued ad events, with false the others.
    std::optional<std::vector<LuminaTrackedEvent>> retrieveQueuedPartialAdEvents(bool adEvents);

    // Which queued rows a reading takes; every condition is optional.
    struct QueueFilter {
        std::optional<std::uint32_t> excludeRunID;
        std::optional<std::uint32_t> runID;
        std::optional<std::pair<std::int32_t, std::int32_t>> rows;  // dbID range, both ends included
        std::optional<bool> adEvents;                               // ad events, or the others
        std::optional<std::int64_t> claim;                          // the rows of this upload's claim
    };
    // Each queued event in row order, one at a time, so that a reading holds
    // one event in memory; `light` leaves the four dictionaries and the
    // breadcrumbs unread. False (after a log line) when the select failed.
    bool forEachQueuedEvent(const QueueFilter& filter, bool light,
                            const std::function<void(LuminaTrackedEvent&&)>& each);
    std::optional<std::vector<LuminaTrackedEvent>> queuedEvents(const QueueFilter& filter);
    std::optional<std::int64_t> countQueuedEvents(const QueueFilter& filter);

    // Claims the queued rows the filter chooses that no upload holds (or
    // whose claim is older than kClaimSeconds); answers the claim, or
    // nothing when the store cannot be written or another upload holds every
    // queued row the filter chooses.
    std::optional<std::int64_t> claimQueuedEvents(const QueueFilter& filter);
    // Gives the claim's rows that are still queued back to later uploads.
    bool releaseClaim(std::int64_t claim);
    static constexpr double kClaimSeconds = 300;

    // Only unsigned decimal ids are taken; others are logged and left out.
    bool updateEventsAsBroadcast(const std::vector<std::string>& eventIDs);
    // Marks exactly these rows, the ones an upload sent and the server acknowledged.
    bool updateRowsAsBroadcast(const std::vector<std::int32_t>& rowIDs);
    bool deleteBroadcastEvents();
    bool deleteAllEvents();
    bool deleteAllMaxTimestamps();

    bool incrementRunForecastingForAdSlot(const std::string& slot);
    static constexpr std::size_t kMaximumForecastSlots = 64;
    static constexpr std::size_t kMaximumSlotNameBytes = 256;
    std::optional<std::map<std::string, std::int64_t>> runForecastingData();
    bool clearRunForecasting();

    // The statistics of each type as this process last wrote or read them.
    std::map<std::string, TypeStats> mostRecentEvents() const;

    // Collection text, both ways.
    static std::string textFromDictionary(const platform::Dictionary& dictionary);
    static std::string textFromBreadcrumbs(const std::vector<LuminaBreadcrumb>& breadcrumbs);
    // The string leaves of a stored dictionary, old or new form; nothing when unreadable.
    static std::optional<std::map<std::string, std::string>> dictionaryFromText(std::string_view text);
    static std::vector<LuminaBreadcrumb> breadcrumbsFromText(std::string_view text);
    // The old reader's quote fix-up, for rows the first versions wrote.
    static std::string fixPropertyListFromStringsString(std::string text);

private:
    void open();
    static void moveOldStoreIfPresent(bool& needsMigration);
    bool createTables();
    void upgradeColumns();
    bool migrateDataIfNecessary();
    bool fixEventIDs();
    bool getMostRecentEvents();
    bool updateStatsForEventType(const std::string& type, double maxTimestamp);
    // The flags and counts from the type's last statistics (none: its first).
    static void checkFirstsInEvent(LuminaTrackedEvent& event, const std::optional<TypeStats>& last,
                                   bool storeHasStatistics);
    bool exec(const char* sql, const char* failureFormat);
    // One try of the insert's transaction on `connection`: SQLITE_OK, or the
    // error (rolled back, `message` set).
    int insertOnce(sqlite3* connection, LuminaTrackedEvent& event, std::string& message);
    static constexpr int kInsertAttempts = 3;
    void writerLoop();
    bool isWriter() const;
    // The writer's connection on its thread (the store's own while it
    // opens), the store's own elsewhere once the open has ended.
    // Elsewhere it first waits for the open (up to kFlushSeconds): no direct
    // reading or change goes ahead of it.
    sqlite3* connection() const {
        if (isWriter()) return writerConnection_ ? writerConnection_ : database_;
        return awaitOpen() ? database_ : nullptr;
    }
    // Whether the open has ended, after waiting for it (up to kFlushSeconds);
    // on the writer, at once.
    bool awaitOpen() const;
    // With the confirmed stamps of the starts not confirmed yet (the
    // writer's runStamps, under its lock).
    void applyRunStamps(LuminaTrackedEvent& event) const;
    std::atomic<bool> opened_{false};

    mutable std::mutex statsMutex_;
    std::map<std::string, TypeStats> mostRecentEvents_;

    std::string path_;
    sqlite3* writerConnection_ = nullptr;  // the writer's thread only
    std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
    // The queue, its lock and the writer's state; handles share it.
    const std::shared_ptr<Writer> writer_;
    // Started by the constructor and joined by the destructor, nowhere else.
    std::thread thread_;
    int clockListener_ = 0;  // wakes the writer's pause at a clock advance
};

}  // namespace tracking
