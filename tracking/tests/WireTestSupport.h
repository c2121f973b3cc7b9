#pragma once
// Bytes written as hexadecimal text (spaces allowed for reading), and the
// reverse, for the wire-record tests.

#include <string>

#include "platform/foundation/Data.h"

namespace tracking::testing {

inline platform::Data Hex(const std::string& text) {
    platform::Data out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            const unsigned char byte = static_cast<unsigned char>(high * 16 + v);
            out.append(&byte, 1);
            high = -1;
        }
    }
    return out;
}

inline std::string Compact(const std::string& text) { return Hex(text).hexString(); }

}  // namespace tracking::testing
