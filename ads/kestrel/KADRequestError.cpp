/*
 * Builds the error for a failed request from its code. errorWithCode takes the text from
 * localizedStringForErrorCode and uses it both as the error's message and in the user info. Only
 * an invalid request adds its parameters there.
 */
#include "ads/kestrel/KADRequestError.h"

#include <cstdio>

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADRequestPrivate.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"

namespace ads::kestrel {

std::string KADRequestError::localizedStringForErrorCode(int code) {
    std::string text;
    switch (code) {
        case kKADErrorNoFill:
            text = "No ad to show.";
            break;
        case kKADErrorNetworkError:
            text = "A network error occurred.";
            break;
        case kKADErrorServerError:
            text = "Server error processing the request.";
            break;
        case kKADErrorOSVersionTooLow: {
            // Zeros stand in for parts the system version lacks: "5.1" is reported as 5.1.0.
            int v[3] = {0, 0, 0};
            std::sscanf(platform::ui::Device::currentDevice().systemVersion().c_str(), "%d.%d.%d", &v[0], &v[1], &v[2]);
            text = platform::StringWithFormat("This device's OS is %i.%i.%i.  It is below the minimum of %i.%i.", v[0],
                                              v[1], v[2], 3, 0);
            break;
        }
        case kKADErrorTimeout:
            text = "The Kestrel Ad request was unable to be fulfilled before a timeout occurred.";
            break;
        // Takes kKADErrorInvalidRequest as well as any code not listed above.
        default:
            text = "Invalid ad request parameter(s).  Check the Xcode console for details.";
            break;
    }
    return "Request Error: " + text;
}

platform::Error KADRequestError::errorWithCode(int code, const KADRequest* request) {
    std::string message = localizedStringForErrorCode(code);
    platform::Dictionary info;
    if (code == kKADErrorInvalidRequest && request) {
        // Parameters exist only on KADRequestPrivate; another kind of request adds none.
        if (const auto* p = dynamic_cast<const KADRequestPrivate*>(request)) info = p->parameters();
    }
    // Set after the assignment above, which replaces the whole dictionary and would wipe them out.
    info["NSLocalizedDescription"] = message;
    info["NSLocalizedFailureReason"] = message;
    return platform::Error(kKADErrorDomain, code, message, platform::Value(std::move(info)));
}

}  // namespace ads::kestrel
