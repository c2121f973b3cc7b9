#pragma once
// The ad library's public entry point for the host application. The first
// sharedInstance() creates the manager and starts the ad server, which then
// loads the configuration and the ad packages in the background; the
// manager forwards the start of the tracking library, registers the host's
// web views as ad slots and pauses or resumes the download of ad media.
//
// The forwarding operations do nothing until the manager exists. Main
// thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::location {
class LocationManager;
}

namespace lumina {

class LuminaAdManager {
public:
    static LuminaAdManager& sharedInstance();
    // The manager when it exists.
    static LuminaAdManager* existing();
    // Forgets the manager (tests, restarts); the next sharedInstance() starts the server again.
    static void resetShared();

    void initializeWithAppID(std::optional<std::string> appID, std::optional<std::string> appVersion,
                             std::shared_ptr<platform::location::LocationManager> locationManager,
                             bool locationTracking);
    // Starts tracking without changing the application's id and version.
    void initialize(bool locationTracking);
    // `webView` is the slot's identity only; it is never dereferenced.
    void registerWebViewWithSlotSize(platform::ui::Size slotSize, const std::string& slotName,
                                     const std::vector<std::string>& keywords,
                                     const std::vector<std::string>& blockKeywords, const void* webView);
    void registerWebView(int slotType, const std::string& slotName, const std::vector<std::string>& keywords,
                         const std::vector<std::string>& blockKeywords, const void* webView);
    void pauseMediaDownload();
    void resumeMediaDownload();

    // The key under which the ad cache records a web view's slot.
    static std::string webViewKey(const void* webView);

private:
    LuminaAdManager() = default;
    void registerSlot(int slotType, platform::ui::Size slotSize, const std::string& slotName,
                      const std::vector<std::string>& keywords, const std::vector<std::string>& blockKeywords,
                      const void* webView);
};

}  // namespace lumina
