#pragma once
// Text helpers of the radio core.

#include <string>
#include <string_view>

namespace radio {

// MD5 of the text's UTF-8 bytes as 32 lower-case hexadecimal digits.
std::string md5sum(std::string_view text);

// Whether the bytes are well-formed UTF-8 text.
bool IsUTF8(std::string_view text);

}  // namespace radio
