// The simulated tracking collector's reading of an upload (multipart frame,
// Base64, inflation, records): any body is either read or refused with a
// reason, never read past its end.

#include "fuzz/FuzzInput.h"
#include "tracking/sim/TrackingCollectorService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    sim::TrackingUpload upload;
    const bool read = sim::TrackingCollector::parseUpload(body, upload);
    if (!read && upload.error.empty()) fuzz::violated("a refused upload without a reason");
    return 0;
}
