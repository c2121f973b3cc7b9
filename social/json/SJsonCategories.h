#pragma once
// The Meridian ad client's one-call conveniences: the same as the Plaza
// client's (social/json/JSONCategories.h) except that a failure logs nothing;
// the caller treats none as "no usable answer".

#include <optional>
#include <string>
#include <string_view>

#include "social/json/JSONCategories.h"

namespace social::sjson {

inline std::optional<std::string> JSONRepresentation(const platform::Value& value) {
    return social::JSONRepresentation(value, JSONFailureLog::Silent);
}
inline std::optional<std::string> JSONFragment(const platform::Value& value) {
    return social::JSONFragment(value, JSONFailureLog::Silent);
}
inline std::optional<platform::Value> JSONValue(std::string_view text) {
    return social::JSONValue(text, JSONFailureLog::Silent);
}
inline std::optional<platform::Value> JSONFragmentValue(std::string_view text) {
    return social::JSONFragmentValue(text, JSONFailureLog::Silent);
}

}  // namespace social::sjson
