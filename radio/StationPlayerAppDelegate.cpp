/*
 * Keeps application-wide state that several threads share: an atomic pointer to the registered
 * delegate, static values under their own mutex, and per-object strings and shared pointers under
 * mutex_. Getters return copies made under the lock, so a caller's value stays intact when another
 * thread sets a new one. Each call locks on its own, so two related values read one after the
 * other may come from different updates. Constructing a delegate does not register it; SetInstance
 * does, and the destructor withdraws it.
 */
#include "radio/StationPlayerAppDelegate.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"

namespace radio {

namespace {

// Does not own the delegate: replacing or clearing the pointer deletes nothing.
std::atomic<StationPlayerAppDelegate*> gAppDelegate{nullptr};

// Belongs to no delegate, so the static accessors work even while Instance() is null.
struct ClassState {
    std::mutex mutex;
    std::string curSource;
    int curAriaMedia = 0;
};

// Built on the first call, which C++ makes thread-safe, so it is ready whichever static
// initializer asks first.
ClassState& classState() {
    static ClassState state;
    return state;
}

}  // namespace

StationPlayerAppDelegate::StationPlayerAppDelegate() : startUpTime_(platform::Date::now()) {}

StationPlayerAppDelegate::~StationPlayerAppDelegate() {
    StationPlayerAppDelegate* self = this;
    // Clears the registry only if it still points here: when A was registered and B then replaced
    // it, destroying A leaves B registered.
    gAppDelegate.compare_exchange_strong(self, nullptr);
}

StationPlayerAppDelegate* StationPlayerAppDelegate::Instance() { return gAppDelegate.load(); }

void StationPlayerAppDelegate::SetInstance(StationPlayerAppDelegate* instance) {
    gAppDelegate.store(instance);
}

std::string StationPlayerAppDelegate::GetCurSource() {
    std::lock_guard lock(classState().mutex);
    return classState().curSource;
}

void StationPlayerAppDelegate::SetCurSource(std::string_view source) {
    std::lock_guard lock(classState().mutex);
    classState().curSource = std::string(source);
}

void StationPlayerAppDelegate::SetCurAriaMedia(std::string_view text) {
    std::lock_guard lock(classState().mutex);
    classState().curAriaMedia = static_cast<int>(platform::ParseLeadingInt(text));
}

int StationPlayerAppDelegate::GetCurAriaMedia() {
    std::lock_guard lock(classState().mutex);
    return classState().curAriaMedia;
}

std::string StationPlayerAppDelegate::listenerSession() const {
    std::lock_guard lock(mutex_);
    return listenerSession_;
}

void StationPlayerAppDelegate::setListenerSession(std::string session) {
    std::lock_guard lock(mutex_);
    listenerSession_ = std::move(session);
}

std::string StationPlayerAppDelegate::setID() const {
    std::lock_guard lock(mutex_);
    return setID_;
}

void StationPlayerAppDelegate::setSetID(std::string v) {
    std::lock_guard lock(mutex_);
    setID_ = std::move(v);
}

std::string StationPlayerAppDelegate::parterID() const {
    std::lock_guard lock(mutex_);
    return parterID_;
}

void StationPlayerAppDelegate::setParterID(std::string v) {
    std::lock_guard lock(mutex_);
    parterID_ = std::move(v);
}

std::string StationPlayerAppDelegate::interstitialsSetID() const {
    std::lock_guard lock(mutex_);
    return interstitialsSetID_;
}

void StationPlayerAppDelegate::setInterstitialsSetID(std::string v) {
    std::lock_guard lock(mutex_);
    interstitialsSetID_ = std::move(v);
}

std::string StationPlayerAppDelegate::interstitialsParterID() const {
    std::lock_guard lock(mutex_);
    return interstitialsParterID_;
}

void StationPlayerAppDelegate::setInterstitialsParterID(std::string v) {
    std::lock_guard lock(mutex_);
    interstitialsParterID_ = std::move(v);
}

std::shared_ptr<Version> StationPlayerAppDelegate::appVersion() const {
    std::lock_guard lock(mutex_);
    return appVersion_;
}

void StationPlayerAppDelegate::setAppVersion(std::shared_ptr<Version> v) {
    std::lock_guard lock(mutex_);
    appVersion_ = std::move(v);
}

// The returned copy shares ownership, so the engine outlives a setRadio that replaces it while the
// caller is still using it.
std::shared_ptr<CBaseRadio> StationPlayerAppDelegate::radio() const {
    std::lock_guard lock(mutex_);
    return radio_;
}

void StationPlayerAppDelegate::setRadio(std::shared_ptr<CBaseRadio> radio) {
    std::lock_guard lock(mutex_);
    radio_ = std::move(radio);
}

// Asks the bundle on every call and takes no lock; it is independent of appVersion_.
std::string StationPlayerAppDelegate::getVersion() const {
    return platform::Bundle::main().shortVersion();
}

}  // namespace radio
