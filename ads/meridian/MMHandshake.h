#pragma once
// The Meridian client's remote configuration: one per process, fetched from
// the ad server's "appConfigServlet", kept in "mmsdk/mmhandshake.archive"
// and fetched again on the server's schedule. It holds the kill switch for
// ad requests, each ad type's refresh period and video interval, and the
// times of the last video served and requested.
//
// Main thread only (its connection and timers run on the main run loop),
// but for its files and answers: the saved state is read, and each change
// of it written and synced, on the handshake's own worker (the latest state
// of several handed over is the one written), and each answer is read there
// too; the main loop only applies what they give. Until the saved state has
// been read (isReady) a view's request waits for it (whenReady), so a saved
// kill switch is in force before the first request.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"

namespace platform {
class Timer;
}

namespace ads::meridian {

// One ad type's configuration; -1.0 means none given.
struct MMAdTypeConfiguration {
    double videoInterval = -1.0;
    int adType = 0;
    double adRefresh = -1.0;
};

class MMHandshake : public platform::net::URLConnectionDelegate, public std::enable_shared_from_this<MMHandshake> {
public:
    // Without a usable "handshakecallback" the next handshake is a day away.
    static constexpr double kDefaultCallbackSeconds = 86400.0;
    // Nor is it further than this, whatever the server asks or a saved state says.
    static constexpr double kMaximumCallbackSeconds = 7 * 86400.0;
    static constexpr double kDefaultDeferredViewTimeout = 3600.0;
    // A failed handshake asks again after this, doubling up to the maximum.
    static constexpr double kFirstRetrySeconds = 30.0;
    static constexpr double kMaximumRetrySeconds = 3600.0;
    // The longest answer taken (bytes). A usual answer is a few hundred
    // bytes; the whole answer is kept, applied and saved with every state,
    // so a longer one is refused as a failed handshake ("MMSDK: handshake
    // answer refused ..."), and a saved state longer than
    // kMaximumStateLength is not read (the next handshake asks anew).
    static constexpr std::size_t kMaximumAnswerLength = 16u * 1024;
    static constexpr std::uint64_t kMaximumStateLength = 256u * 1024;
    // An answer (or saved answer) of more JSON elements than this is no
    // configuration: it is refused before it is read. As many as the
    // longest answer taken can hold; a saved state may be longer.
    static constexpr std::size_t kMaximumAnswerElements = kMaximumAnswerLength / 2;
    // Of the errors one answer carries, one at most is put up as an alert
    // (the first of type "prompt"); of the others, the first
    // kMaximumLoggedErrorsPerAnswer are logged and one more line says how
    // many were left out. The answer is applied in one main-loop task, and an
    // answer of the longest length may hold eight thousand errors.
    static constexpr std::size_t kMaximumAlertsPerAnswer = 1;
    static constexpr std::size_t kMaximumLoggedErrorsPerAnswer = 8;

    // The one instance, made (and started) on first use.
    static MMHandshake& sharedHandshake();
    // Whether it exists yet.
    static bool exists();
    // Tests: stops its timers and connection, waits for the state writes
    // handed over and forgets it.
    static void resetShared();
    // Tests: waits until every state read and write handed over has run.
    static void waitForStateFile();
    // Tests: the state's writer passes `gate` before it takes the newest
    // state, and how many state files it has written.
    static void SetStateGateForTesting(std::function<void()> gate);
    static std::uint64_t stateWritesForTesting();
    // A handshake of its own, not the process's, that asks and schedules
    // nothing until told (the fuzzer reads answers and states with it).
    static std::shared_ptr<MMHandshake> detached();

    ~MMHandshake() override;

    int adType() const { return adType_; }
    void setAdType(int type) { adType_ = type; }
    const std::optional<std::string>& apid() const { return apid_; }
    void setApid(std::optional<std::string> apid) { apid_ = std::move(apid); }

    bool isAdCallAllowed() const { return adCallAllowed_; }
    double deferredviewtimeout() const { return deferredViewTimeout_; }
    double handshakeCallbackDuration() const { return callbackDuration_; }
    const platform::Value& handshakeResponse() const { return handshakeResponse_; }

    MMAdTypeConfiguration adConfig() const { return configurationForAdType(adType_); }
    MMAdTypeConfiguration configurationForAdType(int type) const;
    static MMAdTypeConfiguration configurationFromDictionary(const platform::Value& entry);

    bool isVideoAdRequestAllowed() const;
    bool isDeferredTimeoutExpired() const;

    const std::optional<platform::Date>& lastVideoPlayedAt() const { return lastVideoPlayedAt_; }
    const std::optional<platform::Date>& lastVideoRequestMadeAt() const { return lastVideoRequestMadeAt_; }
    // Each saves the state file.
    void setLastVideoPlayedAt(platform::Date date);
    void setLastVideoRequestMadeAt(platform::Date date);
    const std::optional<platform::Date>& lastHandshakeMadeAt() const { return lastHandshakeMadeAt_; }
    const std::optional<platform::Date>& nextHandshakeToOccurAt() const { return nextHandshakeToOccurAt_; }
    // Seconds until a timer-driven handshake fires; nothing when none is due.
    std::optional<double> secondsUntilNextRequest() const;

    // Whether the saved state has been read (a fresh handshake reads it on
    // its worker first); `then` runs on the main loop once it has (at once
    // when it has already).
    bool isReady() const { return ready_; }
    void whenReady(std::function<void()> then);

    // Starts a handshake now (a running one is cancelled).
    void requestConfiguration();
    // The handshake's address.
    std::string requestURL() const;
    // Reads a server's answer (JSON text) into handshakeResponse() and applies
    // it as parseResponseAndSetupNextHandshake(schedule) does (the reading
    // belongs on a worker: the connection's answer goes through readAnswer).
    bool applyAnswer(const platform::Data& body, bool schedule);
    // The answer's root value, or nothing (not JSON, or over the element
    // budget). Worker only.
    static std::optional<platform::Value> readAnswer(const platform::Data& body);
    // Applies an answer read by readAnswer (main loop).
    bool applyReadAnswer(std::optional<platform::Value> answer, bool schedule);
    // Applies handshakeResponse(); with `schedule`, also the next handshake and
    // the save. False when the answer was unusable (logged).
    bool parseResponseAndSetupNextHandshake(bool schedule);
    void setupNextHandshake();
    // Hands the state to the worker that writes and syncs it (false only
    // before the saved state was read: it is saved once it has been).
    bool saveState();
    // The state file's dictionary, or nothing (missing, too long, not a
    // property list). Worker only.
    static std::optional<platform::Value> readStateFile();
    // Takes the saved keys of a state (the file's dictionary); false for no dictionary.
    bool loadState(const platform::Value& state);
    // Seconds from now to the saved next handshake, at most one period
    // (handshakeCallbackDuration()); 0 or less: at once.
    double secondsUntilSavedHandshake() const;
    static std::string statePath();
    // "prompt" shows an alert; anything else logs "MMSDK: <message>".
    static void showError(const std::string& message, const std::string& type);
    static void logError(const std::string& message) { showError(message, "log"); }

    // --- connection ---
    void didReceiveResponse(platform::net::URLConnection& connection,
                            const platform::net::URLResponse& response) override;
    void didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) override;
    void didFinishLoading(platform::net::URLConnection& connection) override;
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override;

private:
    MMHandshake();
    void start();
    // The saved state read on the worker (nothing: none usable).
    void stateRead(std::optional<platform::Value> state);
    void schedule(double seconds);
    void handshakeFailed();
    void cancelConnection();

    std::optional<std::string> apid_;
    int adType_ = 0;
    bool adCallAllowed_ = true;
    double deferredViewTimeout_ = kDefaultDeferredViewTimeout;
    double callbackDuration_ = kDefaultCallbackSeconds;
    platform::Value handshakeResponse_;
    platform::Value adTypes_;
    std::optional<platform::Date> lastVideoPlayedAt_;
    std::optional<platform::Date> lastVideoRequestMadeAt_;
    std::optional<platform::Date> lastHandshakeMadeAt_;
    std::optional<platform::Date> nextHandshakeToOccurAt_;

    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::net::URLConnection> connection_;
    platform::Data buffer_;
    int status_ = 0;
    double retryDelay_ = kFirstRetrySeconds;
    // Moved on by every request and cancel: an answer read on the worker is
    // applied only while it is still the one asked for.
    std::uint64_t answerGeneration_ = 0;
    bool ready_ = true;
    bool saveWhenReady_ = false;
    bool answerApplied_ = false;
    std::vector<std::function<void()>> whenReady_;
};

}  // namespace ads::meridian
