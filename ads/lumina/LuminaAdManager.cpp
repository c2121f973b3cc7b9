/*
 * Keeps the host's single manager and forwards its calls to the tracking library, the ad server
 * and the ad cache. The first sharedInstance() also creates and starts the ad server. Slot and
 * media calls give up while no manager exists. A slot registration first passes the tracker's
 * availability check, then obtains the server, and only then queues the cache record and counts
 * the slot for forecasting.
 */
#include "ads/lumina/LuminaAdManager.h"

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/Log.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

namespace {

// Held by pointer so that it can be empty: existing() answers null from it without creating
// anything.
std::unique_ptr<LuminaAdManager>& Shared() {
    static std::unique_ptr<LuminaAdManager> manager;
    return manager;
}

}  // namespace

LuminaAdManager& LuminaAdManager::sharedInstance() {
    auto& shared = Shared();
    if (!shared) {
        // Once the manager is stored, later calls skip this block, so a server refused here is not
        // started by a second sharedInstance().
        shared.reset(new LuminaAdManager());
        // The server keeps itself; nothing starts when it refuses.
        if (auto server = LuminaAdServer::create()) server->start();
    }
    return *shared;
}

LuminaAdManager* LuminaAdManager::existing() { return Shared().get(); }

// Only the manager goes. The ad server lives in its own shared state, so unless that was reset
// too, the next start() runs on the same server and its housekeeping is not repeated.
void LuminaAdManager::resetShared() { Shared().reset(); }

void LuminaAdManager::initializeWithAppID(std::optional<std::string> appID, std::optional<std::string> appVersion,
                                          std::shared_ptr<platform::location::LocationManager> locationManager,
                                          bool locationTracking) {
    Tracker().initializeWithAppID(std::move(appID), std::move(appVersion), std::move(locationManager),
                                  locationTracking);
}

void LuminaAdManager::initialize(bool locationTracking) {
    Tracker().initializeWithAppID(std::nullopt, std::nullopt, locationTracking);
}

std::string LuminaAdManager::webViewKey(const void* webView) { return platform::StringWithFormat("%p", webView); }

void LuminaAdManager::registerSlot(int slotType, platform::ui::Size slotSize, const std::string& slotName,
                                   const std::vector<std::string>& keywords,
                                   const std::vector<std::string>& blockKeywords, const void* webView) {
    if (!existing()) return;
    if (Tracker().isUnavailableWithErrorMessage("Cannot prepare the ad")) return;
    auto server = LuminaAdServer::create();
    if (!server) return;
    // Made into text before the job is queued: the job copies this key and the other arguments,
    // and the pointer itself stays behind.
    const std::string key = webViewKey(webView);
    // Recorded on the store thread; a later reading there sees it.
    LuminaStoreThread::perform([=] {
        (void)MMCachedAdDatabase::sharedInstance().incrementWebViewLocatingForAdSlotID(
            slotName, "", slotType, slotSize, blockKeywords, keywords, key);
    });
    server->incrementRunForecastingForAdSlotID(slotName);
    Tracker().logDebugOrInternal("adSlot retrieved:%s %d %s", key.c_str(), slotType, slotName.c_str());
}

void LuminaAdManager::registerWebViewWithSlotSize(platform::ui::Size slotSize, const std::string& slotName,
                                                  const std::vector<std::string>& keywords,
                                                  const std::vector<std::string>& blockKeywords,
                                                  const void* webView) {
    // The type is fixed at 0 here and the size counts; registerWebView() does the reverse, giving
    // a type with a 0 by 0 size.
    registerSlot(0, slotSize, slotName, keywords, blockKeywords, webView);
}

void LuminaAdManager::registerWebView(int slotType, const std::string& slotName,
                                      const std::vector<std::string>& keywords,
                                      const std::vector<std::string>& blockKeywords, const void* webView) {
    registerSlot(slotType, {0, 0}, slotName, keywords, blockKeywords, webView);
}

void LuminaAdManager::pauseMediaDownload() {
    if (!existing()) return;
    if (auto server = LuminaAdServer::create()) server->pauseMediaDownload();
}

void LuminaAdManager::resumeMediaDownload() {
    if (!existing()) return;
    if (auto server = LuminaAdServer::create()) server->resumeMediaDownload();
}

}  // namespace lumina
