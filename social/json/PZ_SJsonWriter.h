#pragma once
// The JSON writer: a tree of platform::Value to text, compact or indented.
//
// What each value becomes:
//   Dictionary -> object. Keys come out in ascending byte order of their UTF-8
//                 text: that is the order of platform::Dictionary itself, so
//                 the text is the same with or without sortKeys (which would
//                 sort the same way).
//   Array -> array;  String -> string;  Bool -> true/false;  Null -> null
//   Integer -> its decimal digits, exactly.
//   Real -> the shortest text that reads back as the same double
//           (std::to_chars): 0.5, 100, 1e+21, 1e-07, -0. A real with an
//           integral value has no ".0", so it reads back as an Integer.
//           NaN and the infinities have no JSON text: code 1
//           "JSON serialisation not supported for nan" (or "inf", "-inf").
//   Data, Date -> code 1 "JSON serialisation not supported for Data" ("Date").
//   A string that is not well-formed UTF-8 -> code 1 "JSON serialisation not
//   supported for String with malformed UTF-8"; such a key -> code 1 "JSON
//   object key must be string".
// Quotation mark, backslash and 0x00-0x1F are escaped (\b \t \n \f \r or
// \u00XX in lower case); "/" and non-ASCII characters never are.

#include <optional>
#include <string>
#include <string_view>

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

private:
    bool appendValue(const platform::Value& value, std::string& out);
    bool appendArray(const platform::Array& array, std::string& out);
    bool appendDictionary(const platform::Dictionary& dictionary, std::string& out);
    void appendIndent(std::string& out) const;

    bool sortKeys_ = false;
    bool humanReadable_ = false;
};

}  // namespace social
