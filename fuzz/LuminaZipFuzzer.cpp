// The ad runtime's package expander over any archive: it either expands the
// whole archive or leaves the destination exactly as it was, and never
// writes outside it, leaves a link behind, or leaves its staging folder.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ads/lumina/LuminaZip.h"
#include "fuzz/FuzzInput.h"

namespace {

namespace fs = std::filesystem;

// The root holds nothing but the archive and the destination, so any third entry directly under it
// came from the expansion.
struct Scratch {
    fs::path root;
    fs::path archive;
    fs::path destination;
    fs::path kept;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "lumina-zip-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string's own buffer, so pattern holds the
        // real folder name only after this call.
        if (!::mkdtemp(pattern.data())) fuzz::violated("no scratch folder");
        root = pattern;
        archive = root / "package.zip";
        destination = root / "cache dir";
        kept = destination / "keep" / "file.txt";
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Rebuilds the destination before each input, so one run's expanded files can't count against
    // the next; it leaves two items, the keep folder and its file.
    void reset() const {
        std::error_code ec;
        fs::remove_all(destination, ec);
        fs::create_directories(kept.parent_path());
        std::ofstream(kept) << "kept";
    }
};

// One folder serves every input in the process, and its destructor removes it at normal exit.
const Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Scratch& s = TheScratch();
    s.reset();
    {
        // The inner scope closes the stream, so the bytes are flushed to the file before the
        // expander opens it.
        std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const int result = lumina::ExpandZipFileAtPath(s.archive.string(), s.destination.string());

    // An entry named ../x would land beside the destination, where this one-level listing sees it.
    for (const auto& item : fs::directory_iterator(s.root)) {
        if (item.path() != s.archive && item.path() != s.destination) fuzz::violated("an item written outside");
    }
    // The iterator doesn't follow directory links by default, so a link is reported as an item
    // itself.
    for (const auto& item : fs::recursive_directory_iterator(s.destination)) {
        if (item.is_symlink()) fuzz::violated("a link left in the destination");
        if (item.path().filename().string().rfind(lumina::kUnzipStagingPrefix, 0) == 0) {
            fuzz::violated("a staging folder left behind");
        }
    }
    if (result != lumina::kUnzipOK) {
        std::size_t items = 0;
        for ([[maybe_unused]] const auto& item : fs::recursive_directory_iterator(s.destination)) ++items;
        // The two items are keep and keep/file.txt; a leftover empty folder would already make
        // three.
        if (items != 2 || Read(s.kept) != "kept") fuzz::violated("a refused archive changed the destination");
    }
    return 0;
}
