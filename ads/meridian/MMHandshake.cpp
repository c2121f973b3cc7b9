#include "ads/meridian/MMHandshake.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMDeviceValues.h"
#include "ads/meridian/MMJSONBudget.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLError.h"
#include "platform/ui/AlertView.h"
#include "social/json/SJsonParser.h"

namespace ads::meridian {

namespace {

std::shared_ptr<MMHandshake>& Shared() {
    static std::shared_ptr<MMHandshake> shared;
    return shared;
}

// A number, or a string that holds one whole ("30", "-5"); else nothing.
std::optional<double> NumberOf(const platform::Value* value) {
    if (!value) return std::nullopt;
    if (value->isNumber()) return value->asDouble();
    if (const auto* text = value->string()) {
        char* end = nullptr;
        const double number = std::strtod(text->c_str(), &end);
        if (end != text->c_str() && *end == '\0') return number;
    }
    return std::nullopt;
}

// The handshake's worker: it reads the saved state, writes each change of
// it and reads each answer, in the order handed over (so a state read at a
// start sees the last one written before it).
platform::SerialThread& StateThread() {
    static auto* thread = new platform::SerialThread("MMHandshake state");  // never destroyed
    return *thread;
}

// The newest state handed over and not written yet. The server decides how
// often one comes (every answer carrying a video header is one): a write
// waiting takes the newer state, so a burst makes one write, of the latest.
struct PendingState {
    std::mutex mutex;
    std::optional<platform::Value> latest;
    bool queued = false;
};
PendingState& Pending() {
    static auto* pending = new PendingState();  // never destroyed: the worker may outlive statics
    return *pending;
}

platform::TestGate& StateGate() {
    static platform::TestGate gate;
    return gate;
}
std::atomic<std::uint64_t> stateWrites{0};

void WritePendingState() {
    StateGate().pass();
    std::optional<platform::Value> state;
    {
        std::lock_guard lock(Pending().mutex);
        state = std::move(Pending().latest);
        Pending().latest.reset();
        Pending().queued = false;
    }
    if (!state) return;
    platform::AssertOffMainThread("writing the handshake state");
    const auto file = platform::PropertyList::write(*state, platform::PropertyList::Format::XML);
    ++stateWrites;
    MMMakeFolder(MMFolderPath());
    if (!platform::FileManager::defaultManager().writeAtomically(MMHandshake::statePath(), file)) {
        platform::Log("MMSDK: the handshake state could not be saved");
    }
}

std::optional<platform::Date> DateOf(const platform::Value& state, std::string_view key) {
    if (const auto* date = state[key].date()) return *date;
    return std::nullopt;
}

}  // namespace

MMHandshake& MMHandshake::sharedHandshake() {
    auto& shared = Shared();
    if (!shared) {
        shared.reset(new MMHandshake());
        shared->start();
    }
    return *shared;
}

bool MMHandshake::exists() {
    return Shared() != nullptr;
}

void MMHandshake::resetShared() {
    auto& shared = Shared();
    if (!shared) return;
    auto handshake = std::move(shared);
    if (handshake->timer_) handshake->timer_->invalidate();
    handshake->cancelConnection();
    waitForStateFile();
}

void MMHandshake::waitForStateFile() {
    StateThread().drain();
}

void MMHandshake::SetStateGateForTesting(std::function<void()> gate) { StateGate().set(std::move(gate)); }

std::uint64_t MMHandshake::stateWritesForTesting() { return stateWrites; }

std::shared_ptr<MMHandshake> MMHandshake::detached() {
    return std::shared_ptr<MMHandshake>(new MMHandshake());
}

MMHandshake::MMHandshake() {
    apid_ = platform::UserDefaults::standard().stringForKey(kMMApidKey);
}

MMHandshake::~MMHandshake() {
    if (timer_) timer_->invalidate();
}

void MMHandshake::start() {
    // The saved state is read on the worker; the main loop applies it.
    ready_ = false;
    std::weak_ptr<MMHandshake> weak = weak_from_this();
    StateThread().perform([weak] {
        auto state = readStateFile();
        platform::RunLoop::main().post([weak, state = std::move(state)]() mutable {
            if (auto self = weak.lock()) self->stateRead(std::move(state));
        });
    });
}

void MMHandshake::stateRead(std::optional<platform::Value> state) {
    // What changed meanwhile is newer than the file: a video time set, an
    // answer applied (a request made before the state was read).
    const auto playedAt = lastVideoPlayedAt_;
    const auto requestedAt = lastVideoRequestMadeAt_;
    const bool usable = !answerApplied_ && state && loadState(*state);
    if (playedAt) lastVideoPlayedAt_ = playedAt;
    if (requestedAt) lastVideoRequestMadeAt_ = requestedAt;
    ready_ = true;
    if (!answerApplied_) {
        if (!usable) {
            requestConfiguration();
        } else {
            parseResponseAndSetupNextHandshake(false);
            const double remaining = secondsUntilSavedHandshake();
            if (remaining <= 0) {
                requestConfiguration();
            } else {
                schedule(remaining);
            }
        }
    }
    if (std::exchange(saveWhenReady_, false)) saveState();
    auto waiting = std::move(whenReady_);
    whenReady_.clear();
    for (auto& then : waiting) then();
}

void MMHandshake::whenReady(std::function<void()> then) {
    if (ready_) {
        then();
        return;
    }
    whenReady_.push_back(std::move(then));
}

double MMHandshake::secondsUntilSavedHandshake() const {
    double remaining =
        nextHandshakeToOccurAt_ ? nextHandshakeToOccurAt_->timeIntervalSince(platform::Date::now()) : 0.0;
    // A saved date beyond one period (the clock went back, the file was
    // damaged) would keep the saved answer, its kill switch included, in
    // force for as long: the next handshake is at most a period away.
    if (!(remaining <= callbackDuration_)) remaining = callbackDuration_;
    return remaining;
}

void MMHandshake::schedule(double seconds) {
    if (timer_) timer_->invalidate();
    std::weak_ptr<MMHandshake> weak = weak_from_this();
    timer_ = platform::Timer::scheduled(seconds, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) {
            self->timer_.reset();
            self->requestConfiguration();
        }
    });
}

std::optional<double> MMHandshake::secondsUntilNextRequest() const {
    if (!timer_ || !timer_->isValid()) return std::nullopt;
    return timer_->fireDate() - platform::Clock::monotonic();
}

std::string MMHandshake::requestURL() const {
    const auto e = [](const std::string& text) { return MMDeviceValues::urlEncode(text); };
    return MMAdServerURL() + "/appConfigServlet?apid=" + e(apid_.value_or("")) + "&mmisdk=" + e(kMMSDKBuild) +
           "&dv=" + e(MMDeviceValues::deviceSystemVersion()) +
           "&dm=" + e(MMDeviceValues::deviceModel().value_or("(null)")) + "&auid=" + e(MMDeviceValues::deviceID()) +
           "&language=" + e(MMDeviceValues::languageCode()) + "&country=" + e(MMDeviceValues::countryCode());
}

void MMHandshake::cancelConnection() {
    if (connection_) connection_->cancel();
    connection_.reset();
    // An answer still being read is for the request given up.
    ++answerGeneration_;
}

void MMHandshake::requestConfiguration() {
    cancelConnection();
    buffer_ = platform::Data();
    status_ = 0;
    platform::net::URLRequest request{std::string_view(requestURL())};
    connection_ = MMConnectBounded(request, shared_from_this(),
                                   MMLoadBounds{kMMAnswerBounds.deadline, kMaximumAnswerLength});
}

void MMHandshake::didReceiveResponse(platform::net::URLConnection& connection,
                                     const platform::net::URLResponse& response) {
    if (&connection != connection_.get()) return;
    status_ = response.statusCode();
    buffer_ = platform::Data();
}

void MMHandshake::didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) {
    if (&connection == connection_.get()) buffer_.append(data);
}

void MMHandshake::didFinishLoading(platform::net::URLConnection& connection) {
    if (&connection != connection_.get()) return;
    connection_.reset();
    // An error page is no configuration: it counts as a failed handshake.
    if (status_ < 200 || status_ > 299) {
        handshakeFailed();
        return;
    }
    retryDelay_ = kFirstRetrySeconds;
    platform::Data body = std::move(buffer_);
    buffer_ = platform::Data();
    // Read on the worker; applied on the main loop while no other request
    // has begun meanwhile.
    const std::uint64_t generation = answerGeneration_;
    std::weak_ptr<MMHandshake> weak = weak_from_this();
    StateThread().perform([weak, generation, body = std::move(body)]() mutable {
        auto answer = readAnswer(body);
        body = platform::Data();
        platform::RunLoop::main().post([weak, generation, answer = std::move(answer)]() mutable {
            auto self = weak.lock();
            if (!self || self->answerGeneration_ != generation || self->connection_) return;
            self->applyReadAnswer(std::move(answer), true);
        });
    });
}

std::optional<platform::Value> MMHandshake::readAnswer(const platform::Data& body) {
    platform::AssertOffMainThread("reading a handshake answer");
    const std::string_view text(reinterpret_cast<const char*>(body.bytes()), body.length());
    if (!MMJSONWithinBudget(text, kMaximumAnswerElements)) {
        platform::Log("MMSDK: handshake answer refused: over " + std::to_string(kMaximumAnswerElements) +
                      " elements");
        return std::nullopt;
    }
    social::SJsonParser parser;
    return parser.objectWithString(text);
}

bool MMHandshake::applyAnswer(const platform::Data& body, bool scheduleNext) {
    return applyReadAnswer(readAnswer(body), scheduleNext);
}

bool MMHandshake::applyReadAnswer(std::optional<platform::Value> answer, bool scheduleNext) {
    handshakeResponse_ = answer ? std::move(*answer) : platform::Value();
    answerApplied_ = true;
    return parseResponseAndSetupNextHandshake(scheduleNext);
}

void MMHandshake::didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) {
    if (&connection != connection_.get()) return;
    connection_.reset();
    if (error.code == platform::net::kURLErrorDataLengthExceedsMaximum) {
        platform::Log("MMSDK: handshake answer refused: over " + std::to_string(kMaximumAnswerLength) + " bytes");
    }
    handshakeFailed();
}

// Asking again at once after a failure would hammer a server that is down;
// the retries back off instead.
void MMHandshake::handshakeFailed() {
    buffer_ = platform::Data();
    schedule(retryDelay_);
    retryDelay_ = std::min(retryDelay_ * 2, kMaximumRetrySeconds);
}

bool MMHandshake::parseResponseAndSetupNextHandshake(bool scheduleNext) {
    if (!handshakeResponse_.isDictionary()) {
        logError("Invalid Response - No handshake");
        return false;
    }
    const auto& shake = handshakeResponse_["mmishake"];
    if (!shake.isDictionary()) {
        logError("Invalid Response - No mmishake");
        return false;
    }
    if (const auto* errors = shake["errors"].array(); errors && !errors->empty()) {
        // One alert per answer at most: the first error to prompt is put up
        // (one answer of 16 KiB put up 511 modal alerts at once, and the next
        // start asked again). Of the others a few are logged and the rest
        // counted in one line: the answer is applied in one main-loop task,
        // and the thousands of errors it may hold were as many lines under the
        // log's lock.
        std::size_t alerts = 0;
        std::size_t logged = 0;
        std::size_t leftOut = 0;
        for (const auto& error : *errors) {
            if (error["type"].asString() == "prompt" && alerts < kMaximumAlertsPerAnswer) {
                ++alerts;
                showError(error["message"].asString(), "prompt");
            } else if (logged < kMaximumLoggedErrorsPerAnswer) {
                ++logged;
                showError(error["message"].asString(), "log");
            } else {
                ++leftOut;
            }
        }
        if (leftOut > 0) platform::Log("MMSDK: " + std::to_string(leftOut) + " more handshake errors not logged");
        return false;
    }
    deferredViewTimeout_ = NumberOf(shake.find("deferredviewtimeout")).value_or(0.0);
    adCallAllowed_ = !shake["kill"].asBool(false);
    // A missing, zero or negative period would ask again at once, for ever;
    // one beyond the ceiling (1e10 s) is no schedule a timer can keep.
    const double callback = NumberOf(shake.find("handshakecallback")).value_or(0.0);
    callbackDuration_ = !(callback > 0) ? kDefaultCallbackSeconds : std::min(callback, kMaximumCallbackSeconds);
    adTypes_ = shake["adtypes"];
    if (scheduleNext) {
        setupNextHandshake();
        saveState();
    }
    return true;
}

void MMHandshake::setupNextHandshake() {
    const auto now = platform::Date::now();
    lastHandshakeMadeAt_ = now;
    nextHandshakeToOccurAt_ =
        platform::Date::fromTimeIntervalSince1970(now.timeIntervalSince1970() + callbackDuration_);
    schedule(callbackDuration_);
}

MMAdTypeConfiguration MMHandshake::configurationForAdType(int type) const {
    const std::string name = MMAdTypeName(type);
    if (!adTypes_.isDictionary()) return {-1.0, type, -1.0};
    auto config = configurationFromDictionary(adTypes_[name]);
    config.adType = type;
    return config;
}

MMAdTypeConfiguration MMHandshake::configurationFromDictionary(const platform::Value& entry) {
    MMAdTypeConfiguration config;
    const auto* refresh = entry.isDictionary() ? entry.find("adrefresh") : nullptr;
    if (refresh && !(refresh->string() && *refresh->string() == "sdk")) {
        const auto value = NumberOf(refresh);
        if (value && *value > 0) config.adRefresh = *value;
    }
    const auto* interval = entry.isDictionary() ? entry.find("videointerval") : nullptr;
    if (const auto value = NumberOf(interval); value && std::isfinite(*value) && *value > 0) {
        config.videoInterval = *value;
    }
    return config;
}

bool MMHandshake::isVideoAdRequestAllowed() const {
    if (!lastVideoPlayedAt_) return true;
    const double since = std::fabs(platform::Date::now().timeIntervalSince(*lastVideoPlayedAt_));
    return since >= adConfig().videoInterval;
}

bool MMHandshake::isDeferredTimeoutExpired() const {
    if (!lastVideoRequestMadeAt_) return false;
    return std::fabs(platform::Date::now().timeIntervalSince(*lastVideoRequestMadeAt_)) >= deferredViewTimeout_;
}

void MMHandshake::setLastVideoPlayedAt(platform::Date date) {
    lastVideoPlayedAt_ = date;
    saveState();
}

void MMHandshake::setLastVideoRequestMadeAt(platform::Date date) {
    lastVideoRequestMadeAt_ = date;
    saveState();
}

std::string MMHandshake::statePath() {
    return platform::Paths::join(MMFolderPath(), "mmhandshake.archive");
}

bool MMHandshake::saveState() {
    if (!ready_) {
        // The saved state is still being read: this change is saved with it.
        saveWhenReady_ = true;
        return false;
    }
    platform::Value state{platform::Dictionary{}};
    if (handshakeResponse_.isDictionary()) state.set("handshakeResponse", handshakeResponse_);
    const auto put = [&state](const char* key, const std::optional<platform::Date>& date) {
        if (date) state.set(key, *date);
    };
    put("lastHandshakeMadeAt", lastHandshakeMadeAt_);
    put("nextHandshakeToOccurAt", nextHandshakeToOccurAt_);
    put("lastVideoPlayedAt", lastVideoPlayedAt_);
    put("lastVideoRequestMadeAt", lastVideoRequestMadeAt_);
    // Encoded, written and synced on the worker; a write still waiting
    // takes this newer state instead.
    bool queue = false;
    {
        std::lock_guard lock(Pending().mutex);
        Pending().latest = std::move(state);
        queue = !std::exchange(Pending().queued, true);
    }
    if (queue) StateThread().perform(WritePendingState);
    return true;
}

std::optional<platform::Value> MMHandshake::readStateFile() {
    platform::AssertOffMainThread("reading the handshake state");
    auto& files = platform::FileManager::defaultManager();
    // A file longer than any answer taken makes is not read.
    const auto length = files.fileSize(statePath());
    if (!length || *length > kMaximumStateLength) return std::nullopt;
    auto state = platform::PropertyList::readFile(statePath());
    if (!state || !state->isDictionary()) return std::nullopt;
    if (!MMValueWithinBudget((*state)["handshakeResponse"], kMaximumAnswerElements)) {
        platform::Log("MMSDK: the saved handshake answer is over the element budget");
        state->set("handshakeResponse", platform::Value());
    }
    return state;
}

bool MMHandshake::loadState(const platform::Value& state) {
    if (!state.isDictionary()) return false;
    // A saved answer over the element budget (a damaged or foreign file)
    // is not taken; readStateFile drops it before it reaches the main loop.
    if (state["handshakeResponse"].isDictionary() &&
        MMValueWithinBudget(state["handshakeResponse"], kMaximumAnswerElements)) {
        handshakeResponse_ = state["handshakeResponse"];
    }
    lastHandshakeMadeAt_ = DateOf(state, "lastHandshakeMadeAt");
    nextHandshakeToOccurAt_ = DateOf(state, "nextHandshakeToOccurAt");
    lastVideoPlayedAt_ = DateOf(state, "lastVideoPlayedAt");
    lastVideoRequestMadeAt_ = DateOf(state, "lastVideoRequestMadeAt");
    return true;
}

void MMHandshake::showError(const std::string& message, const std::string& type) {
    if (type == "prompt") {
        auto alert = std::make_shared<platform::ui::AlertView>(
            "Handshake Error", message, std::weak_ptr<platform::ui::AlertViewDelegate>(), std::string("OK"));
        alert->show();
        return;
    }
    // The server's text, logged as the answer is applied on the main loop:
    // clipped, so that its length is not the server's choice.
    platform::Log("MMSDK: " + platform::ClipForLog(message));
}

}  // namespace ads::meridian
