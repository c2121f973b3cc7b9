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

    // Reads either form (detected from the bytes). Integers stay integers,
    // reals stay reals, dates and data keep their type.
    static std::optional<Value> read(const Data& bytes, Error* error = nullptr);
    static std::optional<Value> readFile(const std::string& path, Error* error = nullptr);
    static Data write(const Value& value, Format format);
    static bool writeFile(const Value& value, const std::string& path, Format format,
                          Error* error = nullptr);

    // Old-style text. Strings that are not plain words are quoted, with
    // backslash escapes for quotes, backslashes and control characters.
    static std::string writeOldStyle(const Value& value);
    // Unquoted words become strings (the form has no numbers); nothing on a syntax error.
    static std::optional<Value> parseOldStyle(std::string_view text, Error* error = nullptr);
};

}  // namespace platform
