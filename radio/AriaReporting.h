#pragma once
// The audience-measurement reporter: tells the measurement service which
// station the listener hears. Each station change sends one station update
// ("/lt?sid=...&dev=...&dist=...&ss=...&ps=...&vid=...&cb=..."), whose answer
// "<interval>,<session>" starts pings ("/lt?guid=<session>") every interval
// seconds until the station changes, playback pauses or stops, or the
// reporter closes. The service's address is the "TavioAudienceMeasurementURL"
// setting (environment first, then Info.plist).
//
// Threads: the caller (the main thread) changes the state; a station thread
// sends the updates and a ping thread pings; both are started by Open(). What
// they use is one open's Core, which they co-own: Close() marks it closing,
// ends their transfers and lets the threads go without waiting for them, so
// the caller never waits on the network; a thread that finishes later finds
// its Core closed and touches nothing else. The next Open() starts a new Core.
//
// Nothing is lost between the threads: a station change or a resume sets a
// pending flag that the station thread takes under stationCondition's lock,
// so a change made while an update is on its way is sent next (several
// changes in that time send the last). Every change of what should be
// pinged (station change, resume, pause, stop while pinging, close) starts a
// new round, and an update answer belongs to the round in which it was
// asked: an answer that arrives after a later change starts no pings.
// Timed waits follow platform::Clock, so tests drive the pings in manual time.
//
// Updates and pings are synchronous GETs (time-outs 20 s and 30 s), ended
// early by Close(). Failures are logged only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLConnection.h"

namespace radio {

class AriaReporting {
public:
    // Reporter states.
    static constexpr int kStateOpen = 0;      // open, idle
    static constexpr int kStateStopped = 1;   // Stop while pinging
    static constexpr int kStatePending = 2;   // station update asked
    static constexpr int kStatePinging = 3;   // the ping loop runs
    static constexpr int kStatePaused = 4;    // Pause
    static constexpr int kStateClosed = 5;    // Close

    static constexpr double kUpdateTimeout = 20.0;
    static constexpr double kPingTimeout = 30.0;
    static constexpr const char* kServiceURLKey = "TavioAudienceMeasurementURL";

    // The process-wide reporter, made on first use.
    static AriaReporting& Instance();
    // Closes and drops the process-wide reporter (tests).
    static void ResetInstance();

    AriaReporting();
    ~AriaReporting();  // closes
    AriaReporting(const AriaReporting&) = delete;
    AriaReporting& operator=(const AriaReporting&) = delete;

    // State 0, empty texts, and the two threads started. True; an open
    // reporter stays as it is.
    bool Open();
    // Ignored unless both are given. Builds the update address from the
    // station's measurement id, the device, distribution and player texts,
    // the stream source, the hub's listener session and a fresh cache breaker
    // (every value escaped), ends the pinging of the last station and asks
    // the station thread to send the update.
    void ChangeStation(const std::optional<std::string>& ariaID, const std::optional<std::string>& source);
    // Sends the last station update again, which restarts pinging.
    void Resume();
    // State 4; pinging ends.
    void Pause();
    // While pinging, or while a station update is pending: state 1, and
    // nothing pings until the next station change or resume. Otherwise nothing.
    void Stop();
    // State 5: both threads are told to end and their transfers cancelled
    // (this call waits for neither), texts cleared.
    void Close();
    void Skip() {}

    // Whether the reporter pings the station with this measurement id.
    bool IsPingingStation(const std::string& ariaID) const;

    // Reads a station-update answer: "<interval>,<session>", optionally
    // followed by a line break and more. True (and the ping address and
    // interval taken) when the interval is above 0 and the session not empty.
    bool Parse(const std::optional<platform::Data>& data);

    // --- the texts sent with each update ---
    std::string device() const;
    void setDevice(std::string v);
    std::string distrib() const;
    void setDistrib(std::string v);
    std::string player() const;
    void setPlayer(std::string v);

    // --- state, as the threads leave it ---
    int state() const;
    std::string sURL() const;
    std::string sPing() const;
    int pingInterval() const;
    // While the ping loop waits: the monotonic clock time of its next ping.
    // Tests advance manual time to it.
    std::optional<double> nextPingTime() const;

private:
    class Core;
    // Only the caller's thread (Open, Close) touches these.
    std::shared_ptr<Core> core_;
    std::shared_ptr<platform::Thread> station_;
    std::shared_ptr<platform::Thread> ping_;
};

// One open's state, co-owned by the reporter and that open's two threads.
class AriaReporting::Core {
public:
    void Reset();
    void ChangeStation(const std::string& ariaID, const std::string& source, const std::string& session);
    void Resume();
    void Pause();
    void Stop();
    void Close();
    void Cancel();
    bool IsPingingStation(const std::string& ariaID) const;
    bool Parse(const std::optional<platform::Data>& data);
    std::string device() const;
    void setDevice(std::string v);
    std::string distrib() const;
    void setDistrib(std::string v);
    std::string player() const;
    void setPlayer(std::string v);
    int state() const;
    std::string sURL() const;
    std::string sPing() const;
    int pingInterval() const;
    std::optional<double> nextPingTime() const;

    struct Schedule {
        int interval = 0;
        std::string session;
        std::string pingURL;
    };
public:
    static std::optional<Schedule> ParseAnswer(const std::optional<platform::Data>& data);

private:
    friend class AriaReporting;
    void stationThread();
    void pingThread();
    void SendStationUpdate(const std::string& address, std::uint64_t round);
    void OnStationChangeSuccess(std::uint64_t round);
    // Called and answers with pingCondition locked; unlocks it around each ping.
    void pingLoop(std::uint64_t round);
    void sendPing(const std::string& address);

    // Lock order: stationCondition, then pingCondition; never the other way.
    // Fields marked "both" are written holding both locks and read holding either.
    mutable platform::Condition stationCondition;
    mutable platform::Condition pingCondition;

    // guarded by stationCondition
    std::string sURL_;
    std::string sCurrAriaID_;
    bool stationPending_ = false;
    std::string device_, distrib_, player_;

    // guarded by pingCondition
    std::string sPing_;
    int pingInterval_ = 0;
    std::optional<std::uint64_t> pingRequest_;  // a round whose pings may start
    std::optional<double> nextPingTime_;
    int state_ = kStateClosed;

    // both
    std::uint64_t round_ = 0;
    bool closing_ = false;

    // Ended by Close(): an update or ping under way stops at once.
    platform::net::SynchronousCancel stationCancel_;
    platform::net::SynchronousCancel pingCancel_;
};

}  // namespace radio
