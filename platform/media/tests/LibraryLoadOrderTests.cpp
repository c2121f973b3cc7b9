// The order in which libmpv's dependencies are loaded one at a time. Each
// test runs in a process of its own, so what one loads the next does not find
// mapped.

#include "platform/media/LibraryLoadOrder.h"

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/media/MpvLibrary.h"

namespace platform::media {
namespace {

constexpr const char* kMovieLibrary = "libmpv.so.2";

std::size_t MappedCount() {
    std::size_t count = 0;
    dl_iterate_phdr([](dl_phdr_info*, std::size_t, void* n) { return ++*static_cast<std::size_t*>(n), 0; }, &count);
    return count;
}

TEST(LibraryLoadOrder, EachLibraryLoadedInTurnMapsOnlyItself) {
    // What the order is for: a dlopen that maps one library holds the
    // loader's locks for that one only. A library that uses another without
    // naming it (libmpv's chain has such) cannot load alone; the library
    // above it, which names both, loads it with itself.
    const auto order = DependenciesInLoadOrder(kMovieLibrary);
    ASSERT_GT(order.size(), 20u) << "libmpv needs a long chain of libraries";
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), order.size()) << "each once";
    const std::size_t start = MappedCount();
    std::size_t failedAlone = 0, mappedMore = 0;
    for (const auto& name : order) {
        SCOPED_TRACE(name);
        const std::size_t before = MappedCount();
        if (!dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            ++failedAlone;
            EXPECT_EQ(MappedCount(), before);
        } else if (MappedCount() != before + 1) {
            ++mappedMore;
        }
    }
    EXPECT_LE(mappedMore, failedAlone);
    EXPECT_LT(failedAlone, order.size() / 10);
    // Every one is mapped now, and none that was not listed.
    EXPECT_EQ(MappedCount(), start + order.size());
    // The library itself then maps only itself, and works.
    const auto library = MpvLibrary::open(kMovieLibrary);
    EXPECT_TRUE(library->loaded()) << library->error;
    EXPECT_EQ(MappedCount(), start + order.size() + 1);
}

TEST(LibraryLoadOrder, WhatIsMappedAlreadyIsLeftOut) {
    const auto order = DependenciesInLoadOrder(kMovieLibrary);
    ASSERT_FALSE(order.empty());
    for (const char* mapped : {"libc.so.6", "libm.so.6", "libstdc++.so.6"}) {
        SCOPED_TRACE(mapped);
        EXPECT_EQ(std::count(order.begin(), order.end(), mapped), 0);
    }
    // Loaded, a library's own chain is no longer listed.
    EXPECT_GT(PreloadDependencies(kMovieLibrary), order.size() * 9 / 10);
    EXPECT_TRUE(DependenciesInLoadOrder(kMovieLibrary).empty());
    EXPECT_FALSE(MpvLibrary::isLoaded()) << "only what it needs, not the library itself";
}

TEST(LibraryLoadOrder, WhatIsNoLibraryGivesNoOrderAndTheLoadStillReportsIt) {
    const std::string home = std::getenv("TAVIO_HOME");
    std::ofstream(home + "/text.so") << "not a library\n";
    std::ofstream(home + "/short.so") << "\x7f" "ELF";
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"missing", "libtavio-absent-movie-engine.so.2"},
        {"missing path", home + "/absent.so"},
        {"text", home + "/text.so"},
        {"cut short", home + "/short.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(DependenciesInLoadOrder(c.file).empty());
        EXPECT_EQ(PreloadDependencies(c.file), 0u);
        const auto library = MpvLibrary::open(c.file.c_str());
        EXPECT_FALSE(library->loaded());
        EXPECT_FALSE(library->error.empty());
    }
}

}  // namespace
}  // namespace platform::media
