#pragma once
// Property lists: XML and binary forms, and the old-style text form
// ({ key = value; }, ( a, b ), "quoted strings", <hex data>) that some modules
// store in database columns.
//
// The XML and binary codecs are our own (XML parsed by libxml2), not a
// property-list library's: documents come from servers and from files other
// tools wrote, and a reader must never abort the process, so every string is
// checked as UTF-8, NULs inside binary strings and keys are kept, dates are
// doubles over any range and unsigned integers of 2^63 and above keep their
// sign. Calls are safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

class PropertyList {
public:
    enum class Format { XML, Binary };

    // Reads either form (detected from the bytes; an XML document may start
    // with a byte-order mark, and text that starts with a UTF-16 one, either
    // byte order, is read as UTF-16); bytes that are neither XML nor binary
    // are read as old-style text, as the platform's reader does. Integers
    // stay integers (those of 2^63 and above unsigned, see
    // Value::largeUnsigned()), reals stay reals, dates, data and UIDs keep
    // their type (XML writes a UID as <dict><key>CF$UID</key><integer>...,
    // which reads back as the UID).
    // Refused as corrupt (error 3840): a string or key that is not UTF-8 (or
    // UTF-16 with an unpaired surrogate), nesting deeper than 512 levels, and
    // binary documents whose shared references would expand past 4 million values.
    static std::optional<Value> read(const Data& bytes, Error* error = nullptr);
    static std::optional<Value> readFile(const std::string& path, Error* error = nullptr);
    // Null values have no property-list form: inside arrays and dictionaries
    // they are left out; a null at the top gives empty bytes (writeFile fails).
    // Nothing is written that read() would not give back: a string or key that
    // is not UTF-8, or (XML only) holds a NUL or another control character
    // XML cannot carry, a date that is NaN or infinite, and (XML only) a
    // dictionary that would read back as a UID give empty bytes too (binary
    // keeps NULs).
    // Dates are kept as doubles in binary and to the second in XML (years
    // 0001 to 9999 there; dates beyond are clamped).
    static Data write(const Value& value, Format format);
    static bool writeFile(const Value& value, const std::string& path, Format format,
                          Error* error = nullptr);

    // Old-style text. Strings that are not plain words, or that begin as a
    // comment does ("//", "/*"), are quoted, with backslash escapes for
    // quotes, backslashes and control characters.
    // Numbers, UIDs, booleans (1/0) and dates ("2026-12-12 10:14:08 +0000") are
    // written as text; each dictionary entry is one "key = value;" line.
    static std::string writeOldStyle(const Value& value);
    // Unquoted words become strings (the form has no numbers); nothing on a syntax
    // error or text that is not UTF-8.
    // Also reads the strings-file form: "key" = "value"; pairs without braces.
    static std::optional<Value> parseOldStyle(std::string_view text, Error* error = nullptr);
};

}  // namespace platform
