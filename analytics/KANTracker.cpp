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

// A living dispatcher's claim must not lapse under it: the longest dispatch
// waits out the back-off, then sends five batches, each ended by its deadline.
static_assert(KANPersistentEventStore::kClaimSeconds >
                  KANDataDispatcher::kMaxRetryInterval +
                      KANDataDispatcher::kBatchesPerDispatch * KANDataDispatcher::kDispatchDeadline +
                      KANDataDispatcher::kResponseTimeout,
              "a claim lasts longer than any dispatch");

// The limits count characters, not the bytes that UTF-8 spends on them:
// every byte that does not continue a character starts one.
std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Closes the store on its thread after the work queued for it (it gives
// back its claims there, and closes its connection). The job may be copied
// on its way and a copy let go on the caller's thread after the job ran: the
// store is held in one box that the job empties, so no copy keeps it.
void LetGoOnStoreThread(std::shared_ptr<KANPersistentEventStore> store) {
    auto box = std::make_shared<std::shared_ptr<KANPersistentEventStore>>(std::move(store));
    KANStoreThread::perform([box] { box->reset(); });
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

struct KANTracker::Claimed {
    KANPersistentEventStore::Claim claim;
    unsigned stored = 0;  // the file's records as the claim found them
};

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
            LetGoOnStoreThread(std::move(opened->store));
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
        LetGoOnStoreThread(std::move(opened->store));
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
    LetGoOnStoreThread(std::move(stopped->store));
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
    if (state_->claiming) ++state_->storedWhileClaiming;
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
    state_->claiming = true;
    state_->storedWhileClaiming = 0;
    KANTracker* self = this;  // the tracker lives for the process
    const std::uint64_t generation = state_->generation;
    KANStoreThread::performThen<Claimed>(
        [store = state_->store] {
            Claimed claimed;
            claimed.claim = store->claimEvents(-1);
            claimed.stored = store->storedEvents();
            return claimed;
        },
        [self, generation](Claimed claimed) { self->dispatchRead(generation, std::move(claimed)); });
    return true;
}

void KANTracker::dispatchRead(std::uint64_t generation, Claimed claimed) {
    KANTrackerDelegate* delegate = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Stopped meanwhile: the records stay stored for a later start, and
        // the store let go gives the claim back as it closes.
        if (!state_ || state_->generation != generation) return;
        state_->claiming = false;
        state_->storedEvents = claimed.stored + state_->storedWhileClaiming;
        state_->storedWhileClaiming = 0;
        if (state_->eventsToDispatch == 0) {
            // No dispatch waits for it: the claim goes back at once.
            if (claimed.claim.id != 0)
                KANStoreThread::perform([store = state_->store, id = claimed.claim.id] { store->releaseClaim(id); });
            return;
        }
        if (claimed.claim.events.empty()) {
            // Nothing free to send: the records counted are another player's
            // dispatch's, or were not stored after all. The dispatch ends at
            // once; the timer rests only when nothing is stored at all.
            state_->eventsToDispatch = 0;
            if (state_->storedEvents == 0) {
                stopTimer();
                state_->powerSave = true;
            }
            delegate = state_->delegate;
        } else {
            // The records stored before the dispatch began; later ones wait for the next.
            state_->eventsToDispatch = static_cast<unsigned>(claimed.claim.events.size());
            state_->claim = claimed.claim.id;
            state_->dispatcher->dispatchEvents(std::move(claimed.claim.events));
        }
    }
    if (delegate) delegate->trackerDispatchDidComplete(*this, 0, 0);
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
    KANStoreThread::perform([self, store = state_->store, id = event.eventID, claim = state_->claim,
                             generation = state_->generation] {
        if (store->deleteClaimedEvent(id, claim)) return;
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
        // After the sent records' deletions (queued before it), what was not
        // sent goes back to later claims, this player's or another's.
        if (state_->claim != 0)
            KANStoreThread::perform([store = state_->store, id = state_->claim] { store->releaseClaim(id); });
        state_->claim = 0;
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
