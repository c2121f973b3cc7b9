#pragma once
// Base64 for the e-mail request's cipher text: the RFC 4648 alphabet with
// "=" padding, optionally broken into lines, and a forgiving decoder.

#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

namespace radio {

class DataBase64 {
public:
    // The Base64 text of `data`. With a line length other than 0, a "\n"
    // follows each group of four characters that brings the characters
    // written since the last break to that length or past it.
    static std::string base64EncodingWithLineLength(const platform::Data& data, unsigned lineLength);
    // The bytes of a Base64 text: characters outside the alphabet (line
    // breaks, blanks, anything else) are skipped, and decoding stops at the
    // first "=". A last group of two or three characters gives one or two
    // bytes; a lone last character gives none.
    static platform::Data dataWithBase64EncodedString(std::string_view text);
};

}  // namespace radio
