#include "ads/meridian/MMHandshake.h"

#include <cmath>
#include <cstdlib>

#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMDeviceValues.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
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
}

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
    if (!platform::FileManager::defaultManager().fileExists(statePath()) || !loadState()) {
        requestConfiguration();
        return;
    }
    parseResponseAndSetupNextHandshake(false);
    const double remaining = secondsUntilSavedHandshake();
    if (remaining <= 0) {
        requestConfiguration();
    } else {
        schedule(remaining);
    }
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
    const platform::Data body = std::move(buffer_);
    buffer_ = platform::Data();
    applyAnswer(body, true);
}

bool MMHandshake::applyAnswer(const platform::Data& body, bool scheduleNext) {
    handshakeResponse_ = platform::Value();
    social::SJsonParser parser;
    if (auto parsed = parser.objectWithString(std::string_view(body.toString()))) {
        handshakeResponse_ = std::move(*parsed);
    }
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
        for (const auto& error : *errors) showError(error["message"].asString(), error["type"].asString());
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

bool MMHandshake::saveState() const {
    platform::Value state{platform::Dictionary{}};
    if (handshakeResponse_.isDictionary()) state.set("handshakeResponse", handshakeResponse_);
    const auto put = [&state](const char* key, const std::optional<platform::Date>& date) {
        if (date) state.set(key, *date);
    };
    put("lastHandshakeMadeAt", lastHandshakeMadeAt_);
    put("nextHandshakeToOccurAt", nextHandshakeToOccurAt_);
    put("lastVideoPlayedAt", lastVideoPlayedAt_);
    put("lastVideoRequestMadeAt", lastVideoRequestMadeAt_);
    return platform::FileManager::defaultManager().writeAtomically(
        statePath(), platform::PropertyList::write(state, platform::PropertyList::Format::XML));
}

bool MMHandshake::loadState() {
    // Read on the main loop: a file longer than any answer taken makes is not read.
    const auto length = platform::FileManager::defaultManager().fileSize(statePath());
    if (!length || *length > kMaximumStateLength) return false;
    auto state = platform::PropertyList::readFile(statePath());
    return state && loadState(*state);
}

bool MMHandshake::loadState(const platform::Value& state) {
    if (!state.isDictionary()) return false;
    if (state["handshakeResponse"].isDictionary()) handshakeResponse_ = state["handshakeResponse"];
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
    platform::Log("MMSDK: " + message);
}

}  // namespace ads::meridian
