#pragma once
// The temporary file a package loader receives its download into: in the
// platform's temporary folder, named after the last path component of the
// package's URL followed by a unique suffix, so that loaders running side by
// side never share a file even when their URLs end alike (each removes only
// its own). Made empty and open for writing at creation; removed by remove()
// or when the object goes. Asked on the main loop, the file goes on a worker
// of its own (an unlink waits on the disk); its name is never reused.
//
// One loader's own object; not shared between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/TestGate.h"

namespace lumina {

// The largest package a loader takes: a download that announces more, or
// brings more, is cut off and fails.
inline constexpr std::uint64_t kMaxPackageDownloadBytes = 32ull * 1024 * 1024;

class LuminaDownloadFile {
public:
    // Nothing when the file cannot be made.
    static std::unique_ptr<LuminaDownloadFile> create(const std::string& urlText);
    ~LuminaDownloadFile();
    LuminaDownloadFile(const LuminaDownloadFile&) = delete;
    LuminaDownloadFile& operator=(const LuminaDownloadFile&) = delete;

    const std::string& path() const { return path_; }
    // Back to 0 bytes (a new response restarts the download).
    bool truncate();
    bool append(const platform::Data& data);
    // The bytes written since creation or the last truncate().
    std::uint64_t length() const { return length_; }
    // Closes the handle; the file stays until remove().
    void close();
    void remove();

    // The name the file starts with: the URL's last path component with
    // anything but letters, digits, ".", "-" and "_" replaced by "_".
    static std::string baseNameForURL(const std::string& urlText);

    // Waits until every removal handed over before is done (tests).
    static void drainRemovals();

    // Test-only: passed just before a file's unlink, on the thread that
    // unlinks it.
    static platform::TestGate& removalGateForTesting();

private:
    LuminaDownloadFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
    bool removed_ = false;
    std::uint64_t length_ = 0;
};

}  // namespace lumina
