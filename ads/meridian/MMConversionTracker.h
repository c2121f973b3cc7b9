#pragma once
// The publisher's conversion tracker: tells the ad server once that a goal
// was reached, and whether this is the application's first launch.

#include <string>

namespace ads::meridian {

class MMConversionTracker {
public:
    // Sends "/handleConversion" and waits for the answer on the calling
    // thread, which must be a worker: on the main thread it sends nothing
    // and answers false. An empty goal id is a caller's mistake: throws
    // std::invalid_argument ("Invalid goal id: goal id must not be nil").
    // True when the server took it; only then is the first launch recorded
    // (under "<CFBundleDisplayName>_MMIRegister").
    static bool startSynchronousConversionTrackerWithGoalId(const std::string& goalID);
    // The address it sends.
    static std::string conversionURL(const std::string& goalID);
};

}  // namespace ads::meridian
