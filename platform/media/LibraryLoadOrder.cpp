#include "platform/media/LibraryLoadOrder.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>

// The program's own ELF header, placed by the linker.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace platform::media {

namespace {

// Bounds on what a file may make us read or walk (a library's names fit in far less).
constexpr std::size_t kMostStringTable = 16u << 20;
constexpr std::size_t kMostDynamicEntries = 1u << 16;
constexpr std::size_t kMostLibraries = 2000;
constexpr std::size_t kLongestName = 4096;

bool ReadAt(int fd, void* into, std::size_t size, off_t at) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, at);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

struct Dynamic {
    std::vector<std::string> needed;
    std::vector<std::string> searchPaths;  // DT_RUNPATH, else DT_RPATH, as written
};

// The DT_NEEDED names and search paths of the shared library at `path`, or
// nothing when it is not one of this process's class and machine.
std::optional<Dynamic> ReadDynamic(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    ElfW(Ehdr) header;
    if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    // Only libraries this process could load (its own class, byte order and machine).
    if (header.e_ident[EI_CLASS] != __ehdr_start.e_ident[EI_CLASS] ||
        header.e_ident[EI_DATA] != __ehdr_start.e_ident[EI_DATA] || header.e_machine != __ehdr_start.e_machine)
        return std::nullopt;
    if (header.e_type != ET_DYN || header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0)
        return std::nullopt;

    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), static_cast<off_t>(header.e_phoff)))
        return std::nullopt;
    // Addresses in the dynamic section are as loaded: the loadable segments say where in the file they lie.
    const auto fileOffset = [&](ElfW(Addr) address) -> std::optional<off_t> {
        for (const auto& s : segments) {
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz)
                return static_cast<off_t>(s.p_offset + (address - s.p_vaddr));
        }
        return std::nullopt;
    };
    const ElfW(Phdr)* dynamicSegment = nullptr;
    for (const auto& s : segments)
        if (s.p_type == PT_DYNAMIC) dynamicSegment = &s;
    if (!dynamicSegment) return std::nullopt;

    const std::size_t count = std::min<std::size_t>(dynamicSegment->p_filesz / sizeof(ElfW(Dyn)), kMostDynamicEntries);
    std::vector<ElfW(Dyn)> entries(count);
    if (!ReadAt(fd, entries.data(), count * sizeof(ElfW(Dyn)), static_cast<off_t>(dynamicSegment->p_offset)))
        return std::nullopt;
    ElfW(Addr) stringTable = 0;
    std::size_t stringTableSize = 0;
    std::vector<std::size_t> needed;
    std::optional<std::size_t> runPath, rPath;
    for (const auto& e : entries) {
        if (e.d_tag == DT_NULL) break;
        switch (e.d_tag) {
            case DT_NEEDED: needed.push_back(e.d_un.d_val); break;
            case DT_STRTAB: stringTable = e.d_un.d_ptr; break;
            case DT_STRSZ: stringTableSize = e.d_un.d_val; break;
            case DT_RUNPATH: runPath = e.d_un.d_val; break;
            case DT_RPATH: rPath = e.d_un.d_val; break;
            default: break;
        }
    }
    const auto stringsAt = fileOffset(stringTable);
    if (!stringsAt || stringTableSize == 0 || stringTableSize > kMostStringTable) return std::nullopt;
    // Only the strings asked for are read: a whole table is often large
    // enough to be mapped and unmapped on its own, which costs more than the rest.
    const auto stringAt = [&](std::size_t offset) -> std::string {
        std::string text;
        char chunk[128];
        while (offset < stringTableSize && text.size() < kLongestName) {
            const std::size_t size = std::min(sizeof chunk, stringTableSize - offset);
            if (!ReadAt(fd, chunk, size, *stringsAt + static_cast<off_t>(offset))) return {};
            const auto* end = static_cast<const char*>(std::memchr(chunk, '\0', size));
            text.append(chunk, end ? std::size_t(end - chunk) : size);
            if (end) return text;
            offset += size;
        }
        return {};  // no end inside the table
    };

    Dynamic dynamic;
    for (std::size_t offset : needed)
        if (auto name = stringAt(offset); !name.empty()) dynamic.needed.push_back(std::move(name));
    // A run path hides the older rpath, as for the loader.
    if (const auto paths = runPath ? runPath : rPath) {
        const std::string text = stringAt(*paths);
        std::string_view list = text;
        while (!list.empty()) {
            const auto colon = list.find(':');
            dynamic.searchPaths.emplace_back(list.substr(0, colon));
            list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
        }
    }
    return dynamic;
}

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Where the loader would look for a bare name, as far as it can be known
// without loading: LD_LIBRARY_PATH, the folders of what is mapped already
// (the system's library folders among them), then the usual ones.
std::vector<std::string> MappedPaths() {
    std::vector<std::string> mapped;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &mapped);
    return mapped;
}

std::vector<std::string> CommonFolders(const std::vector<std::string>& mapped) {
    std::vector<std::string> folders;
    const auto add = [&folders](std::string folder) {
        if (folder.empty()) return;
        for (const auto& f : folders)
            if (f == folder) return;
        folders.push_back(std::move(folder));
    };
    if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
        std::string_view list = env;
        while (!list.empty()) {
            const auto colon = list.find(':');
            add(std::string(list.substr(0, colon)));
            list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
        }
    }
    for (const auto& path : mapped) add(Folder(path));
    for (const char* folder : {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/usr/local/lib"}) add(folder);
    return folders;
}

// The run-path folders of the library at `path`, with $ORIGIN made its folder.
std::vector<std::string> RunFolders(const std::string& path, const Dynamic& dynamic) {
    std::vector<std::string> folders;
    for (std::string folder : dynamic.searchPaths) {
        if (const auto origin = folder.find("$ORIGIN"); origin != std::string::npos) {
            if (path.empty()) continue;
            folder.replace(origin, 7, Folder(path));
        }
        folders.push_back(std::move(folder));
    }
    return folders;
}

// The file of `name` in the first of these lists of folders that has it.
std::string Find(const std::string& name, std::initializer_list<const std::vector<std::string>*> lists) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), R_OK) == 0 ? name : std::string{};
    for (const auto* folders : lists) {
        for (const auto& folder : *folders) {
            std::string path = folder + "/" + name;
            if (access(path.c_str(), R_OK) == 0) return path;
        }
    }
    return {};
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> DependenciesInLoadOrder(const std::string& file) {
    const auto mapped = MappedPaths();
    const auto common = CommonFolders(mapped);
    // What is mapped already, by file name (a library's file is named for the
    // name it is asked for): asking the loader instead costs a look into its
    // cache each time, hundreds of times.
    std::set<std::string> mappedNames;
    for (const auto& path : mapped) mappedNames.insert(BaseName(path));
    const std::string top = Find(file, {&common});
    if (top.empty()) return {};
    const auto topDynamic = ReadDynamic(top);
    if (!topDynamic) return {};

    // Depth first, each library written out after what it needs: the order
    // in which loading one at a time loads exactly one each time.
    std::vector<std::string> order;
    std::set<std::string> seen;  // names met, loaded or not
    // Every run path met so far: a name is looked for in those of the
    // library that needs it first, then in all the others, since the library
    // the walk meets it under need not be the one the loader meets it under.
    std::vector<std::string> runFolders = RunFolders(top, *topDynamic);
    struct Step {
        std::string path;
        Dynamic dynamic;
        std::size_t next = 0;
        std::string name;
    };
    std::vector<Step> stack;
    stack.push_back(Step{top, *topDynamic, 0, {}});
    while (!stack.empty() && seen.size() < kMostLibraries) {
        Step& step = stack.back();
        if (step.next == step.dynamic.needed.size()) {
            if (!step.name.empty()) order.push_back(step.name);
            stack.pop_back();
            continue;
        }
        const std::string name = step.dynamic.needed[step.next++];
        if (!seen.insert(name).second || mappedNames.count(BaseName(name))) continue;
        const auto ownFolders = RunFolders(step.path, step.dynamic);
        const std::string path = Find(name, {&ownFolders, &runFolders, &common});
        if (!path.empty() && mappedNames.count(BaseName(path))) continue;
        std::optional<Dynamic> dynamic = path.empty() ? std::nullopt : ReadDynamic(path);
        if (dynamic)
            for (auto& folder : RunFolders(path, *dynamic))
                if (std::find(runFolders.begin(), runFolders.end(), folder) == runFolders.end())
                    runFolders.push_back(std::move(folder));
        // What cannot be read is still loaded by name, with whatever it needs.
        stack.push_back(Step{path, dynamic ? std::move(*dynamic) : Dynamic{}, 0, name});
    }
    return order;
}

std::size_t PreloadDependencies(const std::string& file) {
    std::size_t loaded = 0;
    for (const auto& name : DependenciesInLoadOrder(file))
        if (dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) ++loaded;
    return loaded;
}

}  // namespace platform::media
