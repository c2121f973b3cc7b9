// The ad server's download passes and close-button fetching.
//
// A pass downloads the configuration's ads through a few parallel chains;
// each loader's report (MMAdServerLink::loaderFinished) moves its chain on.
// When every ad of a pass has finished, a new pass of one chain retries those
// that are still not stored.
//
// The chains' steps run in one loop (runStep): an ad that ends at once queues
// its chain's next step rather than calling it, so no list, however long,
// deepens the stack; a long walk goes on in slices, a turn of the main loop
// each, so the loop stays free for the listener. One loader works on an ad at a time: a chain that comes
// to an ad another loader has (the list names it twice, or a loader of an
// earlier pass still runs) waits until that loader is done, then takes the
// ad. A loader's report counts only in the pass it was started for.

#include <algorithm>
#include <cctype>
#include <exception>
#include <functional>
#include <set>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdServerState.h"
#include "ads/lumina/LuminaNumbers.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaCachedCloseButtonLoader.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URL.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

namespace {

using tracking::LuminaAnalyticsManager;

constexpr const char* kRetryPassAction = "retryDownloadPass";
constexpr int kSkipsPerStep = 64;

std::vector<std::string> IDs(const PassList& downloads) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < downloads.size(); ++i) ids.push_back(downloads[i].adID().value_or(""));
    return ids;
}

std::optional<platform::Value> ParseControl(const MMAdDownload& download) {
    if (!download.adControlPlist()) return std::nullopt;
    return platform::PropertyList::read(platform::Data::fromString(*download.adControlPlist()));
}

}  // namespace

bool LuminaAdServer::controlForbidsDownload(const MMAdDownload& download) {
    const auto control = ParseControl(download);
    if (!control || !control->isDictionary()) return false;
    for (const char* key : {"maxImpressions", "maxRunImpressions"}) {
        // Read as the stored ad will hold it: 2^32 is no limit of 0.
        const platform::Value& v = (*control)[key];
        if (v.isNumber() && NarrowedInt32(v) == 0) return true;
    }
    return false;
}

LuminaAdServer::PassState LuminaAdServer::passState() {
    const auto& state = ServerState::get();
    return {state.cursor, state.finished, state.passSize, IDs(state.toDownload),
            IDs(PassList(state.toDownload, state.toComplete.positions()))};
}

LuminaAdServer::PreparedDownloads LuminaAdServer::prepareDownloads(const std::vector<MMAdDownload>& downloads,
                                                                   bool mediaOverrideDisabled) {
    if (!LuminaStoreThread::isStoreThread()) {
        return LuminaStoreThread::run([&] { return prepareDownloads(downloads, mediaOverrideDisabled); });
    }
    PreparedDownloads prepared;
    auto& db = adDB();
    // One transaction for the whole list: one commit, however many ads.
    db.inOneTransaction([&] {
        for (const auto& download : downloads) {
            const std::string adID = download.adID().value_or("");
            if (prepared.count(adID)) continue;  // listed twice: the first listing counts
            PreparedDownload entry;
            const auto control = ParseControl(download);
            entry.controlRead = !download.adControlPlist() || (control && control->isDictionary());
            if (control && control->isDictionary()) entry.control = *control->dictionary();
            entry.forbidden = controlForbidsDownload(download);
            entry.cached = !adID.empty() && db.haveAdWithIDAndVersion(adID, download.adVersion());
            // As the loader would: a cached ad takes the configuration's control.
            if (entry.cached && !mediaOverrideDisabled && entry.controlRead && entry.control) {
                platform::Dictionary dictionary;
                dictionary["resourceDict"] = platform::Value(*entry.control);
                if (!db.updateOrInsertCachedAdFromDictionary(dictionary)) {
                    Tracker().logInternal("ad control of %s was not stored", adID.c_str());
                }
            }
            prepared.emplace(adID, std::move(entry));
        }
    });
    return prepared;
}

void LuminaAdServer::downloadAdsFromAdServer(const MMSlotZeroResponse& configuration) {
    downloadAdsFromAdServer(std::make_shared<const MMSlotZeroResponse>(configuration));
}

void LuminaAdServer::downloadAdsFromAdServer(std::shared_ptr<const MMSlotZeroResponse> configuration) {
    // The store's part of the configuration (which ads are cached, their
    // controls applied) and the pass's pending list are one job on its
    // thread; the passes begin when its answer is back on the main loop.
    // The configuration's list is held, never copied.
    PassList list(std::move(configuration));
    // A server whose loaders download again changes nothing before they run.
    const bool overrideDisabled = isMediaOverrideDisabled() || !skipsCachedAds();
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    const std::uint64_t configurationNumber = ++ServerState::get().configurations;
    struct Prepared {
        PreparedDownloads prepared;
        PendingDownloads pending;
    };
    LuminaStoreThread::performThen<std::shared_ptr<Prepared>>(
        [list, overrideDisabled] {
            static const std::vector<MMAdDownload> kNone;
            auto prepared = std::make_shared<Prepared>();
            prepared->prepared = prepareDownloads(list.all() ? *list.all() : kNone, overrideDisabled);
            prepared->pending = PendingDownloads(list.all());
            return prepared;
        },
        [weak, list, configurationNumber](std::shared_ptr<Prepared> prepared) mutable {
            const auto server = weak.lock();
            // A later configuration (or resume) was handed over meanwhile: it wins.
            if (!server || ServerState::get().configurations != configurationNumber) return;
            server->startDownloadPass(std::move(list), std::move(prepared->prepared), std::move(prepared->pending));
        });
}

void LuminaAdServer::startDownloadPass(PassList downloads, PreparedDownloads prepared, PendingDownloads pending) {
    auto& state = ServerState::get();
    // The previous pass's lists (a configuration may list thousands of ads)
    // are let go on a worker, not in this turn of the main loop.
    platform::Thread::detachNew("lumina-pass-release",
                                [toDownload = std::move(state.toDownload), toComplete = std::move(state.toComplete),
                                 prepared = std::move(state.prepared)](platform::Thread&) mutable {
                                    toDownload = PassList();
                                    toComplete = PendingDownloads();
                                    prepared = PreparedDownloads();
                                });
    state.prepared = std::move(prepared);
    platform::RunLoop::main().cancelPerforms(this, kRetryPassAction, platform::Value());
    state.retryScheduled = false;
    ++state.pass;
    state.passes = 1;
    state.retryDelay = kFirstRetryPassDelay;
    state.cursor = 0;
    state.finished = 0;
    state.toDownload = std::move(downloads);
    state.toComplete = std::move(pending);
    state.passSize = NarrowedInt32(static_cast<std::int64_t>(state.toDownload.size()));
    std::int64_t chains = 3;
    if (LuminaAnalyticsManager::keyExists(tracking::LuminaConsecutiveMediaDownloadKey)) {
        chains = LuminaAnalyticsManager::intForKey(tracking::LuminaConsecutiveMediaDownloadKey);
    }
    if (chains <= 0) {
        // No chain would ever run, and the pass would wait for ever: it ends now.
        Tracker().logInternal("no parallel media downloads allowed - the download pass ends");
        state.toDownload.clear();
        state.toComplete.clear();
        state.passSize = 0;
        return;
    }
    // More chains than ads would only find nothing to take.
    chains = std::min<std::int64_t>(chains, std::max<std::int32_t>(state.passSize, 1));
    for (std::int64_t i = 0; i < chains; ++i) downloadNextAd(std::nullopt, false, false);
}

void LuminaAdServer::runStep(std::function<void()> step) {
    ServerState::get().steps.push_back(std::move(step));
    runSteps();
}

void LuminaAdServer::runSteps() {
    auto& state = ServerState::get();
    if (state.stepping) return;  // the loop running now takes it
    state.stepping = true;
    struct Done {
        ~Done() { ServerState::get().stepping = false; }
    } done;
    // A step may replace the server (resetShared): this one stays until the loop ends.
    const auto self = shared_from_this();
    // Thousands of ads that end at once walk in slices: past a slice's CPU
    // time the rest goes on in the next turn of the main loop, which stays
    // free for the listener meanwhile.
    const bool sliced = platform::Thread::isMainThread();
    const double sliceEnd = sliced ? platform::ThreadCPUSeconds() + kStepSliceSeconds : 0;
    for (unsigned ran = 0; !state.steps.empty(); ++ran) {
        if (sliced && ran % 32 == 31 && platform::ThreadCPUSeconds() > sliceEnd) {
            if (!state.stepsContinue) {
                state.stepsContinue = true;
                std::weak_ptr<LuminaAdServer> weak = self;
                platform::RunLoop::main().post([weak] {
                    ServerState::get().stepsContinue = false;
                    if (const auto server = weak.lock()) server->runSteps();
                });
            }
            return;
        }
        auto next = std::move(state.steps.front());
        state.steps.pop_front();
        next();
    }
}

void LuminaAdServer::loaderFinished(const LoaderReport& report) {
    const auto& state = ServerState::get();
    if (report.pass == 0 || report.pass != state.pass) {
        Tracker().logInternal("the download of ad %s from an earlier pass ended - not counted in this pass",
                              report.adID.c_str());
        return;
    }
    downloadNextAd(report.stored, true, report.downloaded);
}

void LuminaAdServer::downloadNextAd(const std::optional<std::string>& adID, bool onDevice, bool downloaded) {
    const std::uint64_t pass = ServerState::get().pass;
    // A queued step may run after this server was let go: it holds it weakly.
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    runStep([weak, pass, adID, onDevice, downloaded] {
        const auto server = weak.lock();
        if (server && ServerState::get().pass == pass) server->chainStep(adID, onDevice, downloaded);
    });
}

void LuminaAdServer::chainStep(const std::optional<std::string>& adID, bool onDevice, bool downloaded) {
    auto& state = ServerState::get();
    // Each ad moves the cursor once, when its chain takes it, before its
    // loader runs: an ad found cached answers from inside downloadAd, and
    // its chain must then take the next ad, not the one after it (nor skip
    // the first ad of a retry pass that this answer may begin).
    (void)downloaded;
    if (onDevice) {
        if (adID) {
            state.toComplete.completeFirst(*adID);
        }
        ++state.finished;
        Tracker().logDebug("Number of Ads Downloaded %d %s", state.finished, adID.value_or("(null)").c_str());
    }
    // Ads whose control forbids any impression end at once, like an ad that
    // is cached already, so the pass does not wait for them.
    const auto forbidden = [&](const MMAdDownload& download) {
        const auto it = state.prepared.find(download.adID().value_or(""));
        return it != state.prepared.end() ? it->second.forbidden : controlForbidsDownload(download);
    };
    for (int skippedHere = 0; state.cursor < state.passSize && forbidden(state.toDownload[state.cursor]);
         ++skippedHere) {
        if (skippedHere == kSkipsPerStep) {
            // The chain goes on in a step of its own: a long run of them is
            // walked in slices like any other.
            downloadNextAd(std::nullopt, false, false);
            return;
        }
        const auto& skipped = state.toDownload[state.cursor];
        Tracker().logInternal("skipping the download of ad %s - its impression limit is 0",
                              skipped.adID().value_or("(null)").c_str());
        state.toComplete.completeFirst(skipped.adID().value_or(""));
        ++state.finished;
        ++state.cursor;
    }
    if (state.cursor < state.passSize) {
        const MMAdDownload download = state.toDownload[state.cursor];
        if (!state.manualDownloadingAllowed || !adNotAlreadyDownloaded()) return;
        if (const auto delegate = delegate_.lock()) delegate->downloadingAd(state.finished + 1, state.passSize);
        ++state.cursor;
        downloadAd(download);
        return;
    }
    if (state.finished < state.passSize) return;
    if (state.toComplete.empty()) return;
    if (state.passes >= kMaxDownloadPasses) {
        Tracker().logInternal("%zu ad downloads failed %d times - no more tries for this configuration",
                              state.toComplete.size(), state.passes);
        return;
    }
    if (state.retryScheduled) return;
    state.retryScheduled = true;
    // The next pass waits, twice as long each time, so that a package that
    // cannot be had is not asked for again on every turn of the loop.
    const double delay = state.retryDelay;
    state.retryDelay = std::min(state.retryDelay * 2, kMaxRetryPassDelay);
    Tracker().logInternal("retrying %zu ad downloads in %.0f seconds", state.toComplete.size(), delay);
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    platform::RunLoop::main().performAfterDelay(this, kRetryPassAction, platform::Value(), delay, [weak] {
        if (auto server = weak.lock()) server->startRetryPass();
    });
}

void LuminaAdServer::startRetryPass() {
    auto& state = ServerState::get();
    state.retryScheduled = false;
    if (state.toComplete.empty() || state.finished < state.passSize) return;
    ++state.passes;
    state.passSize = NarrowedInt32(static_cast<std::int64_t>(state.toComplete.size()));
    state.cursor = 0;
    state.toDownload = PassList(state.toDownload, state.toComplete.positions());
    Tracker().logInternal("retrying %d ad downloads", state.passSize);
    downloadNextAd(std::nullopt, false, false);
}

void LuminaAdServer::downloadAd(const MMAdDownload& download) {
    auto& state = ServerState::get();
    const std::string adID = download.adID().value_or("");
    if (MMCachedAdLoader::isLoadingAd(adID)) {
        // Two loaders on one ad would expand into one folder together. This
        // chain takes the ad once the other loader is done: cached by then,
        // it ends at once, else it is downloaded now.
        Tracker().logInternal("ad %s is being loaded already - its chain waits for it", adID.c_str());
        std::weak_ptr<LuminaAdServer> weak = weak_from_this();
        const std::uint64_t pass = state.pass;
        MMCachedAdLoader::whenAdIsFree(adID, [weak, pass, download] {
            const auto server = weak.lock();
            if (!server || ServerState::get().pass != pass) return;
            server->runStep([weak, download] {
                if (const auto server = weak.lock()) server->downloadAd(download);
            });
        });
        return;
    }
    try {
        std::string url = download.bundleURL().value_or("");
        const auto space = std::find_if(url.begin(), url.end(), [](unsigned char c) { return std::isspace(c); });
        url.erase(space, url.end());
        if (url.empty() || !platform::net::URL::fromString(url)) {
            // Nothing to transfer: the ad fails at once and waits for the next pass.
            Tracker().logInternal("ad %s has no package URL", download.adID().value_or("(null)").c_str());
            downloadNextAd(std::nullopt, true, true);
            return;
        }
        if (const auto it = state.prepared.find(adID);
            skipsCachedAds() && it != state.prepared.end() && it->second.cached) {
            // Found cached at its version when the pass was prepared (and
            // its control applied then): it ends at once, as its loader would.
            downloadNextAd(adID, true, false);
            return;
        }
        auto loader = mmCachedAdLoader();
        watchLoader(loader);
        loader->setPass(state.pass);
        std::optional<platform::Dictionary> control;
        if (download.adControlPlist()) {
            // Read on the store thread when the pass was prepared: the main
            // loop parses nothing a server sent.
            const auto prepared = state.prepared.find(adID);
            if (prepared != state.prepared.end()) {
                if (!prepared->second.controlRead || !prepared->second.control) {
                    throw std::runtime_error("the ad control is not a property-list dictionary");
                }
                control = prepared->second.control;
            } else {
                const auto parsed = ParseControl(download);
                if (!parsed || !parsed->isDictionary()) {
                    throw std::runtime_error("the ad control is not a property-list dictionary");
                }
                control = *parsed->dictionary();
            }
        }
        loader->downloadAd(adID, download.adVersion(), std::move(control), url);
    } catch (const std::exception& e) {
        Tracker().logDebug("Exception Handled: %s %s", "InvalidAdControl", e.what());
    }
}

bool LuminaAdServer::adNotAlreadyDownloaded() {
    if (!isManualMediaDownload()) return true;
    auto& state = ServerState::get();
    const bool answer = !(state.downloadsThisRun < state.finished);
    ++state.downloadsThisRun;
    return answer;
}

void LuminaAdServer::pauseMediaDownload() {
    if (!isManualMediaDownload()) return;
    ServerState::get().manualDownloadingAllowed = false;
    Tracker().logDebug("Manual media downloads paused");
}

void LuminaAdServer::resumeMediaDownload() {
    if (!isManualMediaDownload()) return;
    auto& state = ServerState::get();
    state.manualDownloadingAllowed = true;
    if (lastConfiguration_) {
        state.downloadsThisRun = 0;
        downloadAdsFromAdServer(lastConfiguration_);
    }
    Tracker().logDebug("Manual media downloads allowed to resume");
}

std::shared_ptr<MMCachedAdLoader> LuminaAdServer::mmCachedAdLoader() { return MMCachedAdLoader::create(); }

std::shared_ptr<LuminaCachedCloseButtonLoader> LuminaAdServer::luminaCachedCloseButtonLoader() {
    return LuminaCachedCloseButtonLoader::create();
}

void LuminaAdServer::downloadAnyNewCloseButtons() {
    // The stores are read on their thread; the fetches start on the main loop.
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    LuminaStoreThread::performThen<std::vector<std::string>>(
        [] {
            std::set<std::string> stored;
            for (const auto& b : closebuttonDB().retrieveAllCloseButtons().value_or(
                     std::vector<LuminaCachedCloseButton>{})) {
                if (b.closebuttonName) stored.insert(*b.closebuttonName);
            }
            std::vector<std::string> missing;
            for (const auto& ad : adDB().retrieveAllAds().value_or(MMCachedAdDatabase::Ads{})) {
                if (!ad->closeButtonLibID || ad->closeButtonLibID->empty()) continue;
                if (stored.count(*ad->closeButtonLibID)) continue;
                if (std::find(missing.begin(), missing.end(), *ad->closeButtonLibID) == missing.end()) {
                    missing.push_back(*ad->closeButtonLibID);
                }
            }
            return missing;
        },
        [weak](std::vector<std::string> missing) {
            const auto server = weak.lock();
            if (!server) return;
            for (const auto& name : missing) server->fetchCloseButton(name);
        });
}

void LuminaAdServer::verfiyThenDownloadCloseButtonByName(const std::string& name) {
    // Asked by the store thread too (an ad stored with a button), and the
    // answer of the close-button store comes from there: the fetch itself
    // starts on the main loop, where the server lives.
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    LuminaStoreThread::performThen<bool>([name] { return closebuttonDB().haveCloseButtonWithName(name); },
                                         [weak, name](bool stored) {
                                             const auto server = weak.lock();
                                             if (server && !stored) server->fetchCloseButton(name);
                                         });
}

void LuminaAdServer::fetchCloseButton(const std::string& name) {
    auto& state = ServerState::get();
    auto& fetching = state.closeButtonsBeingFetched;
    if (const auto it = fetching.find(name);
        it != fetching.end() && (it->second.waiting || !it->second.loader.expired() ||
                                 it->second.configuration == state.configurations)) {
        return;
    }
    fetching[name] = {{}, state.configurations, true};
    state.closeButtonsWaiting.push_back(name);
    startWaitingCloseButtonFetches();
}

// Each fetch holds a connection and a temporary file, and one configuration
// may name hundreds of buttons (all asked for in one main-loop task): a few
// run at once, and each one's end starts the next.
void LuminaAdServer::startWaitingCloseButtonFetches() {
    auto& state = ServerState::get();
    // A fetch that cannot start ends within downloadCloseButton: its end
    // leaves the next to the loop below, so no queue deepens the stack.
    if (state.startingCloseButtonFetches) return;
    state.startingCloseButtonFetches = true;
    while (state.closeButtonFetchesUnderWay < kMaximumCloseButtonFetches && !state.closeButtonsWaiting.empty()) {
        const std::string name = std::move(state.closeButtonsWaiting.front());
        state.closeButtonsWaiting.pop_front();
        auto loader = luminaCachedCloseButtonLoader();
        auto& fetch = state.closeButtonsBeingFetched[name];
        fetch.loader = loader;
        fetch.waiting = false;
        ++state.closeButtonFetchesUnderWay;
        std::weak_ptr<LuminaAdServer> weak = weak_from_this();
        loader->setWhenEnded([weak, name] {
            auto& now = ServerState::get();
            const auto server = weak.lock();
            // A server let go, or forgotten (resetShared cancels its loaders
            // once it is no longer the shared one), starts nothing more: the
            // state it counted in is gone with it.
            if (!server || now.shared != server) return;
            // Ended now, not once the loader is let go: a configuration
            // that comes in between asks for a failed button again.
            if (const auto it = now.closeButtonsBeingFetched.find(name); it != now.closeButtonsBeingFetched.end())
                it->second.loader.reset();
            --now.closeButtonFetchesUnderWay;
            server->startWaitingCloseButtonFetches();
        });
        watchLoader(loader);
        loader->downloadCloseButton(name, configLibURL() + "/closebuttons/" + name + ".zip");
    }
    state.startingCloseButtonFetches = false;
}

std::size_t LuminaAdServer::closeButtonFetchesUnderWay() { return ServerState::get().closeButtonFetchesUnderWay; }

bool LuminaAdServer::blockedByCloseButtonNameAvailability(const std::string& name) {
    return !closebuttonDB().haveCloseButtonWithName(name);
}

}  // namespace lumina
