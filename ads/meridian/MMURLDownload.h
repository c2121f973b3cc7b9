#pragma once
// Fetches one URL into one file. When the file already exists the download
// continues it: the request asks for the bytes from the file's length on
// ("Range: bytes=N-"). The whole transfer is held in memory and touches the
// file only when it finishes, so a failed transfer leaves the file as it was
// and a later download continues from its full length.
//
// What comes back is checked before it is kept: a fresh download keeps only a
// 200 answer; a continuation appends a 206 answer that starts where the file
// ends, replaces the file with a 200 answer (the server sent it whole), and
// fails on anything else (a 404 page, a 416 past the end), keeping the file.
// Writes run one at a time; a continuation is appended only to a file that
// still ends where it began (two downloads continuing one file append the
// rest once: the second finds it there).
//
// The file is written on a worker (a video is up to 64 MiB, synced to disk:
// far too long for the main loop); the delegate hears the outcome once it is
// written. While a finished download's file is being written, whatever else
// touches that file waits for the write: a download of it starting then
// reads its length afterwards, and removeFile() removes it afterwards. Two
// downloads of one file (two ad views of one video) may both be writing it:
// what waits, waits for the last write.
//
// Main thread only; the connection runs on the main run loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/URL.h"
#include "platform/net/URLConnection.h"

namespace ads::meridian {

class MMURLDownload;

class MMURLDownloadDelegate {
public:
    virtual ~MMURLDownloadDelegate() = default;
    virtual void downloadDidFinish(MMURLDownload& download) = 0;
    virtual void downloadDidFail(MMURLDownload& download, const platform::Error& error) = 0;
};

class MMURLDownload : public platform::net::URLConnectionDelegate,
                      public std::enable_shared_from_this<MMURLDownload> {
public:
    // The failures this download reports itself (transport failures keep
    // the connection's own error).
    static constexpr const char* kErrorDomain = "MMURLDownloadErrorDomain";
    static constexpr std::int64_t kErrorBadStatus = 1;  // the status does not fit the request
    static constexpr std::int64_t kErrorBadRange = 2;   // a 206 that does not continue the file
    static constexpr std::int64_t kErrorWrite = 3;      // the file could not be written

    // Starts at once. The running connection keeps the download alive until
    // it reports; the delegate is not kept.
    static std::shared_ptr<MMURLDownload> start(const platform::net::URL& url, const std::string& path,
                                                std::weak_ptr<MMURLDownloadDelegate> delegate);
    ~MMURLDownload() override;

    const platform::net::URL& url() const { return url_; }
    const std::string& path() const { return path_; }
    bool isFirstDownload() const { return firstDownload_; }
    std::uint64_t offset() const { return offset_; }
    void setDelegate(std::weak_ptr<MMURLDownloadDelegate> delegate) { delegate_ = std::move(delegate); }
    // Keeps `owner` alive until the download has reported (or is
    // cancelled): a delegate whose own owner may let it go before the
    // transfer ends still hears how it ended.
    void holdUntilDone(std::shared_ptr<void> owner) { heldUntilDone_ = std::move(owner); }
    // Stops the transfer; the delegate hears nothing more. A file already
    // being written is written whole.
    void cancel();
    // Whether its finished transfer is being written to the file (tests).
    bool isWriting() const { return writing_; }

    // Removes the file at `path`, once a download's write of it has ended
    // when one is running. The removal itself (up to 64 MiB unlinked) runs on
    // a worker, and counts as a write of the file meanwhile: what touches the
    // file next (a download reading its length) waits for it (main thread).
    static void removeFile(const std::string& path);
    // Whether a write or a removal of `path` is under way (main thread).
    static bool isFileBusy(const std::string& path);

    // For a scan of the cache on a worker, which must not remove a file this
    // client writes meanwhile. Every write of a file begun here (a
    // download's, a record's save: noteFileChanging, main thread) marks the
    // file with the next tick of a change clock. The scan reads the clock
    // before it reads a record, and removeFilesIfUnchanged (any thread)
    // removes the files only when none changed after that tick and no write
    // of them runs; otherwise it removes nothing and answers false (the next
    // scan looks again).
    static std::uint64_t changeClock();
    static void noteFileChanging(const std::string& path);
    static bool removeFilesIfUnchanged(const std::vector<std::string>& paths, std::uint64_t since);
    // Tests: each write's worker passes `gate` before it writes the file.
    static void SetWriteGateForTesting(std::function<void()> gate);

    // --- connection ---
    void didReceiveResponse(platform::net::URLConnection& connection,
                            const platform::net::URLResponse& response) override;
    // Up to 64 MiB: the connection's worker grows the body, the main loop takes it whole.
    bool collectsBody() const override { return true; }
    void didFinishLoading(platform::net::URLConnection& connection) override;
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override;

private:
    MMURLDownload(platform::net::URL url, std::string path, std::weak_ptr<MMURLDownloadDelegate> delegate);
    void startDownload(std::uint64_t offset);
    void finish();
    // The write of the transfer has ended (main thread).
    void wrote(bool written);
    void fail(const platform::Error& error);
    void dropConnection();

    platform::net::URL url_;
    std::string path_;
    std::weak_ptr<MMURLDownloadDelegate> delegate_;
    bool firstDownload_ = true;
    std::uint64_t offset_ = 0;
    int status_ = 0;
    std::string contentRange_;
    platform::Data buffer_;
    std::shared_ptr<platform::net::URLConnection> connection_;
    std::shared_ptr<void> heldUntilDone_;
    bool writing_ = false;
    bool cancelled_ = false;
};

}  // namespace ads::meridian
