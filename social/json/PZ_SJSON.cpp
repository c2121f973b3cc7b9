/*
 * Routes reading and writing through one owned parser and one owned writer, and reports their
 * failures as its own. The short overloads only choose allowScalar and forward to the
 * three-argument versions, which clear the facade's trace, call the component and, on none, copy
 * its trace across.
 */
#include "social/json/PZ_SJSON.h"

namespace social {

using platform::Value;

// During construction this call resolves to PZ_SJSON::setMaxDepth even when a derived object is
// being built, so a derived class has to apply its own limits afterwards.
PZ_SJSON::PZ_SJSON() { setMaxDepth(kDefaultMaxDepth); }

void PZ_SJSON::setMaxDepth(std::uint32_t maxDepth) {
    PZ_SJsonBase::setMaxDepth(maxDepth);
    jsonParser_.setMaxDepth(maxDepth);
    jsonWriter_.setMaxDepth(maxDepth);
}

// Copies the trace, so it stays readable after the component is used again. The last record kept
// goes to the caller; with a null error pointer only the trace is updated.
void PZ_SJSON::takeTrace(const PZ_SJsonBase& from, platform::Error* error) {
    errorTrace_ = from.errorTrace();
    if (error && !errorTrace_.empty()) *error = errorTrace_.back();
}

std::optional<Value> PZ_SJSON::objectWithString(std::optional<std::string_view> text,
                                                platform::Error* error) {
    return objectWithString(text, false, error);
}

// A null pointer becomes nullopt, since building a string_view from null is undefined. An empty
// string stays a present but empty text.
std::optional<Value> PZ_SJSON::objectWithString(const char* text, platform::Error* error) {
    return objectWithString(text ? std::optional<std::string_view>(text) : std::nullopt, false, error);
}

std::optional<Value> PZ_SJSON::fragmentWithString(std::optional<std::string_view> text,
                                                  platform::Error* error) {
    return objectWithString(text, true, error);
}

std::optional<Value> PZ_SJSON::fragmentWithString(const char* text, platform::Error* error) {
    return objectWithString(text ? std::optional<std::string_view>(text) : std::nullopt, true, error);
}

// Clearing first keeps an earlier failure from showing after a success. On success *error is left
// untouched, so callers must test the returned optional rather than the error.
std::optional<Value> PZ_SJSON::objectWithString(std::optional<std::string_view> text, bool allowScalar,
                                                platform::Error* error) {
    clearErrorTrace();
    std::optional<Value> value =
        allowScalar ? jsonParser_.fragmentWithString(text) : jsonParser_.objectWithString(text);
    if (!value) takeTrace(jsonParser_, error);
    return value;
}

std::optional<std::string> PZ_SJSON::stringWithObject(const Value& value, platform::Error* error) {
    return stringWithObject(value, false, error);
}

std::optional<std::string> PZ_SJSON::stringWithFragment(const Value& value, platform::Error* error) {
    return stringWithObject(value, true, error);
}

std::optional<std::string> PZ_SJSON::stringWithObject(const Value& value, bool allowScalar,
                                                      platform::Error* error) {
    clearErrorTrace();
    std::optional<std::string> text =
        allowScalar ? jsonWriter_.stringWithFragment(value) : jsonWriter_.stringWithObject(value);
    if (!text) takeTrace(jsonWriter_, error);
    return text;
}

}  // namespace social
