#include "ads/lumina/LuminaDownloadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Thread.h"

namespace lumina {

namespace {

// One thread for every received file's operations, in the order asked: a
// file is made before it is written, written before it is closed, closed
// before it is unlinked.
platform::SerialThread& FileThread() {
    static auto* thread = new platform::SerialThread("lumina-download-file");  // never destroyed
    return *thread;
}

void Unlink(const std::string& path) {
    platform::AssertOffMainThread("removing a received package");
    LuminaDownloadFile::removalGateForTesting().pass();
    ::unlink(path.c_str());
}

}  // namespace

struct LuminaDownloadFile::Handle {
    int fd = -1;
    bool failed = false;  // a write since the last truncate, or the making, failed

    void write(const std::uint8_t* bytes, std::size_t length) {
        platform::AssertOffMainThread("writing a received package");
        if (fd < 0) {
            failed = true;
            return;
        }
        while (length > 0) {
            const ssize_t n = ::write(fd, bytes, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                failed = true;
                return;
            }
            bytes += n;
            length -= static_cast<std::size_t>(n);
        }
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

LuminaDownloadFile::LuminaDownloadFile(std::string path, std::shared_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

std::string LuminaDownloadFile::baseNameForURL(const std::string& urlText) {
    std::string text = urlText;
    while (!text.empty() && text.back() == '/') text.pop_back();
    const std::size_t slash = text.rfind('/');
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) c = '_';
    }
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "package";
    if (name.size() > 100) name.resize(100);
    return name;
}

std::unique_ptr<LuminaDownloadFile> LuminaDownloadFile::create(const std::string& urlText) {
    // A name no other file of this or another process takes: the process,
    // a count of this process and the time; the writer makes it
    // exclusively, so a name taken all the same fails rather than shares.
    static std::atomic<std::uint64_t> made{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld-%llu-%08x", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(++made), static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string path = platform::Paths::join(platform::Paths::temporary(), baseNameForURL(urlText) + suffix);
    auto handle = std::make_shared<Handle>();
    FileThread().perform([handle, path] {
        platform::AssertOffMainThread("making a received package's file");
        handle->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        handle->failed = handle->fd < 0;
    });
    return std::unique_ptr<LuminaDownloadFile>(new LuminaDownloadFile(std::move(path), std::move(handle)));
}

LuminaDownloadFile::~LuminaDownloadFile() { remove(); }

void LuminaDownloadFile::truncate() {
    if (removed_) return;
    length_ = 0;
    FileThread().perform([handle = handle_] {
        platform::AssertOffMainThread("truncating a received package");
        if (handle->fd < 0) return;
        handle->failed = !(::ftruncate(handle->fd, 0) == 0 && ::lseek(handle->fd, 0, SEEK_SET) == 0);
    });
}

void LuminaDownloadFile::append(const platform::Data& data) { append(platform::Data(data)); }

void LuminaDownloadFile::append(platform::Data&& data) {
    if (removed_ || data.length() == 0) return;
    length_ += data.length();
    FileThread().perform([handle = handle_, data = std::move(data)] { handle->write(data.bytes(), data.length()); });
}

void LuminaDownloadFile::close() {
    if (removed_) return;
    FileThread().perform([handle = handle_] { handle->close(); });
}

void LuminaDownloadFile::whenWritten(std::function<void(bool written)> then) {
    FileThread().perform([handle = handle_, removed = removed_, then = std::move(then)] {
        then(!removed && !handle->failed);
    });
}

bool LuminaDownloadFile::waitWritten() {
    return FileThread().run([handle = handle_, removed = removed_] { return !removed && !handle->failed; });
}

void LuminaDownloadFile::remove() {
    if (removed_) return;
    removed_ = true;
    // The name is unique to this object, so nothing waits for it to go.
    FileThread().perform([handle = handle_, path = path_] {
        handle->close();
        Unlink(path);
    });
}

void LuminaDownloadFile::drainRemovals() { FileThread().drain(); }

platform::TestGate& LuminaDownloadFile::removalGateForTesting() {
    static auto* gate = new platform::TestGate();  // workers may outlive static destruction
    return *gate;
}

}  // namespace lumina
