#include "ads/kestrel/KADCachedFile.h"

#include <curl/curl.h>

#include <cmath>
#include <ctime>

#include "ads/kestrel/KADNetworkUtilities.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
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
    void didReceiveData(platform::net::URLConnection&, const platform::Data& data) override {
        if (auto file = current()) file->didReceiveData(data);
    }
    void didFinishLoading(platform::net::URLConnection&) override {
        if (auto file = current()) file->didFinishLoading();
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
    if (connection_) return;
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
    if (auto since = fileModificationDate()) request.setValue(*since, "If-Modified-Since");

    httpDestinationURL_ = url;
    refusedAddress_ = false;
    loader_ = std::make_shared<Loader>(weak_from_this());
    receivedData_ = platform::Data();
    receivedModificationDate_.reset();
    connection_ = platform::net::URLConnection::connectionWithRequest(request, loader_);
    if (!connection_) {
        loader_.reset();
        if (auto delegate = liveDelegate()) delegate->cachedFileDownloadDidFail(*this, std::nullopt);
    }
}

void KADCachedFile::dropConnection() {
    auto connection = std::move(connection_);
    connection_.reset();
    loader_.reset();
    if (connection) connection->cancel();
}

void KADCachedFile::failFetch(const platform::Error& error) {
    auto self = shared_from_this();  // the delegate may drop its reference
    dropConnection();
    receivedData_ = platform::Data();
    receivedModificationDate_.reset();
    if (auto delegate = liveDelegate()) delegate->cachedFileDownloadDidFail(*this, error);
}

void KADCachedFile::cancel() {
    dropConnection();
    receivedData_ = platform::Data();
    receivedModificationDate_.reset();
}

void KADCachedFile::invalidate() {
    cancel();
    platform::FileManager::defaultManager().removeItem(filePath_);
}

std::optional<std::string> KADCachedFile::content() const {
    auto data = platform::FileManager::defaultManager().contentsAtPath(filePath_);
    if (!data) return std::nullopt;
    return data->toString();
}

bool KADCachedFile::hasContent() const { return platform::FileManager::defaultManager().fileExists(filePath_); }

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
            dropConnection();
            if (auto delegate = liveDelegate()) delegate->cachedFileDownloadDidEnd(*this);
            return;
        } else {
            dropConnection();
            if (auto delegate = liveDelegate()) delegate->cachedFileDownloadDidFail(*this, std::nullopt);
            return;
        }
    }
    receivedData_ = platform::Data();
}

void KADCachedFile::didReceiveData(const platform::Data& data) { receivedData_.append(data); }

void KADCachedFile::didFinishLoading() {
    auto self = shared_from_this();
    auto& files = platform::FileManager::defaultManager();
    platform::Error error;
    std::string folder = platform::Paths::deletingLastComponent(filePath_);
    // Not synced to disk: syncing held the main loop for a journal commit
    // on every ad page and ping, and a cache file lost to a power cut is
    // only fetched again (a core script cut short fails to run and is
    // dropped). The rename still keeps a half-written file from being read.
    bool written = (files.isDirectory(folder) || files.createDirectory(folder, true, &error)) &&
                   files.writeAtomically(filePath_, receivedData_, &error, /*syncToDisk=*/false);
    std::optional<std::string> lastModified = std::move(receivedModificationDate_);
    receivedModificationDate_.reset();
    dropConnection();
    receivedData_ = platform::Data();
    if (!written) {
        if (auto delegate = liveDelegate()) delegate->cachedFileDownloadDidFail(*this, error);
        return;
    }
    // The file carries the server's time, so the next fetch asks "modified
    // since" that time. Stamped before the report: the delegate may drop or
    // delete the file from inside it.
    if (lastModified)
        if (auto date = parseHTTPDate(*lastModified))
            files.setModificationDate(filePath_, platform::Date::fromTimeIntervalSince1970(
                                                     std::floor(date->timeIntervalSince1970())));
    if (auto delegate = liveDelegate()) delegate->cachedFileDownloadDidEnd(*this);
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
