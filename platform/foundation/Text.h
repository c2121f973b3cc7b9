#pragma once
// Small text helpers shared by every module.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"

namespace platform {

// Characters left as they are by percent escaping.
namespace charset {
// RFC 3986 unreserved: A-Z a-z 0-9 - . _ ~
inline constexpr std::string_view kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// What the platform leaves unescaped in a whole URL string.
inline constexpr std::string_view kURLAllowed =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!*'();:@&=+$,/?#[]%";
}  // namespace charset

// Escapes every byte not in `allowed` as %XX (upper-case hex), UTF-8 bytes one by one.
std::string PercentEscape(std::string_view text, std::string_view allowed = charset::kUnreserved);
// Decodes %XX; with `plusAsSpace`, '+' becomes ' '. Malformed escapes stay as they are.
std::string PercentUnescape(std::string_view text, bool plusAsSpace = false);

std::string Base64Encode(const Data& data);
std::string Base64Encode(std::string_view bytes);
// Skips white space; nothing on other invalid characters.
std::optional<Data> Base64Decode(std::string_view text);

// "4.0.1" has the prefix "4.0"; used for platform version tests.
bool VersionHasPrefix(std::string_view version, std::string_view prefix);

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF
// become U+FFFD, so the output is always valid UTF-8.
void AppendUTF8(std::string& out, char32_t codePoint);
// The length (1 to 4) of the well-formed UTF-8 sequence that begins `text`,
// or 0 when it does not begin with one: a stray continuation byte, an
// overlong form, a UTF-16 surrogate, a code point past U+10FFFF, or a
// sequence cut short. 0 for empty text.
std::size_t UTF8SequenceLength(std::string_view text);
// Whether all of `text` is well-formed UTF-8 (by UTF8SequenceLength).
// Past kLongCheckedText bytes this reads a server's page or a file whole:
// work of a worker's kind (AssertOffMainLoop), as is the replacement below,
// which checks first.
inline constexpr std::size_t kLongCheckedText = 16 * 1024;
bool IsValidUTF8(std::string_view text);
// `text` with every ill-formed part replaced by U+FFFD, one for each
// maximal part that could have begun a sequence (as the web's decoders
// do); well-formed text comes back unchanged.
std::string UTF8WithReplacement(std::string_view text);

std::string Trim(std::string_view text);  // ASCII white space at both ends
std::vector<std::string> Split(std::string_view text, std::string_view separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);
std::string ToLower(std::string_view text);  // ASCII
std::string ToUpper(std::string_view text);  // ASCII
bool EqualsIgnoringCase(std::string_view a, std::string_view b);  // ASCII
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// Leading-number parses in the manner of the platform string's intValue/doubleValue:
// leading white space, an optional sign, digits; 0 when there are none.
std::int64_t ParseLeadingInt(std::string_view text);
// The same read into an `int` as intValue does: saturating at INT_MIN and
// INT_MAX, never wrapping.
int ParseLeadingIntValue(std::string_view text);
double ParseLeadingDouble(std::string_view text);
// The nearest double of an unsigned decimal text (digits, a fraction, an
// exponent) that std::from_chars takes whole, decided by its value however
// it is written: above the largest double it is infinity, below the
// smallest it is 0 or the tiniest double, as the nearest one is. `ok` is set
// false when the text is no such number.
double NearestDouble(std::string_view decimal, bool* ok = nullptr);

}  // namespace platform
