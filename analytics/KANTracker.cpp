#include "analytics/KANTracker.h"

#include <atomic>

#include "analytics/KANConstants.h"
#include "platform/foundation/Log.h"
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

void KANTracker::startTrackerWithAccountID(const std::string& accountID, int dispatchPeriod,
                                           KANTrackerDelegate* delegate) {
    // The store opens outside the tracker's lock: a call meanwhile (the
    // dispatch timer or a posted dispatch on the main loop, a record from
    // another thread) finds the tracker not started yet rather than waiting
    // for the disk.
    std::unique_ptr<KANPersistentEventStore> opened;
    if (!isStarted()) opened = std::make_unique<KANPersistentEventStore>();
    std::lock_guard lock(mutex_);
    if (!state_) {
        state_ = std::make_unique<State>();
        // Stopped while the store opened: opened again, as a start always did.
        state_->store = opened ? std::move(opened) : std::make_unique<KANPersistentEventStore>();
        // The dispatcher keeps the account id it was made with for the whole start.
        state_->dispatcher = KANDataDispatcher::WithAccountID(accountID, state_->store->storeID(), this);
    }
    state_->accountID = accountID;
    state_->delegate = delegate;
    setDispatchPeriod(dispatchPeriod);
}

void KANTracker::stopTracker() {
    std::unique_ptr<State> stopped;
    {
        std::lock_guard lock(mutex_);
        if (!state_) return;
        stopTimer();
        stopped = std::move(state_);
    }
    // The dispatcher goes first and closes any connection without a completion.
    if (stopped->dispatcher) stopped->dispatcher->cancelDispatch();
    stopped->dispatcher.reset();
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

KANPersistentEventStore* KANTracker::store() const {
    std::lock_guard lock(mutex_);
    return state_ ? state_->store.get() : nullptr;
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
    if (!state_->store->putEvent(event, error)) return false;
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
    state_->eventsToDispatch = state_->store->storedEvents();
    if (state_->eventsToDispatch == 0) {
        // Nothing to send: rest until the next record is stored.
        stopTimer();
        state_->powerSave = true;
        return false;
    }
    state_->eventsDispatched = 0;
    state_->dispatcher->dispatchEvents(state_->store->peekEvents(-1));
    return true;
}

void KANTracker::dataDispatcherDispatched(KANDataDispatcher&, const KANEvent& event) {
    std::lock_guard lock(mutex_);
    if (!state_) return;
    state_->store->deleteEvent(event.eventID);
    ++state_->eventsDispatched;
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
    return state_->store->getVisitorCustomVarAtSlot(index);
}

std::optional<std::string> KANTracker::accountID() const {
    std::lock_guard lock(mutex_);
    if (!state_) return std::nullopt;
    return state_->accountID;
}

std::optional<std::string> KANTracker::visitorID() const {
    std::lock_guard lock(mutex_);
    if (!state_) return std::nullopt;
    return state_->store->visitorID();
}

std::optional<std::string> KANTracker::sessionID() const {
    std::lock_guard lock(mutex_);
    if (!state_) return std::nullopt;
    return state_->store->sessionID();
}

bool KANTracker::getPipelineMode() { return pipelineMode; }

}  // namespace analytics
