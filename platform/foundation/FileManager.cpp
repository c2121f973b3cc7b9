/*
 * Wraps POSIX calls and std::filesystem in functions that tell failure by their return value and,
 * where the caller passes an Error, fill it with a POSIX code, the action and the path. The path
 * helpers work on strings alone, while the standard folders are looked up in the environment and
 * created again on each call. Copying, removing, listing, reading and writing first assert that
 * they are off the main loop. A move tries a rename first, so it meets those assertions only when
 * it has to copy across file systems.
 */
#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/MainThreadCheck.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Answers false in every case, so that a caller can fill the error and return in one statement.
// The error may be null.
bool fail(Error* error, int code, const std::string& what, const std::string& path) {
    if (error) {
        *error = Error(kPOSIXErrorDomain, code,
                       what + " \"" + path + "\": " + std::strerror(code));
    }
    return false;
}

bool fail(Error* error, const std::error_code& ec, const std::string& what, const std::string& path) {
    // A code of zero would read as success in the error, so EIO takes its place.
    return fail(error, ec.value() ? ec.value() : EIO, what, path);
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // getenv gives null for an unset variable, so unset and empty look alike to the callers.
    return v ? std::string(v) : std::string();
}

std::string userHome() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buffer[4096];
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested.
    // pw_dir points into the local buffer; the return copies it into a string before the buffer
    // goes.
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir) {
        return result->pw_dir;
    }
    return "/tmp";
}

// Creates the folder (and its parents) if it is missing; answers the path either way.
// A folder that cannot be made shows up as an error in the first operation inside it.
std::string ensureFolder(std::string path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return path;
}

// The file mode a new file gets from open(2) with 0666 under the process umask.
// Read from /proc so that the umask is not changed, even briefly, under other threads.
mode_t newFileMode() {
    // Stays in force when /proc cannot be read or has no Umask line; new files then get 0644.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // Skips the six characters of "Umask:" and reads the rest as octal; strtoul passes
            // over the white space. A mask of 0027 gives 0666 & ~0027 = 0640.
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

// write may take fewer bytes than it was given, so the loop moves on by what was taken. On false,
// errno still holds the cause, and callers must read it before any other call.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            // A signal came before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool itemExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as an item
    // here, while fileExists, which uses stat, says no.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// ---------------------------------------------------------------- Paths

std::string Paths::home() {
    // Taken as given, relative or not; an empty value counts as unset.
    std::string home = env("TAVIO_HOME");
    if (home.empty()) {
        std::string xdg = env("XDG_DATA_HOME");
        // Relative values are invalid for this variable and are ignored.
        if (!xdg.empty() && xdg.front() == '/') {
            home = join(xdg, "tavio");
        } else {
            home = join(userHome(), ".local/share/tavio");
        }
    }
    return ensureFolder(home);
}

std::string Paths::documents() { return ensureFolder(join(home(), "Documents")); }
std::string Paths::library() { return ensureFolder(join(home(), "Library")); }
std::string Paths::caches() { return ensureFolder(join(library(), "Caches")); }
std::string Paths::preferences() { return ensureFolder(join(library(), "Preferences")); }
std::string Paths::temporary() { return ensureFolder(join(home(), "tmp")); }

// Only the slashes at the seam are touched: "a//" and "/b" give "a/b". An empty side gives the
// other unchanged.
std::string Paths::join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::size_t end = a.size();
    while (end > 1 && a[end - 1] == '/') --end;
    std::size_t start = 0;
    while (start < b.size() && b[start] == '/') ++start;
    std::string left = a.substr(0, end);
    // The root keeps its one slash, so "/" and "b" give "/b" and not "//b".
    if (left == "/") return left + b.substr(start);
    return left + "/" + b.substr(start);
}

// Trailing slashes are dropped first, so "/a/b/" gives "b". The root gives "/", and an empty path
// gives an empty string.
std::string Paths::lastComponent(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    std::string trimmed = path.substr(0, end);
    if (trimmed == "/") return trimmed;
    std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// "/a/b/" gives "/a" and "/a" gives "/". A bare "a" gives an empty string, which writeAtomically
// reads as the current folder.
std::string Paths::deletingLastComponent(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    std::string trimmed = path.substr(0, end);
    if (trimmed == "/") return trimmed;
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    // Collapse a run of slashes before the last component.
    std::size_t cut = slash;
    while (cut > 1 && trimmed[cut - 1] == '/') --cut;
    // For "a//b" the last slash is at 2 and the cut moves back to 1, which gives "a".
    return trimmed.substr(0, cut);
}

std::string Paths::extension(const std::string& path) {
    std::string last = lastComponent(path);
    std::size_t dot = last.rfind('.');
    // A dot at the front belongs to the name: ".profile" has no extension, while "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) return "";
    return last.substr(dot + 1);
}

// ---------------------------------------------------------------- FileManager

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

bool FileManager::fileExists(const std::string& path, bool* isDirectory) const {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder. The flag is written on failure
    // too, so the caller never reads a stale value.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        if (isDirectory) *isDirectory = false;
        return false;
    }
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::isDirectory(const std::string& path) const {
    bool dir = false;
    return fileExists(path, &dir) && dir;
}

bool FileManager::createDirectory(const std::string& path, bool withIntermediates, Error* error) {
    if (path.empty()) return fail(error, ENOENT, "Could not create the folder", path);
    if (withIntermediates) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) return fail(error, ec, "Could not create the folder", path);
        // Success means that a folder stands at the path, so that is tested as well. A folder that
        // was already there is no failure in this branch.
        if (!isDirectory(path)) return fail(error, EEXIST, "Could not create the folder", path);
        return true;
    }
    // Here a folder that already exists is a failure (EEXIST), and so is a missing parent
    // (ENOENT).
    if (::mkdir(path.c_str(), 0777) != 0) return fail(error, errno, "Could not create the folder", path);
    return true;
}

bool FileManager::copyItem(const std::string& from, const std::string& to, Error* error) {
    AssertOffMainLoop("copying a file");
    const std::string what = "Could not copy \"" + from + "\" to";
    if (!itemExists(from)) return fail(error, ENOENT, what, to);
    if (itemExists(to)) return fail(error, EEXIST, what, to);
    std::error_code ec;
    if (isDirectory(from)) {
        // A tree copied into itself would never end.
        fs::path source = fs::weakly_canonical(from, ec);
        fs::path target = fs::weakly_canonical(to, ec);
        if (!ec) {
            // Compared by components, not characters: from /a/b to /a/bc the walk stops at b
            // against bc with the source not used up, so the copy may go on. From /a/b to /a/b/c
            // the source is used up, and the copy is refused.
            auto s = source.begin(), t = target.begin();
            while (s != source.end() && t != target.end() && *s == *t) ++s, ++t;
            if (s == source.end()) return fail(error, EINVAL, what, to);
        }
        ec.clear();
    }
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        // Leave nothing half-copied behind: `to` did not exist before.
        std::error_code ignored;
        // The separate code keeps the copy's own error for the report below.
        fs::remove_all(to, ignored);
        return fail(error, ec, what, to);
    }
    return true;
}

bool FileManager::moveItem(const std::string& from, const std::string& to, Error* error) {
    const std::string what = "Could not move \"" + from + "\" to";
    if (!itemExists(from)) return fail(error, ENOENT, what, to);
    // Refuse to replace, without a window between the test and the rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Saved at once, since the calls that follow may change errno.
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // A file system without the no-replace flag.
        if (itemExists(to)) return fail(error, EEXIST, what, to);
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
        // This rename may give EXDEV in its turn, which the next test then handles.
        err = errno;
    }
    // The two paths lie on different file systems, where a rename cannot work.
    if (err == EXDEV) {
        Error copyError;
        if (!copyItem(from, to, &copyError)) {
            // The caller then reads "Could not copy", as the copy is the step that failed.
            if (error) *error = copyError;
            return false;
        }
        // The source goes only after the copy is complete. If removing it fails, the answer is
        // false although the copy stands at the new path.
        return removeItem(from, error);
    }
    return fail(error, err, what, to);
}

bool FileManager::removeItem(const std::string& path, Error* error) {
    // Unlinking frees a large file's blocks before it returns, and a folder
    // goes with all it holds: disk work of the file's size.
    AssertOffMainLoop("removing a file");
    // remove_all does not treat a missing path as an error, so it is tested first. A symbolic link
    // is removed itself and its target stays.
    if (path.empty() || !itemExists(path)) return fail(error, ENOENT, "Could not remove", path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(error, ec, "Could not remove", path);
    return true;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path,
                                                                         Error* error) const {
    // A folder of thousands is read, named and sorted whole: disk work of
    // the folder's size, whoever filled it.
    AssertOffMainLoop("listing a folder");
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        fail(error, ec, "Could not list the folder", path);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // increment reports through ec instead of throwing. The iterator leaves out "." and "..".
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    // An error part way drops the names read so far, since a partial list would look like a whole
    // one.
    if (ec) {
        fail(error, ec, "Could not list the folder", path);
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<Data> FileManager::contentsAtPath(const std::string& path) const {
    AssertOffMainLoop("reading a file");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    // The size is only a hint that saves regrowing. The file may change meanwhile, and files under
    // /proc report 0, so the loop reads until read gives 0.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;  // a folder, or an I/O error
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return Data(std::move(bytes));
}

bool FileManager::writeAtomically(const std::string& path, const Data& data, Error* error, bool syncToDisk) {
    AssertOffMainLoop("writing a file");
    const std::string what = "Could not write";
    std::string folder = Paths::deletingLastComponent(path);
    // A bare name lies in the current folder.
    if (folder.empty()) folder = ".";
    std::string name = Paths::lastComponent(path);
    if (path.empty() || name.empty() || name == "/") return fail(error, EINVAL, what, path);
    // The temporary file must share the folder, because a rename cannot cross file systems. For
    // "docs/a.txt" the pattern is "docs/.a.txt.tmp-XXXXXX", and mkostemp puts the unique name into
    // this string in place.
    std::string temp = Paths::join(folder, "." + name + ".tmp-XXXXXX");
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, errno, what, path);

    // The new file gets the mode of the one it replaces, else the ordinary one.
    struct stat st {};
    mode_t mode = (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? (st.st_mode & 07777)
                                                                           : newFileMode();
    // Holds the first failure. Each later step runs only while it is zero, except close, which
    // must run in any case to free the descriptor.
    int err = 0;
    if (!writeAll(fd, data.bytes(), data.length())) err = errno;
    // mkostemp makes a file that only its owner can use, so the mode has to be set. fchmod does
    // not apply the umask; newFileMode has already taken it off.
    if (!err && ::fchmod(fd, mode) != 0) err = errno;
    if (!err && syncToDisk && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    // The rename replaces the old file in one step, so a failure up to and including it leaves the
    // old content in place.
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return fail(error, err, what, path);
    }
    return true;
}

bool FileManager::append(const std::string& path, const Data& data, Error* error) {
    AssertOffMainLoop("writing a file");
    // O_APPEND puts each write at the end the file has at that moment. A missing file is created,
    // with 0666 less the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error, errno, "Could not append to", path);
    int err = 0;
    // Bytes written before a failure stay in the file, unlike in writeAtomically.
    if (!writeAll(fd, data.bytes(), data.length())) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (err) return fail(error, err, "Could not append to", path);
    return true;
}

std::optional<Date> FileManager::modificationDate(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Near 1.8e9 seconds a double moves in steps of about 0.24 microseconds, so the finest digits
    // of the nanoseconds are lost.
    return Date::fromTimeIntervalSince1970(static_cast<double>(st.st_mtim.tv_sec) +
                                           static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

bool FileManager::setModificationDate(const std::string& path, Date date, Error* error) {
    double seconds = date.timeIntervalSince1970();
    // NaN and the infinities have no whole second that could be cast to time_t.
    if (!std::isfinite(seconds)) return fail(error, EINVAL, "Could not set the date of", path);
    // floor, unlike a plain cast, keeps the fraction from going negative before 1970: -1.25 gives
    // -2 seconds and 750,000,000 nanoseconds.
    double whole = std::floor(seconds);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
    times[1].tv_sec = static_cast<time_t>(whole);
    times[1].tv_nsec = static_cast<long>(std::lround((seconds - whole) * 1e9));
    // Rounding can reach a full second: a fraction of 0.9999999999 becomes 1,000,000,000
    // nanoseconds, which utimensat refuses, so it is carried into the seconds.
    if (times[1].tv_nsec >= 1'000'000'000L) {
        times[1].tv_sec += 1;
        times[1].tv_nsec -= 1'000'000'000L;
    }
    // With flags 0 a symbolic link is followed and its target gets the date, which matches the
    // stat in modificationDate.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return fail(error, errno, "Could not set the date of", path);
    }
    return true;
}

std::optional<std::uint64_t> FileManager::fileSize(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // For a folder this is the size of the folder's own record, not the sum of its contents.
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace platform
