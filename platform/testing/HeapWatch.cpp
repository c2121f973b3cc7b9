/*
 * Measures what a function does to the heap through the AddressSanitizer allocator's hooks.
 * WatchHeapDuring installs them once, clears the shared counters, raises `watched` around the call
 * and then reads the results; while the flag is down the hooks count nothing. Other builds just
 * run the function and answer nullopt.
 */
#include "platform/testing/HeapWatch.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define TAVIO_WATCHES_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIO_WATCHES_HEAP 1
#endif
#endif
#ifdef TAVIO_WATCHES_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace platform::testing {

#ifdef TAVIO_WATCHES_HEAP
namespace {

std::atomic<bool> watched{false};
// Signed, because freeing a block from before the watch takes `held` below zero: free 100,
// allocate 60, and it is -40 with the peak still 0.
std::atomic<std::int64_t> held{0}, peak{0};
std::atomic<std::size_t> largest{0};

void allocated(const volatile void*, std::size_t size) {
    if (!watched.load(std::memory_order_relaxed)) return;
    const std::int64_t now = held.fetch_add(std::int64_t(size)) + std::int64_t(size);
    std::int64_t most = peak.load();
    // A failed exchange reloads `most`, so the loop ends once another thread has stored a higher
    // peak.
    while (now > most && !peak.compare_exchange_weak(most, now)) {
    }
    std::size_t big = largest.load();
    while (size > big && !largest.compare_exchange_weak(big, size)) {
    }
}

void freed(const volatile void* p) {
    if (!p || !watched.load(std::memory_order_relaxed) || !__sanitizer_get_ownership(p)) return;
    held.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(p)));
}

}  // namespace

std::optional<HeapUse> WatchHeapDuring(const std::function<void()>& fn) {
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(allocated, freed) != 0;
    if (!hooked) {
        fn();
        return std::nullopt;
    }
    held = 0, peak = 0, largest = 0;
    watched = true;
    fn();
    watched = false;
    return HeapUse{peak.load(), largest.load()};
}
#else
std::optional<HeapUse> WatchHeapDuring(const std::function<void()>& fn) {
    fn();
    return std::nullopt;
}
#endif

}  // namespace platform::testing
