/*
 * Forwards the reporter's calls to a shared Core, where one thread fetches a ping schedule for the
 * chosen station and another requests that schedule's address at every interval. ChangeStation()
 * builds the address and raises stationPending_; stationThread() takes both with the current
 * round, and SendStationUpdate() stores the parsed answer and posts pingRequest_, which
 * pingThread() hands to pingLoop(). The later steps compare the round they carry with round_ and
 * give up when it has moved on. The device, distribution and player texts may be set before
 * Open(), which copies them, but station changes belong after it, because Open() replaces the
 * Core.
 */
#include "radio/AriaReporting.h"

#include <mutex>
#include <utility>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URL.h"
#include "platform/net/URLConnection.h"
#include "radio/StationPlayerAppDelegate.h"
#include "radio/StringUtil.h"

namespace radio {

namespace {

using platform::Logf;
using Lock = std::unique_lock<platform::Condition>;

// Callers hold instanceMutex() while they read or swap this pointer.
std::unique_ptr<AriaReporting>& instanceSlot() {
    static std::unique_ptr<AriaReporting> instance;
    return instance;
}

std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string Escaped(std::string_view value) { return platform::PercentEscape(value); }

}  // namespace

// One lock covers both the test and the creation, so two first callers get the same reporter. The
// reference is good until ResetInstance() destroys the object.
AriaReporting& AriaReporting::Instance() {
    std::lock_guard lock(instanceMutex());
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_unique<AriaReporting>();
    return *slot;
}

void AriaReporting::ResetInstance() {
    std::unique_ptr<AriaReporting> old;
    {
        std::lock_guard lock(instanceMutex());
        old.swap(instanceSlot());
    }
    // Destroyed outside the lock, as any reporter: its threads are let go.
}

// A Core exists from the start, in state kStateClosed and without threads, so the setters and
// getters work before Open().
AriaReporting::AriaReporting() : core_(std::make_shared<Core>()) {}

AriaReporting::~AriaReporting() { Close(); }

bool AriaReporting::Open() {
    // station_ doubles as the open mark: Open() sets it and Close() clears it.
    if (station_) return true;
    // A new open gets a state of its own: the threads of an earlier one,
    // perhaps still ending, keep theirs (closed) and never see this one.
    auto core = std::make_shared<Core>();
    // These texts belong to the caller and not to one open, so they outlive a Close() and go into
    // the next Core; the rest starts from Reset().
    core->setDevice(core_->device());
    core->setDistrib(core_->distrib());
    core->setPlayer(core_->player());
    core->Reset();
    core_ = core;
    // The thread body co-owns the Core, which keeps it alive until the thread ends, even after
    // Close() and a new Open() have let go of it. The last callable holds it weakly and so does
    // not prolong that life. Cancel() covers both transfers, whichever thread's callable runs it.
    station_ = platform::Thread::detachNew(
        "AriaReporting.station", [core](platform::Thread&) { core->stationThread(); },
        [weak = std::weak_ptr<Core>(core)] {
            if (auto c = weak.lock()) c->Cancel();
        });
    ping_ = platform::Thread::detachNew(
        "AriaReporting.ping", [core](platform::Thread&) { core->pingThread(); },
        [weak = std::weak_ptr<Core>(core)] {
            if (auto c = weak.lock()) c->Cancel();
        });
    return true;
}

void AriaReporting::ChangeStation(const std::optional<std::string>& ariaID, const std::optional<std::string>& source) {
    if (!ariaID || !source) return;
    // Without a hub the session is empty, and the update still goes out with an empty vid value.
    const auto* hub = StationPlayerAppDelegate::Instance();
    const std::string session = hub ? hub->listenerSession() : std::string();
    core_->ChangeStation(*ariaID, *source, session);
}

void AriaReporting::Resume() { core_->Resume(); }
void AriaReporting::Pause() { core_->Pause(); }
void AriaReporting::Stop() { core_->Stop(); }

// The threads are told to end and their transfers cancelled, then let go:
// they hold their Core, so nothing they still do reaches this reporter, and
// the caller (the main thread) never waits for a transfer to end.
void AriaReporting::Close() {
    // The Core is marked closing before the threads are cancelled, so a thread whose transfer is
    // cut short finds closing_ set and leaves. A second call finds both pointers null, which lets
    // the destructor close a reporter that is already closed.
    core_->Close();
    if (station_) station_->cancel();
    if (ping_) ping_->cancel();
    station_.reset();
    ping_.reset();
}

bool AriaReporting::IsPingingStation(const std::string& ariaID) const { return core_->IsPingingStation(ariaID); }
bool AriaReporting::Parse(const std::optional<platform::Data>& data) { return core_->Parse(data); }
std::string AriaReporting::device() const { return core_->device(); }
void AriaReporting::setDevice(std::string v) { core_->setDevice(std::move(v)); }
std::string AriaReporting::distrib() const { return core_->distrib(); }
void AriaReporting::setDistrib(std::string v) { core_->setDistrib(std::move(v)); }
std::string AriaReporting::player() const { return core_->player(); }
void AriaReporting::setPlayer(std::string v) { core_->setPlayer(std::move(v)); }
int AriaReporting::state() const { return core_->state(); }
std::string AriaReporting::sURL() const { return core_->sURL(); }
std::string AriaReporting::sPing() const { return core_->sPing(); }
int AriaReporting::pingInterval() const { return core_->pingInterval(); }
std::optional<double> AriaReporting::nextPingTime() const { return core_->nextPingTime(); }

// --- one open's state ---

void AriaReporting::Core::Reset() {
    Lock station(stationCondition);
    Lock ping(pingCondition);
    sURL_.clear();
    sCurrAriaID_.clear();
    stationPending_ = false;
    sPing_.clear();
    pingInterval_ = 0;
    pingRequest_.reset();
    nextPingTime_.reset();
    closing_ = false;
    ++round_;
    state_ = kStateOpen;
}

// Takes neither condition's lock, so it can run while a thread holds one.
void AriaReporting::Core::Cancel() {
    stationCancel_.cancel();
    pingCancel_.cancel();
}

void AriaReporting::Core::ChangeStation(const std::string& ariaID, const std::string& source,
                                        const std::string& session) {
    const std::string cacheBreaker = std::to_string(platform::Random::next());

    // Both locks, in the fixed order, because the fields below belong to both sides and the
    // address reads the texts guarded by stationCondition. The station thread therefore sees the
    // new address, flag and round together.
    Lock station(stationCondition);
    Lock ping(pingCondition);
    // Read before state_ is overwritten below, as it decides whether the ping thread needs waking.
    const bool wasPinging = state_ == kStatePinging;
    sCurrAriaID_ = ariaID;
    sURL_ = platform::net::ServiceURL(kServiceURLKey) + "/lt?sid=" + Escaped(ariaID) + "&dev=" + Escaped(device_) +
            "&dist=" + Escaped(distrib_) + "&ss=" + Escaped(source) + "&ps=" + Escaped(player_) +
            "&vid=" + Escaped(session) + "&cb=" + cacheBreaker;
    // The guide's and the relay's texts are in it (up to an answer's text
    // each), and a station change is a main-loop task: its start is logged.
    Logf("\n\n%s\n\n", platform::ClipForLog(sURL_).c_str());
    ++round_;
    state_ = kStatePending;
    stationPending_ = true;
    // While pinging, the ping thread sleeps until its next deadline, and the signal makes it
    // notice the new round now instead of up to a whole interval later. Otherwise it waits for a
    // ping request, which a station change does not post.
    if (wasPinging) pingCondition.signal();
    stationCondition.signal();
}

void AriaReporting::Core::Resume() {
    Lock station(stationCondition);
    Lock ping(pingCondition);
    // A new round: the pings of the last answer end, the new answer's start.
    ++round_;
    // sURL_ is sent again as it stands, with the same cache breaker and the texts of the last
    // station change. state_ is left alone here; pingLoop() sets it to pinging once the answer is
    // in.
    stationPending_ = true;
    pingCondition.signal();
    stationCondition.signal();
}

void AriaReporting::Core::Pause() {
    Lock station(stationCondition);
    Lock ping(pingCondition);
    state_ = kStatePaused;
    // The new round ends a running ping loop. sURL_ is kept, since that is what Resume() sends
    // again.
    ++round_;
    pingCondition.signal();
}

void AriaReporting::Core::Stop() {
    platform::Log("AriaReporting: Stop - Entered");
    {
        Lock station(stationCondition);
        Lock ping(pingCondition);
        if (state_ == kStatePinging) {
            platform::Log("AriaReporting: Stop - pinging... signaling to stop.");
            state_ = kStateStopped;
            ++round_;
            pingCondition.signal();
        } else if (state_ == kStatePending) {
            // The update on its way would start pings for a station that
            // stopped: its answer is dropped, and an update not yet sent is not.
            platform::Log("AriaReporting: Stop - update pending... no pinging after it.");
            state_ = kStateStopped;
            stationPending_ = false;
            // An update already under way carries the older round, so SendStationUpdate() drops
            // its answer. No signal is needed: the station thread has nothing pending to wake for,
            // and no ping loop is waiting on a deadline.
            ++round_;
        } else {
            platform::Log("AriaReporting: Stop - Not pinging / no action");
        }
    }
    platform::Log("AriaReporting: Stop - Exit");
}

void AriaReporting::Core::Close() {
    {
        Lock station(stationCondition);
        Lock ping(pingCondition);
        state_ = kStateClosed;
        closing_ = true;
        ++round_;
        stationCondition.signal();
        pingCondition.signal();
    }
    // Runs between the two locked parts, so the threads can take the locks and see closing_ while
    // their transfers are being ended.
    Cancel();
    Lock station(stationCondition);
    Lock ping(pingCondition);
    // Clearing last is enough: the threads check closing_ under the lock before they store a
    // schedule or post a request, so they do not fill these again.
    sURL_.clear();
    sCurrAriaID_.clear();
    sPing_.clear();
    stationPending_ = false;
    pingRequest_.reset();
    nextPingTime_.reset();
}

bool AriaReporting::Core::IsPingingStation(const std::string& ariaID) const {
    Lock station(stationCondition);
    Lock ping(pingCondition);
    // The id alone would not do: ChangeStation() sets it at once, while the state becomes pinging
    // only when the new station's loop begins.
    return state_ == kStatePinging && sCurrAriaID_ == ariaID;
}

// --- the station thread ---

void AriaReporting::Core::stationThread() {
    for (;;) {
        std::string address;
        std::uint64_t round = 0;
        {
            Lock station(stationCondition);
            while (!stationPending_ && !closing_) stationCondition.wait();
            // Tested before the pending flag is taken, so an update still waiting at Close() is
            // not sent.
            if (closing_) return;
            // Cleared before the transfer, so a change made during it raises the flag again and is
            // sent on the next pass. round_ may be read under this one lock because its writers
            // hold both.
            stationPending_ = false;
            address = sURL_;
            round = round_;
        }
        SendStationUpdate(address, round);
    }
}

void AriaReporting::Core::SendStationUpdate(const std::string& address, std::uint64_t round) {
    platform::Log("SendStationUpdate - sending update to aria....");
    platform::net::URLRequest request(address, platform::net::URLCachePolicy::UseProtocolCachePolicy, kUpdateTimeout);
    platform::net::URLResponse response;
    platform::Error error;
    const auto data = platform::net::URLConnection::sendSynchronousRequest(request, &response, &error, &stationCancel_);
    // No data counts as status 0, so a failed transfer takes the same path as a refused one.
    // Nothing here retries; the next station change or resume sends again.
    const int status = data ? response.statusCode() : 0;
    if (status != 200) {
        Logf("AriaReporting.SendStationUpdate failure: %d", status);
        return;
    }
    const auto schedule = ParseAnswer(data);
    if (!schedule) return;
    // The round is compared and the schedule stored under one lock. In a fresh Core, Reset() makes
    // the round 1 and a first change 2; if a second change makes it 3 during the transfer, the
    // answer carrying 2 ends here.
    Lock ping(pingCondition);
    // An answer to an update that a later change has overtaken is dropped:
    // the later update's answer decides what is pinged.
    if (round != round_ || closing_) return;
    sPing_ = schedule->pingURL;
    pingInterval_ = schedule->interval;
    // OnStationChangeSuccess() takes this lock itself. It compares the round again, since a change
    // can slip in between.
    ping.unlock();
    OnStationChangeSuccess(round);
}

void AriaReporting::Core::OnStationChangeSuccess(std::uint64_t round) {
    Lock ping(pingCondition);
    if (round != round_ || closing_) return;
    // The round is stored instead of a plain flag, so the ping thread can tell a request that was
    // overtaken before it woke.
    pingRequest_ = round;
    pingCondition.signal();
}

std::optional<AriaReporting::Core::Schedule> AriaReporting::Core::ParseAnswer(const std::optional<platform::Data>& data) {
    if (!data) {
        platform::Log("AriaReporting.Parse - data == nil");
        return std::nullopt;
    }
    const std::string text = data->toString();
    Logf("AriaReporting.Parse data = %s", text.c_str());
    if (!IsUTF8(text)) {
        platform::Log("AriaReporting.Parse - failed to convert data to string");
        return std::nullopt;
    }
    Logf("\n\nARIA RESPONSE: %s\n\n", text.c_str());
    const std::size_t comma = text.find(',');
    // A comma in first place means there is no interval to read.
    if (comma == std::string::npos || comma == 0) {
        platform::Log("AriaReporting.Parse - delimiter not found.");
        return std::nullopt;
    }
    Schedule schedule;
    // Saturating: an interval past the int range is the longest wait, never a wrapped one.
    schedule.interval = platform::ParseLeadingIntValue(std::string_view(text).substr(0, comma));
    const std::size_t end = text.find('\n', comma + 1);
    // For "30,abc\r\nmore" the comma is at 2 and the line break at 7, so four characters from 3
    // are taken, "abc\r"; the next line drops the carriage return and leaves "abc".
    schedule.session = text.substr(comma + 1, end == std::string::npos ? std::string::npos : end - comma - 1);
    if (!schedule.session.empty() && schedule.session.back() == '\r') schedule.session.pop_back();
    schedule.pingURL =
        platform::net::ServiceURL(kServiceURLKey) + "/lt?guid=" + Escaped(schedule.session);
    Logf("pingInterval = %d ping url = %s", schedule.interval, schedule.pingURL.c_str());
    // An interval of 0 or less would put each deadline at or before the present, and the loop
    // would ping without pause.
    if (schedule.interval > 0 && !schedule.session.empty()) return schedule;
    platform::Log("AriaReporting.Parse - invalid data received.");
    return std::nullopt;
}

bool AriaReporting::Core::Parse(const std::optional<platform::Data>& data) {
    const auto schedule = ParseAnswer(data);
    if (!schedule) return false;
    // Only stores the schedule: no request is posted, so no pinging starts, and a loop already
    // running keeps the address and interval it copied.
    Lock ping(pingCondition);
    sPing_ = schedule->pingURL;
    pingInterval_ = schedule->interval;
    return true;
}

// --- the ping thread ---

void AriaReporting::Core::pingThread() {
    platform::Log("pingThread - entered");
    // Held for the thread's whole life, except inside the waits and while pingLoop() sends.
    Lock ping(pingCondition);
    for (;;) {
        platform::Log("pingThread: waiting to be signaled for pinging");
        while (!pingRequest_ && !closing_) pingCondition.wait();
        if (closing_) return;
        const std::uint64_t round = *pingRequest_;
        // Taken before the loop runs, so a request posted while an old loop is still ending stays
        // set and is served on the next pass without waiting.
        pingRequest_.reset();
        if (round != round_) continue;  // overtaken before it began
        pingLoop(round);
    }
}

void AriaReporting::Core::pingLoop(std::uint64_t round) {
    state_ = kStatePinging;
    platform::Log("AriaReporting.pingLoop - ENTERED");
    // Copies, because the ping is sent with the lock released and a newer answer may replace
    // sPing_ meanwhile.
    const std::string address = sPing_;
    const int interval = pingInterval_;
    if (address.empty() || !platform::net::URL::fromString(address)) {
        platform::Log("\n\nAriaReporting.pingLoop - invalid URL string.\n\n");
        platform::Log("AriaReporting.pingLoop - DONE");
        return;
    }
    for (;;) {
        // The first ping comes one interval after the answer, and each later wait is counted from
        // the end of the previous ping. With an interval of 30 entered at 100, the first goes out
        // at 130; if it takes 2 seconds, the next is due at 162.
        const double deadline = platform::Clock::monotonic() + interval;
        nextPingTime_ = deadline;
        bool timedOut = false;
        // A wake-up that leaves the round unchanged goes back to waiting for the same deadline, so
        // it neither hurries nor delays the ping.
        while (round == round_ && !closing_) {
            if (!pingCondition.waitUntil(deadline)) {
                timedOut = true;
                break;
            }
        }
        nextPingTime_.reset();
        // Checked even after a time-out, since the round can change before this thread has the
        // lock back.
        if (round != round_ || closing_ || !timedOut) break;
        if (state_ != kStatePinging) continue;
        Logf("\n\nAriaReporting.pingLoop: Sending: %s\n\n", address.c_str());
        // A ping may last up to its time-out, and Pause(), Stop() and Close() need this lock.
        // Changes made meanwhile show in the round once it is locked again.
        pingCondition.unlock();
        sendPing(address);
        pingCondition.lock();
    }
    platform::Log("AriaReporting.pingLoop - DONE");
}

void AriaReporting::Core::sendPing(const std::string& address) {
    // An exception leaving here would skip the relocking in pingLoop() and unwind the ping thread,
    // so it is caught and logged, and the next interval tries again.
    try {
        platform::net::URLRequest request(address, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData,
                                          kPingTimeout);
        if (request.url().isEmpty()) {
            platform::Log("\n\nAriaReporting.pingLoop - invalid URL request\n\n");
            return;
        }
        platform::net::URLResponse response;
        platform::Error error;
        const auto data = platform::net::URLConnection::sendSynchronousRequest(request, &response, &error, &pingCancel_);
        const int status = data ? response.statusCode() : 0;
        if (status == 200) {
            platform::Log("\n\nAriaReporting.pingLoop - ping ok\n\n");
        } else {
            const std::string description = data ? std::string("unknown") : error.localizedDescription();
            Logf("\n\nAriaReporting.pingLoop - ping rejected with code: %d Error: %s\n\n", status,
                 description.empty() ? "unknown" : description.c_str());
        }
    } catch (...) {
        platform::Log("\n\nAriaReporting.pingLoop - catch\n\n");
    }
}

// --- accessors ---

std::string AriaReporting::Core::device() const {
    Lock station(stationCondition);
    return device_;
}

// Takes effect with the next station change; an address already built, which Resume() sends again,
// keeps the old text.
void AriaReporting::Core::setDevice(std::string v) {
    Lock station(stationCondition);
    device_ = std::move(v);
}

std::string AriaReporting::Core::distrib() const {
    Lock station(stationCondition);
    return distrib_;
}

void AriaReporting::Core::setDistrib(std::string v) {
    Lock station(stationCondition);
    distrib_ = std::move(v);
}

std::string AriaReporting::Core::player() const {
    Lock station(stationCondition);
    return player_;
}

void AriaReporting::Core::setPlayer(std::string v) {
    Lock station(stationCondition);
    player_ = std::move(v);
}

int AriaReporting::Core::state() const {
    Lock ping(pingCondition);
    return state_;
}

std::string AriaReporting::Core::sURL() const {
    Lock station(stationCondition);
    return sURL_;
}

std::string AriaReporting::Core::sPing() const {
    Lock ping(pingCondition);
    return sPing_;
}

int AriaReporting::Core::pingInterval() const {
    Lock ping(pingCondition);
    return pingInterval_;
}

// Holds a value only while the loop sleeps: it is set and cleared under the lock, which the loop
// gives up in between only by waiting.
std::optional<double> AriaReporting::Core::nextPingTime() const {
    Lock ping(pingCondition);
    return nextPingTime_;
}

}  // namespace radio
