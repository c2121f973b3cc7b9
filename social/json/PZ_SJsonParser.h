#pragma once
// The strict JSON reader: text to a tree of platform::Value.
//
// What a JSON text becomes:
//   object  -> Dictionary (a repeated key keeps its last value)
//   array   -> Array
//   string  -> String (UTF-8)
//   number  -> its exact value, never rounded:
//              Integer when the literal has neither fraction nor exponent and
//              fits in 64 bits; otherwise Real when the double nearest to the
//              literal has that same decimal value as its own shortest text
//              (0.5, 0.1, 1e+21); otherwise a decimal (Value::decimal), which
//              keeps every digit (12345678901234567890, 3.14159265358979323846)
//              and also reports Type::Real. A literal beyond a double's range
//              (1e400, 1e-400) fails with code 2 "Failed creating decimal
//              instance" rather than turning into an infinity or a silent zero.
//   true/false -> Bool;  null -> Null
//
// White space is space, tab, line feed and carriage return only. The text ends
// at its first NUL byte. Invalid UTF-8 inside a string fails with code 3
// "Invalid UTF-8 in string". Two elements with no comma between them fail with
// code 3 "Expected ',' or ']' after array element" (in an object: "Expected
// ',' or '}' after object member").
//
// Nesting is read without recursion: with the limit off (maxDepth 0) any depth
// reads, as far as memory goes.
//
// A text's values (scalars and containers, the root included) are counted
// against a budget, maxElements(): past it the read fails with code 13 "Too
// many elements" and what was read is dropped, so a server cannot make a
// reader hold more than the budget's worth of values, whatever the size of
// its answer (two bytes make a value: "0,").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "social/json/PZ_SJsonBase.h"

namespace social {

class PZ_SJsonParser : public PZ_SJsonBase {
public:
    // Two million values: every answer the clients' loaders take (the ad
    // answers' 2 MiB of the smallest values is a million), and some tens of
    // megabytes of values at most.
    static constexpr std::size_t kDefaultMaxElements = 2000000;
    // 0: no budget.
    std::size_t maxElements() const { return maxElements_; }
    void setMaxElements(std::size_t maxElements) { maxElements_ = maxElements; }

    // The dictionary or array of the text; none on failure. A valid scalar
    // at top level fails with code 4 "Valid fragment, but not JSON".
    std::optional<platform::Value> objectWithString(std::optional<std::string_view> text);
    std::optional<platform::Value> objectWithString(const char* text);
    // Any value, scalars included; none on failure.
    std::optional<platform::Value> fragmentWithString(std::optional<std::string_view> text);
    std::optional<platform::Value> fragmentWithString(const char* text);

private:
    // A container being read: for an array, where its elements begin on the
    // reader's stack of elements; for an object, the index in its level's
    // member list of the member being read (none before its first key).
    // Sixteen bytes, as a read may hold a million of them open.
    struct OpenContainer {
        std::size_t start : 63;
        std::size_t object : 1;
        std::size_t member;
    };
    static constexpr std::size_t kNoMember = static_cast<std::size_t>(-1);

    // What a read holds while containers are open: the elements of all open
    // arrays on one stack, innermost array's last, and the members of each
    // open object in the list of its level of object nesting (kept from one
    // object to the next at that level, so that the lists stop growing
    // early in a read).
    struct OpenContents {
        std::vector<platform::Value> values;
        std::vector<platform::Dictionary::Storage> memberLists;
        std::size_t objects = 0;  // open objects: the innermost one's list is memberLists[objects - 1]
    };
    // Where a scalar goes: the value in `slot`, or with no slot, the next
    // element on the stack of elements.
    struct Destination {
        platform::Value* slot;
        std::vector<platform::Value>* values;
        template <class... Args>
        void put(Args&&... args) {
            if (slot) {
                *slot = platform::Value(std::forward<Args>(args)...);
            } else {
                values->emplace_back(std::forward<Args>(args)...);
            }
        }
    };

    bool scanValue(platform::Value& root);
    // Makes the closed array on top of the stack of elements from its
    // elements, which leave the stack.
    static platform::Value closeArray(std::vector<platform::Value>& values, std::size_t start);
    // Makes the closed innermost object from its members (in any order; a
    // repeated key keeps its last value), which leave its list.
    static platform::Value closeObject(OpenContents& contents);
    // After a fault inside an element: one record per open container.
    bool failInValue(const std::vector<OpenContainer>& open, const OpenContents& contents);
    // After a fault of the innermost container itself: records for the others.
    bool failInContainer(std::vector<OpenContainer>& open, OpenContents& contents);
    bool scanScalar(char lead, Destination out);
    // The rest of a string after its opening quotation mark: its text, in
    // the text read when it has no escape, else in scratch_ (valid until
    // the next string); none after a fault, which it reports.
    std::optional<std::string_view> scanRestOfString();
    // Moves past the bytes of a string that need no escape or check beyond
    // UTF-8's: up to a quotation mark, a backslash, a control byte, a byte
    // that starts no well-formed UTF-8 sequence, or the end of the text.
    void skipPlainBytes();
    bool scanNumber(Destination out);
    // The UTF-8 bytes (1 to 4) of a \u escape's character, read after its "\u".
    bool scanUnicodeChar(char (&out)[4], std::size_t& length);
    bool scanHexQuad(unsigned& out);
    void skipWhitespace();
    unsigned char peek() const { return c_ < end_ ? static_cast<unsigned char>(*c_) : 0; }

    // The read cursor and the end of the text (its first NUL, or its end).
    const char* c_ = nullptr;
    const char* end_ = nullptr;
    // Where a string with escapes is put together (see scanRestOfString()).
    std::string scratch_;
    std::size_t maxElements_ = kDefaultMaxElements;
    std::size_t elements_ = 0;  // values begun in this read
};

}  // namespace social
