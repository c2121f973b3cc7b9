// Picking the ad a slot shows: the candidates of the slot's type or size,
// less every ad that must not be shown now, narrowed by the slot's target
// key, keywords and block keywords, then one drawn by weight. Every drop is
// logged, so the internal log tells why a slot stayed empty.

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMKBViewAdController.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/MMMovieAdViewController.h"
#include "ads/lumina/LuminaAdServerState.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/MMSlotData.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "tracking/MMReachability.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Screen.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

namespace {

using tracking::LuminaAnalyticsManager;

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// The pointer returned points into the ad's own id, so it holds no longer than the ad itself; the
// uses here consume it within one log call. An ad without an id is logged as "(null)".
const char* Id(const MMCachedAd& ad) { return ad.adID ? ad.adID->c_str() : "(null)"; }

std::string DateText(const std::optional<platform::Date>& date) {
    return date ? platform::StringWithFormat("%.0f", date->timeIntervalSince1970()) : "(null)";
}

// The runtime's own formats are known from the start; a test may add or
// replace classes.
std::map<std::string, LuminaAdServer::ControllerMaker>& Controllers() {
    // Built on the first call and kept for the life of the process. The map is handed out by
    // reference, so what registerControllerClass and unregisterControllerClass change is what
    // MakeController finds next.
    static std::map<std::string, LuminaAdServer::ControllerMaker> makers = {
        {"LuminaAdViewController", [] { return LuminaAdViewController::create(); }},
        {"MMImageAdViewController", [] { return MMImageAdViewController::create(); }},
        {"MMAnimatedAdViewController", [] { return MMAnimatedAdViewController::create(); }},
        {"MMKBViewAdController", [] { return MMKBViewAdController::create(); }},
        {"MMMovieAdViewController", [] { return MMMovieAdViewController::create(); }},
        {"MMHTMLAdViewController", [] { return MMHTMLAdViewController::create(); }},
    };
    return makers;
}

}  // namespace

// Types 1 to 9 are also the range that refreshPickSnapshot reads and cachedPick accepts. A type
// added here gets its name, but the copy does not serve it until both of those bounds are moved as
// well.
std::string LuminaAdServer::nameForSlotType(int slotType) {
    switch (slotType) {
    case 1: return "300x50 Portrait Banner";
    case 2: return "300x75 Portrait Banner";
    case 3: return "320x50 Portrait Banner";
    case 4: return "480x48 Landscape Banner";
    case 5: return "320x480 Portrait Interstitial";
    case 6: return "480x320 Landscape Interstitial";
    case 7: return "480x320 Landscape Movie";
    case 8: return "200x70 Portrait Banner";
    case 9: return "320x65 Portrait Banner";
    default: return "Other";
    }
}

// The ad's size must equal the screen's bounds exactly, in either orientation. With bounds of
// 320x480, ads of 320x480 and 480x320 are both full screen, while 320x460 is not. The answer
// decides whether the app's impression cap applies and how a nameless close button is treated.
bool LuminaAdServer::isFullScreen(const MMCachedAd& ad) {
    const auto size = platform::ui::Screen::mainScreen().bounds().size;
    const double w = ad.width, h = ad.height;
    return (w == size.width && h == size.height) || (w == size.height && h == size.width);
}

namespace {

// The network status a pick on the store thread judges by, read on the main
// thread (where the reachability lives) before the pick is handed over.
thread_local std::optional<int> tPickNetwork;

// The status pinned on the current thread wins; the reachability is asked when none is pinned. A
// job on the store thread must therefore pin the status before it qualifies ads, or this would
// reach for the reachability from the wrong thread.
int NetworkStatusForPick() {
    if (tPickNetwork) return *tPickNetwork;
    return tracking::MMReachability::sharedReachability().internetConnectionStatus();
}

}  // namespace

int LuminaAdServer::networkStatusForPick() { return NetworkStatusForPick(); }

// Pins the status for the current thread until this object goes out of scope. The end of the scope
// clears the value and does not bring back an earlier one, so two of these must not be nested on
// one thread.
LuminaAdServer::PickNetwork::PickNetwork(int network) { tPickNetwork = network; }

LuminaAdServer::PickNetwork::~PickNetwork() { tPickNetwork.reset(); }

// The posted block does nothing but hold the reference. When the block is destroyed after its
// turn, the reference goes with it, so a server whose last owner was a worker ends on the main
// loop. A null server posts nothing.
void LuminaAdServer::letGoOnMainLoop(std::shared_ptr<LuminaAdServer> server) {
    if (server) platform::RunLoop::main().post([server = std::move(server)] {});
}

void LuminaAdServer::nextAdForAdView(const LuminaAdSlot& slot, AdAnswer then) {
    // A slot is specified by its type or by its size: one nonzero value among type, width and
    // height is enough to pass.
    if (slot.adSlotType == 0 && slot.adSlotSize.width == 0 && slot.adSlotSize.height == 0) {
        Tracker().logDebugOrInternal("error - a valid slot type or slot size must be specified");
        // Answered as every other pick: on a later turn of the main loop.
        platform::RunLoop::main().post([then = std::move(then)] {
            if (then) then(nullptr);
        });
        return;
    }
    // The slot is captured by copy, because the job runs after this call has returned and the
    // caller's slot may be gone by then. Inside the job the synchronous overload does the work.
    onStoreThreadThen<std::shared_ptr<MMCachedAd>>(
        [slot](LuminaAdServer& server) { return server.nextAdForAdView(slot); }, std::move(then));
}

void LuminaAdServer::nextAdFromList(std::vector<std::shared_ptr<MMCachedAd>> ads, std::string key,
                                    std::vector<std::string> keywords, std::vector<std::string> blockKeywords,
                                    AdAnswer then) {
    // The arguments are taken by value and moved into the job, so the job owns the list and the
    // strings it reads, whatever the caller does with its own meanwhile.
    onStoreThreadThen<std::shared_ptr<MMCachedAd>>(
        [ads = std::move(ads), key = std::move(key), keywords = std::move(keywords),
         blockKeywords = std::move(blockKeywords)](LuminaAdServer& server) {
            return server.nextAdFromList(ads, key, keywords, blockKeywords);
        },
        std::move(then));
}

void LuminaAdServer::qualifiedAd(std::shared_ptr<const MMCachedAd> ad, std::string slotKey, YesNoAnswer then) {
    onStoreThreadThen<bool>(
        [ad = std::move(ad), slotKey = std::move(slotKey)](LuminaAdServer& server) {
            // A null ad is answered with false rather than dropped, so the caller still hears
            // back. The captured pointer keeps the ad alive until the job has run.
            return ad && server.qualifiedAd(*ad, slotKey);
        },
        std::move(then));
}

void LuminaAdServer::adFitsSlot(MMSlotData slot, std::string adID, YesNoAnswer then) {
    onStoreThreadThen<bool>(
        [slot = std::move(slot), adID = std::move(adID)](LuminaAdServer& server) {
            return server.adFitsSlot(slot, adID);
        },
        std::move(then));
}

void LuminaAdServer::isAdValidForSlot(std::shared_ptr<const MMCachedAd> ad, std::string key,
                                      std::vector<std::string> keywords, std::vector<std::string> blockKeywords,
                                      YesNoAnswer then) {
    onStoreThreadThen<bool>(
        [ad = std::move(ad), key = std::move(key), keywords = std::move(keywords),
         blockKeywords = std::move(blockKeywords)](LuminaAdServer& server) {
            // As in qualifiedAd, a null ad counts as not valid and the answer is still delivered.
            return ad && server.isAdValidForSlot(*ad, key, keywords, blockKeywords);
        },
        std::move(then));
}

void LuminaAdServer::adWithID(std::string adID, AdAnswer then) {
    // The lookup needs nothing but the store, so the job is handed over directly and captures no
    // server, unlike the other asynchronous questions above.
    LuminaStoreThread::performThen<std::shared_ptr<MMCachedAd>>(
        [adID = std::move(adID)] { return adDB().adWithID(adID); }, std::move(then));
}

namespace {

// Qualification reads the stores and the cache folder and compiles the ads'
// keyword patterns (tens of milliseconds each at their largest): asked on
// another thread, it is one job of the store thread, with the network status
// read where it lives.
template <class Fn>
auto OnStoreThread(Fn&& fn) -> std::invoke_result_t<Fn&> {
    // Already on the store thread, the work runs in place and keeps the status its job was given.
    // This lets the qualifying methods call one another without a second hop.
    if (LuminaStoreThread::isStoreThread()) return fn();
    // Read before the handover, on the calling thread. The job below captures by reference, which
    // holds because run() gives back the job's answer and so waits for it.
    const int network = NetworkStatusForPick();
    return LuminaStoreThread::run([&] {
        tPickNetwork = network;
        auto answer = fn();
        // Cleared before the job ends: the thread outlives the job, and a value left behind would
        // make a later job judge by an old status.
        tPickNetwork.reset();
        return answer;
    });
}

template <class Ad>
std::shared_ptr<Ad> DrawByWeight(const std::vector<std::shared_ptr<Ad>>& ads) {
    if (ads.empty()) return nullptr;
    // A single ad is taken without a draw, so its weight has no say.
    if (ads.size() == 1) return ads.front();
    float sum = 0;
    for (const auto& ad : ads) sum += ad->adWeight;
    // The weights are scaled to add up to 100 and r is a whole number from 0 to 100. Weights 1 and
    // 3 give a scale of 25 and running totals of 25 and 100: r from 0 to 24 takes the first ad, 25
    // to 99 the second.
    const float scale = 100.0f / sum;
    const float r = static_cast<float>(platform::Random::next() % 101);
    float total = 0;
    for (const auto& ad : ads) {
        total += ad->adWeight * scale;
        if (r < total) return ad;
    }
    // Reached when r is not below the last total, as with r = 100 against a total of 100, or when
    // rounding leaves the total slightly short. The last ad is then the answer, so a list that is
    // not empty gives an ad.
    return ads.back();
}

// The target key first, then the keywords, then a weighted draw. Without
// slot keywords nor block keywords no pattern is compiled.
template <class Ad>
std::shared_ptr<Ad> DrawFromList(const std::vector<std::shared_ptr<Ad>>& ads, const std::string& key,
                                 const std::vector<std::string>& keywords,
                                 const std::vector<std::string>& blockKeywords) {
    if (ads.empty()) return nullptr;
    // With neither a key nor keywords there is nothing to target by: the front ad is answered at
    // once, so the order of the list decides and no draw by weight takes place.
    if (key.empty() && keywords.empty()) return ads.front();
    std::vector<std::shared_ptr<Ad>> stayed;
    for (const auto& ad : ads) {
        // Blocking is tested first, so a blocked ad cannot win by its target key either.
        if (ad->blockedByBlockKeywords(blockKeywords, keywords)) {
            Tracker().logInternal("nextAd - blocked ad with keywords (%s) because of block keywords (%s)",
                                  Join(keywords).c_str(), Join(blockKeywords).c_str());
            continue;
        }
        // A key match ends the search at once, whatever the weights. For a list A, B, C where A
        // matched by keyword and B matches the key, B is the answer: A is forgotten and C is not
        // looked at.
        if (ad->matchesSlotTargetKey(key)) return ad;
        if (ad->matchesSlotTargetKeywords(keywords)) {
            Tracker().logDebug("nextAd - Found slot keykeyword match on %s", Join(keywords).c_str());
            stayed.push_back(ad);
            continue;
        }
        // An ad with target keywords of its own that did not match is meant for other slots and
        // drops out. An ad without target keywords suits any slot and enters the draw on equal
        // terms with the keyword matches.
        if (ad->hasSlotTargetKeywords()) continue;
        stayed.push_back(ad);
    }
    // When every ad dropped out the list is empty and the draw answers null.
    return DrawByWeight(stayed);
}

}  // namespace

// Reads a new copy of the qualified ads for the slot types on the store thread and swaps it in on
// the main loop. The main loop does not wait, and cachedPick goes on answering from the copy at
// hand until the swap.
void LuminaAdServer::refreshPickSnapshot() {
    auto& state = ServerState::get();
    // One reading at a time: the flag stays set until the answer is back, so calls made meanwhile,
    // such as one from each pick, are folded into the reading under way.
    if (state.pickSnapshotAsked) return;
    state.pickSnapshotAsked = true;
    const int network = NetworkStatusForPick();
    // Remembered so that the answer can tell whether the server state was started afresh while the
    // job ran.
    const std::uint64_t resets = ServerStateResets();
    // What the rules ask of the server, taken here: the job holds no server.
    const std::string folder = MMAdServerLink::current().cachedAdsFolderPath();
    // Copied as a value for the job. Without a shared server it stays empty, and the ads are
    // qualified with no app cap given.
    std::optional<MMAppImpressionCap> appCap;
    if (const auto& server = state.shared) appCap = server->appImpressionCap();
    LuminaStoreThread::performThen<std::shared_ptr<const PickSnapshot>>(
        [network, folder, appCap] {
            // QualifyAds takes its status from the thread it runs on, so it is pinned here for the
            // whole job; every early return clears it too.
            const PickNetwork judged(network);
            auto snapshot = std::make_shared<PickSnapshot>();
            snapshot->network = network;
            // Its age is an interval: on the clock that never goes back, so
            // a wall clock set back does not keep an old copy for as long.
            snapshot->taken = platform::Clock::monotonic();
            // The slot carries its type and nothing else. Its key is left empty here, and
            // cachedPick asks for the slot name again with the real key.
            for (std::int32_t type = 1; type <= 9; ++type) {
                LuminaAdSlot slot;
                slot.adSlotType = type;
                const auto candidates = adDB().retrieveAdsForSlotType(type, true);
                // One failed reading gives up the whole copy rather than leave one type wrongly
                // empty. The null answer keeps the earlier copy in place and frees the flag, so a
                // later call can try again.
                if (!candidates) return std::shared_ptr<const PickSnapshot>();
                // A close button missing is asked for through the registered server, if any.
                const auto kept = QualifyAds(*candidates, slot, folder, appCap, [](const std::string& name) {
                    platform::RunLoop::main().post(
                        [name] { MMAdServerLink::current().verfiyThenDownloadCloseButtonByName(name); });
                });
                // Each with its close button's record: a page shown from
                // the copy places its button without asking the store.
                for (const auto& ad : kept) {
                    ad->readCloseButton();
                    snapshot->byType[type].push_back(ad);
                }
            }
            // Read after the qualification, whose own repairs commit too.
            snapshot->storeVersion = LuminaStoreThread::storeVersion();
            return std::shared_ptr<const PickSnapshot>(std::move(snapshot));
        },
        [resets](std::shared_ptr<const PickSnapshot> snapshot) {
            auto& state = ServerState::get();
            // The flag and the copy now belong to the new state, which may have a reading of its
            // own under way, so this answer touches neither.
            if (resets != ServerStateResets()) return;  // a fresh start meanwhile
            state.pickSnapshotAsked = false;
            if (!snapshot) return;
            // The copy it replaces (thousands of records at most) is let go
            // on the store thread, not in this turn of the main loop.
            LuminaStoreThread::perform([old = std::exchange(state.pickSnapshot, std::move(snapshot))] {});
        });
}

// Tells that a copy is held, not that it is current: its age, store version and network status are
// not looked at.
bool LuminaAdServer::hasPickSnapshot() { return ServerState::get().pickSnapshot != nullptr; }

// Answers from the copy in memory without waiting for the store thread. An empty optional means
// that the copy cannot settle the question, not that the slot has no ad; an optional with a value
// holds a real ad, not a null pointer.
std::optional<std::shared_ptr<MMCachedAd>> LuminaAdServer::cachedPick(const LuminaAdSlot& slot) {
    auto& state = ServerState::get();
    // This reference keeps the copy alive to the end of the call, even if the state's own is
    // replaced.
    const auto snapshot = state.pickSnapshot;
    const int network = NetworkStatusForPick();
    if (!snapshot) {
        refreshPickSnapshot();
        return std::nullopt;
    }
    // A store that changed since, ads the copy left out for the network or
    // the time of its reading: a new copy is read, this answer still comes
    // from the one at hand (the rules of the moment applied again below).
    if (snapshot->storeVersion != LuminaStoreThread::storeVersion() || snapshot->network != network ||
        platform::Clock::monotonic() - snapshot->taken > kPickSnapshotSeconds) {
        refreshPickSnapshot();
    }
    // The copy is sorted by types 1 to 9 alone, so a slot given by its size finds nothing in it.
    // Slots with keywords or block keywords are turned away too, which keeps the compiling of
    // keyword patterns off this path.
    if (slot.adSlotType < 1 || slot.adSlotType > 9 || !slot.adSlotKeywords.empty() || !slot.adBlockKeywords.empty()) {
        return std::nullopt;
    }
    const auto found = snapshot->byType.find(slot.adSlotType);
    if (found == snapshot->byType.end()) return std::nullopt;
    // The rules of the moment, again: the copy was read a little earlier.
    std::vector<std::shared_ptr<const MMCachedAd>> kept;
    // Slot name, network, dates and time slices are judged anew. Impression counters, cache folder
    // and close button stand as they were when the copy was read, which is why a changed store
    // asks for a new copy above.
    for (const auto& ad : found->second) {
        if (!ad->matchesSlotName(slot.adSlotKey) || ad->blockedByNetworkRequirements(network) ||
            ad->blockedByStartEndDates() || ad->blockedByTimeSlices()) {
            continue;
        }
        kept.push_back(ad);
    }
    // Both keyword lists are empty by now, so the key alone steers the pick: an empty key takes
    // the first ad kept, and a key that no ad matches leads to the draw by weight.
    const auto drawn = DrawFromList(kept, slot.adSlotKey, slot.adSlotKeywords, slot.adBlockKeywords);
    if (!drawn) return std::nullopt;
    if (drawn->imageData && !drawn->image) return std::nullopt;  // its picture is decoded on the store thread
    // Handed out: the selection it is about to record makes the copy stale,
    // and a new one is read after it.
    platform::RunLoop::main().post([] { refreshPickSnapshot(); });
    // The caller gets a record of its own. The copy's records are shared with later picks and must
    // not change under them.
    return std::make_shared<MMCachedAd>(*drawn);
}

// The counterpart of cachedPick for an ad already chosen by its id. There is no slot to compare
// with, so neither a slot name nor keywords are tested.
std::optional<std::shared_ptr<MMCachedAd>> LuminaAdServer::cachedQualifiedAdWithID(const std::string& adID) {
    const auto snapshot = ServerState::get().pickSnapshot;
    if (!snapshot) {
        refreshPickSnapshot();
        return std::nullopt;
    }
    if (snapshot->storeVersion != LuminaStoreThread::storeVersion()) refreshPickSnapshot();
    const int network = NetworkStatusForPick();
    for (const auto& [type, ads] : snapshot->byType) {
        for (const auto& ad : ads) {
            // Compared as optionals, so an ad without an id does not match, not even when an empty
            // id is asked for.
            if (ad->adID != std::optional<std::string>(adID)) continue;
            if (ad->blockedByNetworkRequirements(network) || ad->blockedByStartEndDates() || ad->blockedByTimeSlices()) {
                // Blocked at this moment: no answer from the copy, as when the ad is not in it at
                // all.
                return std::nullopt;
            }
            if (ad->imageData && !ad->image) return std::nullopt;  // its picture is decoded on the store thread
            platform::RunLoop::main().post([] { refreshPickSnapshot(); });
            return std::make_shared<MMCachedAd>(*ad);
        }
    }
    // Not found in the copy is no proof that the ad is missing from the store: it may have been
    // disqualified when the copy was read, have a type outside 1 to 9, or have been stored since.
    return std::nullopt;
}

std::shared_ptr<MMCachedAd> LuminaAdServer::nextAdForAdView(const LuminaAdSlot& slot) {
    if (slot.adSlotType == 0 && slot.adSlotSize.width == 0 && slot.adSlotSize.height == 0) {
        Tracker().logDebugOrInternal("error - a valid slot type or slot size must be specified");
        return nullptr;
    }
    // The candidates' reading, their counters and folders, the draw and the
    // picture of the ad drawn are the store thread's work, one job: the
    // main loop only takes the answer (the slot's caller is owed it now).
    const int network = NetworkStatusForPick();
    // Holds the server for the length of the job, which calls its methods. The server must be
    // owned by a shared pointer for this to work.
    const auto self = shared_from_this();
    return LuminaStoreThread::run([&]() -> std::shared_ptr<MMCachedAd> {
        tPickNetwork = network;
        // Both calls find themselves on the store thread and run in place, so reading, qualifying
        // and drawing happen in one job with one network status.
        auto ad = self->nextAdFromList(self->availableAdsForAdView(slot), slot.adSlotKey, slot.adSlotKeywords,
                                       slot.adBlockKeywords);
        tPickNetwork.reset();
        // Done for the drawn ad alone, so the candidates that lost cost no picture work.
        if (ad) ad->prepareForShowing();
        return ad;
    });
}

std::vector<std::shared_ptr<MMCachedAd>> LuminaAdServer::availableAdsForAdView(const LuminaAdSlot& slot) {
    // The type goes before the size: a slot of type 3 that also carries a size of 480x48 is looked
    // up by type 3, and its size is ignored. The size counts when the type is 0.
    auto candidates = slot.adSlotType != 0 ? adDB().retrieveAdsForSlotType(slot.adSlotType, true)
                                           : adDB().retrieveAdsForSlotSize(slot.adSlotSize);
    // A failed reading counts as no candidates, so the slot gets no ad.
    if (!candidates) return {};
    return qualifiedAdsFromList(*candidates, slot);
}

std::vector<std::shared_ptr<MMCachedAd>> LuminaAdServer::qualifiedAdsFromList(
    const std::vector<std::shared_ptr<MMCachedAd>>& ads, const LuminaAdSlot& slot) {
    // Elsewhere than on the store thread, the method calls itself again as a job there, with the
    // status read first. The references captured hold because run() waits for the answer.
    if (!LuminaStoreThread::isStoreThread()) {
        const int network = NetworkStatusForPick();
        return LuminaStoreThread::run([&] {
            tPickNetwork = network;
            auto kept = qualifiedAdsFromList(ads, slot);
            tPickNetwork.reset();
            return kept;
        });
    }
    // The callback uses this server, which is fine because QualifyAds calls it during the call and
    // does not keep it.
    return QualifyAds(ads, slot, MMAdServerLink::current().cachedAdsFolderPath(), MMAdServerLink::current().appImpressionCap(),
                      [this](const std::string& name) { verfiyThenDownloadCloseButtonByName(name); });
}

std::vector<std::shared_ptr<MMCachedAd>> LuminaAdServer::QualifyAds(
    const std::vector<std::shared_ptr<MMCachedAd>>& ads, const LuminaAdSlot& slot, const std::string& cacheFolder,
    const std::optional<MMAppImpressionCap>& appCap, const std::function<void(const std::string&)>& fetchCloseButton) {
    // Holds no server and takes all it needs as arguments, so that both a server and the
    // snapshot's job can use it. An ad drops out at the first rule that blocks it; those kept stay
    // in their order and are the same records, not copies.
    const int network = NetworkStatusForPick();
    // One reading of the cache folder for every candidate, not one test of
    // the disk per ad.
    std::optional<std::set<std::string>> folders;
    // An empty list spares the disk and the store.
    if (!ads.empty()) {
        const auto names =
            platform::FileManager::defaultManager().contentsOfDirectory(cacheFolder);
        // If the folder cannot be listed, the set stays unset rather than empty. The test below
        // then asks each ad for itself, where an empty set would have dropped them all.
        if (names) folders.emplace(names->begin(), names->end());
    }
    // The counters too: one reading of each for the whole list.
    MMCachedAd::Counters counters;
    counters.appCap = appCap;
    if (!ads.empty()) {
        // A failed reading leaves the counters empty, and the qualification goes on with them
        // rather than stopping.
        for (auto& [id, count] : adDB().runImpressionData().value_or(std::vector<std::pair<std::string, std::int64_t>>{})) {
            counters.runImpressions[id] = count;
        }
        counters.capImpressions = adDB().retreiveAdCapImpressions().value_or(std::vector<MMAdImpressionCap>{});
    }
    std::vector<std::shared_ptr<MMCachedAd>> kept;
    for (const auto& pointer : ads) {
        if (!pointer) continue;
        const MMCachedAd& ad = *pointer;
        if (ad.notForAdRotation) {
            Tracker().logInternal(
                "qualifiedAds - blocked ad because the ad is not for primary display, only 3rd party ad serving (%s)",
                Id(ad));
            continue;
        }
        if (!ad.matchesSlotName(slot.adSlotKey)) {
            Tracker().logInternal("qualifiedAds - blocked ad because the slot name didn't qualify (%s)", Id(ad));
            continue;
        }
        // With a listing at hand, an ad needs an id that is a plain folder name and is found in
        // the listing; an ad without an id drops out.
        if (!(folders ? ad.adID && IsSafePathComponent(*ad.adID) && folders->count(*ad.adID) != 0
                      : ad.availableInCacheFolder())) {
            Tracker().logInternal("qualifiedAds - blocked ad because it doesn't exist in the cached ads folder (%s)",
                                  Id(ad));
            continue;
        }
        if (ad.blockedByNetworkRequirements(network)) {
            Tracker().logInternal("qualifiedAds - blocked ad because the network is not fast enough (%s)",
                                  tracking::MMReachability::stringFromNetworkStatus(network).c_str());
            continue;
        }
        if (ad.blockedByStartEndDates()) {
            Tracker().logInternal(
                "qualifiedAds - blocked ad because current time not within start and end dates (%s - %s)",
                DateText(ad.startDate).c_str(), DateText(ad.endDate).c_str());
            continue;
        }
        if (ad.blockedByTimeSlices()) {
            const std::string slices =
                ad.displayTimeSlices ? platform::Value(*ad.displayTimeSlices).descriptionForLog() : "(null)";
            Tracker().logInternal(
                "qualifiedAds - blocked ad because current time not within display time slices (%s)", slices.c_str());
            continue;
        }
        if (ad.blockedByRunImpressions(counters)) {
            Tracker().logInternal("qualifiedAds - blocked ad because run limit reached (%d)", ad.maxRunImpressions);
            continue;
        }
        if (ad.blockedbyAdCap(counters)) {
            Tracker().logInternal("qualifiedAds - blocked ad because ad impression limit reached (%d)",
                                  ad.capImpressionMax);
            continue;
        }
        const bool fullScreen = isFullScreen(ad);
        // The app's cap concerns full-screen ads alone; a banner passes here whatever the count.
        if (fullScreen && ad.blockedbyAppCap(counters)) {
            Tracker().logInternal("qualifiedAds - blocked ad because app impression limit reached:");
            continue;
        }
        if (ad.displaysCloseButton) {
            const bool named = ad.closeButtonLibID && !ad.closeButtonLibID->empty();
            // An ad that shows a close button must name it. For a full-screen ad the store's names
            // are repaired, but this record was read before the repair, so it is skipped now and
            // can qualify at a later reading. A smaller ad without a name is skipped without a
            // repair.
            if (!named && fullScreen) {
                adDB().fixCloseButtonNameValues();
                continue;
            }
            if (!named) continue;
            if (!closebuttonDB().haveCloseButtonWithName(*ad.closeButtonLibID)) {
                // The button is asked for and the ad left out this time, so that it is not shown
                // without its button. It can qualify once the button is in the store.
                fetchCloseButton(*ad.closeButtonLibID);
                continue;
            }
        }
        kept.push_back(pointer);
    }
    return kept;
}

std::shared_ptr<MMCachedAd> LuminaAdServer::nextAdFromList(const std::vector<std::shared_ptr<MMCachedAd>>& ads,
                                                           const std::string& key,
                                                           const std::vector<std::string>& keywords,
                                                           const std::vector<std::string>& blockKeywords) {
    // Tested before the thread, so that an empty list costs no wait for the store thread.
    if (ads.empty()) return nullptr;
    if (!LuminaStoreThread::isStoreThread()) {
        return OnStoreThread([&] { return nextAdFromList(ads, key, keywords, blockKeywords); });
    }
    return DrawFromList(ads, key, keywords, blockKeywords);
}

// The draw by weight alone: no target key, keywords or block keywords. It reads just the weights
// of the ads given, so it runs on the calling thread. An empty list gives null.
std::shared_ptr<MMCachedAd> LuminaAdServer::nextAdFromRotation(const std::vector<std::shared_ptr<MMCachedAd>>& ads) {
    return DrawByWeight(ads);
}

bool LuminaAdServer::qualifiedAd(const MMCachedAd& ad, const std::string& slotKey) {
    // The hop comes before everything else, since the rules below read the cache folder and the
    // stores. On the store thread the same call continues past this line.
    if (!LuminaStoreThread::isStoreThread()) return OnStoreThread([&] { return qualifiedAd(ad, slotKey); });
    const int network = NetworkStatusForPick();
    if (!ad.availableInCacheFolder()) {
        Tracker().logInternal("qualifiedAds - blocked ad because it doesn't exist in the cached ads folder (%s)", Id(ad));
        return false;
    }
    if (ad.blockedByNetworkRequirements(network)) {
        Tracker().logInternal("qualifiedAds - blocked ad because the network is not fast enough (%s)",
                              tracking::MMReachability::stringFromNetworkStatus(network).c_str());
        return false;
    }
    if (ad.blockedByStartEndDates()) {
        Tracker().logInternal("qualifiedAds - blocked ad because current time not within start and end dates (%s - %s)",
                              DateText(ad.startDate).c_str(), DateText(ad.endDate).c_str());
        return false;
    }
    if (ad.blockedByTimeSlices()) {
        const std::string slices =
            ad.displayTimeSlices ? platform::Value(*ad.displayTimeSlices).descriptionForLog() : "(null)";
        Tracker().logInternal("qualifiedAds - blocked ad because current time not within display time slices (%s)",
                              slices.c_str());
        return false;
    }
    // Asked without the counters that QualifyAds reads once for a whole list, as a single ad is
    // judged here.
    if (ad.blockedByRunImpressions()) {
        Tracker().logInternal("qualifiedAds - blocked ad because run limit reached (%d)", ad.maxRunImpressions);
        return false;
    }
    // A full-screen ad is judged by the two impression caps and answered here, so the close button
    // rules further down concern smaller ads.
    if (isFullScreen(ad)) {
        if (ad.blockedbyAdCap()) {
            Tracker().logInternal("qualifiedAds - blocked ad because ad impression limit reached (%d)",
                                  ad.capImpressionMax);
            return false;
        }
        if (ad.blockedbyAppCap()) {
            Tracker().logInternal("qualifiedAds - blocked ad because app impression limit reached");
            return false;
        }
        return true;
    }
    if (!ad.displaysCloseButton) return true;
    if (!ad.closeButtonLibID || ad.closeButtonLibID->empty()) {
        // The names in the store are repaired for later readings, while the ad at hand is accepted
        // as it is.
        adDB().fixCloseButtonNameValues();
        return true;
    }
    if (blockedByCloseButtonNameAvailability(*ad.closeButtonLibID)) {
        Tracker().logInternal("qualifiedAds - blocked ad because no close button (%s)", ad.closeButtonLibID->c_str());
        // The download is started and the answer is still no; the same question can be answered
        // with yes once the button has arrived.
        verfiyThenDownloadCloseButtonByName(*ad.closeButtonLibID);
        return false;
    }
    return true;
}

bool LuminaAdServer::adFitsSlot(const MMSlotData& slot, const std::string& adID) {
    if (!LuminaStoreThread::isStoreThread()) return OnStoreThread([&] { return adFitsSlot(slot, adID); });
    const auto ad = adDB().adWithID(adID);
    if (!ad) return false;
    // The same type is enough, and so is the same size under another type. An ad of type 3
    // measuring 320x50 fits a slot of type 9 set to 320x50, but not one of type 9 set to 320x65.
    if (ad->adSlotType != slot.adSlotType &&
        !(ad->width == slot.adSlotWidth && ad->height == slot.adSlotHeight)) {
        Tracker().logDebug("adFitsSlot - blocked adSlotTypes did not match  ad:%d slot:%d %d %d %d %d ", ad->adSlotType,
                           slot.adSlotType, ad->width, slot.adSlotWidth, ad->height, slot.adSlotHeight);
        Tracker().logDebug("qualifiedAds - blocked adSlotTypes did not match  ad:%d slot:%d", ad->adSlotType,
                           slot.adSlotType);
        return false;
    }
    const std::string key = slot.adSlotID.value_or("");
    // The ad's own rules come first; the slot's keywords are compared only if they pass, which
    // spares the patterns for an ad that cannot be shown. A slot without an id or lists is judged
    // with empty ones.
    if (qualifiedAd(*ad, key) &&
        isAdValidForSlot(*ad, key, slot.slotTargetKeywords.value_or(std::vector<std::string>{}),
                         slot.blockList.value_or(std::vector<std::string>{}))) {
        return true;
    }
    Tracker().logDebug("qualifiedAds - blocked adSlotTypes did not match  ad:%d slot:%d", ad->adSlotType,
                       slot.adSlotType);
    return false;
}

bool LuminaAdServer::isAdValidForSlot(const MMCachedAd& ad, const std::string& key,
                                      const std::vector<std::string>& keywords,
                                      const std::vector<std::string>& blockKeywords) {
    if (!LuminaStoreThread::isStoreThread()) {
        return OnStoreThread([&] { return isAdValidForSlot(ad, key, keywords, blockKeywords); });
    }
    // A blocked ad is noted and the tests go on, so the log also shows which key or keywords
    // matched. Nothing further down turns the answer back to true.
    bool valid = true;
    if (ad.blockedByBlockKeywords(blockKeywords, keywords)) {
        Tracker().logDebug("isAdValidForSlot - blocked ad with keywords (%s) because of block keywords (%s)",
                           Join(keywords).c_str(), Join(blockKeywords).c_str());
        valid = false;
    }
    // A key match is logged and does not decide. The answer rests on the block keywords and on the
    // ad's own target keywords: if it has some and they did not match, it is refused just below.
    if (ad.matchesSlotTargetKey(key)) Tracker().logDebug("isAdValidForSlot - Found slot key match on %s", key.c_str());
    if (ad.matchesSlotTargetKeywords(keywords)) {
        Tracker().logDebug("isAdValidForSlot - Found slot keykeyword match on %s", Join(keywords).c_str());
    } else if (ad.hasSlotTargetKeywords()) {
        Tracker().logDebug("Slot Targeting Keyword blocking match");
        return false;
    }
    return valid;
}

// A plain lookup by id: none of the qualification rules are applied, and an id the store does not
// know gives null.
std::shared_ptr<MMCachedAd> LuminaAdServer::nextAdForAdViewWithIDWithoutSlot(const std::string& adID) {
    return adDB().adWithID(adID);
}

std::shared_ptr<MMCachedAd> LuminaAdServer::nextAdForAdViewWithID(const LuminaAdSlot& slot, const std::string& adID) {
    // The slot has to be specified, but it is not compared with the ad: an ad of another type or
    // size is returned all the same. adFitsSlot makes that comparison.
    if (slot.adSlotType == 0 && slot.adSlotSize.width == 0 && slot.adSlotSize.height == 0) {
        Tracker().logDebugOrInternal("error - a valid slot type or slot size must be specified");
        return nullptr;
    }
    return adDB().adWithID(adID);
}

// The first ad the store lists for the type, without qualification or draw. A failed reading and
// an empty list both give null.
std::shared_ptr<MMCachedAd> LuminaAdServer::nextAdForSlotType(std::int32_t slotType) {
    auto ads = adDB().retrieveAdsForSlotType(slotType, true);
    if (!ads || ads->empty()) return nullptr;
    return ads->front();
}

void LuminaAdServer::registerControllerClass(const std::string& className, ControllerMaker maker) {
    // A name already known gets the new maker, the runtime's own formats included. Controllers
    // already made are not affected.
    Controllers()[className] = std::move(maker);
}

// An unknown name is ignored. A built-in format removed this way stays away until it is registered
// again.
void LuminaAdServer::unregisterControllerClass(const std::string& className) { Controllers().erase(className); }

namespace {

std::shared_ptr<LuminaAdViewController> MakeController(const std::string& className) {
    const auto it = Controllers().find(className);
    // A name registered with an empty maker is treated like an unknown one, since calling an empty
    // function would throw. The caller gets null and has to be ready for it.
    if (it == Controllers().end() || !it->second) {
        // The name is the ad's control's, the server's text: its start is logged.
        platform::Logf("Failed to load class: Make sure -ObjC linker flag set: %s",
                       platform::ClipForLog(className).c_str());
        return nullptr;
    }
    return it->second();
}

}  // namespace

std::shared_ptr<LuminaAdViewController> LuminaAdServer::adViewControllerForAd(const MMCachedAd& ad) {
    // The class named by the ad goes first, and an empty name counts as none. The ad's type
    // decides then. A name that is given but unknown gives null; it does not fall back to the
    // type.
    const std::string className = ad.avcClassName && !ad.avcClassName->empty()
                                      ? *ad.avcClassName
                                      : defaultAvcClassNameForAdType(ad.adType);
    return MakeController(className);
}

std::shared_ptr<LuminaAdViewController> LuminaAdServer::adViewControllerOfType(std::int64_t adType) {
    return MakeController(defaultAvcClassNameForAdType(adType));
}

}  // namespace lumina
