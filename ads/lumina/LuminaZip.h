#pragma once
// Zip packages of the ad runtime: the command-line facade over minizip that
// the ad and close-button loaders expand their downloads through.
//
// unzip() takes one command: tokens split at single blanks, each
// percent-unescaped once (so paths travel with their blanks escaped). The
// first token not starting with "-" is the archive (when it cannot be opened,
// the same name with ".zip" is tried); in a "-" token every letter, in either
// case, is an option: "q" quiet, "o" replace existing items, "d" the next
// token is the destination folder, "e" drop stored paths, "l" or "v" list
// instead of extracting, "p" the next token is the password, "x" extract
// (the default). Further plain tokens are ignored. Without "-d" the
// destination is the working folder.
//
// Archives come from the network, so an expansion is all or nothing:
//   - Every entry is checked before anything is written. An absolute name, a
//     ".." component, a drive letter, a backslash, an embedded NUL, or an entry
//     that is a symbolic link or another special file refuses the whole
//     archive.
//   - Entries are inflated by our own zlib stream from their raw bytes, so an
//     entry whose data inflates past its declared size, ends short of it,
//     runs past its compressed size, or fails its CRC is caught (minizip
//     itself would silently stop at the declared size). Only stored and
//     deflated entries are taken.
//   - The archive is expanded into a fresh hidden staging folder inside the
//     destination, and only when every entry was written whole are its
//     top-level items moved into place, each replacing the item of the same
//     name (with "o"; without it an existing item is kept). A refused or
//     broken archive leaves the destination as it was.
//   - Two entries of one name, more than kUnzipMaxEntries entries, or files
//     declaring more than kUnzipMaxExpandedBytes together refuse the archive
//     (each entry is held to its declared size as it is written).
// Answers 0 on success, else one of the kUnzip... codes; it never throws and
// may run on any thread (each call has its own staging folder).
//
// zip() takes a command split at single blanks (no unescaping): the first
// plain token is the archive, the others files added under their paths;
// "-o" replaces an existing archive (the default), "-a" appends, "-0" to "-9"
// set the level, "-j" stores names without their folders.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumina {

inline constexpr int kUnzipOK = 0;
inline constexpr int kUnzipBadCommand = 1;
inline constexpr int kUnzipCannotOpen = 2;
inline constexpr int kUnzipRefusedEntry = 3;
inline constexpr int kUnzipBadEntry = 4;
inline constexpr int kUnzipWriteFailed = 5;

inline constexpr std::uint64_t kUnzipMaxExpandedBytes = 64ull * 1024 * 1024;
inline constexpr std::size_t kUnzipMaxEntries = 4096;

// Both read and write whole archives: they run on a worker, never on the
// main thread (platform::AssertOffMainThread).
class LuminaZip {
public:
    static int unzip(std::string_view command);
    static int zip(std::string_view command);
};

// The ad server's expansion: `archive` into `destination` through unzip()
// with "<archive> -q -o -d <destination> -x __MACOSX/*" (both paths
// percent-escaped), then the "__MACOSX" folder in the destination removed.
// The expander's result is answered for the caller to log; whether the
// expected folder now exists is what decides.
int ExpandZipFileAtPath(const std::string& archive, const std::string& destination);
// The same, sealed: the archive may hold only the top-level items named in
// `onlyItems` (and "__MACOSX", which is skipped), so that a package can
// replace nothing in the destination but its own items; any other entry
// refuses it whole.
int ExpandZipFileAtPath(const std::string& archive, const std::string& destination,
                        const std::vector<std::string>& onlyItems);

// The prefix of the staging folders an expansion makes in its destination
// (a leftover of a crash is an orphan that the caches' clean-up removes).
inline constexpr std::string_view kUnzipStagingPrefix = ".lumina-unzip-";

// Whether an expansion of this process into `folder` is running now: its
// staging folder is then no orphan (the caches' clean-up leaves every
// staging folder there alone meanwhile). Any thread.
bool IsExpandingInto(const std::string& folder);

}  // namespace lumina
