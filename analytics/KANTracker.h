#pragma once
// The process-wide usage tracker. Callers record events, page views and
// custom variables; each accepted record goes into the hit store and is sent
// later, in batches, by the dispatcher: on a repeating timer of the dispatch
// period (seconds; -1 or 0: only when asked) or when dispatch() is called.
//
// Calling order: sharedTracker(), startTrackerWithAccountID(), any record and
// dispatch calls, stopTracker(). Record calls before a start fail with
// kKANTrackerNotStartedError. At most 500 records are accepted per start.
//
// Threads: start, stop, dispatch, both track calls and the identity getters
// take the tracker's lock; the dispatch timer, the connection and the
// dispatcher's callbacks run on the main run loop, so dispatch and stop on
// the main thread; start opens the hit store, disk work that runs on a worker
// (its timer still goes to the main run loop) and outside the lock, so no
// call waits for it: until the start has ended the tracker is not started,
// and a stop made meanwhile ends that start too (logged);
// records and custom variables
// may come from any thread. The delegate is called on the main thread,
// outside the lock.
//
// The store's statements all run on the store's thread (KANStoreThread), in
// the order they were handed over; no call waits for them. What the calls
// answer at once (the identity, the visitor variables, the number of stored
// records that decides a dispatch and a full store) is kept here, read from
// the store when it opens and written through on every change. A change the
// store then fails to make is posted back and undone here. A dispatch claims
// the records to send there (so a second player dispatching from the same
// file does not send them too), hands them to the dispatcher when they come
// back, deletes each sent record there while its claim holds it, and gives
// the claim back when it ends, whatever the answer. The count of stored
// records is read again with every claim: another player stores and sends
// from the same file.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/KANConstants.h"
#include "analytics/KANDataDispatcher.h"
#include "analytics/KANPersistentEventStore.h"
#include "platform/foundation/Error.h"

namespace platform {
class Timer;
}

namespace analytics {

class KANTracker;

class KANTrackerDelegate {
public:
    virtual ~KANTrackerDelegate() = default;
    virtual void trackerDispatchDidComplete(KANTracker& tracker, unsigned eventsDispatched,
                                            unsigned eventsFailedDispatch) = 0;
};

class KANTracker : public KANDataDispatcherDelegate {
public:
    static constexpr unsigned kMaxHitsPerStart = 500;
    static constexpr std::size_t kMaxNameOrValueLength = 64;  // characters of a custom variable's name or value

    static KANTracker& sharedTracker();

    // `delegate` is not owned; it must stay alive until stopTracker().
    void startTrackerWithAccountID(const std::string& accountID, int dispatchPeriod, KANTrackerDelegate* delegate);
    void stopTracker();
    bool isStarted() const;

    // `value` -1 means none. False (with the error, when asked) when the
    // tracker is not started, the arguments are bad, the start's 500 records
    // are used up, or the store fails.
    bool trackEvent(const std::string& category, const std::string& action, const std::optional<std::string>& label,
                    int value, platform::Error* error = nullptr);
    // `pageURL` must begin with "/".
    bool trackPageview(const std::string& pageURL, platform::Error* error = nullptr);
    // Slot 1..5, name and value of at most 64 characters, scope 1..3 (default
    // page). The variable travels with the next stored record only.
    bool setCustomVariableAtIndex(unsigned index, const std::string& name, const std::string& value, unsigned scope,
                                  platform::Error* error = nullptr);
    bool setCustomVariableAtIndex(unsigned index, const std::string& name, const std::string& value,
                                  platform::Error* error = nullptr);
    // Begins sending the stored records; false when a dispatch is under way
    // or nothing is stored (which also stops the timer until the next record).
    bool dispatch();
    std::optional<std::string> getVisitorCustomVarAtIndex(unsigned index);

    std::optional<std::string> accountID() const;
    std::optional<std::string> visitorID() const;
    std::optional<std::string> sessionID() const;
    // Whether the last finished dispatch still pipelined its requests.
    static bool getPipelineMode();

    // KANDataDispatcherDelegate (main run loop)
    void dataDispatcherDispatched(KANDataDispatcher& dispatcher, const KANEvent& event) override;
    void dataDispatcherDidComplete(KANDataDispatcher& dispatcher) override;

    // For tests: whether the dispatch timer is scheduled, and the store (to be
    // used on the store's thread only: KANStoreThread::run).
    bool isTimerRunning() const;
    std::shared_ptr<KANPersistentEventStore> store() const;

private:
    KANTracker() = default;

    // Lives from start to stop; its absence means "not started".
    struct State {
        std::string accountID;
        int dispatchPeriod = -1;
        std::shared_ptr<platform::Timer> timer;
        KANTrackerDelegate* delegate = nullptr;
        unsigned hitCount = 0;
        unsigned eventsDispatched = 0;
        unsigned eventsToDispatch = 0;  // 0: no dispatch under way
        std::int64_t claim = 0;         // the dispatch's claim on the store's records; 0: none
        bool claiming = false;          // the claim is with the store's thread
        unsigned storedWhileClaiming = 0;  // records handed over after the claim: not in its count
        // Used on the store's thread only; let go there, after the work queued for it.
        std::shared_ptr<KANPersistentEventStore> store;
        std::uint64_t generation = 0;  // tells this start's answers from an earlier start's
        // Kept on this side, written through to the store.
        bool hasDatabase = false;
        unsigned storedEvents = 0;
        std::int32_t storeID = 0;
        std::string visitorID;
        std::string sessionID;
        std::array<std::optional<std::string>, kKANMaxCustomVariables> visitorVariables;
        std::shared_ptr<KANDataDispatcher> dispatcher;
        std::optional<KANCustomVariableBuffer> pendingVariables;
        bool powerSave = false;
    };

    bool checkForErrors(const std::string& category, const std::optional<std::string>& action,
                        platform::Error* error);
    bool createEvent(const std::string& category, const std::string& action, const std::optional<std::string>& label,
                     int value, platform::Error* error);
    void setDispatchPeriod(int period);
    void startTimer();
    void stopTimer();
    bool dispatchLocked();
    // What a store opened on the store's thread answers (see the .cpp).
    struct Opened;
    static Opened openStore();
    // The answers of the store's thread, on the main loop.
    struct Claimed;
    void dispatchRead(std::uint64_t generation, Claimed claimed);
    void storedCountMissed(std::uint64_t generation, int change);

    // Recursive: the dispatcher may call back while a locked call is under way.
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<State> state_;  // guarded by mutex_
    std::uint64_t generations_ = 0;  // guarded by mutex_
    std::uint64_t stops_ = 0;        // guarded by mutex_; a start sees a stop made while it opened
};

}  // namespace analytics
