#include "ads/lumina/LuminaDownloadFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Thread.h"

namespace lumina {

namespace {

// Removals asked on the main loop. An unlink waits on the disk (a file
// system that discards freed blocks does it before answering, milliseconds
// a file), and a configuration's pass ends thousands of downloads there.
platform::SerialThread& RemovalThread() {
    static auto* thread = new platform::SerialThread("lumina-download-removal");  // never destroyed
    return *thread;
}

void Unlink(const std::string& path) {
    LuminaDownloadFile::removalGateForTesting().pass();
    ::unlink(path.c_str());
}

}  // namespace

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
    std::string path = platform::Paths::join(platform::Paths::temporary(), baseNameForURL(urlText) + ".XXXXXX");
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return nullptr;
    return std::unique_ptr<LuminaDownloadFile>(new LuminaDownloadFile(std::move(path), fd));
}

LuminaDownloadFile::~LuminaDownloadFile() { remove(); }

bool LuminaDownloadFile::truncate() {
    if (fd_ < 0) return false;
    length_ = 0;
    return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
}

bool LuminaDownloadFile::append(const platform::Data& data) {
    if (fd_ < 0) return false;
    const auto* bytes = data.bytes();
    std::size_t length = data.length();
    while (length > 0) {
        const ssize_t n = ::write(fd_, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
        length_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

void LuminaDownloadFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void LuminaDownloadFile::remove() {
    close();
    if (removed_) return;
    removed_ = true;
    if (!platform::Thread::isMainThread()) {
        Unlink(path_);
        return;
    }
    // The name is unique to this object, so nothing waits for it to go.
    RemovalThread().perform([path = path_] { Unlink(path); });
}

void LuminaDownloadFile::drainRemovals() { RemovalThread().drain(); }

platform::TestGate& LuminaDownloadFile::removalGateForTesting() {
    static auto* gate = new platform::TestGate();  // workers may outlive static destruction
    return *gate;
}

}  // namespace lumina
