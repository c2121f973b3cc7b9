#pragma once
// The strict JSON reader: text to a tree of platform::Value.
//
// What a JSON text becomes:
//   object  -> Dictionary (a repeated key keeps its last value)
//   array   -> Array
//   string  -> String (UTF-8)
//   number  -> Integer when the literal has neither fraction nor exponent and
//              fits in 64 bits, exactly; otherwise Real, the double nearest to
//              the literal (so at most 17 significant digits survive). A
//              literal beyond the double range (1e400, 1e-400) fails with code
//              2 "Failed creating decimal instance" rather than turning into
//              an infinity or a silent zero.
//   true/false -> Bool;  null -> Null
//
// The text ends at its first NUL byte. Invalid UTF-8 inside a string fails with
// code 3 "Invalid UTF-8 in string". Two elements with no comma between them
// fail with code 3 "Expected ',' or ']' after array element" (in an object:
// "Expected ',' or '}' after object member").

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "social/json/PZ_SJsonBase.h"

namespace social {

class PZ_SJsonParser : public PZ_SJsonBase {
public:
    // The dictionary or array of the text; none on failure. A valid scalar
    // at top level fails with code 4 "Valid fragment, but not JSON".
    std::optional<platform::Value> objectWithString(std::optional<std::string_view> text);
    std::optional<platform::Value> objectWithString(const char* text);
    // Any value, scalars included; none on failure.
    std::optional<platform::Value> fragmentWithString(std::optional<std::string_view> text);
    std::optional<platform::Value> fragmentWithString(const char* text);

private:
    bool scanValue(platform::Value& out);
    bool scanRestOfString(std::string& out);
    bool scanRestOfArray(platform::Value& out);
    bool scanRestOfDictionary(platform::Value& out);
    bool scanNumber(platform::Value& out);
    bool scanUnicodeChar(std::string& out);
    bool scanHexQuad(unsigned& out);
    void skipWhitespace();
    unsigned char peek() const { return c_ < end_ ? static_cast<unsigned char>(*c_) : 0; }

    // The read cursor and the end of the text (its first NUL, or its end).
    const char* c_ = nullptr;
    const char* end_ = nullptr;
};

}  // namespace social
