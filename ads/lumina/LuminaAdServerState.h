#pragma once
// The ad server's process-wide state, shared by its parts (creation and
// configuration, download passes, qualification). Main thread only.

#include <cstdint>
#include <deque>
#include <functional>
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
    // Who waits for the housekeeping under way (the cache folder is tidied
    // on workers); empty when none is under way. Its run keeps its own list,
    // so it still tells them when this state is reset meanwhile.
    std::shared_ptr<std::vector<std::function<void()>>> houseKeepingWaiting;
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
    // Which pass runs: each configuration handed over (and each resume)
    // starts a new one, retry passes keep it. A loader carries the pass it
    // was started for, and only the running pass's own loaders count in it.
    std::uint64_t pass = 0;
    // The chains' steps not yet run. A step that ends an ad at once (no
    // package URL, cached already) queues the next one instead of calling it,
    // and the loop running the steps takes it: a list of any length walks in
    // a loop, never deeper on the stack.
    std::deque<std::function<void()>> steps;
    bool stepping = false;
    // Names whose download has started in this process: only ever added to
    // (house-keeping run again keeps them), so each name is asked for at most
    // once per process. Only resetShared, a fresh start for tests, forgets them.
    std::vector<std::string> closeButtonsBeingFetched;
};

}  // namespace lumina
