#include "ads/kestrel/KADCachedFile.h"

#include <curl/curl.h>

#include <cmath>
#include <ctime>

#include "ads/kestrel/KADNetworkUtilities.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLError.h"

namespace ads::kestrel {

using platform::net::URL;
using platform::net::URLRequest;
using platform::net::URLResponse;

namespace {

std::uint32_t StableHash(std::string_view text) {
    std::uint32_t h = 2166136261u;  // FNV-1a: fixed, so the name survives restarts
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// The one worker that touches the cached files, in the order asked.
platform::SerialThread& FileThread() {
    static auto* thread = new platform::SerialThread("KADCachedFile files");  // never destroyed
    return *thread;
}

KADCachedFile::Text ReadText(const std::string& path) {
    platform::AssertOffMainThread("reading a cached file");
    auto data = platform::FileManager::defaultManager().contentsAtPath(path);
    if (!data) return nullptr;
    return std::make_shared<const std::string>(data->toString());
}

std::string PathFor(const URL& url) {
    std::string folder = platform::Paths::join(platform::Paths::caches(),
                                               KADCachedFile::folderNameForHost(url.host()));
    return folder + platform::StringWithFormat("/%x", StableHash(url.absoluteString()));
}

}  // namespace

// Forwards the connection's callbacks to the file while both live and the
// fetch is still the file's current one.
class KADCachedFile::Loader : public platform::net::URLConnectionDelegate {
public:
    explicit Loader(std::weak_ptr<KADCachedFile> file) : file_(std::move(file)) {}

    std::optional<URLRequest> willSendRequest(platform::net::URLConnection&, const URLRequest& request,
                                              const URLResponse* redirect) override {
        auto file = current();
        if (!file) return std::nullopt;
        return file->willSendRequest(request, redirect);
    }
    void didReceiveResponse(platform::net::URLConnection&, const URLResponse& response) override {
        if (auto file = current()) file->didReceiveResponse(response);
    }
    // The body is collected on the connection's worker and handed over
    // whole: grown here it would be copied on the main loop at each growth.
    bool collectsBody() const override { return true; }
    void didFinishLoading(platform::net::URLConnection& connection) override {
        if (auto file = current()) file->didFinishLoading(connection.takeBody());
    }
    void didFailWithError(platform::net::URLConnection&, const platform::Error& error) override {
        if (auto file = current()) file->didFailWithError(error);
    }

private:
    std::shared_ptr<KADCachedFile> current() const {
        auto file = file_.lock();
        if (!file || file->loader_.get() != this) return nullptr;
        return file;
    }
    std::weak_ptr<KADCachedFile> file_;
};

KADCachedFile::KADCachedFile(std::weak_ptr<KADCachedFileDelegate> delegate, URL url)
    : delegate_(std::move(delegate)), sourceURL_(std::move(url)), filePath_(PathFor(sourceURL_)) {}

std::shared_ptr<KADCachedFile> KADCachedFile::initWithDelegate(std::weak_ptr<KADCachedFileDelegate> delegate,
                                                               URL url) {
    return std::shared_ptr<KADCachedFile>(new KADCachedFile(std::move(delegate), std::move(url)));
}

KADCachedFile::~KADCachedFile() {
    delegate_.reset();
    dropConnection();
}

std::string KADCachedFile::folderNameForHost(std::string_view host) {
    // Letters, digits, "-", "_" and inner dots stay; everything else,
    // a leading dot included, becomes %XX. So "." and ".." become "%2E" and
    // "%2E.", and the empty host (which no encoded host can be) becomes "%".
    if (host.empty()) return "%";
    std::string out;
    for (std::size_t i = 0; i < host.size(); ++i) {
        auto c = static_cast<unsigned char>(host[i]);
        bool keep = std::isalnum(c) || c == '-' || c == '_' || (c == '.' && i > 0);
        if (keep)
            out += static_cast<char>(std::tolower(c));
        else
            out += platform::StringWithFormat("%%%02X", c);
    }
    return out;
}

void KADCachedFile::beginFetch(bool cacheBuster) {
    if (connection_ || fileWork_) return;
    // The file's date (for "If-Modified-Since") is read on the worker.
    fileWork_ = true;
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<KADCachedFile> weak = weak_from_this();
    FileThread().perform([weak, generation, cacheBuster, path = filePath_] {
        platform::AssertOffMainThread("reading a cached file's date");
        std::optional<std::string> since;
        if (auto date = platform::FileManager::defaultManager().modificationDate(path)) since = formatHTTPDate(*date);
        platform::RunLoop::main().post([weak, generation, cacheBuster, since = std::move(since)] {
            auto file = weak.lock();
            if (!file || file->generation_ != generation) return;
            file->fileWork_ = false;
            file->connect(cacheBuster, since);
        });
    });
}

void KADCachedFile::connect(bool cacheBuster, const std::optional<std::string>& since) {
    URL url = sourceURL_;
    if (cacheBuster) {
        double since2001 = platform::Date::now().timeIntervalSinceReferenceDate();
        if (auto busted = KADNetworkUtilities::appendQueryKey(
                "unique", platform::StringWithFormat("%.0f", since2001), url))
            url = *busted;
    }
    URLRequest request(url, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData, timeoutInterval_);
    request.setHTTPShouldHandleCookies(true);
    // Bounded overall, not only while idle: the platform ends the load at
    // either bound with kURLErrorTimedOut or kURLErrorDataLengthExceedsMaximum.
    request.setTransferDeadline(kFetchDeadline);
    request.setMaximumBodyLength(kMaximumBodyLength);
    std::string userAgent = KADNetworkUtilities::userAgentString();
    if (!userAgent.empty()) request.setValue(userAgent, "User-Agent");
    if (since) request.setValue(*since, "If-Modified-Since");

    httpDestinationURL_ = url;
    refusedAddress_ = false;
    loader_ = std::make_shared<Loader>(weak_from_this());
    receivedModificationDate_.reset();
    connection_ = platform::net::URLConnection::connectionWithRequest(request, loader_);
    if (!connection_) {
        loader_.reset();
        if (auto delegate = liveDelegate()) delegate->cachedFileDownloadDidFail(*this, std::nullopt);
    }
}

void KADCachedFile::loadThen(std::function<void()> then) {
    std::weak_ptr<KADCachedFile> weak = weak_from_this();
    const std::string path = filePath_;
    FileThread().perform([weak, path, then = std::move(then)]() mutable {
        auto text = ReadText(path);
        // Handed over, not copied: the main loop only takes the buffer.
        platform::RunLoop::main().post([weak, text = std::move(text), then = std::move(then)]() mutable {
            auto file = weak.lock();
            if (!file) return;
            file->content_ = std::move(text);
            then();
        });
    });
}

void KADCachedFile::endAfterLoading(bool ok, std::optional<platform::Error> error) {
    fileWork_ = true;
    const std::uint64_t generation = generation_;
    std::weak_ptr<KADCachedFile> weak = weak_from_this();
    loadThen([weak, generation, ok, error = std::move(error)] {
        auto file = weak.lock();
        if (!file || file->generation_ != generation) return;
        file->fileWork_ = false;
        auto delegate = file->liveDelegate();
        if (!delegate) return;
        if (ok) {
            delegate->cachedFileDownloadDidEnd(*file);
        } else {
            delegate->cachedFileDownloadDidFail(*file, error);
        }
    });
}

void KADCachedFile::waitForFiles() { FileThread().drain(); }

void KADCachedFile::dropConnection() {
    auto connection = std::move(connection_);
    connection_.reset();
    loader_.reset();
    if (connection) connection->cancel();
}

void KADCachedFile::failFetch(const platform::Error& error) {
    auto self = shared_from_this();  // the delegate may drop its reference
    dropConnection();
    receivedModificationDate_.reset();
    // An earlier copy is known (content()) when the failure is told.
    endAfterLoading(false, error);
}

void KADCachedFile::cancel() {
    dropConnection();
    receivedModificationDate_.reset();
    // File work under way for the fetch given up tells nothing.
    ++generation_;
    fileWork_ = false;
}

void KADCachedFile::invalidate() {
    cancel();
    content_.reset();
    FileThread().perform([path = filePath_] {
        platform::AssertOffMainThread("removing a cached file");
        platform::FileManager::defaultManager().removeItem(path);
    });
}

std::optional<std::string> KADCachedFile::fileModificationDate() const {
    auto date = platform::FileManager::defaultManager().modificationDate(filePath_);
    if (!date) return std::nullopt;
    return formatHTTPDate(*date);
}

std::string KADCachedFile::description() const {
    return platform::StringWithFormat("<%s: %p> HTTP code: %i\n\turl: %s\n\tfile: %s", "KADCachedFile",
                                      static_cast<const void*>(this), httpStatusCode_,
                                      sourceURL_.absoluteString().c_str(), filePath_.c_str());
}

std::optional<URLRequest> KADCachedFile::willSendRequest(const URLRequest& request, const URLResponse* redirect) {
    httpDestinationURL_ = request.url();
    if (!redirect) {
        // The ad page's address is the server's script's: a local file
        // would be cached and shown as the page, a pipe no one writes would
        // block its reader where no bound reaches. Neither is read; the
        // refusal fails the fetch as unsupported (didFailWithError).
        const std::string scheme = platform::ToLower(request.url().scheme());
        if (scheme == "http" || scheme == "https") return request;
        refusedAddress_ = true;
        return std::nullopt;
    }
    httpHeaders_ = redirect->allHeaderFields();
    auto self = shared_from_this();  // the delegate may drop its reference
    std::optional<platform::Error> refusal;
    if (auto delegate = liveDelegate()) refusal = delegate->cachedFileShouldRedirectToURL(*this, request.url());
    if (!refusal) return request;
    dropConnection();
    if (auto delegate = liveDelegate()) delegate->cachedFileDownloadDidFail(*this, refusal);
    return std::nullopt;
}

void KADCachedFile::didReceiveResponse(const URLResponse& response) {
    auto self = shared_from_this();
    if (response.isHTTP()) {
        httpStatusCode_ = response.statusCode();
        httpHeaders_ = response.allHeaderFields();
        if (httpStatusCode_ == 200) {
            receivedModificationDate_ = httpHeaders_.value("Last-Modified");
        } else if (httpStatusCode_ == 304) {
            // Not modified: the copy on disk is the answer.
            dropConnection();
            endAfterLoading(true, std::nullopt);
            return;
        } else {
            dropConnection();
            endAfterLoading(false, std::nullopt);
            return;
        }
    }
}

void KADCachedFile::didFinishLoading(platform::Data bytes) {
    auto self = shared_from_this();
    std::optional<std::string> lastModified = std::move(receivedModificationDate_);
    receivedModificationDate_.reset();
    dropConnection();
    // Written (and stamped) on the worker; the delegate hears the end once
    // the file is there.
    fileWork_ = true;
    const std::uint64_t generation = generation_;
    std::weak_ptr<KADCachedFile> weak = weak_from_this();
    FileThread().perform([weak, generation, path = filePath_, bytes = std::move(bytes),
                          lastModified = std::move(lastModified)]() mutable {
        platform::AssertOffMainThread("writing a cached file");
        auto& files = platform::FileManager::defaultManager();
        platform::Error error;
        const std::string folder = platform::Paths::deletingLastComponent(path);
        // Not synced to disk: a cache file lost to a power cut is only
        // fetched again (a core script cut short fails to run and is
        // dropped). The rename still keeps a half-written file from being read.
        const bool written = (files.isDirectory(folder) || files.createDirectory(folder, true, &error)) &&
                             files.writeAtomically(path, bytes, &error, /*syncToDisk=*/false);
        // The file carries the server's time, so the next fetch asks
        // "modified since" that time.
        if (written && lastModified) {
            if (auto date = parseHTTPDate(*lastModified)) {
                files.setModificationDate(
                    path, platform::Date::fromTimeIntervalSince1970(std::floor(date->timeIntervalSince1970())));
            }
        }
        Text text;
        if (written) text = std::make_shared<const std::string>(bytes.toString());
        bytes = platform::Data();
        platform::RunLoop::main().post([weak, generation, written, error, text = std::move(text)]() mutable {
            auto file = weak.lock();
            if (!file || file->generation_ != generation) return;
            file->fileWork_ = false;
            if (written) file->content_ = std::move(text);
            auto delegate = file->liveDelegate();
            if (!delegate) return;
            if (written) {
                delegate->cachedFileDownloadDidEnd(*file);
            } else {
                delegate->cachedFileDownloadDidFail(*file, error);
            }
        });
    });
}

void KADCachedFile::didFailWithError(const platform::Error& error) {
    if (refusedAddress_) {
        failFetch(platform::net::URLError::make(platform::net::kURLErrorUnsupportedURL, httpDestinationURL_));
        return;
    }
    failFetch(error);
}

std::string KADCachedFile::formatHTTPDate(platform::Date date) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return platform::StringWithFormat("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                                      tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour,
                                      tm.tm_min, tm.tm_sec);
}

std::optional<platform::Date> KADCachedFile::parseHTTPDate(std::string_view text) {
    std::string copy(text);
    // libcurl reads the three HTTP forms and more, a missing zone as GMT.
    std::time_t t = curl_getdate(copy.c_str(), nullptr);
    if (t == -1) return std::nullopt;
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(t));
}

}  // namespace ads::kestrel
