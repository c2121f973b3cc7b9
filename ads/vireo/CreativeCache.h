#pragma once
// The process's one owner of what the Vireo engines share beside the store:
// the stored playlists ("current_playlist", "new_playlist"), the cache list
// ("cached_list") and the creative files in the caches folder. The player
// runs two engines at once, and both read, mark and swap the same playlists
// and download into the same folder; so there is one lock over all of it,
// and one caching thread in the process, whichever engine runs it.
//
// The caching thread: an engine that wants a pass asks for one (ask) and
// tries to become the thread (enter); when another thread is it already,
// that one runs the asked-for pass before it ends (it looks again after
// leave). A thread that ends because its engine stops, with a pass still
// asked for, hands it over: the pass stays asked for here, and on the main
// loop the first engine of the process that is running and has its store in
// is given it; with none such, the next engine whose store comes in runs
// it. So a new playlist waiting in the store is never left waiting, whoever
// starts or stops meanwhile.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vireo {

class AnalyticsNVIRAds;

class CreativeCache {
public:
    static CreativeCache& shared();

    // The one lock over the stored playlists, the cache list and the cache
    // files' names. The store's own lock may be taken while it is held,
    // never the reverse.
    std::mutex& lock() { return lock_; }

    // --- the caching thread ---
    void ask() { asked_ = true; }
    // Takes an asked-for pass; false when none is asked.
    bool takePass() { return asked_.exchange(false); }
    bool asked() const { return asked_; }
    // The caller becomes the process's caching thread; false when another is.
    bool enter();
    // The caller is no longer the caching thread.
    void leave();
    bool running() const { return running_; }

    // Engines that may run the caching thread (registered by their start,
    // removed by their stop).
    void enlist(const std::shared_ptr<AnalyticsNVIRAds>& engine);
    void withdraw(const AnalyticsNVIRAds* engine);
    // A pass asked for and left by a stopping engine's thread (or by a stop
    // that let a caching thread go before it ran) is run by an engine that
    // is not stopping and has its store in (another one, or the stopping
    // one once started again), chosen on the main loop when it runs: an
    // engine started after the hand-over is one of them.
    void handOver();
    // On the main loop: starts the caching thread on `engine` when a pass is
    // asked for, no thread runs, and `engine` may run it; true when started.
    bool offerTo(AnalyticsNVIRAds& engine);

    // For a test: passed by a stopping caching thread once it has handed
    // its pass over (the offer is on its way to the main loop).
    static void setHandOverGateForTesting(std::function<void()> gate);
    void passHandOverGate();

private:
    CreativeCache() = default;
    void offer();
    std::mutex lock_;
    std::atomic<bool> asked_{false};
    std::atomic<bool> running_{false};
    std::mutex enginesLock_;
    std::vector<std::weak_ptr<AnalyticsNVIRAds>> engines_;
};

}  // namespace vireo
