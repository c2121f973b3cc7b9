#pragma once
// The ad server's process-wide state, shared by its parts (creation and
// configuration, download passes, qualification). Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/MMAdDownload.h"

namespace lumina {

struct ServerState {
    static ServerState& get();

    std::shared_ptr<LuminaAdServer> shared;
    double firstAttemptDelay = 5.0;
    bool firstLaunch = true;  // until the first configuration request is built
    bool onceOnlyTasksCompleted = false;
    bool adsOnDevice = false;

    // Download passes.
    bool manualDownloadingAllowed = true;
    std::int32_t cursor = 0;
    std::int32_t finished = 0;
    std::int32_t passSize = 0;
    std::int32_t downloadsThisRun = 0;
    std::vector<MMAdDownload> toDownload;
    std::vector<MMAdDownload> toComplete;
    // Passes of the current configuration so far (the first one included),
    // and how long the next retry pass waits.
    int passes = 0;
    double retryDelay = 0;
    bool retryScheduled = false;
    // Names whose download has started in this process; never shrinks.
    std::vector<std::string> closeButtonsBeingFetched;
};

}  // namespace lumina
