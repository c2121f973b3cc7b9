#include "ads/meridian/MMConversionTracker.h"

#include <stdexcept>

#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMDeviceValues.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLConnection.h"

namespace ads::meridian {

namespace {

std::string FlagKey() {
    const auto& name = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleDisplayName");
    return name.asString() + "_MMIRegister";
}

}  // namespace

std::string MMConversionTracker::conversionURL(const std::string& goalID) {
    const bool registered = platform::UserDefaults::standard().boolForKey(FlagKey());
    return MMAdServerURL() + "/handleConversion?goalid=" + MMDeviceValues::urlEncode(goalID) +
           "&auid=" + MMDeviceValues::urlEncode(MMDeviceValues::deviceID()) +
           "&firstlaunch=" + (registered ? "0" : "1");
}

bool MMConversionTracker::startSynchronousConversionTrackerWithGoalId(const std::string& goalID) {
    if (goalID.empty()) throw std::invalid_argument("Invalid goal id: goal id must not be nil");
    // It waits for the server: on the main thread that would freeze the
    // application for as long as the server likes.
    if (platform::RunLoop::isMainThread()) {
        platform::Log("MMConversionTracker: not sent: the conversion is sent from a worker, never the main thread.");
        return false;
    }
    platform::net::URLRequest request{std::string_view(conversionURL(goalID))};
    platform::net::URLResponse response;
    platform::Error error;
    const auto body = platform::net::URLConnection::sendSynchronousRequest(request, &response, &error);
    // An error page did not record the conversion: the next call says first launch again.
    if (!body || response.statusCode() < 200 || response.statusCode() > 299) return false;
    auto& defaults = platform::UserDefaults::standard();
    defaults.setBool(FlagKey(), true);
    defaults.synchronize();
    return true;
}

}  // namespace ads::meridian
