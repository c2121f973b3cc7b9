/*
 * Makes each new request as a KADRequestPrivate, since KADRequest itself is abstract, and builds
 * the version string once, on first use.
 */
#include "ads/kestrel/KADRequest.h"

#include "ads/kestrel/KADRequestPrivate.h"
#include "platform/foundation/Log.h"

namespace ads::kestrel {

std::shared_ptr<KADRequest> KADRequest::request() { return KADRequestPrivate::create(); }

const std::string& KADRequest::sdkVersion() {
    static const std::string version = platform::StringWithFormat("kads-sdk-i-v%d.%d.%d", 4, 1, 0);
    return version;
}

}  // namespace ads::kestrel
