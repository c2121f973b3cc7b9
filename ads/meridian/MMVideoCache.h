#pragma once
// The record of one cached video ad: the ad, where its file lies, when it
// expires, whether the download finished and how often it played. It keeps
// itself as "<Library>/mmsdk/<vid>.mmarchive"; the video file is
// "mmsdk/videos/<vid>.<extension of the video URL>", in a folder of its own
// so that no server-given name can take a record's or the client's own
// files' (the handshake state, the marker). A finished download writes
// "mmsdk/cachedVideo.plist" ("needToPlayVideo" = vid), which tells the next
// ad request to play the cached video instead of asking the server.
//
// The video id and the URL's extension come from the server and name files,
// so they are checked: a name that is empty, starts with "." or holds a
// path separator (or a NUL) is refused. Such an ad gets no record, and an
// archive whose paths do not match its own checked names is not loaded, so
// nothing is written or removed outside the folder.
//
// Main thread only, but for removeExpiredCaches (a worker); records,
// files and the marker are shared by all ad views. One worker owns the record files: every
// save, removal and scan of them runs there in the order asked, so a save
// asked during a scan lands after it and is never removed by it. A save
// returns once its record is handed over (encoded and written, synced,
// there); a record read meanwhile is the one last saved.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/meridian/MMJSONAd.h"
#include "ads/meridian/MMURLDownload.h"
#include "platform/foundation/Date.h"
#include "platform/net/URL.h"

namespace ads::meridian {

class MMVideoCache : public MMURLDownloadDelegate, public std::enable_shared_from_this<MMVideoCache> {
public:
    static constexpr const char* kMarkerFile = "cachedVideo.plist";
    static constexpr const char* kMarkerKey = "needToPlayVideo";
    static constexpr const char* kArchiveExtension = "mmarchive";
    static constexpr const char* kVideoFolder = "videos";

    // "<Library>/mmsdk/videos"; made by the download that writes there.
    static std::string videoFolderPath();

    // A record for the ad's video; nothing when the ad has no video id or
    // URL, or when they would not name a file inside the folder.
    static std::shared_ptr<MMVideoCache> withAd(std::shared_ptr<MMJSONAd> ad);
    // The record archived for `vid`; nothing when missing, unreadable or unsafe.
    static std::shared_ptr<MMVideoCache> loadFromArchive(const std::string& vid);
    // The same, read on the records' worker (after every save asked
    // before); `done` gets it on the main loop. The main loop never reads a
    // record (it holds its ad and button pictures).
    static void loadFromArchiveThen(const std::string& vid,
                                    std::function<void(std::shared_ptr<MMVideoCache>)> done);
    // The record the marker names (none without a marker or a record),
    // read on the records' worker after every write asked before; `done`
    // gets it on the main loop.
    static void loadPendingThen(std::function<void(std::shared_ptr<MMVideoCache>)> done);
    static bool cacheExists(const std::string& vid);
    // Whether a record of `vid` is saved (or being saved), without reading
    // it. Off the main loop (the records' worker).
    static bool hasRecord(const std::string& vid);
    // Every "*.mmarchive" in the folder, as full paths.
    static std::vector<std::string> cachedVideoPaths();
    // Expired records go with their videos: only what the expiry needs is
    // read of each record. A listing and a read of every record, so on a
    // worker only; a record saved or a video downloaded meanwhile keeps its
    // files (see MMURLDownload::removeFilesIfUnchanged).
    static void removeExpiredCaches();
    // Main thread: runs removeExpiredCaches on a worker, then `done` on the
    // main loop. Asked while a scan runs, it starts none: `done` waits for
    // the running one.
    static void removeExpiredCachesThen(std::function<void()> done);
    // Whether a scan runs (main thread).
    static bool isRemovingExpiredCaches();
    // Tests: the scan's worker passes `gate` before it lists the folder.
    static void SetScanGateForTesting(std::function<void()> gate);
    // A name the server gave that may name a file in the folder.
    static bool isSafeFileName(const std::string& name);
    // The marker's vid; nothing when there is no marker.
    static std::optional<std::string> pendingVideo();
    // Uses the marker up once the record it names, `vid`, is taken: on the
    // records' worker, after the writes asked before, and only while it
    // still names `vid` (another video that finished meanwhile is next).
    static void useUpMarker(const std::string& vid);

    const std::shared_ptr<MMJSONAd>& ad() const { return ad_; }
    const std::string& vid() const { return vid_; }
    const platform::net::URL& url() const { return url_; }
    const std::optional<platform::Date>& experation() const { return experation_; }
    const std::string& localPath() const { return localPath_; }
    bool downloadFinished() const { return downloadFinished_; }
    int numPlays() const { return numPlays_; }

    // Takes a fresh answer for the same or another video (see the .cpp);
    // false, changing nothing, when its names are not safe.
    bool updateWithNewAd(std::shared_ptr<MMJSONAd> ad);
    std::string archivedFilePath() const;
    // Hands the record to the records' worker; false when its names are unsafe.
    bool save() const;
    // Waits until every save, removal and scan asked so far is done (tests,
    // and a caller off the main thread that needs the files on disk).
    static void waitForRecordFiles();
    bool isCacheExpired() const;
    // The download finished and the video's file was there when this record
    // was read (on the records' worker) or the download wrote it: the main
    // loop never looks at the disk.
    bool isDownloadComplete() const;
    // Counts `plays` more (added to the stored count by the next save).
    void incrementNumPlaysBy(int plays);
    void removeCache() const;

    // Fetches the buttons' images and the video (continuing a partial file).
    // The download reports to `delegate`, which passes the report on to this
    // record (downloadDidFinish / downloadDidFail). The running transfer
    // keeps itself alive; the record only watches it, so that a delegate
    // the download holds (MMURLDownload::holdUntilDone) makes no cycle.
    std::shared_ptr<MMURLDownload> startOrFinishDownloadWithDelegate(std::weak_ptr<MMURLDownloadDelegate> delegate);
    // Deletes the video file and downloads it again.
    std::shared_ptr<MMURLDownload> restartDownloadWithDelegate(std::weak_ptr<MMURLDownloadDelegate> delegate);
    bool isDownloading() const { return !download_.expired(); }

    void downloadDidFinish(MMURLDownload& download) override;
    void downloadDidFail(MMURLDownload& download, const platform::Error& error) override;

private:
    MMVideoCache() = default;
    // The video file's path for these names; nothing when they are unsafe.
    static std::optional<std::string> filePathFor(const std::string& vid, const platform::net::URL& url);
    static std::shared_ptr<MMVideoCache> fromArchiveFile(const std::string& path);
    // What a record names and whether it has expired, without its ad.
    struct RecordHead {
        std::string vid;
        platform::net::URL url;
        bool expired = false;
    };
    static std::optional<RecordHead> readRecordHead(const std::string& path);
    // The scan itself, on the records' worker.
    static void scanNow();
    // Saves the record again once the ad's button pictures are in, when it is already on disk.
    std::function<void()> saveWhenButtonsArrive();

    std::shared_ptr<MMJSONAd> ad_;
    std::string vid_;
    platform::net::URL url_;
    std::optional<platform::Date> experation_;
    std::string localPath_;
    bool downloadFinished_ = false;
    bool videoOnDisk_ = false;  // see isDownloadComplete
    int numPlays_ = 0;
    // The plays the stored record held as far as this copy knows (when it
    // was read or last saved). The count lives in the record's file, which
    // every ad view's copy shares: a save adds only the plays counted since
    // to what the file holds when the records' worker writes it, so that
    // two copies of one record (two ad views playing one video) each add
    // their own and a copy that counted none keeps the others'. Main thread.
    mutable int savedPlays_ = 0;
    std::weak_ptr<MMURLDownload> download_;
};

}  // namespace ads::meridian
