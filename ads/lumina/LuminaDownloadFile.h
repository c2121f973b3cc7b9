#pragma once
// The temporary file a package loader receives its download into: in the
// platform's temporary folder, named after the last path component of the
// package's URL followed by a unique suffix, so that loaders running side by
// side never share a file even when their URLs end alike (each removes only
// its own). Removed by remove() or when the object goes; its name is never
// reused.
//
// Every file operation (the making, truncating, each write, the close and
// the unlink) waits on the disk, and a configuration's pass receives
// thousands of packages of megabytes each: they run, in the order asked, on
// one writer thread of the process, never on the caller's. The object only
// hands them over and counts the bytes it handed; whether they all reached
// the file is told by whenWritten() (or waitWritten() off the main thread),
// after everything handed over before.
//
// One loader's own object; not shared between threads.

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // The file itself is made on the writer; a failure there shows as a
    // file not written (whenWritten's false).
    static std::unique_ptr<LuminaDownloadFile> create(const std::string& urlText);
    ~LuminaDownloadFile();
    LuminaDownloadFile(const LuminaDownloadFile&) = delete;
    LuminaDownloadFile& operator=(const LuminaDownloadFile&) = delete;

    const std::string& path() const { return path_; }
    // Back to 0 bytes (a new response restarts the download).
    void truncate();
    void append(const platform::Data& data);
    void append(platform::Data&& data);
    // The bytes handed over since creation or the last truncate().
    std::uint64_t length() const { return length_; }
    // Closes the handle; the file stays until remove().
    void close();
    void remove();

    // `then` runs on the writer once everything handed over before is done,
    // with whether the file was made and every write since the last
    // truncate reached it. It must not wait for the main loop.
    void whenWritten(std::function<void(bool written)> then);
    // The same, waited for; never on the main thread.
    bool waitWritten();

    // The name the file starts with: the URL's last path component with
    // anything but letters, digits, ".", "-" and "_" replaced by "_".
    static std::string baseNameForURL(const std::string& urlText);

    // Waits until every file operation handed over before is done (tests).
    static void drainRemovals();

    // Test-only: passed just before a file's unlink, on the thread that
    // unlinks it.
    static platform::TestGate& removalGateForTesting();

private:
    struct Handle;  // the descriptor and its state, the writer's alone
    LuminaDownloadFile(std::string path, std::shared_ptr<Handle> handle);
    std::string path_;
    std::shared_ptr<Handle> handle_;
    bool removed_ = false;
    std::uint64_t length_ = 0;
};

}  // namespace lumina
