#include "ads/meridian/MMVideoCache.h"

#include "ads/meridian/MMConstants.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Thread.h"

namespace ads::meridian {

namespace {

std::string FolderFile(const std::string& name) { return platform::Paths::join(MMFolderPath(), name); }

std::optional<std::string> ArchivePathFor(const std::string& vid) {
    if (!MMVideoCache::isSafeFileName(vid)) return std::nullopt;
    return FolderFile(vid + "." + MMVideoCache::kArchiveExtension);
}

bool ButtonsDiffer(const MMJSONAd& a, const MMJSONAd& b) {
    if (a.videoButtons.size() != b.videoButtons.size()) return true;
    for (std::size_t i = 0; i < a.videoButtons.size(); ++i) {
        if (!a.videoButtons[i]->isEqualToVideoButton(*b.videoButtons[i])) return true;
    }
    return false;
}

platform::TestGate& ScanGate() {
    static platform::TestGate gate;
    return gate;
}

// The scan under way and what waits for it (main thread only).
struct Scan {
    bool running = false;
    std::vector<std::function<void()>> waiting;
};
Scan& RunningScan() {
    static Scan scan;
    return scan;
}

// The one owner of the record files. Every save, removal and expiry scan of
// them runs on this one worker, in the order asked, so that a scan never
// runs between a save's mark and its write (a scan that did so read the old,
// expired record and removed the new one). A save or removal asked for and
// not yet done is remembered here, so that a record read in the meantime is
// the one last saved. Saves are encoded and written (synced) here, never on
// the main loop.
class RecordFiles {
public:
    static RecordFiles& shared() {
        static RecordFiles* files = new RecordFiles();  // never destroyed: the worker may outlive statics
        return *files;
    }

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ++posted_;
        if (!running_) {
            running_ = true;
            platform::Thread::detachNew(
                "MMVideoCache records", [this](platform::Thread&) { run(); },
                [this] {
                    std::lock_guard lock(mutex_);
                    stopping_ = true;
                    wake_.notify_all();
                });
        }
        wake_.notify_all();
    }

    // Runs `job` on the worker and waits for it (off the main thread; on
    // the worker itself it runs at once).
    void runAndWait(std::function<void()> job) {
        if (onWorker()) {
            job();
            return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        post([job = std::move(job), done] {
            job();
            done->set_value();
        });
        finished.wait();
    }

    // Waits until every job posted so far has run.
    void wait() {
        if (onWorker()) return;
        std::unique_lock lock(mutex_);
        const std::uint64_t target = posted_;
        idle_.wait(lock, [&] { return done_ >= target; });
    }

    bool onWorker() const { return std::this_thread::get_id() == worker_.load(); }

    // A save (a record) or a removal (nothing) of `path` that is not done yet.
    std::uint64_t remember(const std::string& path, std::optional<platform::Value> record) {
        std::lock_guard lock(mutex_);
        auto& entry = pending_[path];
        entry.first = ++sequence_;
        entry.second = std::move(record);
        return entry.first;
    }
    void forget(const std::string& path, std::uint64_t sequence) {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(path);
        if (it != pending_.end() && it->second.first == sequence) pending_.erase(it);
    }
    // True when a save or removal of `path` is pending; `record` is then
    // what it will leave (nothing for a removal).
    bool pending(const std::string& path, std::optional<platform::Value>& record) const {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(path);
        if (it == pending_.end()) return false;
        record = it->second.second;
        return true;
    }

private:
    void run() {
        worker_ = std::this_thread::get_id();
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                // At exit what was handed over is still written.
                if (jobs_.empty()) {
                    running_ = false;
                    stopping_ = false;
                    worker_ = std::thread::id();
                    idle_.notify_all();
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            {
                std::lock_guard lock(mutex_);
                ++done_;
            }
            idle_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::atomic<std::thread::id> worker_{};
    std::uint64_t sequence_ = 0;
    std::map<std::string, std::pair<std::uint64_t, std::optional<platform::Value>>> pending_;
};

}  // namespace

bool MMVideoCache::isSafeFileName(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::optional<std::string> MMVideoCache::filePathFor(const std::string& vid, const platform::net::URL& url) {
    const std::string extension = url.pathExtension();
    // An address without an extension names "<vid>." as it always has.
    if (!isSafeFileName(vid) || (!extension.empty() && !isSafeFileName(extension))) return std::nullopt;
    // In a folder of their own: the names come from the server, and beside
    // the records they could take a record's, the handshake's or the
    // marker's name ("v1" + ".mmarchive", "mmhandshake" + ".archive").
    return platform::Paths::join(videoFolderPath(), vid + "." + extension);
}

std::string MMVideoCache::videoFolderPath() { return FolderFile(kVideoFolder); }

std::shared_ptr<MMVideoCache> MMVideoCache::withAd(std::shared_ptr<MMJSONAd> ad) {
    if (!ad || !ad->videoId || !ad->videoContentURL) return nullptr;
    auto path = filePathFor(*ad->videoId, *ad->videoContentURL);
    if (!path) return nullptr;
    std::shared_ptr<MMVideoCache> cache(new MMVideoCache());
    cache->vid_ = *ad->videoId;
    cache->url_ = *ad->videoContentURL;
    cache->experation_ = ad->videoExpirationDate;
    cache->localPath_ = *path;
    cache->ad_ = std::move(ad);
    return cache;
}

bool MMVideoCache::updateWithNewAd(std::shared_ptr<MMJSONAd> ad) {
    if (!ad || !ad->videoId || !ad->videoContentURL) return false;
    auto path = filePathFor(*ad->videoId, *ad->videoContentURL);
    if (!path) return false;
    // The same video with other buttons keeps its own; otherwise the cached
    // buttons (which hold their images) are taken over.
    const bool keepOwnButtons = *ad->videoId == vid_ && ad_ && ButtonsDiffer(*ad, *ad_);
    if (!keepOwnButtons && ad_) ad->updateAdWithAd(*ad_);
    if (!ad->buttonsHaveBeenDownloaded) ad->downloadButtons(saveWhenButtonsArrive());
    vid_ = *ad->videoId;
    url_ = *ad->videoContentURL;
    experation_ = ad->videoExpirationDate;
    if (localPath_ != *path) videoOnDisk_ = false;  // another video's file, not yet looked at
    localPath_ = *path;
    ad_ = std::move(ad);
    save();
    return true;
}

std::function<void()> MMVideoCache::saveWhenButtonsArrive() {
    // The pictures come off the main thread and may arrive after the movie
    // was saved as finished: a record already on disk is saved again so that
    // the next play shows its buttons without the network.
    // Whether it is on disk is asked on the records' worker, after the
    // saves handed over before; the main loop then saves it again.
    std::weak_ptr<MMVideoCache> weak = weak_from_this();
    return [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->downloadFinished_) {
            self->save();
            return;
        }
        const auto archive = ArchivePathFor(self->vid_);
        if (!archive) return;
        RecordFiles::shared().post([weak, vid = self->vid_] {
            if (!hasRecord(vid)) return;
            platform::RunLoop::main().post([weak, vid] {
                auto self = weak.lock();
                if (self && self->vid_ == vid) self->save();
            });
        });
    };
}

std::string MMVideoCache::archivedFilePath() const { return ArchivePathFor(vid_).value_or(std::string()); }

bool MMVideoCache::save() const {
    const auto path = ArchivePathFor(vid_);
    if (!path) return false;
    platform::Value record{platform::Dictionary{}};
    if (ad_) record.set("ad", ad_->archive());
    record.set("vid", vid_);
    record.set("url", url_.absoluteString());
    if (experation_) record.set("experation", *experation_);
    record.set("localPath", localPath_);
    record.set("downloadFinished", downloadFinished_);
    record.set("numPlays", numPlays_);  // as a read before the write finds it
    const std::int64_t playsSince = static_cast<std::int64_t>(numPlays_) - savedPlays_;
    savedPlays_ = numPlays_;
    // Encoded and written (synced) by the records' worker, after whatever
    // it was asked before: a scan under way ends first, then this lands.
    // Remembered before the change is marked: a scan that finds no save
    // pending finds the mark instead (see scanNow).
    auto& files = RecordFiles::shared();
    const std::uint64_t sequence = files.remember(*path, record);
    // A scan of another thread (a download's) leaves this record alone.
    MMURLDownload::noteFileChanging(*path);
    files.post([path = *path, record = std::move(record), sequence, playsSince]() mutable {
        platform::AssertOffMainThread("writing a video record");
        MMMakeFolder(platform::Paths::deletingLastComponent(path));
        // The play count is changed here, by the one owner of the files, as
        // a step on what the file holds now (every earlier save is in it).
        std::int64_t stored = 0;
        if (const auto onDisk = platform::PropertyList::readFile(path); onDisk && onDisk->isDictionary())
            stored = platform::SaturatingCast<int>((*onDisk)["numPlays"], 0);
        record.set("numPlays", platform::SaturatingCast<int>(std::max<std::int64_t>(0, stored + playsSince)));
        if (!platform::FileManager::defaultManager().writeAtomically(
                path, platform::PropertyList::write(record, platform::PropertyList::Format::Binary)))
            platform::Log("MMSDK: the video record could not be saved: " + path);
        RecordFiles::shared().forget(path, sequence);
    });
    return true;
}

void MMVideoCache::waitForRecordFiles() { RecordFiles::shared().wait(); }

std::shared_ptr<MMVideoCache> MMVideoCache::fromArchiveFile(const std::string& path) {
    std::optional<platform::Value> record;
    // A save or removal not yet written is what the record is now.
    if (!RecordFiles::shared().pending(path, record)) record = platform::PropertyList::readFile(path);
    if (!record || !record->isDictionary()) return nullptr;
    const auto* vid = (*record)["vid"].string();
    const auto* urlText = (*record)["url"].string();
    const auto* localPath = (*record)["localPath"].string();
    if (!vid || !urlText || !localPath) return nullptr;
    auto url = platform::net::URL::fromString(*urlText);
    if (!url) return nullptr;
    // The paths must be the ones the record's own names give: a record is
    // never a way to reach a file outside the folder.
    const auto expected = filePathFor(*vid, *url);
    if (!expected || *expected != *localPath || ArchivePathFor(*vid) != path) return nullptr;
    std::shared_ptr<MMVideoCache> cache(new MMVideoCache());
    cache->ad_ = MMJSONAd::fromArchive((*record)["ad"]);
    cache->vid_ = *vid;
    cache->url_ = *url;
    if (const auto* date = (*record)["experation"].date()) cache->experation_ = *date;
    cache->localPath_ = *localPath;
    cache->downloadFinished_ = (*record)["downloadFinished"].asBool();
    cache->videoOnDisk_ = platform::FileManager::defaultManager().fileExists(cache->localPath_);
    cache->numPlays_ = cache->savedPlays_ = platform::SaturatingCast<int>((*record)["numPlays"], 0);
    return cache;
}

std::shared_ptr<MMVideoCache> MMVideoCache::loadFromArchive(const std::string& vid) {
    const auto path = ArchivePathFor(vid);
    if (!path) return nullptr;
    platform::AssertOffMainLoop("looking for a video record");
    std::optional<platform::Value> pending;
    if (!RecordFiles::shared().pending(*path, pending) && !platform::FileManager::defaultManager().fileExists(*path))
        return nullptr;
    return fromArchiveFile(*path);
}

void MMVideoCache::loadFromArchiveThen(const std::string& vid,
                                       std::function<void(std::shared_ptr<MMVideoCache>)> done) {
    RecordFiles::shared().post([vid, done = std::move(done)]() mutable {
        platform::AssertOffMainThread("reading a video record");
        auto record = loadFromArchive(vid);
        platform::RunLoop::main().post(
            [record = std::move(record), done = std::move(done)]() mutable { done(std::move(record)); });
    });
}

void MMVideoCache::loadPendingThen(std::function<void(std::shared_ptr<MMVideoCache>)> done) {
    RecordFiles::shared().post([done = std::move(done)]() mutable {
        platform::AssertOffMainThread("reading the cached video's marker and record");
        const auto vid = pendingVideo();
        auto record = vid ? loadFromArchive(*vid) : nullptr;
        platform::RunLoop::main().post(
            [record = std::move(record), done = std::move(done)]() mutable { done(std::move(record)); });
    });
}

bool MMVideoCache::hasRecord(const std::string& vid) {
    platform::AssertOffMainLoop("looking for a video record");
    const auto path = ArchivePathFor(vid);
    if (!path) return false;
    std::optional<platform::Value> pending;
    if (RecordFiles::shared().pending(*path, pending)) return pending.has_value();
    return platform::FileManager::defaultManager().fileExists(*path);
}

bool MMVideoCache::cacheExists(const std::string& vid) { return loadFromArchive(vid) != nullptr; }

std::vector<std::string> MMVideoCache::cachedVideoPaths() {
    // The records as saved: what was handed over is on disk first.
    RecordFiles::shared().wait();
    std::vector<std::string> paths;
    const std::string folder = MMFolderPath();
    for (const auto& name : platform::FileManager::defaultManager().contentsOfDirectory(folder).value_or(
             std::vector<std::string>())) {
        if (platform::Paths::extension(name) == kArchiveExtension) paths.push_back(platform::Paths::join(folder, name));
    }
    return paths;
}

std::optional<MMVideoCache::RecordHead> MMVideoCache::readRecordHead(const std::string& path) {
    auto record = platform::PropertyList::readFile(path);
    if (!record || !record->isDictionary()) return std::nullopt;
    const auto* vid = (*record)["vid"].string();
    const auto* urlText = (*record)["url"].string();
    const auto* localPath = (*record)["localPath"].string();
    if (!vid || !urlText || !localPath) return std::nullopt;
    auto url = platform::net::URL::fromString(*urlText);
    if (!url) return std::nullopt;
    // As fromArchiveFile: only a record whose paths are its own names.
    const auto expected = filePathFor(*vid, *url);
    if (!expected || *expected != *localPath || ArchivePathFor(*vid) != path) return std::nullopt;
    RecordHead head{*vid, *url, false};
    if (const auto* date = (*record)["experation"].date()) head.expired = date->timeIntervalSinceNow() < 0;
    return head;
}

void MMVideoCache::removeExpiredCaches() {
    platform::AssertOffMainThread("a video cache scan");
    // On the records' worker, between saves, never across one.
    RecordFiles::shared().runAndWait([] { scanNow(); });
}

void MMVideoCache::scanNow() {
    // Only what the expiry needs of each record: building its ad would
    // decode its buttons' pictures.
    for (const auto& path : cachedVideoPaths()) {
        // Counted before the read: a save or download begun after it keeps
        // the files, whatever this read found.
        const auto readAt = MMURLDownload::changeClock();
        auto head = readRecordHead(path);
        if (!head || !head->expired) continue;
        const auto video = filePathFor(head->vid, head->url);
        if (!video) continue;
        // A save asked before this read waits behind the scan: what was read
        // is the record it replaces, and its video is the saved record's.
        // Its mark may be older than the read, so it is asked for here.
        std::optional<platform::Value> pending;
        if (RecordFiles::shared().pending(path, pending)) continue;
        MMURLDownload::removeFilesIfUnchanged({path, *video}, readAt);
    }
}

void MMVideoCache::removeExpiredCachesThen(std::function<void()> done) {
    auto& scan = RunningScan();
    scan.waiting.push_back(std::move(done));
    if (scan.running) return;
    scan.running = true;
    RecordFiles::shared().post([] {
        ScanGate().pass();
        scanNow();
        platform::RunLoop::main().post([] {
            auto& scan = RunningScan();
            auto waiting = std::move(scan.waiting);
            scan.waiting.clear();
            scan.running = false;
            for (auto& fn : waiting) fn();
        });
    });
}

bool MMVideoCache::isRemovingExpiredCaches() { return RunningScan().running; }

void MMVideoCache::SetScanGateForTesting(std::function<void()> gate) { ScanGate().set(std::move(gate)); }

std::optional<std::string> MMVideoCache::pendingVideo() {
    // A marker written or used up but not yet on disk is what it is now.
    std::optional<platform::Value> marker;
    if (!RecordFiles::shared().pending(FolderFile(kMarkerFile), marker))
        marker = platform::PropertyList::readFile(FolderFile(kMarkerFile));
    if (!marker) return std::nullopt;
    if (const auto* vid = (*marker)[kMarkerKey].string()) return *vid;
    return std::nullopt;
}

void MMVideoCache::useUpMarker(const std::string& vid) {
    const std::string path = FolderFile(kMarkerFile);
    const auto names = [vid](const platform::Value& marker) {
        const auto* named = marker[kMarkerKey].string();
        return named && *named == vid;
    };
    auto& records = RecordFiles::shared();
    std::optional<platform::Value> pending;
    // A marker of another video waiting to be written stays; so does one
    // already being used up.
    if (records.pending(path, pending) && !(pending && names(*pending))) return;
    const std::uint64_t sequence = records.remember(path, std::nullopt);
    records.post([path, names, sequence] {
        // What the writes asked before left: removed only if it names the
        // video taken.
        auto marker = platform::PropertyList::readFile(path);
        if (marker && names(*marker)) platform::FileManager::defaultManager().removeItem(path);
        RecordFiles::shared().forget(path, sequence);
    });
}

bool MMVideoCache::isCacheExpired() const {
    return experation_ && experation_->timeIntervalSinceNow() < 0;
}

bool MMVideoCache::isDownloadComplete() const {
    return downloadFinished_ && videoOnDisk_;
}

void MMVideoCache::incrementNumPlaysBy(int plays) { numPlays_ += plays; }

void MMVideoCache::removeCache() const {
    if (const auto archive = ArchivePathFor(vid_)) {
        // After the saves asked before it, by the records' worker; gone at
        // once for every reader.
        auto& records = RecordFiles::shared();
        const std::uint64_t sequence = records.remember(*archive, std::nullopt);
        records.post([path = *archive, sequence] {
            platform::FileManager::defaultManager().removeItem(path);
            RecordFiles::shared().forget(path, sequence);
        });
    }
    // After a download's write of it, when one runs.
    if (const auto video = filePathFor(vid_, url_)) MMURLDownload::removeFile(*video);
}

std::shared_ptr<MMURLDownload> MMVideoCache::startOrFinishDownloadWithDelegate(
    std::weak_ptr<MMURLDownloadDelegate> delegate) {
    if (ad_ && !ad_->buttonsHaveBeenDownloaded) ad_->downloadButtons(saveWhenButtonsArrive());
    if (auto running = download_.lock()) running->cancel();
    auto download = MMURLDownload::start(url_, localPath_, std::move(delegate));
    download_ = download;
    return download;
}

std::shared_ptr<MMURLDownload> MMVideoCache::restartDownloadWithDelegate(
    std::weak_ptr<MMURLDownloadDelegate> delegate) {
    // After a download's write of it, when one runs; the new download
    // then starts from nothing.
    MMURLDownload::removeFile(localPath_);
    videoOnDisk_ = false;
    return startOrFinishDownloadWithDelegate(std::move(delegate));
}

void MMVideoCache::downloadDidFinish(MMURLDownload& download) {
    downloadFinished_ = true;
    videoOnDisk_ = true;  // written by the download before it finished
    platform::Value marker{platform::Dictionary{}};
    marker.set(kMarkerKey, vid_);
    // Shared by every view and download: written by the records' worker, in
    // order with its uses (useUpMarker), never on the main loop.
    auto& records = RecordFiles::shared();
    const std::string path = FolderFile(kMarkerFile);
    const std::uint64_t sequence = records.remember(path, marker);
    records.post([path, marker, sequence] {
        MMMakeFolder(platform::Paths::deletingLastComponent(path));
        platform::FileManager::defaultManager().writeAtomically(
            path, platform::PropertyList::write(marker, platform::PropertyList::Format::XML));
        RecordFiles::shared().forget(path, sequence);
    });
    save();
    download.setDelegate({});
    if (download_.lock().get() == &download) download_.reset();
}

void MMVideoCache::downloadDidFail(MMURLDownload& download, const platform::Error&) {
    download.setDelegate({});
    if (download_.lock().get() == &download) download_.reset();
}

}  // namespace ads::meridian
