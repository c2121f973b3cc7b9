#pragma once
// The ad library's own Base64 codec (RFC 4648, standard alphabet). The
// decoder is the forgiving one the built-in images were always read with:
// white space and every "=" are skipped wherever they stand; any other
// character outside the alphabet, or a last group of a single character,
// gives nothing. Text that is not ASCII gives nothing; empty text, empty bytes.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

namespace lumina {

std::optional<platform::Data> dataWithBase64EncodedString(std::string_view text);
std::string base64Encoding(const platform::Data& data);

}  // namespace lumina
