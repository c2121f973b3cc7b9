#include "ads/meridian/MMURLDownload.h"

#include "ads/meridian/MMBoundedConnection.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/URLRequest.h"

namespace ads::meridian {

namespace {

// The first byte of "bytes FIRST-LAST/SIZE"; nothing when it cannot be read.
std::optional<std::uint64_t> RangeStart(const std::string& contentRange) {
    constexpr std::string_view kUnit = "bytes ";
    if (contentRange.rfind(kUnit, 0) != 0) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t i = kUnit.size();
    const std::size_t begin = i;
    for (; i < contentRange.size() && contentRange[i] >= '0' && contentRange[i] <= '9' && i - begin < 18; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(contentRange[i] - '0');
    }
    if (i == begin || i >= contentRange.size() || contentRange[i] != '-') return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<MMURLDownload> MMURLDownload::start(const platform::net::URL& url, const std::string& path,
                                                    std::weak_ptr<MMURLDownloadDelegate> delegate) {
    std::shared_ptr<MMURLDownload> download(new MMURLDownload(url, path, std::move(delegate)));
    auto& files = platform::FileManager::defaultManager();
    std::uint64_t offset = 0;
    if (files.fileExists(path)) {
        download->firstDownload_ = false;
        offset = files.fileSize(path).value_or(0);
    }
    download->startDownload(offset);
    return download;
}

MMURLDownload::MMURLDownload(platform::net::URL url, std::string path, std::weak_ptr<MMURLDownloadDelegate> delegate)
    : url_(std::move(url)), path_(std::move(path)), delegate_(std::move(delegate)) {}

MMURLDownload::~MMURLDownload() {
    if (connection_) connection_->cancel();
}

void MMURLDownload::startDownload(std::uint64_t offset) {
    offset_ = offset;
    platform::net::URLRequest request(url_);
    if (offset > 0) request.setValue("bytes=" + std::to_string(offset) + "-", "Range");
    dropConnection();
    status_ = 0;
    contentRange_.clear();
    buffer_ = platform::Data();
    connection_ = MMConnectBounded(request, shared_from_this(), kMMVideoBounds);
}

void MMURLDownload::cancel() {
    delegate_.reset();
    dropConnection();
    buffer_ = platform::Data();
    heldUntilDone_.reset();
}

void MMURLDownload::dropConnection() {
    if (!connection_) return;
    auto connection = std::move(connection_);
    connection_.reset();
    connection->cancel();
}

void MMURLDownload::didReceiveResponse(platform::net::URLConnection&, const platform::net::URLResponse& response) {
    // A redirect's own answer is not reported here; only the last one counts.
    status_ = response.statusCode();
    contentRange_ = response.allHeaderFields().get("Content-Range");
    buffer_ = platform::Data();
}

void MMURLDownload::didReceiveData(platform::net::URLConnection&, const platform::Data& data) {
    buffer_.append(data);
}

void MMURLDownload::didFinishLoading(platform::net::URLConnection&) {
    finish();
}

void MMURLDownload::didFailWithError(platform::net::URLConnection&, const platform::Error& error) {
    fail(error);
}

void MMURLDownload::finish() {
    auto self = shared_from_this();  // the delegate may drop its last reference
    auto& files = platform::FileManager::defaultManager();
    bool append = false;
    if (status_ == 206 && !firstDownload_) {
        // Only bytes that continue the file exactly may be appended.
        const auto start = RangeStart(contentRange_);
        if (!contentRange_.empty() && (!start || *start != offset_)) {
            fail(platform::Error(kErrorDomain, kErrorBadRange, "the answer does not continue the file"));
            return;
        }
        append = true;
    } else if (status_ != 200) {
        fail(platform::Error(kErrorDomain, kErrorBadStatus,
                             "the server answered status " + std::to_string(status_)));
        return;
    }
    const bool written = append ? files.append(path_, buffer_) : files.writeAtomically(path_, buffer_);
    dropConnection();
    buffer_ = platform::Data();
    if (!written) {
        fail(platform::Error(kErrorDomain, kErrorWrite, "could not write " + path_));
        return;
    }
    if (auto delegate = delegate_.lock()) delegate->downloadDidFinish(*this);
    heldUntilDone_.reset();
}

void MMURLDownload::fail(const platform::Error& error) {
    auto self = shared_from_this();
    dropConnection();
    buffer_ = platform::Data();
    if (auto delegate = delegate_.lock()) delegate->downloadDidFail(*this, error);
    heldUntilDone_.reset();
}

}  // namespace ads::meridian
