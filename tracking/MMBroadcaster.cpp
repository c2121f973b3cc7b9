#include "tracking/MMBroadcaster.h"

#include <zlib.h>

#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLResponse.h"
#include "platform/ui/Device.h"
#include "tracking/ECActionResponse.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/TNSBinaryProtocol.h"

namespace tracking {

namespace {

LuminaAnalyticsManager& Tracker() { return LuminaAnalyticsManager::sharedInstance(); }

std::unique_ptr<MMBroadcaster>& SharedSlot() {
    static std::unique_ptr<MMBroadcaster> shared;
    return shared;
}

MMAdInstructionsHandler& AdCacheSlot() {
    static MMAdInstructionsHandler handler;
    return handler;
}

std::string& ClientTokenSlot() {
    static std::string token = kMMDefaultClientToken;
    return token;
}

constexpr const char* kClientTokenKey = "MMBroadcastClientToken";
constexpr const char* kTerminate = "UIApplicationWillTerminateNotification";
constexpr const char* kLaunch = "UIApplicationDidFinishLaunchingNotification";
constexpr const char* kForeground = "UIApplicationWillEnterForegroundNotification";

std::string Separator() { return platform::StringWithFormat("--%s\r\n", kMMBroadcastBoundary); }

// One form field; nothing for an absent or empty value.
void AppendPart(platform::Data& body, const char* name, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    body.append(Separator());
    body.append(platform::StringWithFormat("Content-Disposition: form-data; name=\"%s\"\r\n\r\n", name));
    body.append(*value);
    body.append("\r\n");
}

void AppendClosing(platform::Data& body) {
    body.append(platform::StringWithFormat("--%s--\r\n", kMMBroadcastBoundary));
}

platform::net::URLRequest PostRequest(platform::Data body) {
    platform::net::URLRequest request(MMBroadcaster::broadcastURL());
    request.setHTTPMethod("POST");
    request.addValue(platform::StringWithFormat("multipart/form-data; boundary=%s", kMMBroadcastBoundary),
                     "Content-Type");
    request.setHTTPBody(std::move(body));
    return request;
}

std::optional<platform::Data> Compress(const platform::Data& serialized) {
    uLongf length = compressBound(static_cast<uLong>(serialized.length()));
    std::vector<std::uint8_t> out(length);
    const int result = compress(out.data(), &length, serialized.bytes(), static_cast<uLong>(serialized.length()));
    if (result == Z_MEM_ERROR) {
        Tracker().logInternal("Can't serialize event data. Error is NOT ENOUGH MEMORY.");
    } else if (result == Z_BUF_ERROR) {
        Tracker().logInternal("Can't serialize event data. Error is NOT ENOUGH ROOM IN OUTPUT BUFFER.");
    } else if (result != Z_OK) {
        Tracker().logInternal("Can't serialize event data. Unknown error.");
    }
    if (result != Z_OK) return std::nullopt;
    out.resize(length);
    return platform::Data(std::move(out));
}

std::string Endpoint(const char* key, const char* fallbackHost, const char* path) {
    std::string base = platform::net::ServiceURL(key);
    if (base.empty()) base = fallbackHost;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

void AddRecord(const LuminaTrackedEvent& event, std::vector<LuminaAdEvent>& adEvents, std::vector<Event>& others) {
    if (event.isAdEvent()) adEvents.push_back(event.adEventRecord());
    else others.push_back(event.eventRecord());
}

}  // namespace

void RegisterAdCacheDatabase(MMAdInstructionsHandler handler) { AdCacheSlot() = std::move(handler); }
const MMAdInstructionsHandler& AdCacheDatabase() { return AdCacheSlot(); }

// The connection's callbacks, handed back to the broadcaster that made it.
class MMBroadcaster::Delegate : public platform::net::URLConnectionDelegate {
public:
    explicit Delegate(MMBroadcaster* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }
    void didReceiveResponse(platform::net::URLConnection&, const platform::net::URLResponse&) override {
        if (owner_) owner_->receivedData_ = platform::Data();
    }
    void didReceiveData(platform::net::URLConnection&, const platform::Data& data) override {
        if (!owner_) return;
        if (!owner_->receivedData_) owner_->receivedData_ = platform::Data();
        owner_->receivedData_->append(data);
    }
    void didFinishLoading(platform::net::URLConnection&) override {
        if (!owner_) return;
        const platform::Data data = owner_->receivedData_.value_or(platform::Data());
        owner_->receivedData_.reset();
        owner_->connection_.reset();
        owner_->processReceivedData(data);
    }
    void didFailWithError(platform::net::URLConnection&, const platform::Error& error) override {
        if (!owner_) return;
        owner_->receivedData_.reset();
        owner_->connection_.reset();
        Tracker().logInternal("server connection failed! Error - %s %s", error.localizedDescription().c_str(),
                              error.userInfo["NSErrorFailingURLStringKey"].asString().c_str());
        Tracker().logDebug("could not send events to server");
        owner_->available_ = true;
    }

private:
    MMBroadcaster* owner_;
};

MMBroadcaster& MMBroadcaster::sharedInstance() {
    auto& shared = SharedSlot();
    if (!shared) shared.reset(new MMBroadcaster());
    return *shared;
}

void MMBroadcaster::resetShared() {
    auto& shared = SharedSlot();
    if (shared) {
        if (shared->delegate_) shared->delegate_->detach();
        if (shared->connection_) shared->connection_->cancel();
    }
    shared.reset(new MMBroadcaster());
    ClientTokenSlot() = kMMDefaultClientToken;
}

std::string MMBroadcaster::productionURL() {
    return Endpoint("TavioLuminaTrackingURL", "http://track.lumina.tavio.invalid", "/event");
}
std::string MMBroadcaster::testURL() {
    return Endpoint("TavioLuminaTrackingTestURL", "http://track-test.lumina.tavio.invalid", "/event");
}
std::string MMBroadcaster::stagingURL() {
    return Endpoint("TavioLuminaTrackingTestURL", "http://track-test.lumina.tavio.invalid", "/24event");
}

std::string MMBroadcaster::broadcastURL() {
    using M = LuminaAnalyticsManager;
    if (auto url = M::stringForKey(LuminaTrackingServerURLKey)) return *url;
    if (M::keyExists(LuminaUseStagingServersKey) && M::boolForKey(LuminaUseStagingServersKey)) return stagingURL();
    if (M::keyExists(LuminaUseTestServersKey)) return M::boolForKey(LuminaUseTestServersKey) ? testURL() : productionURL();
    if (auto url = M::stringForKey(MMTrackingServerURLKey)) return *url;
    if (M::keyExists(MMUseTestServersKey)) return M::boolForKey(MMUseTestServersKey) ? testURL() : productionURL();
    return productionURL();
}

std::string MMBroadcaster::broadcastClientToken() {
    if (const char* env = std::getenv(kClientTokenKey)) return env;
    const platform::Value stored = platform::UserDefaults::standard().objectForKey(kClientTokenKey);
    if (stored.isString()) return *stored.string();
    return ClientTokenSlot();
}

void MMBroadcaster::setBroadcastClientToken(std::string token) {
    ClientTokenSlot() = token;
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(kClientTokenKey, std::move(token));
    defaults.synchronize();
}

std::string MMBroadcaster::versionPart(bool binary) const {
    const char* letter = Tracker().broadcastDebugEnabled() ? "D" : (binary ? "Z" : "M");
    return LuminaAnalyticsManager::versionString() + letter;
}

void MMBroadcaster::send(std::optional<platform::net::URLRequest> request) {
    if (!request) {
        available_ = true;
        return;
    }
    if (delegate_) delegate_->detach();
    delegate_ = std::make_shared<Delegate>(this);
    receivedData_ = platform::Data();
    connection_ = platform::net::URLConnection::connectionWithRequest(*request, delegate_);
    if (!connection_) {
        Tracker().logInternal("can't create a connection for %s.", broadcastURL().c_str());
        Tracker().logDebug("server connection could not be established.");
        available_ = true;
    }
}

void MMBroadcaster::sendEvents(const std::vector<LuminaTrackedEvent>& events) {
    if (!available_) return;
    available_ = false;
    send(URLRequestForEvents(events));
}

void MMBroadcaster::sendPartialAdEvents(const std::vector<LuminaTrackedEvent>& adEvents,
                                        const std::vector<LuminaTrackedEvent>& regularEvents) {
    if (!available_) return;
    available_ = false;
    send(URLRequestForPartialAdEvents(adEvents, regularEvents));
}

bool MMBroadcaster::sendEventsSynchronously(const std::vector<LuminaTrackedEvent>& events) {
    if (!available_) return false;
    available_ = false;
    const auto request = URLRequestForEvents(events);
    if (!request) {
        available_ = true;
        return false;
    }
    platform::net::URLResponse response;
    platform::Error error;
    const auto reply = platform::net::URLConnection::sendSynchronousRequest(*request, &response, &error);
    if (!reply) {
        Tracker().logInternal("-sendEventsSynchronously: failed with error: '%s'", error.localizedDescription().c_str());
        Tracker().logDebug("Could not send events to server.");
        available_ = true;
        return false;
    }
    processReceivedData(*reply);
    return true;
}

std::optional<platform::net::URLRequest> MMBroadcaster::URLRequestForEvents(
    const std::vector<LuminaTrackedEvent>& events) {
    const std::string type = LuminaAnalyticsManager::stringForKey(MMBroadcastTypeKey).value_or("v2m");
    std::optional<platform::net::URLRequest> request;
    if (type == "v2z" || type == "v2m") {
        request = secondGenerationRequest(type == "v2z", false, Encode(broadcastDataForEvents(events)));
    } else {
        request = firstGenerationRequest(events);
    }
    if (request) Tracker().logInternal("contacting tracking server at: %s", request->url().absoluteString().c_str());
    return request;
}

std::optional<platform::net::URLRequest> MMBroadcaster::URLRequestForPartialAdEvents(
    const std::vector<LuminaTrackedEvent>& adEvents, const std::vector<LuminaTrackedEvent>& regularEvents) {
    const std::string type = LuminaAnalyticsManager::stringForKey(MMBroadcastTypeKey).value_or("v2m");
    if (type != "v2z" && type != "v2m") return std::nullopt;
    auto request =
        secondGenerationRequest(type == "v2z", true, Encode(partialBroadcastDataForEvents(adEvents, regularEvents)));
    if (request) Tracker().logInternal("contacting tracking server at: %s", request->url().absoluteString().c_str());
    return request;
}

std::optional<platform::net::URLRequest> MMBroadcaster::secondGenerationRequest(bool binary, bool partial,
                                                                                const platform::Data& serialized) {
    auto& tracker = Tracker();
    const auto compressed = Compress(serialized);
    if (!compressed) return std::nullopt;
    platform::Data body;
    AppendPart(body, "v", versionPart(binary));
    AppendPart(body, "b", std::to_string(LuminaAnalyticsManager::buildNumber()));
    AppendPart(body, "tok", broadcastClientToken());
    if (partial) AppendPart(body, "pae", std::string("true"));
    AppendPart(body, "sys", LuminaAnalyticsManager::deviceSystemName());
    AppendPart(body, "sysv", tracker.systemVersion());
    AppendPart(body, "dev", tracker.md5DeviceID());
    AppendPart(body, "model", LuminaAnalyticsManager::deviceModel());
    AppendPart(body, "app", tracker.appID());
    AppendPart(body, "appv", tracker.appVersion());
    AppendPart(body, "appTok", tracker.appToken());
    AppendPart(body, "devTok", tracker.deviceToken());
    if (binary) {
        tracker.logInternal("run data - serializedLength = %d, compressedLength = %d",
                            static_cast<int>(serialized.length()), static_cast<int>(compressed->length()));
        body.append(Separator());
        body.append("Content-Disposition: form-data; name=\"data\"\r\n\r\n");
        body.append("Content-Type: application/octet-stream\r\n\r\n");
        body.append(*compressed);
        // The part ends with the separator line inside the closing format, as
        // the server has always read it.
        body.append(platform::StringWithFormat("\r\n--%s--\r\n", Separator().c_str()));
    } else {
        const std::string text = platform::Base64Encode(*compressed);
        tracker.logInternal("run data - serializedLength = %d, compressedLength = %d, mime64CompressedData = %d",
                            static_cast<int>(serialized.length()), static_cast<int>(compressed->length()),
                            static_cast<int>(text.size()));
        AppendPart(body, "data", text);
    }
    AppendClosing(body);
    return PostRequest(std::move(body));
}

platform::net::URLRequest MMBroadcaster::firstGenerationRequest(const std::vector<LuminaTrackedEvent>& events) {
    auto& tracker = Tracker();
    platform::Array eventsArray;
    for (const auto& event : events) eventsArray.push_back(event.dictionaryRepresentation());
    platform::Data body;
    AppendPart(body, "vers", std::string("1.0"));
    AppendPart(body, "clientToken", broadcastClientToken());
    AppendPart(body, "appID", tracker.appID());
    AppendPart(body, "appVersion", tracker.appVersion());
    AppendPart(body, "deviceID", tracker.md5DeviceID());
    AppendPart(body, "deviceModel", LuminaAnalyticsManager::deviceModel());
    AppendPart(body, "deviceSystemName", LuminaAnalyticsManager::deviceSystemName());
    AppendPart(body, "deviceSystemVersion", tracker.systemVersion());
    AppendPart(body, "runCount", std::to_string(tracker.runCount()));
    AppendPart(body, "eventsData", platform::PropertyList::writeOldStyle(platform::Value(std::move(eventsArray))));
    AppendClosing(body);
    tracker.logInternal("tracking server post: %s", body.toString().c_str());
    tracker.logDebug("uploading events:");
    for (const auto& event : events) tracker.logDebug("%s", event.loggingDescription().c_str());
    return PostRequest(std::move(body));
}

BroadcastData MMBroadcaster::broadcastDataForEvents(const std::vector<LuminaTrackedEvent>& events) const {
    auto& tracker = Tracker();
    BroadcastData data;
    data.setTime(ISO8601StringFromDate(platform::Date::now()));
    data.setLocTrOn(tracker.locationTrackingEnabled());
    data.setLocSrvOn(tracker.locationTrackingEnabled());
    if (const auto where = tracker.currentLocation()) {
        data.setLat(where->latitude);
        data.setLon(where->longitude);
        data.setAlt(where->altitude);
        data.setHorizontalAccuracy(where->horizontalAccuracy);
        data.setVerticalAccuracy(where->verticalAccuracy);
    }
    data.setRev(LuminaAnalyticsManager::deviceHardware());
    data.setRuns(runDataForEvents(events));
    return data;
}

MMClientRequest MMBroadcaster::partialBroadcastDataForEvents(const std::vector<LuminaTrackedEvent>& adEvents,
                                                             const std::vector<LuminaTrackedEvent>& regularEvents) const {
    auto& tracker = Tracker();
    MMClientRequest request;
    request.setTok(std::string("pae=true"));
    request.setB(std::to_string(LuminaAnalyticsManager::buildNumber()));
    request.setV(versionPart(LuminaAnalyticsManager::stringForKey(MMBroadcastTypeKey).value_or("v2m") == "v2z"));
    request.setDev(tracker.md5DeviceID());
    request.setSysv(tracker.systemVersion());
    request.setModel(LuminaAnalyticsManager::deviceModel());
    request.setAppv(tracker.appVersion());
    request.setApp(tracker.appID());
    request.setSys(LuminaAnalyticsManager::deviceSystemName());
    request.setRequestTime(ISO8601StringFromDate(platform::Date::now()));
    std::vector<LuminaAdEvent> ads;
    for (const auto& event : adEvents) {
        if (!event.isRunEvent()) ads.push_back(event.adEventRecord());
    }
    std::vector<Event> others;
    for (const auto& event : regularEvents) {
        if (!event.isRunEvent() && !event.isAdEvent()) others.push_back(event.eventRecord());
    }
    request.setLuminaAdEvents(std::move(ads));
    request.setEvents(std::move(others));
    return request;
}

std::vector<Run> MMBroadcaster::runDataForEvents(const std::vector<LuminaTrackedEvent>& events) const {
    std::vector<Run> runs;
    std::vector<LuminaTrackedEvent> group;
    // Events carried over from the first-generation store have no run id: the
    // launch, termination and return-to-foreground events mark their runs.
    auto closeCarriedOver = [&] {
        const bool below4 = Tracker().systemVersionFloat() < 4.0f;
        std::vector<LuminaTrackedEvent> current;
        auto close = [&] {
            if (!current.empty()) runs.push_back(runObjectForEvents(current));
            current.clear();
        };
        for (const auto& event : group) {
            const std::string type = event.eventType.value_or("");
            if (type == kLaunch) {
                close();
                continue;
            }
            if (!below4 && type == kForeground) {
                close();
                continue;
            }
            current.push_back(event);
            if (type == kTerminate) close();
        }
        close();
    };
    auto closeGroup = [&] {
        if (group.empty()) return;
        if (group.front().runID == 0) closeCarriedOver();
        else runs.push_back(runObjectForEvents(group));
        group.clear();
    };
    for (const auto& event : events) {
        if (!group.empty() && group.front().runID != event.runID) closeGroup();
        group.push_back(event);
    }
    closeGroup();
    return runs;
}

Run MMBroadcaster::runObjectForEvents(const std::vector<LuminaTrackedEvent>& events) const {
    Run run;
    if (events.empty()) return run;
    const LuminaTrackedEvent& first = events.front();
    const LuminaTrackedEvent& last = events.back();
    run.setId(platform::StringWithFormat("%u", first.runID));
    run.setAppVersion(first.appVersion);
    run.setSystemVersion(first.systemVersion);
    run.setRev(LuminaAnalyticsManager::deviceHardware());
    const platform::Value lastRun = platform::UserDefaults::standard().objectForKey("MMLastRunLastEventTime");
    if (lastRun.isDate() && first.timestamp) {
        run.setInterval(static_cast<std::int64_t>(first.timestamp->timeIntervalSince(*lastRun.date())));
    }
    if (first.timestamp) run.setStart(ISO8601StringFromDate(*first.timestamp));
    run.setFirst(first.isFirstEver);
    run.setFirstHr(first.isFirstForHour);
    run.setFirstDay(first.isFirstForDay);
    run.setFirstMon(first.isFirstForMonth);
    run.setCountHr(static_cast<std::int16_t>(first.countForHour));
    run.setCountDay(static_cast<std::int16_t>(first.countForDay));
    run.setCountMon(static_cast<std::int16_t>(first.countForMonth));
    std::int64_t duration = last.runDuration;
    if (duration == 0 && events.size() >= 2 && first.timestamp && last.timestamp) {
        duration = static_cast<std::int64_t>(last.timestamp->timeIntervalSince(*first.timestamp));
    }
    if (duration > 0) run.setDur(static_cast<std::int16_t>(duration));
    std::vector<LuminaAdEvent> ads;
    std::vector<Event> others;
    bool terminated = false;
    for (const auto& event : events) {
        if (event.eventType == kTerminate) terminated = true;
        if (event.isRunEvent()) continue;
        AddRecord(event, ads, others);
    }
    run.setAbEnd(!terminated);
    if (!others.empty()) run.setEvents(std::move(others));
    if (!ads.empty()) run.setLuminaAdEvents(std::move(ads));
    return run;
}

void MMBroadcaster::processReceivedData(const platform::Data& data) {
    auto& tracker = Tracker();
    // ISO Latin-1: every byte is one character.
    std::string text;
    for (std::size_t i = 0; i < data.length(); ++i) {
        const unsigned char c = data.bytes()[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    available_ = true;
    if (text == "You're good") return;
    if (!text.empty() && text[0] == '<') {
        tracker.logDebugOrInternal("received an unexpected HTML response from the tracking server: %s", text.c_str());
        return;
    }
    const ECActionResponse response = Decode<ECActionResponse>(data);
    if (!response.broadcastURL() || response.broadcastURL()->empty()) {
        tracker.logDebugOrInternal("did not receive an ECActionResponse object from the server");
        return;
    }
    if (response.shutdownIsSet()) {
        tracker.setShutdown(response.shutdown());
        if (response.shutdown()) {
            available_ = false;  // nothing more goes out in this process
            return;
        }
    }
    if (response.receivedEvents() && !response.receivedEvents()->empty()) {
        tracker.markEventsAsBroadcast(*response.receivedEvents());
    }
    if (response.receivedAdEvents() && !response.receivedAdEvents()->empty()) {
        tracker.markEventsAsBroadcast(*response.receivedAdEvents());
    }
    {
        auto& defaults = platform::UserDefaults::standard();
        defaults.setString(MMTrackingServerURLKey, *response.broadcastURL());
        defaults.synchronize();
    }
    if (response.clientToken() && !response.clientToken()->empty()) setBroadcastClientToken(*response.clientToken());
    if (response.appTok() && !response.appTok()->empty()) tracker.setAppToken(response.appTok());
    if (response.devTok() && !response.devTok()->empty()) tracker.setDeviceToken(response.devTok());
    if (response.debugMessage() && !response.debugMessage()->empty()) {
        tracker.logDebugOrInternal("tracking server response: %s", response.debugMessage()->c_str());
    }
    if (response.userMessage()) {
        if (!response.userMessage()->empty()) {
            tracker.logDebugOrInternal("latest version available: %s", response.userMessage()->c_str());
        }
        tracker.recordVersionMessage(response.userMessage(), response.userMessageURL());
    }
    if (response.adInstructions() && AdCacheDatabase()) AdCacheDatabase()(*response.adInstructions());
    tracker.recordBroadcastSuccess();
    tracker.logDebugOrInternal("successfully sent events to server");
}

}  // namespace tracking
