#include "ads/vireo/AnalyticsNVIRAds.h"

#include <cmath>

#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "ads/vireo/vir_Reachability.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Device.h"

namespace vireo {

std::shared_ptr<AnalyticsNVIRAds> AnalyticsNVIRAds::create(const platform::ui::Rect& frame) {
    auto engine = std::make_shared<AnalyticsNVIRAds>(frame);
    engine->setAlpha(0);
    return engine;
}

AnalyticsNVIRAds::AnalyticsNVIRAds(const platform::ui::Rect& frame) : platform::ui::View(frame) {}

AnalyticsNVIRAds::~AnalyticsNVIRAds() {
    exitStatusOfSDK_ = true;
    (void)waitForCacheThreadToExit();
}

bool AnalyticsNVIRAds::makeTempPath() {
    tmpPath_ = platform::Paths::caches();
    return !tmpPath_.empty();
}

float AnalyticsNVIRAds::versionNumber(const std::string& systemVersion) {
    const auto parts = platform::Split(systemVersion, ".");
    if (parts.empty()) return 0;
    double value = static_cast<double>(platform::ParseLeadingInt(parts[0]));
    if (parts.size() > 1 && !parts[1].empty())
        value += static_cast<double>(platform::ParseLeadingInt(parts[1])) / std::pow(10.0, parts[1].size());
    return static_cast<float>(value);
}

void AnalyticsNVIRAds::initializeWithAppKey(const std::string& key, bool startWithBanners, bool startWithPreApp) {
    if (!makeTempPath()) return;
    appKey = key;
    auto& files = platform::FileManager::defaultManager();
    if (!files.fileExists(tmpPath_)) {
        vireoLogger(3, "File at path doenst exist");
        (void)files.createDirectory(tmpPath_, true);
    }
    exitStatusOfSDK_ = false;
    PropertyHandler::initProps(tmpPath_);
    auto& device = platform::ui::Device::currentDevice();
    di = device.uniqueIdentifier();
    dt = device.model();
    dos = versionNumber(device.systemVersion());
    adMetrics_ = std::make_unique<AdMetrics>();
    adMetrics_->recordDateAndTime("apst", platform::Value());
    adMetrics_->setDos(dos);
    startPreApps_ = startWithPreApp;
    setLoaded(false);
    k320x48CurrentLevel = k300x250CurrentLevel = k728x90CurrentLevel = 1;
}

void AnalyticsNVIRAds::uninit(bool skipReport) {
    exitStatusOfSDK_ = true;
    (void)waitForCacheThreadToExit();
    if (adMetrics_) adMetrics_->recordDateAndTime("apet", currentBannerAd_.value_or(platform::Value()));
    std::lock_guard playlists(cpLock_);
    PropertyHandler::cleanup();
}

bool AnalyticsNVIRAds::loaded() const {
    loadCondition_.lock();
    const bool value = loaded_;
    loadCondition_.unlock();
    return value;
}

void AnalyticsNVIRAds::setLoaded(bool loaded) {
    loadCondition_.lock();
    loaded_ = loaded;
    if (loaded) loadCondition_.broadcast();
    loadCondition_.unlock();
}

bool AnalyticsNVIRAds::waitForLoad() {
    // The platform clock, not a sleep: in manual time the wait ends when a
    // test moves the clock past the deadline.
    const double deadline = platform::Clock::now() + 2.0;
    loadCondition_.lock();
    while (!loaded_) {
        if (!loadCondition_.waitUntil(deadline) && !loaded_) break;
    }
    const bool value = loaded_;
    loadCondition_.unlock();
    return value;
}

// --- trackers ---

std::string AnalyticsNVIRAds::generateTrackerWithBase(const std::string& base, const std::string& measure,
                                                      const platform::Value& ad) const {
    std::string tracker = base;
    auto replace = [&](std::string_view macro, const platform::Value* value) {
        if (value && (value->isString() || value->isNumber()))
            tracker = platform::ReplaceAll(tracker, macro, value->asString());
    };
    replace("[vir_ci]", ad.find("ci"));
    replace("[vir_ai]", ad.find("ai"));
    replace("[vir_at]", ad.find("at"));
    if (!di.empty()) tracker = platform::ReplaceAll(tracker, "[vir_di]", di);
    if (!dt.empty()) tracker = platform::ReplaceAll(tracker, "[vir_dt]", dt);
    if (!nt_.empty()) tracker = platform::ReplaceAll(tracker, "[vir_nt]", nt_);
    tracker = platform::ReplaceAll(tracker, "[vir_measure]", measure);
    if (measure == "vi") tracker = platform::ReplaceAll(tracker, "[vir_du]", "na");
    return tracker;
}

void AnalyticsNVIRAds::createTrackers(platform::Value& ad, const std::string& base) const {
    static constexpr std::pair<const char*, const char*> kMeasures[] = {
        {"vi", "tvi"}, {"cl", "tcl"}, {"sk", "tsk"}, {"ae", "tae"}, {"ws", "tws"}, {"we", "twe"}};
    for (const auto& [measure, key] : kMeasures) {
        platform::Value list = ad[key].isArray() ? ad[key] : platform::Value(platform::Array{});
        list.push_back(generateTrackerWithBase(base, measure, ad));
        ad.set(key, std::move(list));
    }
}

// --- network status ---

int AnalyticsNVIRAds::returnNetworkType() const {
    return vir_Reachability::sharedReachability().internetConnectionStatus();
}

bool AnalyticsNVIRAds::isEdgeNetwork() {
    namespace net = platform::net;
    const std::string address = net::ServiceURL("TavioVireoAdServerURL") + "/files/bwtiny.jpg";
    auto fetch = [&](std::size_t* bytes) {
        net::URLRequest request(address, net::URLCachePolicy::ReloadIgnoringLocalCacheData, 10.0);
        net::URLResponse response;
        platform::Error error;
        auto data = net::URLConnection::sendSynchronousRequest(request, &response, &error);
        *bytes = data && response.statusCode() / 100 == 2 ? data->length() : 0;
    };
    const double start = platform::Clock::monotonic();
    std::size_t bytes = 0;
    fetch(&bytes);
    const double second = platform::Clock::monotonic();
    fetch(&bytes);
    const double end = platform::Clock::monotonic();
    const double seconds = end - second;
    const double bandwidth = seconds > 0 ? static_cast<double>(bytes) / (seconds * 1024) : 0;
    vireoLogger(3, platform::StringWithFormat("bw=%f, time=%f", bandwidth, end - start));
    return bandwidth > 0 && bandwidth < 0.035;
}

}  // namespace vireo
