#pragma once
// One-call conveniences: each makes a fresh reader or writer, so they are safe
// from any thread. On failure each answers none and, unless told to stay
// silent, logs "-<name> failed. Error trace is: (...)". The Meridian client's
// conveniences (social/json/SJsonCategories.h) are these, silent.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace social {

enum class JSONFailureLog { Log, Silent };

// The text of a dictionary or array.
std::optional<std::string> JSONRepresentation(const platform::Value& value,
                                              JSONFailureLog log = JSONFailureLog::Log);
// The text of any writable value.
std::optional<std::string> JSONFragment(const platform::Value& value, JSONFailureLog log = JSONFailureLog::Log);
// The dictionary or array of a text.
std::optional<platform::Value> JSONValue(std::string_view text, JSONFailureLog log = JSONFailureLog::Log);
// Any value of a text, scalars included.
std::optional<platform::Value> JSONFragmentValue(std::string_view text, JSONFailureLog log = JSONFailureLog::Log);

}  // namespace social
