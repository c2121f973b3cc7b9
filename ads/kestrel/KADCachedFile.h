#pragma once
// One URL downloaded into a file of the caches folder with a conditional
// GET: the core script (kept for days and revalidated), ad pages and
// tracking pings all go through it.
//
// The file lives at <Caches>/<host>/<hash>: the host is encoded into one
// safe folder name (an empty host, ".", "..", or one with "/" or "%" can
// never name a folder outside its own), the hash is a stable 32-bit FNV-1a
// of the URL's text, so the same URL finds its file again after a restart.
//
// Every fetch is bounded, whatever the server does: its request asks the
// platform to end it with kURLErrorTimedOut once kFetchDeadline seconds
// (platform clock) have passed, however steadily bytes trickle in, and with
// kURLErrorDataLengthExceedsMaximum as soon as the body (declared or
// received) goes over kMaximumBodyLength, so an endless answer holds no
// more than that. Either way the delegate hears one failure and the file
// takes the next fetch.
//
// Only http(s) is fetched: an address that is not (a local file, a pipe)
// fails with kURLErrorUnsupportedURL and is never read.
//
// Main thread only: the connection reports on the main run loop. The file
// holds its delegate weakly; the connection holds the file weakly, so
// dropping the last reference stops the download and nothing is reported.
// The file itself is read, written, stamped and deleted on one worker (in
// the order asked, for every cached file of the process); the main loop
// keeps the text as last read or written (content()), filled before the
// delegate hears any outcome: the text just written when a fetch ends, the
// file as it stands (loaded on the worker) after a 304 or a failure, so
// that an earlier copy is known without touching the disk. The text is made
// on the worker and shared, never copied: it is as long as the server made
// it (up to kMaximumBodyLength), and whoever shows or runs it (a page, a
// canvas) takes the same immutable buffer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/kestrel/KADCachedFileDelegate.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

namespace ads::kestrel {

class KADCachedFile : public std::enable_shared_from_this<KADCachedFile> {
public:
    // A file's text, made once on the worker and shared as it is.
    using Text = std::shared_ptr<const std::string>;
    // The longest one fetch may run, from its start to its last byte.
    static constexpr double kFetchDeadline = 30;
    // The largest body kept: ad pages and the core script are far smaller.
    static constexpr std::size_t kMaximumBodyLength = 4u * 1024 * 1024;

    [[nodiscard]] static std::shared_ptr<KADCachedFile> initWithDelegate(std::weak_ptr<KADCachedFileDelegate> delegate,
                                                           platform::net::URL url);
    ~KADCachedFile();
    KADCachedFile(const KADCachedFile&) = delete;
    KADCachedFile& operator=(const KADCachedFile&) = delete;

    // Starts a fetch unless one is running. The cache buster adds
    // "unique" = the seconds since 2001 so that no cache on the way answers.
    void validate() { beginFetch(false); }
    void validateWithCacheBuster() { beginFetch(true); }
    bool isFetching() const { return connection_ != nullptr || fileWork_; }
    // Reads the file on the worker (after every write asked before) into
    // content(); `then` runs on the main loop once it has, while this file lives.
    void loadThen(std::function<void()> then);
    // Drops the connection; nothing more is reported.
    void cancel();
    // Cancels and deletes the cached file.
    void invalidate();

    // The file's text (UTF-8) as last read or written; null when there
    // was no file (or it has not been read yet: see loadThen).
    const Text& content() const { return content_; }
    bool hasContent() const { return content_ != nullptr; }
    const std::string& filePath() const { return filePath_; }
    // The file's modification time as an HTTP date ("Sun, 06 Nov 1994
    // 08:49:37 GMT"), nothing without a file. Worker (or tests) only: it
    // asks the disk.
    std::optional<std::string> fileModificationDate() const;
    // Tests: waits until every file read, write and removal handed over has run.
    static void waitForFiles();

    const platform::net::URL& sourceURL() const { return sourceURL_; }
    const platform::net::URL& httpDestinationURL() const { return httpDestinationURL_; }
    int httpStatusCode() const { return httpStatusCode_; }
    const platform::net::HTTPHeaderFields& httpHeaders() const { return httpHeaders_; }
    std::weak_ptr<KADCachedFileDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<KADCachedFileDelegate> delegate) { delegate_ = std::move(delegate); }
    // Seconds the connection may stay idle before it fails (platform default).
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    std::string description() const;

    // --- HTTP dates ---
    // "EEE, dd MMM yyyy HH:mm:ss GMT" in English, whole seconds. The zone
    // name is written so that servers read the time as GMT.
    static std::string formatHTTPDate(platform::Date date);
    // Leniently: RFC 1123, RFC 850 and asctime forms, a missing or another
    // zone; nothing when no date can be read.
    [[nodiscard]] static std::optional<platform::Date> parseHTTPDate(std::string_view text);
    // The cache folder name for a host (see above).
    static std::string folderNameForHost(std::string_view host);

private:
    class Loader;
    friend class Loader;
    KADCachedFile(std::weak_ptr<KADCachedFileDelegate> delegate, platform::net::URL url);
    void beginFetch(bool cacheBuster);
    // Starts the connection, "If-Modified-Since" `since` when given.
    void connect(bool cacheBuster, const std::optional<std::string>& since);
    // Tells the delegate the fetch ended (ok) or failed, once the file as
    // it stands is loaded into content().
    void endAfterLoading(bool ok, std::optional<platform::Error> error);
    void dropConnection();
    // Ends the running fetch with `error`, told to the delegate.
    void failFetch(const platform::Error& error);
    std::shared_ptr<KADCachedFileDelegate> liveDelegate() const { return delegate_.lock(); }

    // Connection callbacks (main thread).
    std::optional<platform::net::URLRequest> willSendRequest(const platform::net::URLRequest& request,
                                                             const platform::net::URLResponse* redirect);
    void didReceiveResponse(const platform::net::URLResponse& response);
    // `bytes`: the whole body, collected on the connection's worker.
    void didFinishLoading(platform::Data bytes);
    void didFailWithError(const platform::Error& error);

    std::weak_ptr<KADCachedFileDelegate> delegate_;
    const platform::net::URL sourceURL_;
    const std::string filePath_;
    std::shared_ptr<platform::net::URLConnection> connection_;
    // Which fetch the callbacks belong to: a cancelled one's late calls are dropped.
    std::shared_ptr<Loader> loader_;
    std::optional<std::string> receivedModificationDate_;
    platform::net::URL httpDestinationURL_;
    int httpStatusCode_ = 0;
    platform::net::HTTPHeaderFields httpHeaders_;
    double timeoutInterval_ = platform::net::URLRequest::kDefaultTimeoutInterval;
    // The running fetch's address is no web address and was refused.
    bool refusedAddress_ = false;
    // The file's text as last read or written on the worker.
    Text content_;
    // File work of the running fetch is under way (its date read, its
    // bytes written or the file loaded before its outcome is told).
    bool fileWork_ = false;
    // Moved on by every fetch begun and every cancel: file work finished
    // for an older one tells nothing.
    std::uint64_t generation_ = 0;
};

}  // namespace ads::kestrel
