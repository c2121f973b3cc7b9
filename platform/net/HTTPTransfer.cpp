#include "platform/net/HTTPTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/RequestsReachingServer.h"
#include "platform/net/SocketWait.h"
#include "platform/net/URLError.h"

namespace platform::net {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // The TLS library registers its clean-up at exit here: the workers,
        // whose transfers use it, must end before that runs.
        Thread::endWorkersAtExit();
    });
}

// RequestsReachingServer(): each transfer from its making until it has connected or ended.
std::atomic<std::size_t> gReachingServer{0};

int errorCodeFor(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return kURLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return kURLErrorCannotConnectToHost;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return kURLErrorNetworkConnectionLost;
    case CURLE_URL_MALFORMAT: return kURLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return kURLErrorUnsupportedURL;
    case CURLE_FILE_COULDNT_READ_FILE: return kURLErrorFileDoesNotExist;
    case CURLE_TOO_MANY_REDIRECTS: return kURLErrorHTTPTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY: return kURLErrorBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING: return kURLErrorCannotDecodeContentData;
    case CURLE_PEER_FAILED_VERIFICATION: return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return kURLErrorSecureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK: return kURLErrorCancelled;
    default: return kURLErrorUnknown;
    }
}

std::string mimeTypeForExtension(const std::string& extension) {
    const std::string ext = ToLower(extension);
    static const std::pair<const char*, const char*> table[] = {
        {"xml", "text/xml"},        {"html", "text/html"},      {"htm", "text/html"},
        {"txt", "text/plain"},      {"js", "application/javascript"},
        {"json", "application/json"}, {"css", "text/css"},      {"png", "image/png"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
        {"mp3", "audio/mpeg"},      {"mp4", "video/mp4"},       {"plist", "application/x-plist"},
        {"zip", "application/zip"}, {"wav", "audio/wav"},
    };
    for (const auto& [e, type] : table)
        if (ext == e) return type;
    return "application/octet-stream";
}

}  // namespace

struct HTTPTransfer::Impl {
    HTTPTransfer* owner = nullptr;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* okAliases = nullptr;
    std::string body;  // must outlive the transfer
    std::mutex mutex;  // guards multi against wake() from other threads
    std::atomic<bool> cancelled{false};
    bool paused = false;
    bool noBody = false;  // a HEAD request
    // On platform::Clock::monotonic(), like the overall deadline.
    double lastActivity = 0;
    // When the transfer was asked for, and on which clock: both bounds
    // count from there, not from when its thread first ran, so that a busy
    // machine that starts the thread late neither lengthens the bounds nor
    // lets a test's clock advance, made meanwhile, go unseen.
    double askedAt = 0;
    bool askedManual = false;
    // Counted in RequestsReachingServer() until it has connected or ended.
    std::atomic<bool> reaching{true};
    void reached() {
        if (reaching.exchange(false)) --gReachingServer;
    }
    curl_off_t lastDown = 0, lastUp = 0;

    // The bounds of this transfer (0: none) and which one ended it.
    std::size_t bodyLimit = 0;
    std::size_t bodyReceived = 0;
    bool bodyTooLong = false;
    bool malformedHead = false;  // its Content-Length lines disagree or are not digits
    // Every head of the answer (informational ones too), line ends and all:
    // past kMaximumHeadLength the answer is refused before its main-loop
    // delivery, which copies the head whole.
    std::size_t headReceived = 0;
    bool headTooLong = false;

    // The head being received.
    int status = 0;
    HTTPHeaderFields headers;
    bool inHead = false;
    bool responseDelivered = false;

    void deliverResponse(URLResponse response) {
        responseDelivered = true;
        owner->response_ = response;
        if (owner->request_.httpShouldHandleCookies() && response.isHTTP())
            HTTPCookieStorage::shared().storeCookiesFromResponseHeaders(response.allHeaderFields(),
                                                                        response.url());
        if (owner->onResponse) owner->onResponse(response);
    }

    // A non-HTTP answer (file://) has no head: make one from what is known.
    void deliverSyntheticResponse() {
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const URL& url = owner->request_.url();
        deliverResponse(URLResponse(url, mimeTypeForExtension(url.pathExtension()),
                                    static_cast<std::int64_t>(length)));
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t length = size * count;
        self->headReceived += length;
        if (self->headReceived > kMaximumHeadLength) {
            self->headTooLong = true;
            return 0;  // refused at the head: no response, no body
        }
        std::string line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        self->lastActivity = Clock::monotonic();
        // Older streaming servers answer "ICY 200 OK" in place of an HTTP status line.
        if (line.starts_with("HTTP/") || line.starts_with("ICY ")) {
            self->inHead = true;
            self->headers.clear();
            const auto space = line.find(' ');
            self->status = space == std::string::npos
                               ? 0
                               : static_cast<int>(ParseLeadingInt(line.substr(space + 1)));
            return length;
        }
        if (!self->inHead) return length;
        if (line.empty()) {
            self->inHead = false;
            if (self->status >= 100 && self->status < 200) return length;  // 100 Continue and the like
            const DeclaredContentLength declared = ReadContentLength(self->headers);
            if (declared.kind == DeclaredContentLength::Kind::Malformed) {
                // Lengths that disagree or carry a sign: where this body ends,
                // and so where the next answer begins, cannot be known.
                self->malformedHead = true;
                return 0;  // refused at the head: no response, no body
            }
            if (self->declaresTooLongABody(declared)) {
                self->bodyTooLong = true;
                return 0;  // refused at the head: no response, no body
            }
            self->deliverResponse(
                URLResponse(self->owner->request_.url(), self->status, self->headers));
            return length;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !self->headers.empty()) {
            // A folded continuation of the previous field.
            self->headers.continueLastValue(Trim(line));
            return length;
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            self->headers.add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        return length;
    }

    // A head whose Content-Length is over the body limit (a HEAD answer has
    // no body, whatever it declares).
    bool declaresTooLongABody(const DeclaredContentLength& declared) const {
        if (bodyLimit == 0 || noBody) return false;
        return declared.kind == DeclaredContentLength::Kind::Length && declared.length > bodyLimit;
    }

    static size_t writeCallback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t length = size * count;
        if (self->cancelled || self->bodyTooLong) return 0;
        if (self->owner->isBackedUp && self->owner->isBackedUp()) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (self->bodyLimit > 0 && length > self->bodyLimit - std::min(self->bodyLimit, self->bodyReceived)) {
            self->bodyTooLong = true;
            return 0;
        }
        self->bodyReceived += length;
        if (!self->responseDelivered) self->deliverSyntheticResponse();
        self->lastActivity = Clock::monotonic();
        if (self->owner->onData && length > 0)
            self->owner->onData(reinterpret_cast<const std::uint8_t*>(data), length);
        return length;
    }

    // The connection is made (before the request goes out).
    static int prereqCallback(void* user, char*, char*, int, int) {
        static_cast<Impl*>(user)->reached();
        return CURL_PREREQFUNC_OK;
    }

    static int progressCallback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* self = static_cast<Impl*>(user);
        if (self->cancelled) return 1;
        if (dlnow != self->lastDown || ulnow != self->lastUp) {
            self->lastDown = dlnow;
            self->lastUp = ulnow;
            self->lastActivity = Clock::monotonic();
        }
        return 0;
    }
};

void HTTPTransfer::initializeLibrary() { globalInit(); }

HTTPTransfer::HTTPTransfer(URLRequest request)
    : request_(std::move(request)), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->askedManual = Clock::isManual();
    impl_->askedAt = Clock::monotonic();
    ++gReachingServer;
}

std::size_t RequestsReachingServer() { return gReachingServer.load(); }

HTTPTransfer::~HTTPTransfer() {
    impl_->reached();
    if (impl_->multi && impl_->easy) curl_multi_remove_handle(impl_->multi, impl_->easy);
    if (impl_->easy) curl_easy_cleanup(impl_->easy);
    if (impl_->multi) curl_multi_cleanup(impl_->multi);
    if (impl_->headerList) curl_slist_free_all(impl_->headerList);
    if (impl_->okAliases) curl_slist_free_all(impl_->okAliases);
}

void HTTPTransfer::cancel() {
    impl_->cancelled = true;
    wake();
}

void HTTPTransfer::wake() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

std::optional<Error> HTTPTransfer::perform() {
    globalInit();
    // The transfer library reads and writes its sockets inside this call and
    // waits on them: the whole call is one network wait, checked in the one
    // place our socket calls go through (its callers name the load first).
    NoteNetworkWait("a transfer");
    // However it ends, an ended transfer is reaching no server.
    struct Reached {
        Impl& impl;
        ~Reached() { impl.reached(); }
    } reached{*impl_};
    const URL& url = request_.url();
    if (url.isEmpty() || url.scheme().empty()) return URLError::make(kURLErrorBadURL, url);
    const std::string scheme = ToLower(url.scheme());
    const bool http = scheme == "http" || scheme == "https";
    if (!http && scheme != "file") return URLError::make(kURLErrorUnsupportedURL, url);
    if (http && url.host().empty()) return URLError::make(kURLErrorBadURL, url);
    if (impl_->cancelled) return URLError::make(kURLErrorCancelled, url);

    Impl& d = *impl_;
    d.easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!d.easy || !multi) {
        if (multi) curl_multi_cleanup(multi);
        return URLError::make(kURLErrorUnknown, url);
    }
    CURL* easy = d.easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.absoluteString().c_str());
    // A web request speaks only http and https, a file request reads only
    // files; the loaders follow redirects themselves (to http and https only),
    // and libcurl is told the same should it ever follow one.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, http ? "http,https" : "file");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    d.okAliases = curl_slist_append(d.okAliases, "ICY 200 OK");
    curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, d.okAliases);
    const double timeout = request_.timeoutInterval() > 0 ? request_.timeoutInterval()
                                                          : URLRequest::kDefaultTimeoutInterval;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(timeout * 1000)));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &d);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::prereqCallback);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &d);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &d);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    const std::string method = request_.httpMethod().empty() ? "GET" : ToUpper(request_.httpMethod());
    d.body = request_.httpBody().toString();
    if (method == "HEAD") {
        d.noBody = true;
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(d.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, d.body.data());
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!d.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(d.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, d.body.data());
        }
    }

    if (http) {
        const HTTPHeaderFields& fields = request_.allHTTPHeaderFields();
        for (const auto& [name, value] : fields.lines()) {
            // "Name;" is how libcurl sends a field with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            d.headerList = curl_slist_append(d.headerList, line.c_str());
        }
        if (!fields.contains("User-Agent"))
            d.headerList = curl_slist_append(d.headerList, "User-Agent: Tavio");
        // The body goes at once; no waiting for "100 Continue".
        if (!fields.contains("Expect")) d.headerList = curl_slist_append(d.headerList, "Expect:");
        if (request_.httpShouldHandleCookies() && !fields.contains("Cookie")) {
            if (auto cookie = HTTPCookieStorage::shared().cookieHeaderForURL(url))
                d.headerList = curl_slist_append(d.headerList, ("Cookie: " + *cookie).c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, d.headerList);
    }

    {
        std::lock_guard lock(d.mutex);
        d.multi = multi;
    }
    curl_multi_add_handle(multi, easy);
    // Should the clock have changed since it was asked for, the loop's
    // first turn starts both bounds over on the new one.
    bool manualClock = d.askedManual;
    double deadlineStart = d.askedAt;
    d.lastActivity = deadlineStart;
    d.bodyLimit = request_.maximumBodyLength();

    // Both time bounds run on the platform clock, so that a test in manual
    // time ends a stalled or trickled transfer by advancing the clock. Should
    // the clock switch between real and manual time meanwhile, both start
    // over on the new clock rather than read one clock against the other.
    const double deadline = request_.transferDeadline();
    // In manual time an advance must wake the poll below to be seen.
    const int advanceListener = Clock::addAdvanceListener([this] { wake(); });
    struct RemoveListener {
        int id;
        ~RemoveListener() { Clock::removeAdvanceListener(id); }
    } removeListener{advanceListener};

    std::optional<CURLcode> result;
    bool timedOut = false;
    while (!result) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        if (result) break;
        if (d.cancelled) break;
        if (Clock::isManual() != manualClock) {
            manualClock = Clock::isManual();
            deadlineStart = Clock::monotonic();
            d.lastActivity = deadlineStart;
        }
        const double now = Clock::monotonic();
        double deadlineLeft = 1.0;
        if (deadline > 0) {
            deadlineLeft = deadline - (now - deadlineStart);
            if (!(deadlineLeft > 0)) {
                timedOut = true;
                break;
            }
        }
        if (d.paused && !(isBackedUp && isBackedUp())) {
            d.paused = false;
            d.lastActivity = now;
            curl_easy_pause(easy, CURLPAUSE_CONT);
            continue;
        }
        const double idle = now - d.lastActivity;
        if (!d.paused && idle >= timeout) {
            timedOut = true;
            break;
        }
        long long waitMs = 1000;
        // In manual time both bounds come with an advance, which wakes the poll.
        if (!manualClock) {
            if (!d.paused)
                waitMs = std::clamp<long long>(static_cast<long long>((timeout - idle) * 1000) + 1, 1, 1000);
            if (deadline > 0)
                waitMs = std::min(waitMs, std::max(1LL, static_cast<long long>(deadlineLeft * 1000) + 1));
        }
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }

    if (d.cancelled) return URLError::make(kURLErrorCancelled, url);
    if (d.bodyTooLong) return URLError::make(kURLErrorDataLengthExceedsMaximum, url);
    if (d.malformedHead || d.headTooLong) return URLError::make(kURLErrorBadServerResponse, url);
    if (timedOut) return URLError::make(kURLErrorTimedOut, url);
    if (*result != CURLE_OK) return URLError::make(errorCodeFor(*result), url);
    if (!d.responseDelivered) {
        if (http) return URLError::make(kURLErrorBadServerResponse, url);
        d.deliverSyntheticResponse();
    }
    return std::nullopt;
}

}  // namespace platform::net
