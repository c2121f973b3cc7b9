#pragma once
// The ad server's process-wide state, shared by its parts (creation and
// configuration, download passes, qualification). Main thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/MMAdDownload.h"
#include "ads/lumina/MMSlotZeroResponse.h"
#include "platform/foundation/Value.h"

namespace lumina {

// A pass's list: the configuration's own list, held and never copied (a
// configuration may list thousands of ads), or, for a retry pass, the
// positions in it of the ads still not stored.
class PassList {
public:
    PassList() = default;
    explicit PassList(std::shared_ptr<const MMSlotZeroResponse> source) : source_(std::move(source)) {
        if (source_ && source_->adDownloads()) all_ = &*source_->adDownloads();
    }
    PassList(const PassList& list, std::vector<std::uint32_t> positions)
        : source_(list.source_), all_(list.all_), positions_(std::move(positions)), positioned_(true) {}
    std::size_t size() const { return positioned_ ? positions_.size() : all_ ? all_->size() : 0; }
    const MMAdDownload& operator[](std::size_t i) const { return (*all_)[positioned_ ? positions_[i] : i]; }
    // The whole configuration's list (what positions point into).
    const std::vector<MMAdDownload>* all() const { return all_; }
    void clear() { *this = PassList(); }

private:
    std::shared_ptr<const MMSlotZeroResponse> source_;
    const std::vector<MMAdDownload>* all_ = nullptr;
    std::vector<std::uint32_t> positions_;
    bool positioned_ = false;
};

// The ads of a configuration not yet on the device, by their position in
// its list. It is built where the list is read (the store thread), and a
// completion takes out the first one of its id in constant time, so a pass
// of thousands of ads that end at once walks them in one short turn.
class PendingDownloads {
public:
    PendingDownloads() = default;
    explicit PendingDownloads(const std::vector<MMAdDownload>* all) {
        if (!all) return;
        alive_.assign(all->size(), true);
        left_ = all->size();
        for (std::size_t i = 0; i < all->size(); ++i) {
            index_[(*all)[i].adID().value_or("")].push_back(static_cast<std::uint32_t>(i));
        }
    }
    void clear() { *this = PendingDownloads(); }
    bool empty() const { return left_ == 0; }
    std::size_t size() const { return left_; }
    void completeFirst(const std::string& adID) {
        const auto it = index_.find(adID);
        if (it == index_.end()) return;
        // Positions already out (a retry pass's earlier completions) stay
        // in the queue until they come first.
        while (!it->second.empty() && !alive_[it->second.front()]) it->second.pop_front();
        if (it->second.empty()) return;
        alive_[it->second.front()] = false;
        it->second.pop_front();
        --left_;
    }
    // Where in the configuration's list the ads still pending are, in order.
    std::vector<std::uint32_t> positions() const {
        std::vector<std::uint32_t> out;
        out.reserve(left_);
        for (std::size_t i = 0; i < alive_.size(); ++i) {
            if (alive_[i]) out.push_back(static_cast<std::uint32_t>(i));
        }
        return out;
    }

private:
    std::vector<bool> alive_;
    std::size_t left_ = 0;
    std::map<std::string, std::deque<std::uint32_t>> index_;
};

// How often the state was started afresh (LuminaAdServer::resetShared): an
// answer asked for before is not applied after.
std::uint64_t& ServerStateResets();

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
    PassList toDownload;
    PendingDownloads toComplete;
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
    bool stepsContinue = false;  // the rest of a long walk waits for the next turn
    // Names whose download has been asked for, with its loader (watched,
    // not held; none while it waits its turn) and the configuration it was
    // asked for under. A name is asked for once while it waits or its
    // loader runs, and once per configuration: one that failed is asked for
    // again only when a later configuration names it, never by every pick
    // or house-keeping run meanwhile. Only resetShared, a fresh start for
    // tests, forgets them.
    struct CloseButtonFetch {
        std::weak_ptr<LuminaPackageLoader> loader;
        std::uint64_t configuration = 0;
        bool waiting = false;
    };
    std::map<std::string, CloseButtonFetch> closeButtonsBeingFetched;
    // The fetches under way (at most kMaximumCloseButtonFetches), the names
    // waiting for one of them to end, oldest first, and whether the loop
    // that starts them runs (a fetch that cannot start ends inside it).
    std::size_t closeButtonFetchesUnderWay = 0;
    std::deque<std::string> closeButtonsWaiting;
    bool startingCloseButtonFetches = false;
    // What the store thread found for each ad of the configuration before
    // its pass began, and how many configurations were handed over (a later
    // one makes an earlier one's answer stale).
    std::uint64_t configurations = 0;
    LuminaAdServer::PreparedDownloads prepared;
    // The main thread's copy of the qualified ads of each slot type, as the
    // store thread last read them, and whether a new reading is under way.
    std::shared_ptr<const LuminaAdServer::PickSnapshot> pickSnapshot;
    bool pickSnapshotAsked = false;
};

}  // namespace lumina
