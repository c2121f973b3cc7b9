#pragma once
// What the heap did while a piece of a test ran: every allocation counts, on
// any thread, the libraries' as well as ours. Only the sanitizer's allocator
// tells of each allocation; in a build without it nothing is measured
// (nullopt), and a test then checks only what it can without.
//
// One watch for every test program: the sanitizer keeps a few hook pairs in
// all, and the pair is installed once, at the first watch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform::testing {

struct HeapUse {
    // The most held at once beyond what was held when the watch began.
    std::int64_t peak = 0;
    // The largest single allocation.
    std::size_t largest = 0;
};

// Runs `fn` on the calling thread while the heap is watched. Not nested.
std::optional<HeapUse> WatchHeapDuring(const std::function<void()>& fn);

}  // namespace platform::testing
