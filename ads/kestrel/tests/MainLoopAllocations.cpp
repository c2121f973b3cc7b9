#include "ads/kestrel/tests/MainLoopAllocations.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "platform/foundation/MainLoopTasks.h"

namespace ads::kestrel::testing {
namespace {

// 0: no watch. Read on every allocation of the program, so kept to one load.
std::atomic<std::size_t> gAtLeast{0};
std::mutex gMutex;
std::vector<std::string>* gSeen = nullptr;  // under gMutex, while a watch lives
// The hook's own allocations (the record) are not looked at again.
thread_local bool tInHook = false;

void Look(std::size_t size) {
    const std::size_t atLeast = gAtLeast.load(std::memory_order_relaxed);
    if (atLeast == 0 || size < atLeast || tInHook) return;
    tInHook = true;
    if (platform::InMainLoopTask()) {
        std::string line = std::to_string(size) + " bytes in a task from " + platform::CurrentMainLoopTaskPlace();
        std::lock_guard lock(gMutex);
        if (gSeen) gSeen->push_back(std::move(line));
    }
    tInHook = false;
}

void* Allocate(std::size_t size) {
    Look(size);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

LargeMainLoopAllocations::LargeMainLoopAllocations(std::size_t atLeast) {
    {
        std::lock_guard lock(gMutex);
        gSeen = new std::vector<std::string>;
    }
    gAtLeast.store(atLeast);
}

LargeMainLoopAllocations::~LargeMainLoopAllocations() {
    gAtLeast.store(0);
    std::lock_guard lock(gMutex);
    delete std::exchange(gSeen, nullptr);
}

std::vector<std::string> LargeMainLoopAllocations::take() {
    std::lock_guard lock(gMutex);
    return gSeen ? std::exchange(*gSeen, {}) : std::vector<std::string>{};
}

}  // namespace ads::kestrel::testing

// Every ordinary allocation of this program passes the watch. Each form is
// replaced with its partner, so that what one allocates the other frees.
void* operator new(std::size_t size) { return ads::kestrel::testing::Allocate(size); }
void* operator new[](std::size_t size) { return ads::kestrel::testing::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ads::kestrel::testing::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ads::kestrel::testing::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
