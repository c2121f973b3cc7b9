#pragma once
// The JSON writer: a tree of platform::Value to text, compact or indented.
//
// What each value becomes:
//   Dictionary -> object. Keys come out in ascending byte order of their UTF-8
//                 text: that is the order of platform::Dictionary itself, so
//                 the text is the same with or without sortKeys (which would
//                 sort the same way).
//   Array -> array;  String -> string;  Bool -> true/false;  Null -> null
//   Integer -> its decimal digits, exactly (2^63 and above too).
//   Real -> the shortest text that reads back as the same double
//           (std::to_chars): 0.5, 1e+21, 1e-07; one that would read back as
//           an Integer gets ".0" (100.0, -0.0), so a real read and written
//           again stays a real and keeps its sign.
//           NaN and the infinities have no JSON text: code 1
//           "JSON serialisation not supported for nan" (or "inf", "-inf").
//   a decimal (Value::decimal) -> its exact plain text, every digit kept
//           (with ".0" too when the digits alone would read as an Integer).
//   Data, Date, UID -> code 1 "JSON serialisation not supported for Data"
//           ("Date", "UID").
//   A string that is not well-formed UTF-8 -> code 1 "JSON serialisation not
//   supported for String with malformed UTF-8"; such a key -> code 1 "JSON
//   object key must be string".
// Quotation mark, backslash and 0x00-0x1F are escaped (\b \t \n \f \r or
// \u00XX in lower case); "/" and non-ASCII characters never are.
//
// With writesUnsupportedAsText (the Kestrel client's writer), a Data, a Date
// and a non-finite Real are written instead as the JSON string of their text
// (Value::description(): "<01020304>", "2001-01-01 00:00:00 +0000"; "nan",
// "inf", "-inf").
//
// Nesting is walked without recursion: with the limit off (maxDepth 0) any
// depth writes, as far as memory goes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "social/json/PZ_SJsonBase.h"

namespace social {

class PZ_SJsonWriter : public PZ_SJsonBase {
public:
    // The text of a dictionary or array; any other value fails with code 4
    // "Not valid type for JSON".
    std::optional<std::string> stringWithObject(const platform::Value& value);
    // The text of any writable value.
    std::optional<std::string> stringWithFragment(const platform::Value& value);

    bool humanReadable() const { return humanReadable_; }
    void setHumanReadable(bool humanReadable) { humanReadable_ = humanReadable; }
    bool sortKeys() const { return sortKeys_; }
    void setSortKeys(bool sortKeys) { sortKeys_ = sortKeys; }
    // Off by default; see above.
    bool writesUnsupportedAsText() const { return writesUnsupportedAsText_; }
    void setWritesUnsupportedAsText(bool asText) { writesUnsupportedAsText_ = asText; }

private:
    // A container being written: the next element or member, and for an
    // object the key of the member being written (null until the first).
    struct OpenContainer {
        const platform::Value* container;
        platform::Array::const_iterator element;
        platform::Dictionary::const_iterator member;
        const std::string* key;
    };

    bool appendValue(const platform::Value& root, std::string& out);
    bool openContainer();
    bool failInValue(const std::vector<OpenContainer>& open);
    bool appendScalar(const platform::Value& value, std::string& out);
    bool appendUnsupported(const platform::Value& value, const char* kind, std::string& out);
    void appendIndent(std::string& out) const;

    bool sortKeys_ = false;
    bool humanReadable_ = false;
    bool writesUnsupportedAsText_ = false;
};

}  // namespace social
