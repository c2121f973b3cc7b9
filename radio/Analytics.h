#pragma once
// The one entry point through which the player reports usage. Callers name
// an event by its number (0 to 74); the wrapper sends the event's action to
// the usage tracker (analytics::KANTracker) with the configured category,
// the label "State" and the current state as value. Events with an empty
// action are never sent.
//
// Until open() has started the tracker (it needs the analytics account and
// category of the remote configuration service), events wait in a
// queue of 20 and go out in order when it opens; later ones are dropped.
// Visitor variables set that early wait too and ride on the first event.
// Every sixth event sent asks the tracker to dispatch its stored hits.
//
// The process-wide wrapper is also the radio core's usage-event sink
// (radio::UsageEvents): making it installs the sink.
//
// Threads: the main thread, as the tracker's dispatch needs it. The queue
// and counters take a lock of their own all the same, so a report from
// another thread cannot tear them. open() starts the tracker on a worker of
// its own (starting opens the tracker's store, disk work the main loop must
// not wait for); a report that comes before that start has ended joins the
// queue (answered false) rather than waiting for it, so the queued events
// still go first. Only isOpen(), close() and a second open() wait for it.

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/KANConstants.h"
#include "analytics/KANTracker.h"

namespace radio {

class Analytics : public analytics::KANTrackerDelegate {
public:
    static constexpr int kEventCount = 75;
    static constexpr int kStartupQueueSize = 20;
    static constexpr int kEventsPerDispatch = 6;
    static constexpr const char* kLabel = "State";

    struct EventInfo {
        const char* name;    // for the log
        const char* action;  // "" when the event is never sent
    };
    // The event table, by number.
    static const std::array<EventInfo, kEventCount>& Events();

    // The process-wide wrapper, made on first use (and installed as the
    // usage-event sink).
    static Analytics& shared();
    // Drops the process-wide wrapper and its sink (tests).
    static void ResetShared();

    Analytics();
    ~Analytics() override;
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    // Sends (or, before open(), queues) the event. False for an event with
    // no action, a queued or dropped event, or one the tracker refused.
    bool event(int eventNumber);
    // Starts the tracker with the configuration's account (no automatic
    // dispatch) and sends the queued events. False, staying closed, when the
    // configuration has not named both.
    bool open();
    // Stops the tracker; later events go to the stopped tracker and fail.
    void close();
    // Asks the tracker to dispatch. True.
    bool flush();
    // A visitor-scope custom variable at the next slot; the slot moves on
    // when the tracker accepts it. Before open() the variable waits (up to
    // the tracker's five slots) and is set when the tracker starts, ahead of
    // the queued events; the answer is then false.
    bool sendVisitorCustom(const std::string& name, const std::string& value);
    // Sets the current state and sends the event it maps to
    // (1 -> 2, 3 -> 14, 4 -> 16, 5 -> 23, 7 -> 22, 8 -> 47, 9 -> 3); other
    // states send nothing and answer true.
    bool state(int newState);
    // The event's action, or nothing for an empty one or an unknown number.
    static std::optional<std::string> getGAAction(int eventNumber);
    void resetStartupEvents();
    int currentState() const;
    bool isOpen() const;

    // analytics::KANTrackerDelegate
    void trackerDispatchDidComplete(analytics::KANTracker& tracker, unsigned eventsDispatched,
                                    unsigned eventsFailedDispatch) override;

private:
    struct StartupEvent {
        int state = 0;
        int event = 0;
    };

    // The tracker's start, the visitor variables and the queued events, on
    // the opener's thread.
    void finishOpen(const std::string& account, const std::string& category);
    // Waits, under `lock`, until an open under way has ended.
    void waitForOpenLocked(std::unique_lock<std::recursive_mutex>& lock) const;
    bool eventLocked(int eventNumber);
    bool sendVisitorCustomLocked(const std::string& name, const std::string& value);
    bool flushLocked();

    // Recursive: open() replays the queue through event(), which may flush.
    mutable std::recursive_mutex mutex_;
    mutable std::condition_variable_any opened_;
    bool opening_ = false;  // from open() until the opener has started the tracker
    std::thread opener_;
    int currentState_ = 0;
    std::optional<std::string> sCategory_;  // set by open(): the tracker is open
    std::array<StartupEvent, kStartupQueueSize> startupEvents_{};
    int iStartupCount_ = 0;
    std::vector<std::pair<std::string, std::string>> startupVariables_;  // name, value; before open
    int sentSinceDispatch_ = 0;
    unsigned nextCustomIndex_ = 1;
};

}  // namespace radio
