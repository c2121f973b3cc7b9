/*
 * Expands and writes zip archives as told by command strings, with minizip for the container and
 * zlib for the data. An expansion goes from Expand, which builds the command, to Unzip, which
 * parses it and opens the archive, and on to Extract. Extract walks the archive twice: ReadEntries
 * first checks every entry against the directory, then each one is written into a staging folder
 * inside the destination. Only when all are whole are the top-level items renamed into place. A
 * map shared by the process and guarded by a mutex counts the running expansions of each
 * destination, which IsExpandingInto reads.
 */
#include "ads/lumina/LuminaZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Text.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

namespace {

// Cuts at each single blank, so "a.zip -d out" gives three tokens, while two blanks in a row give
// an empty token between them. The last token runs to the end of the text, and an empty command
// gives one empty token.
std::vector<std::string> SplitAtBlanks(std::string_view command) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = command.find(' ', start);
        tokens.emplace_back(command.substr(start, blank == std::string_view::npos ? std::string_view::npos
                                                                                  : blank - start));
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    return tokens;
}

// What a command asks for. The switches start off; `only` is not read from the command but set by
// Unzip after parsing.
struct UnzipOptions {
    std::string archive;
    std::optional<std::string> destination;
    std::optional<std::string> password;
    bool quiet = false;
    bool overwrite = false;
    bool junkPaths = false;
    bool list = false;
    // When set, the only top-level items an archive may hold ("__MACOSX" is
    // skipped); anything else refuses it.
    std::optional<std::vector<std::string>> only;
};

// Reads letters and values in one pass. A letter that needs a value only queues that need, and the
// following tokens fill the queue in order: "-dp out key" makes "out" the destination and "key"
// the password.
std::optional<UnzipOptions> ParseUnzip(const std::vector<std::string>& args) {
    UnzipOptions options;
    bool haveArchive = false;
    enum class Next { Plain, Destination, Password };
    std::vector<Next> pending;  // what the next tokens are, in the order their letters came
    for (const std::string& arg : args) {
        // A waiting value is taken before the dash is looked at, so a value may itself begin with
        // '-'.
        if (!pending.empty()) {
            const Next next = pending.front();
            pending.erase(pending.begin());
            if (next == Next::Destination) options.destination = arg;
            else options.password = arg;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') {
            for (char c : arg.substr(1)) {
                // Setting bit 0x20 turns an ASCII capital into its small letter ('D', 0x44,
                // becomes 'd', 0x64), so both cases mean the same.
                switch (c | 0x20) {
                case 'q': options.quiet = true; break;
                case 'o': options.overwrite = true; break;
                case 'e': options.junkPaths = true; break;
                case 'l':
                case 'v': options.list = true; break;
                case 'd': pending.push_back(Next::Destination); break;
                case 'p': pending.push_back(Next::Password); break;
                default: break;  // "x" and anything unknown
                }
            }
            continue;
        }
        if (!haveArchive) {
            options.archive = arg;
            haveArchive = true;
        }
        // With the archive known, further plain tokens (file filters) are ignored.
    }
    // The archive is the one thing a command cannot do without; an empty token in its place counts
    // as none.
    if (!haveArchive || options.archive.empty()) return std::nullopt;
    return options;
}

// One entry as the archive's central directory describes it.
struct Entry {
    std::string name;      // as stored
    std::string relative;  // where it goes below the destination ("" skips it)
    bool directory = false;
    unz_file_info64 info{};
};

// Why an entry may not be written, or nothing when it may. Sets `relative`.
std::optional<std::string> CheckEntry(Entry& entry, bool junkPaths) {
    const std::string& name = entry.name;
    if (name.empty()) return "an entry without a name";
    // The name was copied by its stored length, so a NUL can sit inside it. File calls would stop
    // at that NUL and use a shorter path than the one checked here.
    if (name.size() != std::strlen(name.c_str())) return "a NUL inside the name";
    if (name.find('\\') != std::string::npos) return "a backslash in the name";
    if (name[0] == '/') return "an absolute name";
    if (name.size() >= 2 && name[1] == ':') return "a drive letter";
    // The upper 16 bits hold the Unix mode when the archive's maker stored one: 0x81A40000 gives
    // 0x81A4, octal 100644, a regular file. A type of 0 means that none was stored and is
    // accepted.
    const unsigned mode = static_cast<unsigned>(entry.info.external_fa >> 16);
    const unsigned type = mode & S_IFMT;
    if (type == S_IFLNK) return "a symbolic link";
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return "a special file";
    // Either sign is enough: a trailing slash, or a folder type in the mode.
    entry.directory = name.back() == '/' || type == S_IFDIR;

    std::vector<std::string> components;
    std::size_t start = 0;
    // With `<=` the piece after a trailing slash is visited too; it is empty and dropped.
    // "a//b/./c/" yields a, b and c.
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string component = name.substr(start, slash - start);
        if (component == "..") return "a \"..\" component";
        // The staging folders' names are the expander's own: an entry of that
        // name could be taken for, or mixed into, a half-expanded package.
        if (component.rfind(kUnzipStagingPrefix, 0) == 0) return "a name kept for staging";
        if (!component.empty() && component != ".") components.push_back(component);
        start = slash + 1;
    }
    // Only the last component is kept, "a/b/c.txt" becoming "c.txt". Folders keep an empty
    // `relative`, so Extract passes over them.
    if (junkPaths) {
        if (entry.directory || components.empty()) return std::nullopt;  // nothing to write
        entry.relative = components.back();
        return std::nullopt;
    }
    // Joining the kept components gives each place one spelling: "a//b" and "./a/b" both become
    // "a/b". The duplicate test and the top-level test in ReadEntries rely on this.
    for (const auto& c : components) {
        if (!entry.relative.empty()) entry.relative += '/';
        entry.relative += c;
    }
    return std::nullopt;
}

// Makes each folder of `relative` in turn below `root`, which must exist: "a/b" makes root/a, then
// root/a/b. An empty `relative` makes nothing and succeeds.
bool MakeFolders(const std::string& root, const std::string& relative) {
    std::string path = root;
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        path += '/';
        path.append(relative, start, slash - start);
        // A folder that is already there is fine, as an earlier entry may have made it.
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
        struct stat st{};
        // EEXIST also comes for a file or a link of that name. lstat does not follow links, so
        // only a real folder lets the walk go on.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        start = slash + 1;
    }
    return true;
}

// Owns the descriptor of one output file. The destructor closes it on early returns; on success
// close() must be called, since only it reports a failure.
class Writer {
public:
    // An existing file is emptied, but O_NOFOLLOW makes the open fail when the last component is a
    // symbolic link.
    explicit Writer(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)) {}
    ~Writer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    bool ok() const { return fd_ >= 0; }
    // ::write may take fewer bytes than offered, so the rest is offered again until none is left;
    // a call interrupted by a signal is repeated.
    bool write(const unsigned char* bytes, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::write(fd_, bytes, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool close() {
        const int fd = fd_;
        // Cleared before closing, so that the destructor does not close the same descriptor number
        // a second time, when another thread may already have been given it.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Writes the current entry's data to `path`, inflating its raw bytes with our
// own stream so that its declared size and CRC are held to.
int ExtractCurrent(unzFile archive, const Entry& entry, const std::string& path, const char* password,
                   std::string& why) {
    int method = 0;
    int level = 0;
    // The 1 asks for raw bytes, still compressed, and `method` tells how they are to be decoded
    // below.
    if (unzOpenCurrentFile3(archive, &method, &level, 1, password) != UNZ_OK) {
        why = "its data cannot be read";
        return kUnzipBadEntry;
    }
    // Closes the entry on every return from here on.
    struct CloseEntry {
        unzFile archive;
        ~CloseEntry() { unzCloseCurrentFile(archive); }
    } closeEntry{archive};
    // Method 0 is stored data, copied as it is; anything other than that and deflate is refused
    // before a file is created.
    if (method != 0 && method != Z_DEFLATED) {
        why = "an unsupported compression method";
        return kUnzipBadEntry;
    }
    Writer writer(path);
    if (!writer.ok()) {
        why = std::string("the file cannot be created: ") + std::strerror(errno);
        return kUnzipWriteFailed;
    }
    const ZPOS64_T declared = entry.info.uncompressed_size;
    ZPOS64_T written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> in(64 * 1024);
    std::vector<unsigned char> out(64 * 1024);

    z_stream stream{};
    const bool deflated = method == Z_DEFLATED;
    // Negative window bits select bare deflate data without a zlib header or trailer, which is how
    // zip holds it.
    if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        why = "no inflater";
        return kUnzipBadEntry;
    }
    // inflateEnd must run on each way out, but only for a stream that was set up; stored entries
    // have none.
    struct EndStream {
        z_stream* stream;
        bool active;
        ~EndStream() {
            if (active) inflateEnd(stream);
        }
    } endStream{&stream, deflated};

    // All output passes through here, so the size limit, the byte count and the CRC cover the same
    // bytes for stored and deflated entries.
    auto emit = [&](const unsigned char* bytes, std::size_t length) -> int {
        // Tested before writing, so `written` never passes `declared` and the unsigned subtraction
        // cannot wrap. With 100 declared and 90 written, 20 more bytes are refused, as only 10 are
        // left.
        if (length > declared - written) {
            why = "its data is larger than the size it declares";
            return kUnzipBadEntry;
        }
        if (!writer.write(bytes, length)) {
            why = std::string("the file cannot be written: ") + std::strerror(errno);
            return kUnzipWriteFailed;
        }
        written += length;
        crc = crc32(crc, bytes, static_cast<uInt>(length));
        return kUnzipOK;
    };

    // Stored data has no end mark of its own; its completeness is judged by size and CRC alone.
    bool ended = !deflated;
    while (true) {
        const int n = unzReadCurrentFile(archive, in.data(), static_cast<unsigned>(in.size()));
        if (n < 0) {
            why = "its data cannot be read";
            return kUnzipBadEntry;
        }
        if (n == 0) break;
        if (!deflated) {
            if (const int rc = emit(in.data(), static_cast<std::size_t>(n)); rc != kUnzipOK) return rc;
            continue;
        }
        if (ended) continue;  // bytes after the end of the stream are not data
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(n);
        // One block of input can inflate to many blocks of output, so it is fed until it is used
        // up or the stream ends.
        while (stream.avail_in > 0 && !ended) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&stream, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                why = "its compressed data is damaged";
                return kUnzipBadEntry;
            }
            if (const int e = emit(out.data(), out.size() - stream.avail_out); e != kUnzipOK) return e;
            if (rc == Z_STREAM_END) ended = true;
        }
        // Output still held by the inflater after the input ran out.
        while (!ended && stream.avail_in == 0) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR means only that no progress was possible; the outer loop then reads the
            // next block.
            if (rc == Z_BUF_ERROR) break;  // needs more input
            if (rc != Z_OK && rc != Z_STREAM_END) {
                why = "its compressed data is damaged";
                return kUnzipBadEntry;
            }
            const std::size_t produced = out.size() - stream.avail_out;
            if (const int e = emit(out.data(), produced); e != kUnzipOK) return e;
            if (rc == Z_STREAM_END) ended = true;
            // A call that yielded nothing has nothing held back, so leaving here keeps the loop
            // from spinning.
            if (produced == 0) break;
        }
    }
    // A deflate stream marks its own end; input that stops before that mark was cut off.
    if (!ended) {
        why = "its compressed data ends early";
        return kUnzipBadEntry;
    }
    // emit already refused anything larger, so a difference here can only be missing bytes.
    if (written != declared) {
        why = "its data is shorter than the size it declares";
        return kUnzipBadEntry;
    }
    if (crc != entry.info.crc) {
        why = "its CRC does not match";
        return kUnzipBadEntry;
    }
    // Closed by hand because some file systems report a failed write only now; the destructor
    // would drop that error.
    if (!writer.close()) {
        why = std::string("the file cannot be written: ") + std::strerror(errno);
        return kUnzipWriteFailed;
    }
    return kUnzipOK;
}

// Reads the central directory; refuses the archive at the first bad entry.
int ReadEntries(unzFile archive, const UnzipOptions& options, std::vector<Entry>& entries, std::string& why) {
    int rc = unzGoToFirstFile(archive);
    if (rc == UNZ_END_OF_LIST_OF_FILE) return kUnzipOK;
    std::set<std::string> written;
    std::uint64_t declared = 0;
    while (rc == UNZ_OK) {
        // Asked before an entry is added, so exactly kUnzipMaxEntries are accepted and one more
        // refuses the archive.
        if (entries.size() >= kUnzipMaxEntries) {
            why = "more than " + std::to_string(kUnzipMaxEntries) + " entries";
            return kUnzipRefusedEntry;
        }
        Entry entry;
        // The first call gets only the length of the name; the second reads the name into a buffer
        // of that length plus a closing NUL.
        if (unzGetCurrentFileInfo64(archive, &entry.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            why = "its directory is damaged";
            return kUnzipBadEntry;
        }
        std::vector<char> name(entry.info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(archive, &entry.info, name.data(), static_cast<uLong>(name.size()), nullptr,
                                    0, nullptr, 0) != UNZ_OK) {
            why = "its directory is damaged";
            return kUnzipBadEntry;
        }
        // Assigned by length, not up to the first NUL, so that CheckEntry can see a NUL inside.
        entry.name.assign(name.data(), entry.info.size_filename);
        if (const auto refusal = CheckEntry(entry, options.junkPaths)) {
            why = "entry \"" + std::string(entry.name.c_str()) + "\": " + *refusal;
            return kUnzipRefusedEntry;
        }
        if (options.only && !entry.relative.empty()) {
            // The part before the first slash: "data/img/a.png" gives "data", and a name without a
            // slash is its own top.
            const std::string top = entry.relative.substr(0, entry.relative.find('/'));
            if (top == "__MACOSX") {
                // With no place to go, the entry stays in the list but is not written; its size
                // still counts toward the total below.
                entry.relative.clear();  // resource forks: never written
            } else if (std::find(options.only->begin(), options.only->end(), top) == options.only->end()) {
                why = "entry \"" + entry.name + "\": outside the package's own items";
                return kUnzipRefusedEntry;
            }
        }
        // Two entries of one name: which of them would stand is the
        // archive's order, not the package's intent.
        if (!entry.relative.empty() && !written.insert(entry.relative).second) {
            why = "entry \"" + entry.name + "\": a second entry of that name";
            return kUnzipRefusedEntry;
        }
        if (!entry.directory) {
            // Each entry is held to its declared size while it is written,
            // so the declared total bounds what the expansion can write.
            declared += entry.info.uncompressed_size;
            // Testing the single size too keeps the sum honest: the earlier total is within the
            // limit, so a size huge enough to wrap the addition is caught by the first test.
            if (entry.info.uncompressed_size > kUnzipMaxExpandedBytes || declared > kUnzipMaxExpandedBytes) {
                why = "more than " + std::to_string(kUnzipMaxExpandedBytes) + " bytes expanded";
                return kUnzipRefusedEntry;
            }
        }
        entries.push_back(std::move(entry));
        rc = unzGoToNextFile(archive);
    }
    // The walk must stop at the end of the list; any other code means that the directory could not
    // be read through.
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        why = "its directory is damaged";
        return kUnzipBadEntry;
    }
    return kUnzipOK;
}

// The expansions of this process running now, by destination folder.
struct Expansions {
    std::mutex mutex;
    // A count, not a flag, because several expansions may run into one folder at once. A folder
    // without any has no entry.
    std::map<std::string, int> running;
};

Expansions& TheExpansions() {
    static Expansions* expansions = new Expansions();  // workers may outlive static destruction
    return *expansions;
}

// Drops trailing slashes, "/a/b//" becoming "/a/b", and leaves "/" whole. Nothing else is evened
// out: "./x" and "x" are different keys, so callers must spell a folder alike.
std::string FolderKey(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Counts an expansion into a folder from before its staging folder exists
// until after it is gone.
class ExpandingInto {
public:
    explicit ExpandingInto(const std::string& folder) : key_(FolderKey(folder)) {
        auto& e = TheExpansions();
        std::lock_guard lock(e.mutex);
        ++e.running[key_];
    }
    ~ExpandingInto() {
        auto& e = TheExpansions();
        std::lock_guard lock(e.mutex);
        // The entry goes with the last expansion, since IsExpandingInto asks only whether the key
        // exists.
        if (--e.running[key_] <= 0) e.running.erase(key_);
    }
    ExpandingInto(const ExpandingInto&) = delete;
    ExpandingInto& operator=(const ExpandingInto&) = delete;

private:
    std::string key_;
};

int Extract(unzFile archive, const UnzipOptions& options, std::string& why) {
    std::vector<Entry> entries;
    // The whole directory is checked before the disk is touched, so an archive refused here does
    // not even get its destination folder made.
    if (const int rc = ReadEntries(archive, options, entries, why); rc != kUnzipOK) return rc;

    auto& files = platform::FileManager::defaultManager();
    const std::string destination = options.destination.value_or(".");
    if (!files.isDirectory(destination) && !files.createDirectory(destination, true)) {
        why = "the destination folder cannot be made";
        return kUnzipWriteFailed;
    }
    // Declared before the staging folder's removal below, so it ends after it.
    const ExpandingInto expanding(destination);
    // Staging lies inside the destination so that the final renames stay on one file system;
    // rename cannot cross to another. mkdtemp replaces the six X in place with a unique ending.
    std::string stagingTemplate = destination + "/" + std::string(kUnzipStagingPrefix) + "XXXXXX";
    if (!::mkdtemp(stagingTemplate.data())) {
        why = std::string("no staging folder: ") + std::strerror(errno);
        return kUnzipWriteFailed;
    }
    const std::string staging = stagingTemplate;
    // Runs on every return and takes along whatever is left in both folders below, the replaced
    // items among them.
    struct RemoveStaging {
        std::string path;
        ~RemoveStaging() { platform::FileManager::defaultManager().removeItem(path); }
    } removeStaging{staging};
    // "new" receives the expanded entries; "old" holds the items they replace until the end.
    const std::string fresh = staging + "/new";
    const std::string old = staging + "/old";
    if (::mkdir(fresh.c_str(), 0755) != 0 || ::mkdir(old.c_str(), 0755) != 0) {
        why = "no staging folder";
        return kUnzipWriteFailed;
    }

    const char* password = options.password ? options.password->c_str() : nullptr;
    // The second walk starts over and advances once for each listed entry, so the archive's
    // current entry is always the one described by `entry`.
    int rc = unzGoToFirstFile(archive);
    for (const Entry& entry : entries) {
        // The code of the previous step is tested only when another entry is due; after the last
        // one it is the end of the list.
        if (rc != UNZ_OK) {
            why = "its directory is damaged";
            return kUnzipBadEntry;
        }
        if (!entry.relative.empty()) {
            if (!options.quiet) std::printf("  %s: %s\n", entry.directory ? "creating" : "inflating", entry.name.c_str());
            if (entry.directory) {
                if (!MakeFolders(fresh, entry.relative)) {
                    why = "entry \"" + entry.name + "\": its folder cannot be made";
                    return kUnzipWriteFailed;
                }
            } else {
                const std::size_t slash = entry.relative.rfind('/');
                // An archive need not list its folders, or may list them after their files, so the
                // parents are made here: "a/b/c.txt" needs a and a/b.
                if (slash != std::string::npos && !MakeFolders(fresh, entry.relative.substr(0, slash))) {
                    why = "entry \"" + entry.name + "\": its folder cannot be made";
                    return kUnzipWriteFailed;
                }
                std::string reason;
                const int extracted = ExtractCurrent(archive, entry, fresh + "/" + entry.relative, password, reason);
                if (extracted != kUnzipOK) {
                    why = "entry \"" + entry.name + "\": " + reason;
                    return extracted;
                }
            }
        }
        rc = unzGoToNextFile(archive);
    }

    // Everything is whole: the top-level items take their places. A sealed
    // package replaces a folder only with a folder and a file only with a
    // file, so that no name it may hold can take the place of something else.
    const auto top = files.contentsOfDirectory(fresh).value_or(std::vector<std::string>{});
    // All items are compared before the first one moves, so a refusal here leaves the
    // destination's items as they were.
    if (options.only) {
        for (const auto& name : top) {
            struct stat before{};
            struct stat after{};
            // Nothing of that name is there yet, so nothing can be replaced.
            if (::lstat((destination + "/" + name).c_str(), &before) != 0) continue;
            if (::lstat((fresh + "/" + name).c_str(), &after) != 0 ||
                S_ISDIR(before.st_mode) != S_ISDIR(after.st_mode) || S_ISLNK(before.st_mode)) {
                why = "\"" + name + "\" would replace an item of another kind";
                return kUnzipRefusedEntry;
            }
        }
    }
    for (const auto& name : top) {
        const std::string target = destination + "/" + name;
        const std::string aside = old + "/" + name;
        struct stat st{};
        const bool exists = ::lstat(target.c_str(), &st) == 0;
        // Without the overwrite switch an existing item stays whole: a folder is kept as it is,
        // not merged with the new one.
        if (exists && !options.overwrite) continue;
        // The old item is moved aside first, because rename does not replace a folder that has
        // content.
        if (exists && ::rename(target.c_str(), aside.c_str()) != 0) {
            why = "\"" + name + "\" cannot be replaced: " + std::strerror(errno);
            return kUnzipWriteFailed;
        }
        if (::rename((fresh + "/" + name).c_str(), target.c_str()) != 0) {
            // The reason is taken before the next rename, which may change errno.
            why = "\"" + name + "\" cannot be moved into place: " + std::strerror(errno);
            // Puts the old item back before the staging folder, with the old copy in it, is
            // removed.
            if (exists) ::rename(aside.c_str(), target.c_str());
            return kUnzipWriteFailed;
        }
    }
    return kUnzipOK;
}

// Prints the expanded size and name of each entry and writes no files. The checks of ReadEntries
// do not apply here.
int List(unzFile archive) {
    int rc = unzGoToFirstFile(archive);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        char name[1024] = {};
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            return kUnzipBadEntry;
        }
        std::printf("%10llu  %s\n", static_cast<unsigned long long>(info.uncompressed_size), name);
        rc = unzGoToNextFile(archive);
    }
    // The loop also stops on an error; only the end of the list counts as success.
    return rc == UNZ_END_OF_LIST_OF_FILE ? kUnzipOK : kUnzipBadEntry;
}

}  // namespace

namespace {

int Unzip(std::string_view command, std::optional<std::vector<std::string>> only) {
    // Tens of megabytes read, inflated and written: never on the main loop.
    platform::AssertOffMainThread("a package expansion");
    std::vector<std::string> args = SplitAtBlanks(command);
    // Unescaped only after the split, so that "my%20ad.zip" stays one token and then becomes "my
    // ad.zip".
    for (auto& arg : args) arg = platform::PercentUnescape(arg);
    auto options = ParseUnzip(args);
    // The list of allowed items comes beside the command, so no command text can set or change it.
    if (options) options->only = std::move(only);
    if (!options) {
        Tracker().logInternal("unzip: no archive in the command");
        return kUnzipBadCommand;
    }
    unzFile archive = unzOpen64(options->archive.c_str());
    // The name may leave out its ending: "pkg" is tried first, then "pkg.zip".
    if (!archive) archive = unzOpen64((options->archive + ".zip").c_str());
    if (!archive) {
        Tracker().logInternal("unzip: cannot open %s as a zip archive", options->archive.c_str());
        return kUnzipCannotOpen;
    }
    std::string why;
    const int result = options->list ? List(archive) : Extract(archive, *options, why);
    // By now Extract has returned, so its entry is closed and its staging folder has been removed.
    unzClose(archive);
    if (result != kUnzipOK) {
        Tracker().logInternal("unzip: %s refused, nothing written: %s", options->archive.c_str(), why.c_str());
    }
    return result;
}

}  // namespace

int LuminaZip::unzip(std::string_view command) { return Unzip(command, std::nullopt); }

// Packs files into an archive: the first plain token is the archive, the later ones are inputs.
// Tokens are used without unescaping, so a path here cannot contain a blank.
int LuminaZip::zip(std::string_view command) {
    platform::AssertOffMainThread("a package archiving");
    const std::vector<std::string> args = SplitAtBlanks(command);
    int level = Z_DEFAULT_COMPRESSION;
    bool append = false;
    bool junkPaths = false;
    std::optional<std::string> archivePath;
    std::vector<std::string> inputs;
    for (const auto& arg : args) {
        if (!arg.empty() && arg[0] == '-') {
            for (char c : arg.substr(1)) {
                // A digit is the compression level, and letters may share its token: "-9j" sets
                // level 9 and drops folders. Between 'a' and 'o' the later one wins.
                if (c >= '0' && c <= '9') level = c - '0';
                else if ((c | 0x20) == 'a') append = true;
                else if ((c | 0x20) == 'o') append = false;
                else if ((c | 0x20) == 'j') junkPaths = true;
            }
        } else if (!archivePath) {
            archivePath = arg;
        } else {
            inputs.push_back(arg);
        }
    }
    if (!archivePath || archivePath->empty()) return kUnzipBadCommand;
    // Appending adds entries to an existing archive; otherwise a new one is begun.
    zipFile archive = zipOpen64(archivePath->c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
    if (!archive) return kUnzipCannotOpen;
    int result = kUnzipOK;
    for (const auto& input : inputs) {
        const auto data = platform::FileManager::defaultManager().contentsAtPath(input);
        if (!data) {
            // An input that cannot be read is left out and the others are still packed, but the
            // result tells of it.
            result = kUnzipBadEntry;
            continue;
        }
        std::string name = junkPaths ? platform::Paths::lastComponent(input) : input;
        // Entry names must be relative: "/tmp/a.txt" becomes "tmp/a.txt". For a name of slashes
        // alone the search gives npos, and min turns that into the full length, so all of it is
        // erased.
        name.erase(0, std::min(name.find_first_not_of('/'), name.size()));
        zip_fileinfo info{};
        // Level 0 stores the bytes uncompressed as method 0. The last argument asks for zip64
        // fields from 0xffffffff bytes on, where the 32-bit sizes no longer suffice.
        if (zipOpenNewFileInZip64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  level == 0 ? 0 : Z_DEFLATED, level, data->length() >= 0xffffffffu) != ZIP_OK ||
            zipWriteInFileInZip(archive, data->bytes(), static_cast<unsigned>(data->length())) != ZIP_OK ||
            zipCloseFileInZip(archive) != ZIP_OK) {
            result = kUnzipWriteFailed;
        }
    }
    // Closing writes the central directory, without which the archive cannot be read, so a failure
    // here overrides the result so far.
    if (zipClose(archive, nullptr) != ZIP_OK) result = kUnzipWriteFailed;
    return result;
}

namespace {

int Expand(const std::string& archive, const std::string& destination,
           std::optional<std::vector<std::string>> only) {
    // Blanks and percent signs travel escaped; slashes stay readable.
    static constexpr std::string_view kPathAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
    const std::string command = platform::PercentEscape(archive, kPathAllowed) + " -q -o -d " +
                                platform::PercentEscape(destination, kPathAllowed) + " -x __MACOSX/*";
    const int result = Unzip(command, std::move(only));
    auto& files = platform::FileManager::defaultManager();
    // ParseUnzip ignores "-x" and its filter, so without a list of allowed items the resource
    // forks are expanded like the rest and removed here.
    const std::string macosx = platform::Paths::join(destination, "__MACOSX");
    if (files.fileExists(macosx)) files.removeItem(macosx);
    return result;
}

}  // namespace

int ExpandZipFileAtPath(const std::string& archive, const std::string& destination) {
    return Expand(archive, destination, std::nullopt);
}

// Every top-level item must be named in `onlyItems`, or the whole archive is refused; an empty
// list therefore allows nothing but the skipped "__MACOSX".
int ExpandZipFileAtPath(const std::string& archive, const std::string& destination,
                        const std::vector<std::string>& onlyItems) {
    return Expand(archive, destination, onlyItems);
}

// Knows only this process's expansions. Since counting begins before the staging folder is made
// and ends after its removal, a staging folder of a running expansion here always has its
// destination counted.
bool IsExpandingInto(const std::string& folder) {
    auto& e = TheExpansions();
    std::lock_guard lock(e.mutex);
    return e.running.count(FolderKey(folder)) != 0;
}

}  // namespace lumina
