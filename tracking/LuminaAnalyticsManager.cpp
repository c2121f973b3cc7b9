/*
 * Implements the tracker's shared instance, layered settings, log, identity lookups and
 * availability tests. Settings live outside the object and are looked up again at each query,
 * while the run id and the tracking flag are atomics inside it. The printf-style log calls test
 * their level where they have one, format through FormatV() and meet in logMessage(), which adds
 * the run id. Application identity and tokens come from FirstString(), whose source lists differ
 * from the lookup behind the typed getters. The availability tests join the stored shutdown mark
 * with the tracking flag and report through the same log.
 */
#include "tracking/LuminaAnalyticsManager.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "platform/crypto/Digest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"

namespace tracking {

namespace {

// The longest message a main-loop task logs whole.
constexpr std::size_t kMainLoopMessageBytes = 1024;

// The shared tracker. The store's writer reads it too (its log lines, the
// first run), also while the main thread makes the tracker anew: the new one
// is published whole, and the one let go stays current until it is made anew.
struct Shared {
    std::atomic<LuminaAnalyticsManager*> current{nullptr};
    // Taken where an instance is first made or swapped; once one exists, sharedInstance() reads
    // the atomic pointer without it.
    std::mutex making;
    ~Shared() {
        // As it is let go (its store's writer ends first) it is still the one read.
        delete current.load(std::memory_order_acquire);
        current.store(nullptr, std::memory_order_release);
    }
};

// A function-local static is built on the first call, so the slot does not depend on the order in
// which other files' globals are initialised.
Shared& SharedSlot() {
    static Shared shared;
    return shared;
}

std::string FormatV(const char* format, va_list args) {
    va_list copy;
    // Formatting takes two passes, and vsnprintf leaves the list it was given unusable, so the
    // measuring pass works on a copy.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative result is a formatting error and 0 is an empty text; both give an empty string.
    if (n <= 0) return {};
    // One byte more for the terminator vsnprintf writes: a text of 5 characters gets 6 bytes, and
    // the resize below drops the last one again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter for bytes above 127: where char is signed they would be negative, and
        // tolower is undefined for negative values other than EOF.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

struct Source {
    bool defaults;  // else the Info.plist
    const char* key;
};

// The first string among the sources, in order (the environment is not asked).
std::optional<std::string> FirstString(std::initializer_list<Source> sources) {
    for (const Source& s : sources) {
        const platform::Value v = s.defaults ? platform::UserDefaults::standard().objectForKey(s.key)
                                             : platform::Bundle::main().objectForInfoDictionaryKey(s.key);
        // A value that is not text does not end the search; the next source is tried.
        // stringForKey() differs: there the first source holding the key decides, even with a
        // number. An empty string counts as found.
        if (const platform::ValueString* text = v.string()) return *text;
    }
    return std::nullopt;
}

// No value removes the key, so a later FirstString() search falls through to its next source.
void WriteDefault(const char* key, std::optional<std::string> value) {
    auto& defaults = platform::UserDefaults::standard();
    if (value) defaults.setString(key, std::move(*value));
    else defaults.removeObjectForKey(key);
    defaults.synchronize();
}

}  // namespace

LuminaAnalyticsManager& LuminaAnalyticsManager::sharedInstance() {
    Shared& shared = SharedSlot();
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object behind it.
    if (auto* current = shared.current.load(std::memory_order_acquire)) return *current;
    std::lock_guard lock(shared.making);
    // Another thread may have made the instance while this one waited for the lock; without the
    // second look there would be two.
    if (auto* current = shared.current.load(std::memory_order_acquire)) return *current;
    // Runs with the lock held, so the constructor must not call sharedInstance() on this thread:
    // the mutex is not recursive.
    auto* made = new LuminaAnalyticsManager();
    shared.current.store(made, std::memory_order_release);
    return *made;
}

// References obtained from sharedInstance() before this call dangle after it, so callers must
// fetch the instance again.
void LuminaAnalyticsManager::resetShared() {
    Shared& shared = SharedSlot();
    auto* made = new LuminaAnalyticsManager();
    LuminaAnalyticsManager* old = nullptr;
    {
        // Keeps out a first sharedInstance() call that has found the slot empty and would
        // otherwise store its own instance over this one.
        std::lock_guard lock(shared.making);
        old = shared.current.exchange(made, std::memory_order_acq_rel);
    }
    delete old;  // its store's writer, ending, reads the new one
}

// ------------------------------------------------------------------ settings

platform::Value LuminaAnalyticsManager::objectForKey(std::string_view key) {
    return platform::Settings::lookup(key);
}

std::optional<std::string> LuminaAnalyticsManager::stringForKey(std::string_view key) {
    const platform::Value v = objectForKey(key);
    if (const platform::ValueString* text = v.string()) return *text;
    return std::nullopt;
}

std::int64_t LuminaAnalyticsManager::intForKey(std::string_view key) {
    const platform::Value v = objectForKey(key);
    // A missing key, a text and a stored 0 all give 0; keyExists() tells the first case from the
    // others.
    return v.isNumber() ? v.asInt() : 0;
}

float LuminaAnalyticsManager::floatForKey(std::string_view key) {
    const platform::Value v = objectForKey(key);
    return v.isNumber() ? static_cast<float>(v.asDouble()) : 0.0f;
}

bool LuminaAnalyticsManager::boolForKey(std::string_view key) {
    const platform::Value v = objectForKey(key);
    return v.isNumber() && v.asBool();
}

bool LuminaAnalyticsManager::keyExists(std::string_view key) { return !objectForKey(key).isNull(); }

// The typed setters all end here. Since lookups ask the environment first, a value written here
// stays hidden while an environment variable of the same name exists.
void LuminaAnalyticsManager::setObject(platform::Value value, std::string_view key) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(key, std::move(value));
    defaults.synchronize();
}

void LuminaAnalyticsManager::setString(std::optional<std::string> value, std::string_view key) {
    // An absent string becomes a null value, which removes the key; an Info.plist entry of that
    // name then shows through again.
    setObject(value ? platform::Value(std::move(*value)) : platform::Value(), key);
}

void LuminaAnalyticsManager::setInt(std::int64_t value, std::string_view key) {
    // std::int64_t may be an alias of long; the cast makes the argument long long on every
    // platform.
    setObject(platform::Value(static_cast<long long>(value)), key);
}

void LuminaAnalyticsManager::setFloat(float value, std::string_view key) { setObject(platform::Value(value), key); }

void LuminaAnalyticsManager::setBool(bool value, std::string_view key) { setObject(platform::Value(value), key); }

// ------------------------------------------------------------------ version and device

std::string LuminaAnalyticsManager::versionString() { return "2.4"; }

int LuminaAnalyticsManager::buildNumber() { return 8; }

std::string LuminaAnalyticsManager::version() {
    return platform::StringWithFormat("%s.%d.%d", versionString().c_str(), buildNumber(), 0);
}

std::string LuminaAnalyticsManager::deviceID() { return platform::ui::Device::currentDevice().uniqueIdentifier(); }

std::string LuminaAnalyticsManager::deviceModel() { return platform::ui::Device::currentDevice().model(); }

std::string LuminaAnalyticsManager::deviceSystemName() { return platform::ui::Device::currentDevice().systemName(); }

std::string LuminaAnalyticsManager::deviceHardware() { return platform::ui::Device::currentDevice().machine(); }

std::string LuminaAnalyticsManager::libraryDirectory() { return platform::Paths::library(); }

std::string LuminaAnalyticsManager::documentsDirectory() { return platform::Paths::documents(); }

// ------------------------------------------------------------------ log

void LuminaAnalyticsManager::logMessage(std::string_view message) {
    // Messages carry what ads and answers name (addresses, IDs, errors), and
    // the ad layer logs them from its main-loop callbacks, where only short
    // lines may go: there they are clipped; a worker logs them whole.
    std::string clipped;
    // A message of exactly 1024 bytes still passes whole. The run id is added after the clipping,
    // so it is not cut off with the text.
    if (platform::InMainLoopTask() && message.size() > kMainLoopMessageBytes) {
        clipped = platform::ClipForLog(message, kMainLoopMessageBytes);
        // The view now points into `clipped`, which is declared outside this block so that it
        // lives until the line is logged.
        message = clipped;
    }
    // The message goes in as an argument, so a percent sign in it stays plain text, and the
    // explicit length is needed because a string_view need not end in a null byte. The run id is
    // in hexadecimal: run 26 shows as 1A.
    platform::Log(platform::StringWithFormat("*MMT* %.*s  (run ID %X)", static_cast<int>(message.size()),
                                             message.data(), runID()));
}

void LuminaAnalyticsManager::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessage(FormatV(format, args));
    va_end(args);
}

void LuminaAnalyticsManager::logInternal(const char* format, ...) {
    // Tested before formatting, so a switched-off line costs the settings lookup but no text
    // building; the caller's arguments are evaluated all the same.
    if (!logInternalEnabled()) return;
    va_list args;
    va_start(args, format);
    logMessage(FormatV(format, args));
    va_end(args);
}

void LuminaAnalyticsManager::logDebug(const char* format, ...) {
    if (!logDebugEnabled()) return;
    va_list args;
    va_start(args, format);
    logMessage(FormatV(format, args));
    va_end(args);
}

void LuminaAnalyticsManager::logDebugOrInternal(const char* format, ...) {
    if (!logInternalEnabled() && !logDebugEnabled()) return;
    va_list args;
    va_start(args, format);
    logMessage(FormatV(format, args));
    va_end(args);
}

// The first text found decides alone. With "INFO" under LuminaLogLevelKey and "DEBUG" under
// MMLogLevelKey the level is "INFO", and both levelled logs stay off.
std::optional<std::string> LuminaAnalyticsManager::logLevel() const {
    if (auto level = stringForKey(LuminaLogLevelKey)) return level;
    return stringForKey(MMLogLevelKey);
}

bool LuminaAnalyticsManager::logInternalEnabled() const {
    const auto level = logLevel();
    return level && (EqualsIgnoringCase(*level, "VERBOSE") || EqualsIgnoringCase(*level, kMMInternalDebugCode));
}

bool LuminaAnalyticsManager::logDebugEnabled() const {
    const auto level = logLevel();
    return level && EqualsIgnoringCase(*level, "DEBUG");
}

bool LuminaAnalyticsManager::broadcastDebugEnabled() const {
    const auto level = stringForKey("MMBroadcastDebugLevel");
    return level && *level == kMMInternalDebugCode;
}

// ------------------------------------------------------------------ identity

std::string LuminaAnalyticsManager::md5DeviceID() const { return platform::crypto::Digest::md5Hex(deviceID()); }

// An empty token in the user defaults already ends the search in deviceToken(), so the unique
// identifier is returned then, even if Info.plist holds a token.
std::string LuminaAnalyticsManager::deviceIdentifier() const {
    const auto token = deviceToken();
    return token && !token->empty() ? *token : deviceID();
}

// Both user-default names go before both Info.plist names, and within the defaults "LuminaAppID"
// goes before the "MMAppID" that setAppID() writes.
std::optional<std::string> LuminaAnalyticsManager::appID() const {
    return FirstString({{true, "LuminaAppID"}, {true, "MMAppID"}, {false, "LuminaAppID"}, {false, "MMAppID"}});
}

std::optional<std::string> LuminaAnalyticsManager::appVersion() const {
    // A version given at start-up counts only when the bundle has neither short-version key.
    return FirstString({{false, "CFBundleShortVersionString"},
                        {false, "CFBundleShortVersion"},
                        {true, "LuminaAppVersion"},
                        {true, "MMAppVersion"},
                        {false, "CFBundleVersion"}});
}

std::optional<std::string> LuminaAnalyticsManager::appToken() const {
    return FirstString({{true, "MMAppToken"}, {false, "MMAppToken"}});
}

std::optional<std::string> LuminaAnalyticsManager::deviceToken() const {
    return FirstString({{true, "MMDeviceToken"}, {false, "MMDeviceToken"}});
}

void LuminaAnalyticsManager::setAppID(std::optional<std::string> value) { WriteDefault("MMAppID", std::move(value)); }

void LuminaAnalyticsManager::setAppVersion(std::optional<std::string> value) {
    WriteDefault("MMAppVersion", std::move(value));
}

void LuminaAnalyticsManager::setAppToken(std::optional<std::string> value) {
    WriteDefault("MMAppToken", std::move(value));
}

void LuminaAnalyticsManager::setDeviceToken(std::optional<std::string> value) {
    WriteDefault("MMDeviceToken", std::move(value));
}

std::optional<std::string> LuminaAnalyticsManager::appIdentifier() const {
    const auto token = appToken();
    // The emptiness test covers the token alone: the application id is passed on as found, be it
    // empty or absent.
    return token && !token->empty() ? token : appID();
}

std::string LuminaAnalyticsManager::systemVersion() {
    if (!sysVersion_) sysVersion_ = platform::ui::Device::currentDevice().systemVersion();
    return *sysVersion_;
}

// The result has float precision. A version that converts to 5.1 comes back as about 5.0999999, so
// compare it with 5.1f and not with the double 5.1.
float LuminaAnalyticsManager::systemVersionFloat() {
    return static_cast<float>(platform::Value(systemVersion()).asDouble());
}

// ------------------------------------------------------------------ availability

bool LuminaAnalyticsManager::isShutdown() const {
    // Asks the user defaults directly, so neither the environment nor Info.plist can set or hide
    // this mark.
    const platform::Value v = platform::UserDefaults::standard().objectForKey("MMShutdown");
    return !v.isNull() && v.asBool();
}

bool LuminaAnalyticsManager::v1Upgrade() const {
    const platform::Value v = platform::UserDefaults::standard().objectForKey("MMV1Upgrade");
    return !v.isNull() && v.asBool();
}

void LuminaAnalyticsManager::setV1Upgrade(bool value) { setBool(value, "MMV1Upgrade"); }

// The mark is read again on each call, so a shutdown stops tracking even while the flag is still
// set.
bool LuminaAnalyticsManager::isTracking() const { return trackingFlag() && !isShutdown(); }

// Shutdown is tested first, so it is the reason given whether or not tracking was started. The
// message must read on into the reason: "Event dropped" becomes "Event dropped because the Lumina
// Tracking Library has not been started."
bool LuminaAnalyticsManager::isUnavailableWithErrorMessage(std::string_view message) {
    const char* reason;
    if (isShutdown()) {
        reason = "has been shut down on this device";
    } else if (isTracking()) {
        return false;
    } else {
        reason = "has not been started";
    }
    log("%.*s because the Lumina Tracking Library %s.", static_cast<int>(message.size()), message.data(), reason);
    return true;
}

bool LuminaAnalyticsManager::isShutdownWithErrorMessage(std::string_view message) {
    // With the flag forced on, isTracking() comes down to !isShutdown(), so the "has not been
    // started" branch cannot be reached. The earlier flag is put back afterwards.
    const bool was = tracking_.exchange(true);
    const bool unavailable = isUnavailableWithErrorMessage(message);
    tracking_.store(was);
    return unavailable;
}

}  // namespace tracking
