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
// on failure; the in-memory statistics change only after the commit. An
// event's id is its row id, given at the insert. While another connection
// holds the store, SQLite waits (the base's busy time-out) and the insert is
// tried again; only then is the event dropped, with a line in the log.
// Collections are stored as old-style property-list text with every string
// quoted and escaped; rows written by older versions (bare words, quotes
// fixed up on reading) still read. An absent location is stored with
// accuracy -1 (the columns are NOT NULL) and reads back as absent.
//
// Failures are logged at the internal level with SQLite's message and
// answered through the result; nothing throws. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "tracking/LuminaTrackedEvent.h"
#include "tracking/MMSQLite3DB.h"

namespace tracking {

class LuminaTrackedEventDatabase : public MMSQLite3DB {
public:
    struct TypeStats {
        double maxTimestamp = 0;  // seconds since 1970
        std::int32_t countForMonth = 0;
        std::int32_t countForDay = 0;
        std::int32_t countForHour = 0;
    };

    // Moves an old store into place when there is one, then opens, creates,
    // upgrades and migrates.
    LuminaTrackedEventDatabase();

    static bool databaseExists();

    // Sets the event's dbID and eventID (both its row id) when it is stored.
    bool insertTrackedEventToQueue(LuminaTrackedEvent& event);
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
    };
    // Each queued event in row order, one at a time, so that a reading holds
    // one event in memory; `light` leaves the four dictionaries and the
    // breadcrumbs unread. False (after a log line) when the select failed.
    bool forEachQueuedEvent(const QueueFilter& filter, bool light,
                            const std::function<void(LuminaTrackedEvent&&)>& each);
    std::optional<std::vector<LuminaTrackedEvent>> queuedEvents(const QueueFilter& filter);
    std::optional<std::int64_t> countQueuedEvents(const QueueFilter& filter);

    // Only unsigned decimal ids are taken; others are logged and left out.
    bool updateEventsAsBroadcast(const std::vector<std::string>& eventIDs);
    // Marks exactly these rows, the ones an upload sent and the server acknowledged.
    bool updateRowsAsBroadcast(const std::vector<std::int32_t>& rowIDs);
    bool deleteBroadcastEvents();
    bool deleteAllEvents();
    bool deleteAllMaxTimestamps();

    bool incrementRunForecastingForAdSlot(const std::string& slot);
    std::optional<std::map<std::string, std::int64_t>> runForecastingData();
    bool clearRunForecasting();

    const std::map<std::string, TypeStats>& mostRecentEvents() const { return mostRecentEvents_; }

    // Collection text, both ways.
    static std::string textFromDictionary(const platform::Dictionary& dictionary);
    static std::string textFromBreadcrumbs(const std::vector<LuminaBreadcrumb>& breadcrumbs);
    // The string leaves of a stored dictionary, old or new form; nothing when unreadable.
    static std::optional<std::map<std::string, std::string>> dictionaryFromText(std::string_view text);
    static std::vector<LuminaBreadcrumb> breadcrumbsFromText(std::string_view text);
    // The old reader's quote fix-up, for rows the first versions wrote.
    static std::string fixPropertyListFromStringsString(std::string text);

private:
    static void moveOldStoreIfPresent(bool& needsMigration);
    bool createTables();
    void upgradeColumns();
    bool migrateDataIfNecessary();
    bool fixEventIDs();
    bool getMostRecentEvents();
    bool updateStatsForEventType(const std::string& type, double maxTimestamp);
    void checkFirstsInEvent(LuminaTrackedEvent& event) const;
    bool exec(const char* sql, const char* failureFormat);
    // One try of the insert's transaction: SQLITE_OK, or the error (rolled back, `message` set).
    int insertOnce(LuminaTrackedEvent& event, const std::string& type, double timestamp, std::string& message);
    static constexpr int kInsertAttempts = 3;

    std::map<std::string, TypeStats> mostRecentEvents_;
};

}  // namespace tracking
