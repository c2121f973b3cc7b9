#pragma once
// Property lists: XML and binary forms (libplist), and the old-style text form
// ({ key = value; }, ( a, b ), "quoted strings", <hex data>) that some modules
// store in database columns.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

class PropertyList {
public:
    enum class Format { XML, Binary };

    // Reads either form (detected from the bytes); bytes that are neither XML
    // nor binary are read as old-style text, as the platform's reader does.
    // Integers stay integers, reals stay reals, dates and data keep their type.
    // Nesting deeper than 512 levels, and binary documents whose shared
    // references would expand past 4 million values, are refused.
    static std::optional<Value> read(const Data& bytes, Error* error = nullptr);
    static std::optional<Value> readFile(const std::string& path, Error* error = nullptr);
    // Null values have no property-list form: inside arrays and dictionaries
    // they are left out; a null at the top gives empty bytes (writeFile fails).
    // Dates are kept to the microsecond in binary and to the second in XML,
    // between the years 1933 and 2069 (later or earlier dates are clamped).
    static Data write(const Value& value, Format format);
    static bool writeFile(const Value& value, const std::string& path, Format format,
                          Error* error = nullptr);

    // Old-style text. Strings that are not plain words are quoted, with
    // backslash escapes for quotes, backslashes and control characters.
    // Numbers, booleans (1/0) and dates ("2026-12-12 10:14:08 +0000") are
    // written as text; each dictionary entry is one "key = value;" line.
    static std::string writeOldStyle(const Value& value);
    // Unquoted words become strings (the form has no numbers); nothing on a syntax error.
    // Also reads the strings-file form: "key" = "value"; pairs without braces.
    static std::optional<Value> parseOldStyle(std::string_view text, Error* error = nullptr);
};

}  // namespace platform
