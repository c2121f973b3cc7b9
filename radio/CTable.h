#pragma once
// A growable array that holds exactly `count` elements, with optional
// callbacks when an element is stored and before one leaves. Used for the
// managers' station-id lists and the guides' genre and city tables (which hold
// shared pointers, so the table owns one reference to each object it holds).
// Not thread-safe: used from the main thread.

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/foundation/Log.h"

namespace radio {

template <typename T>
class CTable {
public:
    using Callback = std::function<void(T*)>;

    explicit CTable(unsigned count = 0) {
        if (count != 0) SetCount(count);
    }
    virtual ~CTable() { SetCount(0); }
    CTable(const CTable&) = delete;
    CTable& operator=(const CTable&) = delete;

    // Called after an element is stored / before an element leaves.
    void setAdded(Callback cb) { added_ = std::move(cb); }
    void setRemoved(Callback cb) { removed_ = std::move(cb); }

    unsigned count() const { return static_cast<unsigned>(block_.size()); }
    // The element array; null when the table is empty.
    T* block() { return block_.empty() ? nullptr : block_.data(); }

    // Pointer to element `index`, or null (with a log line) when out of bounds.
    T* Element(unsigned index) {
        if (index >= count()) {
            platform::Log("Trying to access out of bounds");
            return nullptr;
        }
        return &block_[index];
    }
    const T* Element(unsigned index) const { return const_cast<CTable*>(this)->Element(index); }

    // Stores `value` at `index`, moving the later elements up; an index beyond
    // the end (all ones included) appends.
    void Insert(T value, unsigned index) {
        if (index > count()) index = count();
        block_.insert(block_.begin() + index, std::move(value));
        if (added_) added_(&block_[index]);
    }

    // Removes element `index`; an index out of bounds is logged and ignored.
    void Remove(unsigned index) {
        if (index >= count()) {
            platform::Logf("Trying to remove element %d with a count of %d", static_cast<int>(index),
                           static_cast<int>(count()));
            return;
        }
        if (removed_) removed_(&block_[index]);
        block_.erase(block_.begin() + index);
        if (block_.empty()) Resize(0);
    }

    // Shrinking calls `removed` on each leaving element; growing zero-fills the
    // new elements and calls `added` on each.
    void SetCount(unsigned n) {
        unsigned old = count();
        if (n < old && removed_) {
            for (unsigned i = n; i < old; ++i) removed_(&block_[i]);
        }
        Resize(n);
        if (n > old && added_) {
            for (unsigned i = old; i < n; ++i) added_(&block_[i]);
        }
    }

    // Reallocates to exactly `n` elements (frees the block at 0). Emptying a
    // table that holds no block at all is logged: there was nothing to free.
    void Resize(unsigned n) {
        if (n == 0 && block_.capacity() == 0) {
            platform::Logf("Somehow our count is %d and yet we have no memory", static_cast<int>(count()));
        }
        block_.resize(n);
        block_.shrink_to_fit();
    }

private:
    std::vector<T> block_;
    Callback added_;
    Callback removed_;
};

}  // namespace radio
