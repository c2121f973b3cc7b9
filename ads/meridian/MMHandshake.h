#pragma once
// The Meridian client's remote configuration: one per process, fetched from
// the ad server's "appConfigServlet", kept in "mmsdk/mmhandshake.archive"
// and fetched again on the server's schedule. It holds the kill switch for
// ad requests, each ad type's refresh period and video interval, and the
// times of the last video served and requested.
//
// Main thread only (its connection and timers run on the main run loop).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
    // The longest answer taken (bytes). The answer is read, applied and saved
    // on the main loop, and the saved copy read there again at the next
    // start: a usual answer is a few hundred bytes, and one of the ad
    // answer's 2 MiB held one turn for 0.4 s and the next start for 0.7 s.
    // A longer answer is refused as a failed handshake ("MMSDK: handshake
    // answer refused ..."), and a saved state longer than
    // kMaximumStateLength is not read (the next handshake asks anew).
    static constexpr std::size_t kMaximumAnswerLength = 16u * 1024;
    static constexpr std::uint64_t kMaximumStateLength = 256u * 1024;

    // The one instance, made (and started) on first use.
    static MMHandshake& sharedHandshake();
    // Whether it exists yet.
    static bool exists();
    // Tests: stops its timers and connection and forgets it.
    static void resetShared();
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

    // Starts a handshake now (a running one is cancelled).
    void requestConfiguration();
    // The handshake's address.
    std::string requestURL() const;
    // Reads a server's answer (JSON text) into handshakeResponse() and applies
    // it as parseResponseAndSetupNextHandshake(schedule) does.
    bool applyAnswer(const platform::Data& body, bool schedule);
    // Applies handshakeResponse(); with `schedule`, also the next handshake and
    // the save. False when the answer was unusable (logged).
    bool parseResponseAndSetupNextHandshake(bool schedule);
    void setupNextHandshake();
    bool saveState() const;
    bool loadState();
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
};

}  // namespace ads::meridian
