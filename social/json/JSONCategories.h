#pragma once
// One-call conveniences: each makes a fresh reader or writer, so they are safe
// from any thread. On failure each logs "-<name> failed. Error trace is: (...)"
// and answers none.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace social {

// The text of a dictionary or array.
std::optional<std::string> JSONRepresentation(const platform::Value& value);
// The text of any writable value.
std::optional<std::string> JSONFragment(const platform::Value& value);
// The dictionary or array of a text.
std::optional<platform::Value> JSONValue(std::string_view text);
// Any value of a text, scalars included.
std::optional<platform::Value> JSONFragmentValue(std::string_view text);

}  // namespace social
