/*
 * Fills a string's 32 bytes, either in place or with a heap block's address and length, and
 * streams its text.
 */
#include "platform/foundation/ValueString.h"

#include <ostream>

namespace platform {

// Releases no block already held, so only constructors call it.
void ValueString::assign(std::string_view text) {
    const size_type n = text.size();
    if (n <= kInPlace) {
        if (n) std::memcpy(bytes_, text.data(), n);
        setInPlace(n);
        return;
    }
    char* block = static_cast<char*>(::operator new(n + 1));
    std::memcpy(block, text.data(), n);
    block[n] = '\0';
    std::memcpy(bytes_, &block, sizeof block);
    std::memcpy(bytes_ + sizeof block, &n, sizeof n);
    // Written last byte marks the block form: in-place lengths stop at 30, never 0xFF.
    bytes_[kTagByte] = static_cast<char>(kBlockTag);
}

std::ostream& operator<<(std::ostream& out, const ValueString& s) { return out << s.view(); }

}  // namespace platform
