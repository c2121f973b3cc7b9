#pragma once
// Sends the queued tracked events to the tracking server and acts on its
// answer. One POST with a multipart form body (boundary "0xGjYbPzGyZaLwS") in
// one of three forms chosen by "MMBroadcastType": the first-generation form
// (fields plus the events as property-list text), or a zlib-compressed
// BroadcastData / MMClientRequest record as Base64 text ("v2m", the default)
// or raw bytes ("v2z"). The answer is an ECActionResponse whose fields
// acknowledge events, move the server address, hand out tokens, shut
// tracking down, carry messages and pass ad instructions to the ad cache.
//
// One upload at a time (`available`); on the main thread except
// sendEventsSynchronously, which blocks its caller while its load runs on a
// thread of its own, and the reading of an
// upload from the store (sendQueuedEvents, sendQueuedPartialAdEvents), which
// the store's writer does (claim, readings, compression) before the request
// is sent from the main thread. Nothing throws.
//
// The server's acknowledgement marks only rows the upload carried: each
// upload remembers which row each event id it sent stands for, and ids it did
// not send are logged and left alone. A run's start travels as its run
// record, not as an event the server names, so it is marked with its run:
// when the server acknowledges an event of that run, or when the run record
// carried nothing else.
//
// An upload from the store first claims the rows it will send, so that a
// second upload (of this process or another sharing the store) leaves them
// alone; the claim is given back when the upload ends, whatever the answer,
// and the rows the server did not acknowledge go out with a later upload.
// An upload made synchronously (at termination: the process ends next) takes
// over an upload under way, whatever its phase (its store reading still
// queued or running on the writer, its request waiting to be sent or for its
// answer): that one is ended and its claim given back first, so that the
// rows it held go with this one instead of staying claimed by an upload the
// process's end cuts off.
//
// The whole exchange is bounded (kUploadSeconds), not only the time without
// bytes: an answer trickled in past it ends the upload as a failure.
//
// Uploads from the store (sendQueuedEvents, sendQueuedPartialAdEvents) read
// the queue twice, one event at a time: first the run boundaries and counts
// the record's lists begin with, then each event, serialized and compressed
// as it comes, so an upload holds the compressed payload and no more; the
// collector receives the same record as from the in-memory forms.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/net/URLRequest.h"
#include "tracking/BroadcastData.h"
#include "tracking/MMClientRequest.h"
#include "tracking/LuminaTrackedEvent.h"
#include "tracking/LuminaTrackedEventDatabase.h"

namespace platform {
class Timer;
}
namespace platform::net {
class URLConnection;
}

namespace tracking {

inline constexpr const char* kMMBroadcastBoundary = "0xGjYbPzGyZaLwS";
inline constexpr const char* kMMDefaultClientToken = "FADEDACE";

// The ad runtime's cache takes the server's ad instructions. The tracking
// library reaches it only through this hook, empty until the ad runtime
// registers its cache database.
using MMAdInstructionsHandler = std::function<void(const std::vector<std::string>& instructions)>;
void RegisterAdCacheDatabase(MMAdInstructionsHandler handler);
const MMAdInstructionsHandler& AdCacheDatabase();

class MMBroadcaster {
public:
    static MMBroadcaster& sharedInstance();
    static void resetShared();  // tests: a fresh, available broadcaster

    void sendEvents(const std::vector<LuminaTrackedEvent>& events);
    void sendPartialAdEvents(const std::vector<LuminaTrackedEvent>& adEvents,
                             const std::vector<LuminaTrackedEvent>& regularEvents);
    bool sendEventsSynchronously(const std::vector<LuminaTrackedEvent>& events);
    // The same from the store, without holding the events in memory; `filter`
    // chooses the queued rows (all, or all but the current run's).
    void sendQueuedEvents(LuminaTrackedEventDatabase& db, const LuminaTrackedEventDatabase::QueueFilter& filter);
    // `seconds` bounds the whole exchange (kUploadSeconds unless given).
    bool sendQueuedEventsSynchronously(LuminaTrackedEventDatabase& db,
                                       const LuminaTrackedEventDatabase::QueueFilter& filter,
                                       double seconds = kUploadSeconds);
    // The queued ad events with the other queued events.
    void sendQueuedPartialAdEvents(LuminaTrackedEventDatabase& db);

    std::optional<platform::net::URLRequest> URLRequestForEvents(const std::vector<LuminaTrackedEvent>& events);
    std::optional<platform::net::URLRequest> URLRequestForPartialAdEvents(
        const std::vector<LuminaTrackedEvent>& adEvents, const std::vector<LuminaTrackedEvent>& regularEvents);
    std::optional<platform::net::URLRequest> URLRequestForQueuedEvents(
        LuminaTrackedEventDatabase& db, const LuminaTrackedEventDatabase::QueueFilter& filter);
    std::optional<platform::net::URLRequest> URLRequestForQueuedPartialAdEvents(LuminaTrackedEventDatabase& db);

    // The server's answer, read off the main thread (it may be a megabyte):
    // what applyAnswer then applies on the main loop.
    struct Answer;
    static std::shared_ptr<Answer> readAnswer(platform::Data data);
    void applyAnswer(const Answer& answer);
    bool available() const { return available_; }
    // How long one upload's whole exchange may last.
    static constexpr double kUploadSeconds = 60.0;
    // The longest answer taken; a longer one ends the upload as a failure.
    static constexpr std::size_t kMaxAnswerBytes = 1 << 20;

    static std::string broadcastURL();
    // The endpoints; their hosts come from "TavioLuminaTrackingServerURL" and
    // "TavioLuminaTrackingTestURL" (environment, then Info.plist), the first
    // being the Info.plist's tracking server key.
    static std::string productionURL();
    static std::string testURL();
    static std::string stagingURL();
    static std::string iso8601stringFromDate(platform::Date date) { return ISO8601StringFromDate(date); }
    static std::string broadcastClientToken();
    static void setBroadcastClientToken(std::string token);

    // The records the second-generation forms carry.
    BroadcastData broadcastDataForEvents(const std::vector<LuminaTrackedEvent>& events) const;
    MMClientRequest partialBroadcastDataForEvents(const std::vector<LuminaTrackedEvent>& adEvents,
                                                  const std::vector<LuminaTrackedEvent>& regularEvents) const;
    std::vector<Run> runDataForEvents(const std::vector<LuminaTrackedEvent>& events) const;
    Run runObjectForEvents(const std::vector<LuminaTrackedEvent>& events) const;

    // What an upload carried, for its acknowledgement.
    struct SentEvents {
        struct Entry {
            std::uint32_t sentID;  // the id the server will name
            std::int32_t row;
            std::int32_t run;  // index into runs, or -1
            bool operator<(const Entry& other) const { return sentID < other.sentID; }
        };
        struct RunInfo {
            std::vector<std::int32_t> startRows;
            bool carriesEvents = false;
            bool acknowledged = false;
        };
        std::vector<Entry> entries;
        std::vector<RunInfo> runs;
        // The store rows were claimed in, and the claim (uploads from the
        // store). A handle, not the store: the answer may come after the
        // store is gone, and the claim then lapses (kClaimSeconds).
        LuminaTrackedEventDatabase::Handle store;
        std::optional<std::int64_t> claim;
        void add(const LuminaTrackedEvent& event, std::int32_t run, std::uint32_t sentID);
    };
    // The ids an answer acknowledges, read off the main loop: those that name
    // an event as numbers, sorted and each once, and how many named nothing
    // an upload can carry (with the first of them, clipped for the log).
    struct Acknowledgements {
        std::vector<std::uint32_t> ids;
        std::size_t unreadable = 0;
        std::string firstUnreadable;
    };
    static Acknowledgements readAcknowledgements(const std::vector<std::string>& ids);
    // The rows to mark for the ids the server named (the pending upload's).
    // Those this upload did not carry are logged in one line, however many.
    // Linear in the ids and the upload's events.
    std::vector<std::int32_t> acknowledgedRows(const Acknowledgements& acknowledged);

private:
    class Delegate;
    class Payload;
    // What an upload from the store takes from the main thread before the
    // store is read: the form and the record's head.
    struct QueuedTemplate {
        std::string type;
        bool partial = false;
        bool oldSystem = false;
        BroadcastData head;
        MMClientRequest partialHead;
    };
    // What a reading of the store made for an upload: its claim, what it
    // carries and the compressed record (the first-generation form: the events).
    struct QueuedReading {
        std::optional<std::int64_t> claim;
        SentEvents sent;
        std::optional<platform::Data> compressed;
        std::size_t serializedLength = 0;
        std::optional<std::vector<LuminaTrackedEvent>> events;
        bool binary = false;
        bool partial = false;
    };
    MMBroadcaster() = default;
    QueuedTemplate templateForQueued(bool partial) const;
    // Any thread (the store's writer for sendQueued...): claims and reads the
    // rows and compresses the record; touches nothing of the broadcaster.
    static QueuedReading readQueuedEvents(LuminaTrackedEventDatabase& db,
                                          const LuminaTrackedEventDatabase::QueueFilter& filter,
                                          const QueuedTemplate& t);
    // Main thread: the request of a reading, which the next upload carries.
    std::optional<platform::net::URLRequest> requestForReading(LuminaTrackedEventDatabase& db, QueuedReading reading);
    void sendFromTheStore(LuminaTrackedEventDatabase& db, const LuminaTrackedEventDatabase::QueueFilter& filter,
                          bool partial);
    void send(std::optional<platform::net::URLRequest> request);
    std::optional<platform::net::URLRequest> secondGenerationRequest(bool binary, bool partial,
                                                                     const platform::Data& serialized);
    std::optional<platform::net::URLRequest> secondGenerationRequest(bool binary, bool partial, Payload& payload);
    bool sendSynchronously(const std::optional<platform::net::URLRequest>& request, double seconds = kUploadSeconds);
    // Gives back the claim of the upload that ended.
    void releaseClaim(SentEvents& sent);
    // An upload from the store whose reading is on the writer or whose
    // request waits on the main loop; abandoned when a synchronous upload
    // takes over (the reading then claims nothing, or gives its claim back).
    struct PendingReading {
        std::mutex mutex;
        bool abandoned = false;
        LuminaTrackedEventDatabase::Handle store;
        std::optional<std::int64_t> claim;
    };
    // Ends whatever upload is under way, its claim given back; true when
    // the broadcaster is then available.
    bool takeOverUploadUnderWay();
    void uploadTimedOut();
    // Ends the upload under way as failed (logged with `why`).
    void endUpload(const std::string& why);
    platform::net::URLRequest secondGenerationBody(bool binary, bool partial, const platform::Data& compressed,
                                                   std::size_t serializedLength);
    platform::net::URLRequest firstGenerationRequest(const std::vector<LuminaTrackedEvent>& events);
    std::string versionPart(bool binary) const;

    bool available_ = true;
    SentEvents built_;     // what the last request built carries
    SentEvents inFlight_;  // what the upload under way carries
    std::shared_ptr<Delegate> delegate_;
    std::shared_ptr<platform::net::URLConnection> connection_;
    std::shared_ptr<platform::Timer> deadline_;  // ends the upload under way
    // Whether this broadcaster still stands, for readings handed back to it.
    std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
    std::shared_ptr<PendingReading> reading_;  // the upload being read, until it is sent
};

}  // namespace tracking
