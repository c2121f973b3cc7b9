#include "ads/lumina/LuminaCacheFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaTracker.h"
#include "ads/lumina/LuminaZip.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace lumina {

namespace {

// Hidden (never a safe cache item name, so never an ad's or a button's).
constexpr std::string_view kDiscardPrefix = ".lumina-discard-";

struct Discards {
    std::mutex mutex;
    std::set<std::string> paths;  // moved aside, not yet removed
    // What is left to remove, by one worker at a time (many expired ads
    // make one queue, not a thread each), and who hears when each batch is gone.
    std::deque<std::pair<std::vector<std::string>, std::function<void()>>> queue;
    bool removing = false;
    std::function<void(const std::string&)> readHook;
};

Discards& TheDiscards() {
    static Discards* discards = new Discards();  // workers may outlive static destruction
    return *discards;
}

// The hidden path an item is moved to: unique in this process, and tried
// again past any left over by an earlier run of it.
std::string NextDiscardPath(const std::string& folder) {
    static std::atomic<unsigned long long> counter{0};
    return platform::Paths::join(folder, std::string(kDiscardPrefix) + std::to_string(::getpid()) + "-" +
                                             std::to_string(++counter));
}

struct FolderItems {
    std::vector<std::string> names;
    std::map<std::string, double> modified;  // seconds since 1970, of each item read
};

FolderItems ReadFolder(const std::string& folder) {
    std::function<void(const std::string&)> hook;
    {
        auto& discards = TheDiscards();
        std::lock_guard lock(discards.mutex);
        hook = discards.readHook;
    }
    platform::AssertOffMainThread("a cache folder scan");
    FolderItems items;
    items.names = platform::FileManager::defaultManager().contentsOfDirectory(folder).value_or(std::vector<std::string>{});
    for (const auto& name : items.names) {
        struct stat info {};
        if (::lstat(platform::Paths::join(folder, name).c_str(), &info) != 0) continue;
        items.modified[name] = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
    }
    if (hook) hook(folder);
    return items;
}

// An item changed lately may be a loader's work in progress, of this
// process or another sharing the folder (a staging folder being filled, an
// ad's folder expanded and not yet recorded).
bool IsFresh(const FolderItems& items, const std::string& name) {
    const auto it = items.modified.find(name);
    if (it == items.modified.end()) return false;
    return platform::Clock::now() - it->second < kCacheItemFreshSeconds;
}

// Removes the trees moved aside (a worker's job), then tells the main loop.
void RemoveDiscarded(std::vector<std::string> paths, std::function<void()> done) {
    if (paths.empty()) {
        if (done) platform::RunLoop::main().post(std::move(done));
        return;
    }
    auto& discards = TheDiscards();
    {
        std::lock_guard lock(discards.mutex);
        discards.queue.emplace_back(std::move(paths), std::move(done));
        if (discards.removing) return;  // the running worker takes it
        discards.removing = true;
    }
    platform::Thread::detachNew("lumina-cache-discard", [](platform::Thread& thread) {
        platform::AssertOffMainThread("removing a cache item");
        auto& discards = TheDiscards();
        auto& files = platform::FileManager::defaultManager();
        for (;;) {
            std::pair<std::vector<std::string>, std::function<void()>> batch;
            {
                std::lock_guard lock(discards.mutex);
                if (discards.queue.empty()) {
                    discards.removing = false;
                    return;
                }
                batch = std::move(discards.queue.front());
                discards.queue.pop_front();
            }
            for (const auto& path : batch.first) {
                // At exit what is left stays hidden, an orphan for the next
                // clean-up to remove.
                if (thread.isCancelled()) return;
                files.removeItem(path);
                std::lock_guard lock(discards.mutex);
                discards.paths.erase(path);
            }
            if (batch.second) platform::RunLoop::main().post(std::move(batch.second));
        }
    });
}

// Moves the item aside: its hidden path, or nothing.
std::optional<std::string> MoveAside(const std::string& folder, const std::string& name, platform::Error* error) {
    auto& files = platform::FileManager::defaultManager();
    const std::string path = platform::Paths::join(folder, name);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string aside = NextDiscardPath(folder);
        platform::Error failure;
        if (files.moveItem(path, aside, &failure)) {
            auto& discards = TheDiscards();
            std::lock_guard lock(discards.mutex);
            discards.paths.insert(aside);
            return aside;
        }
        if (error) *error = failure;
        // Only a hidden name taken already is worth another try.
        if (!files.fileExists(path) || !files.fileExists(aside)) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool IsCacheItemBeingDiscarded(const std::string& folder, const std::string& name) {
    auto& discards = TheDiscards();
    std::lock_guard lock(discards.mutex);
    return discards.paths.count(platform::Paths::join(folder, name)) != 0;
}

bool DiscardCacheItem(const std::string& folder, const std::string& name, platform::Error* error,
                      std::function<void()> removed) {
    auto aside = MoveAside(folder, name, error);
    if (!aside) return false;
    RemoveDiscarded({std::move(*aside)}, std::move(removed));
    return true;
}

namespace {

bool IsWorkInProgress(const std::string& folder, const FolderItems& items, const std::string& name, bool keepFresh) {
    // A staging folder of an expansion running in this process, whatever
    // its age (the clock may have been set), or of one in another process.
    if (name.rfind(kUnzipStagingPrefix, 0) == 0 && (IsExpandingInto(folder) || IsFresh(items, name))) return true;
    return keepFresh && IsFresh(items, name);
}

}  // namespace

void CleanUpCacheFolder(const std::string& folder, CacheFolderJudge judge, std::function<void()> done,
                        bool keepFresh) {
    platform::Thread::detachNew(
        "lumina-cache-scan",
        [folder, judge = std::move(judge), done = std::move(done), keepFresh](platform::Thread&) mutable {
            auto items = ReadFolder(folder);
            // Judged on the store thread, where the stores' answers are.
            LuminaStoreThread::perform([folder, items = std::move(items), judge = std::move(judge),
                                        done = std::move(done), keepFresh]() mutable {
                auto names = items.names;
                // An item another clean-up is removing is not this one's.
                std::erase_if(names, [&](const std::string& name) { return IsCacheItemBeingDiscarded(folder, name); });
                // Nor is a loader's work in progress.
                std::erase_if(names, [&](const std::string& name) {
                    if (name.rfind(kUnzipStagingPrefix, 0) != 0) return false;
                    return IsWorkInProgress(folder, items, name, keepFresh);
                });
                auto doomed = judge ? judge(names) : std::nullopt;
                if (doomed) {
                    std::erase_if(*doomed, [&](const std::string& name) {
                        if (!IsWorkInProgress(folder, items, name, keepFresh)) return false;
                        Tracker().logInternal("leaving a cache item changed lately alone: %s", name.c_str());
                        return true;
                    });
                }
                std::vector<std::string> aside;
                for (const auto& name : doomed.value_or(std::vector<std::string>{})) {
                    auto moved = MoveAside(folder, name, nullptr);
                    if (!moved) continue;  // gone meanwhile
                    Tracker().logDebugOrInternal("deleting orphaned item from cache folder: %s", name.c_str());
                    aside.push_back(std::move(*moved));
                }
                RemoveDiscarded(std::move(aside), std::move(done));
            });
        });
}

void SetCacheFolderReadHookForTesting(std::function<void(const std::string& folder)> hook) {
    auto& discards = TheDiscards();
    std::lock_guard lock(discards.mutex);
    discards.readHook = std::move(hook);
}

}  // namespace lumina
