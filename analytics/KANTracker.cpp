#include "analytics/KANTracker.h"

#include <atomic>

#include "analytics/KANConstants.h"
#include "analytics/KANStoreThread.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"

namespace analytics {

namespace {

std::atomic<bool> pipelineMode{false};

// The limits count characters, not the bytes that UTF-8 spends on them:
// every byte that does not continue a character starts one.
std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

bool fail(platform::Error* error, std::int64_t code) {
    if (error) *error = platform::Error(kKANTrackerErrorDomain, code);
    return false;
}

}  // namespace

KANTracker& KANTracker::sharedTracker() {
    static KANTracker* tracker = new KANTracker();  // lives for the process
    return *tracker;
}

struct KANTracker::Opened {
    std::shared_ptr<KANPersistentEventStore> store;
    bool hasDatabase = false;
    unsigned storedEvents = 0;
    std::int32_t storeID = 0;
    std::string visitorID;
    std::string sessionID;
    std::array<std::optional<std::string>, kKANMaxCustomVariables> visitorVariables;
};

KANTracker::Opened KANTracker::openStore() {
    // The caller waits for the disk (and for the store's work queued before).
    platform::AssertOffMainThread("opening the analytics store");
    return KANStoreThread::run([] {
        Opened opened;
        opened.store = std::make_shared<KANPersistentEventStore>();
        KANPersistentEventStore& store = *opened.store;
        opened.hasDatabase = store.hasDatabase();
        opened.storedEvents = store.storedEvents();
        opened.storeID = store.storeID();
        opened.visitorID = store.visitorID();
        opened.sessionID = store.sessionID();
        if (store.hasDatabase())
            for (unsigned slot = 1; slot <= kKANMaxCustomVariables; ++slot)
                opened.visitorVariables[slot - 1] = store.getVisitorCustomVarAtSlot(slot);
        return opened;
    });
}

void KANTracker::startTrackerWithAccountID(const std::string& accountID, int dispatchPeriod,
                                           KANTrackerDelegate* delegate) {
    // The store opens outside the tracker's lock: a call meanwhile (the
    // dispatch timer or a posted dispatch on the main loop, a record from
    // another thread) finds the tracker not started yet rather than waiting
    // for the disk.
    std::uint64_t stops = 0;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        stops = stops_;
        started = state_ != nullptr;
    }
    std::optional<Opened> opened;
    if (!started) opened = openStore();
    std::lock_guard lock(mutex_);
    if (stops_ != stops) {
        // Stopped while this start opened the store: the stop came later and
        // stands (its owner may have let the delegate go by now).
        platform::Log("Analytics: a start was given up: the tracker was stopped while it opened the store");
        if (opened && opened->store)
            KANStoreThread::perform([store = std::move(opened->store)]() mutable { store.reset(); });
        return;
    }
    if (!state_) {
        // Stopped while the store opened: opened again, as a start always did.
        if (!opened) opened = openStore();
        state_ = std::make_unique<State>();
        state_->generation = ++generations_;
        state_->store = std::move(opened->store);
        state_->hasDatabase = opened->hasDatabase;
        state_->storedEvents = opened->storedEvents;
        state_->storeID = opened->storeID;
        state_->visitorID = std::move(opened->visitorID);
        state_->sessionID = std::move(opened->sessionID);
        state_->visitorVariables = std::move(opened->visitorVariables);
        // The dispatcher keeps the account id it was made with for the whole start.
        state_->dispatcher = KANDataDispatcher::WithAccountID(accountID, state_->storeID, this);
    } else if (opened && opened->store) {
        // Started by another caller meanwhile: this store is let go on its thread.
        KANStoreThread::perform([store = std::move(opened->store)]() mutable { store.reset(); });
    }
    state_->accountID = accountID;
    state_->delegate = delegate;
    setDispatchPeriod(dispatchPeriod);
}

void KANTracker::stopTracker() {
    std::unique_ptr<State> stopped;
    {
        std::lock_guard lock(mutex_);
        ++stops_;  // a start still opening the store ends too
        if (!state_) return;
        stopTimer();
        stopped = std::move(state_);
    }
    // The dispatcher goes first and closes any connection without a completion.
    if (stopped->dispatcher) stopped->dispatcher->cancelDispatch();
    stopped->dispatcher.reset();
    // The store closes on its thread once the work handed to it is done, so
    // no record accepted before the stop is lost.
    KANStoreThread::perform([store = std::move(stopped->store)]() mutable { store.reset(); });
}

bool KANTracker::isStarted() const {
    std::lock_guard lock(mutex_);
    return state_ != nullptr;
}

void KANTracker::setDispatchPeriod(int period) {
    const int old = state_->dispatchPeriod;
    state_->dispatchPeriod = period;
    if (old == -1) {
        if (period > 0) startTimer();
    } else if (old > 0) {
        stopTimer();
        if (period > 0) startTimer();
    }
    // A period of 0 (or below -1) once set starts no timer on a later start.
}

void KANTracker::startTimer() {
    KANTracker* self = this;  // the tracker lives for the process
    state_->timer = platform::Timer::scheduled(static_cast<double>(state_->dispatchPeriod), true,
                                               [self](platform::Timer&) { self->dispatch(); });
}

void KANTracker::stopTimer() {
    if (state_->timer) state_->timer->invalidate();
    state_->timer.reset();
}

bool KANTracker::isTimerRunning() const {
    std::lock_guard lock(mutex_);
    return state_ && state_->timer && state_->timer->isValid();
}

std::shared_ptr<KANPersistentEventStore> KANTracker::store() const {
    std::lock_guard lock(mutex_);
    return state_ ? state_->store : nullptr;
}

bool KANTracker::checkForErrors(const std::string& category, const std::optional<std::string>& action,
                                platform::Error* error) {
    if (!state_) return fail(error, kKANTrackerNotStartedError);
    if (category == kKANPageviewEventCategory) {
        if (!action || action->empty() || action->front() != '/') return fail(error, kKANInvalidInputError);
    } else if (!action) {
        return fail(error, kKANInvalidInputError);
    }
    if (state_->hitCount++ >= kMaxHitsPerStart) return fail(error, kKANEventsPerSessionLimitError);
    return true;
}

bool KANTracker::createEvent(const std::string& category, const std::string& action,
                             const std::optional<std::string>& label, int value, platform::Error* error) {
    if (error) *error = {};
    if (!checkForErrors(category, action, error)) return false;
    KANEvent event = KANEvent::WithCategory(category, action, label, value);
    event.customVariableBuffer = std::move(state_->pendingVariables);
    state_->pendingVariables.reset();
    // The store's own refusals, answered here at once.
    if (!state_->hasDatabase) {
        if (error) *error = platform::Error(kKANPersistentEventStoreErrorDomain, kKANDatabaseError);
        return false;
    }
    if (state_->storedEvents >= KANPersistentEventStore::kMaxStoredEvents) {
        if (error) *error = platform::Error(kKANPersistentEventStoreErrorDomain, kKANInvalidInputError);
        return false;
    }
    ++state_->storedEvents;
    // The slot's cache takes each variable stored; a visitor's is read back.
    if (event.customVariableBuffer)
        for (const auto& [slot, v] : event.customVariableBuffer->slots())
            if (v.index() >= 1 && v.index() <= kKANMaxCustomVariables)
                state_->visitorVariables[v.index() - 1] =
                    v.scope() == kKANVisitorScope ? std::optional<std::string>(v.value()) : std::nullopt;
    KANTracker* self = this;  // the tracker lives for the process
    KANStoreThread::perform([self, store = state_->store, event = std::move(event),
                             generation = state_->generation]() mutable {
        if (store->putEvent(event)) return;
        // SQLite failed (logged by the store): the record is not stored.
        platform::RunLoop::main().post([self, generation] { self->storedCountMissed(generation, -1); });
    });
    if (state_->powerSave && state_->dispatchPeriod >= 1) {
        state_->powerSave = false;
        startTimer();
    }
    return true;
}

bool KANTracker::trackEvent(const std::string& category, const std::string& action,
                            const std::optional<std::string>& label, int value, platform::Error* error) {
    std::lock_guard lock(mutex_);
    return createEvent(category, action, label, value, error);
}

bool KANTracker::trackPageview(const std::string& pageURL, platform::Error* error) {
    std::lock_guard lock(mutex_);
    return createEvent(kKANPageviewEventCategory, pageURL, std::nullopt, -1, error);
}

bool KANTracker::setCustomVariableAtIndex(unsigned index, const std::string& name, const std::string& value,
                                          unsigned scope, platform::Error* error) {
    if (error) *error = {};
    std::lock_guard lock(mutex_);
    if (!state_) return fail(error, kKANTrackerNotStartedError);
    if (index < 1 || index > kKANMaxCustomVariables || CharacterCount(name) > kMaxNameOrValueLength ||
        CharacterCount(value) > kMaxNameOrValueLength || scope < kKANVisitorScope || scope > kKANPageScope)
        return fail(error, kKANInvalidInputError);
    if (!state_->pendingVariables) state_->pendingVariables.emplace();
    return state_->pendingVariables->addCustomVariable(KANCustomVariable(index, name, value, scope));
}

bool KANTracker::setCustomVariableAtIndex(unsigned index, const std::string& name, const std::string& value,
                                          platform::Error* error) {
    return setCustomVariableAtIndex(index, name, value, kKANPageScope, error);
}

bool KANTracker::dispatch() {
    std::lock_guard lock(mutex_);
    return dispatchLocked();
}

bool KANTracker::dispatchLocked() {
    if (!state_ || state_->eventsToDispatch != 0) return false;
    state_->eventsToDispatch = state_->storedEvents;
    if (state_->eventsToDispatch == 0) {
        // Nothing to send: rest until the next record is stored.
        stopTimer();
        state_->powerSave = true;
        return false;
    }
    state_->eventsDispatched = 0;
    KANTracker* self = this;  // the tracker lives for the process
    const std::uint64_t generation = state_->generation;
    KANStoreThread::performThen<std::vector<KANEvent>>(
        [store = state_->store] { return store->peekEvents(-1); },
        [self, generation](std::vector<KANEvent> events) { self->dispatchRead(generation, std::move(events)); });
    return true;
}

void KANTracker::dispatchRead(std::uint64_t generation, std::vector<KANEvent> events) {
    std::lock_guard lock(mutex_);
    // Stopped meanwhile: the records stay stored for a later start.
    if (!state_ || state_->generation != generation || state_->eventsToDispatch == 0) return;
    if (events.empty()) {
        // The records counted were not stored after all: nothing to send.
        state_->eventsToDispatch = 0;
        stopTimer();
        state_->powerSave = true;
        return;
    }
    // Records stored since the dispatch began were read too and go with it.
    state_->eventsToDispatch = static_cast<unsigned>(events.size());
    state_->dispatcher->dispatchEvents(std::move(events));
}

void KANTracker::storedCountMissed(std::uint64_t generation, int change) {
    std::lock_guard lock(mutex_);
    if (!state_ || state_->generation != generation) return;
    if (change < 0 && state_->storedEvents == 0) return;
    state_->storedEvents = static_cast<unsigned>(static_cast<int>(state_->storedEvents) + change);
}

void KANTracker::dataDispatcherDispatched(KANDataDispatcher&, const KANEvent& event) {
    std::lock_guard lock(mutex_);
    if (!state_) return;
    if (state_->storedEvents > 0) --state_->storedEvents;
    ++state_->eventsDispatched;
    KANTracker* self = this;
    KANStoreThread::perform([self, store = state_->store, id = event.eventID, generation = state_->generation] {
        if (store->deleteEvent(id)) return;
        // Still stored (the store logged why): a later dispatch sends it again.
        platform::RunLoop::main().post([self, generation] { self->storedCountMissed(generation, +1); });
    });
}

void KANTracker::dataDispatcherDidComplete(KANDataDispatcher& dispatcher) {
    KANTrackerDelegate* delegate = nullptr;
    unsigned dispatched = 0, failed = 0;
    {
        std::lock_guard lock(mutex_);
        pipelineMode = dispatcher.pipelineMode();
        if (!state_) return;
        dispatched = state_->eventsDispatched;
        failed = state_->eventsToDispatch - state_->eventsDispatched;
        state_->eventsToDispatch = 0;
        delegate = state_->delegate;
    }
    if (delegate) delegate->trackerDispatchDidComplete(*this, dispatched, failed);
}

std::optional<std::string> KANTracker::getVisitorCustomVarAtIndex(unsigned index) {
    if (index < 1 || index > kKANMaxCustomVariables) {
        platform::Log("Error: index must be between 1 and kKANMaxCustomVariables");
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (!state_) return std::nullopt;
    return state_->visitorVariables[index - 1];
}

std::optional<std::string> KANTracker::accountID() const {
    std::lock_guard lock(mutex_);
    if (!state_) return std::nullopt;
    return state_->accountID;
}

std::optional<std::string> KANTracker::visitorID() const {
    std::lock_guard lock(mutex_);
    if (!state_) return std::nullopt;
    return state_->visitorID;
}

std::optional<std::string> KANTracker::sessionID() const {
    std::lock_guard lock(mutex_);
    if (!state_) return std::nullopt;
    return state_->sessionID;
}

bool KANTracker::getPipelineMode() { return pipelineMode; }

}  // namespace analytics
