#pragma once
// What the main loop does with a server's answer, checked by kind: while a
// watch lives, every block of at least its size that a main-loop task
// allocates is recorded, with where that task was queued. A copy of an
// answer (a page, a script) is such a block, however fast the machine makes
// it; an answer the main loop only hands on (a shared buffer) makes none.
// The allocation functions of this test program are replaced for it
// (MainLoopAllocations.cpp); without a watch they only allocate.

#include <cstddef>
#include <string>
#include <vector>

namespace ads::kestrel::testing {

class LargeMainLoopAllocations {
public:
    explicit LargeMainLoopAllocations(std::size_t atLeast);
    ~LargeMainLoopAllocations();
    LargeMainLoopAllocations(const LargeMainLoopAllocations&) = delete;
    LargeMainLoopAllocations& operator=(const LargeMainLoopAllocations&) = delete;

    // What was seen since the last call: "<bytes> bytes in a task from <place>".
    std::vector<std::string> take();
};

}  // namespace ads::kestrel::testing
