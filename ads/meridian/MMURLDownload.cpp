#include "ads/meridian/MMURLDownload.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMConstants.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Thread.h"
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

std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

platform::TestGate& WriteGate() {
    static platform::TestGate gate;
    return gate;
}

// Files finished downloads are writing on workers, each with how many
// writes of it run (two ad views may download one video and both finish)
// and what waits for the last of them to end, in the order it came (main
// thread only).
struct Writes {
    int running = 0;
    std::vector<std::function<void()>> waiting;
};
std::map<std::string, Writes>& FilesBeingWritten() {
    static std::map<std::string, Writes> files;
    return files;
}

// Runs `fn` now, or after every write of `path` under way.
void WhenNotWriting(const std::string& path, std::function<void()> fn) {
    auto& files = FilesBeingWritten();
    auto it = files.find(path);
    if (it == files.end()) {
        fn();
        return;
    }
    it->second.waiting.push_back(std::move(fn));
}

// The change counts and running writes a worker's scan checks (any thread).
struct FileChanges {
    std::mutex mutex;
    std::uint64_t clock = 0;
    std::map<std::string, std::uint64_t> changed;  // the tick of each file's last change
    std::map<std::string, int> writing;
};
FileChanges& Changes() {
    static FileChanges changes;
    return changes;
}

void BeginWriting(const std::string& path) {
    ++FilesBeingWritten()[path].running;
    auto& changes = Changes();
    std::lock_guard lock(changes.mutex);
    changes.changed[path] = ++changes.clock;
    ++changes.writing[path];
}

void EndWriting(const std::string& path) {
    {
        auto& changes = Changes();
        std::lock_guard lock(changes.mutex);
        changes.changed[path] = ++changes.clock;
        if (auto w = changes.writing.find(path); w != changes.writing.end() && --w->second <= 0) {
            changes.writing.erase(w);
        }
    }
    auto& files = FilesBeingWritten();
    auto it = files.find(path);
    if (it == files.end()) return;
    // Another write of the file still runs: what waits, waits for it too.
    if (--it->second.running > 0) return;
    auto waiting = std::move(it->second.waiting);
    files.erase(it);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        // One that starts another write puts the rest behind it.
        if (files.count(path)) {
            auto& later = files[path].waiting;
            later.insert(later.end(), std::make_move_iterator(waiting.begin() + static_cast<std::ptrdiff_t>(i)),
                         std::make_move_iterator(waiting.end()));
            return;
        }
        waiting[i]();
    }
}

}  // namespace

void MMURLDownload::removeFile(const std::string& path) {
    WhenNotWriting(path, [path] {
        BeginWriting(path);
        const bool started = platform::Thread::detachNew("MMURLDownload remove", [path](platform::Thread&) {
            platform::FileManager::defaultManager().removeItem(path);
            platform::RunLoop::main().post([path] { EndWriting(path); });
        }) != nullptr;
        if (!started) EndWriting(path);  // the workers were ended: the process is going
    });
}

bool MMURLDownload::isFileBusy(const std::string& path) { return FilesBeingWritten().count(path) != 0; }

void MMURLDownload::SetWriteGateForTesting(std::function<void()> gate) { WriteGate().set(std::move(gate)); }

std::uint64_t MMURLDownload::changeClock() {
    auto& changes = Changes();
    std::lock_guard lock(changes.mutex);
    return changes.clock;
}

void MMURLDownload::noteFileChanging(const std::string& path) {
    auto& changes = Changes();
    std::lock_guard lock(changes.mutex);
    changes.changed[path] = ++changes.clock;
}

bool MMURLDownload::removeFilesIfUnchanged(const std::vector<std::string>& paths, std::uint64_t since) {
    auto& changes = Changes();
    // Checked and removed under the lock, so that a write begun on the main
    // thread comes either before the check (nothing is removed) or after
    // the removal (its file stays).
    std::lock_guard lock(changes.mutex);
    for (const auto& path : paths) {
        auto it = changes.changed.find(path);
        if ((it != changes.changed.end() && it->second > since) || changes.writing.count(path)) return false;
    }
    for (const auto& path : paths) platform::FileManager::defaultManager().removeItem(path);
    return true;
}

std::shared_ptr<MMURLDownload> MMURLDownload::start(const platform::net::URL& url, const std::string& path,
                                                    std::weak_ptr<MMURLDownloadDelegate> delegate) {
    // A scan running now leaves this file alone.
    noteFileChanging(path);
    std::shared_ptr<MMURLDownload> download(new MMURLDownload(url, path, std::move(delegate)));
    // The file's length once an earlier download's write of it has ended;
    // until then this one is held here, as its connection would hold it.
    WhenNotWriting(path, [download] {
        if (download->cancelled_) return;
        auto& files = platform::FileManager::defaultManager();
        std::uint64_t offset = 0;
        if (files.fileExists(download->path_)) {
            download->firstDownload_ = false;
            offset = files.fileSize(download->path_).value_or(0);
        }
        download->startDownload(offset);
    });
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
    cancelled_ = true;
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

void MMURLDownload::didFinishLoading(platform::net::URLConnection& connection) {
    buffer_ = connection.takeBody();
    finish();
}

void MMURLDownload::didFailWithError(platform::net::URLConnection&, const platform::Error& error) {
    fail(error);
}

void MMURLDownload::finish() {
    auto self = shared_from_this();  // the delegate may drop its last reference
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
    dropConnection();
    // Written on a worker: up to 64 MiB, synced to disk. The worker holds
    // this download until it has reported.
    writing_ = true;
    BeginWriting(path_);
    auto bytes = std::make_shared<platform::Data>(std::move(buffer_));
    buffer_ = platform::Data();
    platform::Thread::detachNew("MMURLDownload write", [self, bytes, append, offset = offset_,
                                                        path = path_](platform::Thread&) {
        platform::AssertOffMainThread("writing a downloaded file");
        WriteGate().pass();
        auto& files = platform::FileManager::defaultManager();
        bool written = false;
        {
            // One write at a time: two downloads continuing one file (two ad
            // views of one video) both hold the same rest, and the second
            // must see what the first appended. A rest that no longer
            // continues the file is not appended; one the file already holds
            // in full (the other download's) is there.
            std::lock_guard lock(WriteMutex());
            MMMakeFolder(platform::Paths::deletingLastComponent(path));
            if (!append) {
                written = files.writeAtomically(path, *bytes);
            } else {
                const std::uint64_t size = files.fileSize(path).value_or(0);
                if (size == offset)
                    written = files.append(path, *bytes);
                else
                    written = size == offset + bytes->length();
            }
        }
        platform::RunLoop::main().post([self, written] { self->wrote(written); });
    });
}

void MMURLDownload::wrote(bool written) {
    auto self = shared_from_this();  // the delegate may drop its last reference
    writing_ = false;
    EndWriting(path_);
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
