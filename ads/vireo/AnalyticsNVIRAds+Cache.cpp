// The creative cache and the process's one caching thread (CreativeCache:
// the player's two engines share the folder, the playlists and the lock).
//
// Cache files are named by the MD5 of the whole address (plus a short
// extension from its last component, letters and digits only): a name from
// the server can then never leave the cache folder ("..", "", "/") and the
// expiry pass deletes only inside it.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/net/StreamingLoad.h"
#include "platform/net/URLConnection.h"

namespace vireo {

namespace {

std::string CacheName(const std::string& address) {
    std::string name = platform::crypto::Digest::md5Hex(address);
    const auto path = platform::Split(platform::Split(address, "?")[0], "#")[0];
    const auto slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot != std::string::npos && dot + 1 < last.size()) {
        std::string extension;
        for (char c : last.substr(dot + 1))
            if (std::isalnum(static_cast<unsigned char>(c)) && extension.size() < 8) extension += c;
        if (!extension.empty()) name += "." + extension;
    }
    return name;
}

}  // namespace

std::string AnalyticsNVIRAds::cachePath(const std::string& address) const {
    // The caching thread's run's folder, even once the engine is started again.
    return runFacts()->tmpPath + "/" + CacheName(address);
}

std::string AnalyticsNVIRAds::cachePathBak(const std::string& address) const { return cachePath(address) + ".bak"; }

bool AnalyticsNVIRAds::isStale(const std::string& address) const {
    return !platform::FileManager::defaultManager().fileExists(cachePath(address));
}

bool AnalyticsNVIRAds::writeToFile(const std::string& path, const std::string& address) {
    namespace net = platform::net;
    net::URLRequest request(platform::PercentEscape(address, platform::charset::kURLAllowed));
    if (request.url().absoluteString().empty()) return false;
    // A creative is a file, not a stream: its body has a limit and the whole
    // download a deadline on the platform clock (the loader's idle time-out
    // alone lets a server trickle a byte every few seconds for ever, holding
    // the caching thread and the new playlist waiting for it).
    request.setMaximumBodyLength(kMaxCreativeBytes);
    request.setTransferDeadline(kCreativeDeadline);
    auto& files = platform::FileManager::defaultManager();
    (void)files.removeItem(path);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    // The body goes to the file as it comes, a chunk of at most 1024 bytes at
    // a time: a stopping engine ends the download between chunks, and every
    // 40 chunks the speed is looked at; a network slower than 10 KB/s gets a
    // 2 s pause, so the download does not crowd out the station's stream.
    constexpr std::size_t kChunk = 1024;
    const double start = platform::Clock::monotonic();
    std::uint64_t bytes = 0, chunks = 0;
    bool written = true, exiting = false;
    auto onBody = [&](const std::uint8_t* data, std::size_t length) {
        for (std::size_t offset = 0; offset < length; offset += kChunk) {
            const std::size_t n = std::min(kChunk, length - offset);
            if (std::fwrite(data + offset, 1, n, out) != n) {
                written = false;
                return false;
            }
            bytes += n;
            if (isExiting()) {
                vireoLogger(3, "Exiting the download thread");
                exiting = true;
                return false;
            }
            if (++chunks % 40 != 0) continue;
            const double seconds = platform::Clock::monotonic() - start;
            if (seconds <= 1.5) continue;
            const double rate = static_cast<double>(bytes) / (seconds * 1024);
            if (rate < 10.0) {
                pauseForSlowNetwork(2.0);
                vireoLogger(3, "Detected Edge Throttling network");
            }
            vireoLogger(3, platform::StringWithFormat("KBPS=%lf", rate));
        }
        return true;
    };
    net::URLResponse response;
    platform::Error error;
    const bool answered =
        net::sendSynchronousRequestStreaming(request, &response, &error, currentTransferCancel(), onBody);
    if (std::fclose(out) != 0) written = false;
    if (!answered && !isExiting()) vireoLogger(2, "Creative not downloaded (" + error.description + "): " + address);
    if (!answered || !written || exiting || isExiting()) return false;
    const auto& headers = response.allHeaderFields();
    const std::string length = headers.get("Content-Length");
    const std::string type = headers.get("Content-Type");
    // Only a whole success answer is a creative: an error page, an empty or
    // short body, or a text type is not cached.
    return response.statusCode() / 100 == 2 && !length.empty() && platform::ParseLeadingInt(length) >= 1 &&
           bytes > 0 && static_cast<std::int64_t>(bytes) >= platform::ParseLeadingInt(length) &&
           type.rfind("text/", 0) != 0;
}

void AnalyticsNVIRAds::pauseForSlowNetwork(double seconds) {
    // On the platform clock, and ended at once by the stop (which wakes
    // this condition).
    const double until = platform::Clock::monotonic() + seconds;
    loadCondition_.lock();
    while (!isExiting() && platform::Clock::monotonic() < until) (void)loadCondition_.waitUntil(until);
    loadCondition_.unlock();
}

bool AnalyticsNVIRAds::cacheFile(const std::string& address) {
    if (address.empty()) return false;
    auto& files = platform::FileManager::defaultManager();
    const std::string path = cachePath(address);
    if (files.fileExists(path)) {
        (void)files.setModificationDate(path, platform::Date::now());
        return true;
    }
    const std::string temporary = path + ".tmp";
    if (writeToFile(temporary, address) && files.fileExists(temporary)) {
        platform::Error error;
        if (files.moveItem(temporary, path, &error)) {
            // Its age is counted on the platform clock, as the expiry pass counts it.
            (void)files.setModificationDate(path, platform::Date::now());
            return true;
        }
        vireoLogger(2, error.description);
        (void)files.removeItem(temporary);
        return false;
    }
    if (files.fileExists(temporary)) (void)files.removeItem(temporary);
    vireoLogger(2, "Unable to save file");
    return false;
}

bool AnalyticsNVIRAds::cacheAd(platform::Value& ad, platform::Value& list) {
    bool all = true;
    for (const char* key : {"topimg", "botimg", "fu"}) {
        const auto* address = ad.find(key);
        if (!address) {
            if (std::string_view(key) == "fu") all = false;
            continue;
        }
        if (!address->isString() || !cacheFile(*address->string())) {
            all = false;
            continue;
        }
        list.set(*address->string(), true);
    }
    return all;
}

void AnalyticsNVIRAds::removeCache(const std::string& address) {
    auto& files = platform::FileManager::defaultManager();
    platform::Error error;
    if (!files.removeItem(cachePath(address), &error)) vireoLogger(1, error.description);
    if (!files.removeItem(cachePathBak(address), &error)) vireoLogger(1, error.description);
}

void AnalyticsNVIRAds::runCachingThread() {
    if (isExiting()) return;
    (void)startWorker("vireo-cache", [this] { cachingThread(); });
}

// The "cached" mark of every record of both stored playlists that uses the
// address. Caller holds cpLock_.
void AnalyticsNVIRAds::noteCachedInPlaylists(const std::string& address) {
    for (const char* key : {"current_playlist", "new_playlist"}) {
        auto playlist = PropertyHandler::propsObjectForKey(key);
        if (!playlist.isDictionary() || !playlist["ads"].isArray()) continue;
        platform::Array ads = *playlist["ads"].array();
        bool changed = false;
        for (auto& ad : ads)
            if (ad.isDictionary() && ad["fu"].asString() == address && ad["cached"].asInt() != 1) {
                ad.set("cached", 1);
                changed = true;
            }
        if (!changed) continue;
        playlist.set("ads", std::move(ads));
        PropertyHandler::setPropsObject(std::move(playlist), key);
    }
}

void AnalyticsNVIRAds::cachingThread() {
    // One caching thread in the process, whichever engine runs it (both
    // engines cache into one folder from one pair of playlists). A pass
    // asked for while it runs (another playlist came, from either engine)
    // is run by it before it ends, not lost.
    auto& cache = CreativeCache::shared();
    cache.ask();
    for (;;) {
        if (!cache.enter()) return;
        {
            // Under the lock the stop clears the mark with: a thread the stop
            // has let go never marks the engine as running it.
            loadCondition_.lock();
            const bool stopped = isExiting();
            if (!stopped) cachingThreadRunning_ = true;
            loadCondition_.unlock();
            if (stopped) {
                cache.leave();
                cache.ask();
                cache.handOver();
                cache.passHandOverGate();
                return;
            }
        }
        bool exiting = false;
        while (!exiting && cache.takePass()) exiting = !cachingPass();
        // A pass this engine's stop cut short is still wanted.
        if (exiting) cache.ask();
        else setLoaded(true);
        endCachingThread();
        cache.leave();
        if (!cache.asked()) return;
        if (exiting) {
            // Another engine of the process runs it (or the next to start).
            cache.handOver();
            cache.passHandOverGate();
            return;
        }
    }
}

bool AnalyticsNVIRAds::cachingPass() {
    if (isExiting()) return false;
    platform::Value ads;
    bool haveNew = false;
    {
        std::lock_guard playlists(cpLock_);
        const auto current = PropertyHandler::propsObjectForKey("current_playlist");
        const auto fresh = PropertyHandler::propsObjectForKey("new_playlist");
        haveNew = fresh.isDictionary();
        const auto& source = haveNew ? fresh : current;
        if (source.isDictionary() && source["ads"].isArray()) ads = source["ads"];
    }
    platform::Value list;
    {
        std::lock_guard playlists(cpLock_);
        list = PropertyHandler::propsObjectForKey("cached_list");
    }
    if (!list.isDictionary()) list = platform::Value(platform::Dictionary{});
    if (ads.isArray()) {
        for (auto ad : *ads.array()) {
            // A stopped engine's pass writes nothing more: the stop gave the
            // store back without waiting for this thread, and the files it
            // cached are listed again by the next pass (they exist).
            if (isExiting()) return false;
            if (!ad.isDictionary() || !cacheAd(ad, list)) continue;
            // The mark goes into the stored playlist under the lock readers hold.
            std::lock_guard playlists(cpLock_);
            if (isExiting()) return false;
            noteCachedInPlaylists(ad["fu"].asString());
        }
    }
    {
        std::lock_guard playlists(cpLock_);
        if (isExiting()) return false;
        if (haveNew) {
            auto fresh = PropertyHandler::propsObjectForKey("new_playlist");
            if (fresh.isDictionary()) PropertyHandler::setPropsObject(std::move(fresh), "current_playlist");
            PropertyHandler::removePropsObjectForKey("new_playlist");
        }
    }
    // Expiry: files no playlist has touched for about a week.
    auto& files = platform::FileManager::defaultManager();
    const double now = platform::Clock::now();
    platform::Dictionary kept;
    for (const auto& [address, value] : *list.dictionary()) {
        const auto modified = files.modificationDate(cachePath(address));
        if (modified && now - modified->timeIntervalSince1970() > kCacheExpirySeconds) {
            (void)files.removeItem(cachePath(address));
            continue;
        }
        kept.emplace(address, value);
    }
    {
        std::lock_guard playlists(cpLock_);
        if (isExiting()) return false;
        PropertyHandler::setPropsObject(platform::Value(std::move(kept)), "cached_list");
    }
    ++cachingPasses_;
    return true;
}

bool AnalyticsNVIRAds::waitForCacheThreadToExit() {
    // On the platform clock, woken when the thread ends: at most 2 s.
    const double deadline = platform::Clock::monotonic() + 2.0;
    loadCondition_.lock();
    while (cachingThreadRunning_) {
        if (!loadCondition_.waitUntil(deadline) && cachingThreadRunning_) break;
    }
    const bool ended = !cachingThreadRunning_;
    loadCondition_.unlock();
    return ended;
}

void AnalyticsNVIRAds::endCachingThread() {
    loadCondition_.lock();
    cachingThreadRunning_ = false;
    loadCondition_.broadcast();
    loadCondition_.unlock();
}

}  // namespace vireo
