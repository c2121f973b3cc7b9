/*
 * Converts between Value and JSON text in single calls, each with its own reader or writer. A call
 * tests the returned optional, and on none passes the component to logFailure, which prints the
 * trace that component collected. The result is returned unchanged either way, so logging never
 * alters the outcome.
 */
#include "social/json/JSONCategories.h"

#include "platform/foundation/Log.h"
#include "social/json/PZ_SJsonParser.h"
#include "social/json/PZ_SJsonWriter.h"

namespace social {

using platform::Value;

namespace {

// Must run while the reader or writer still exists, because the trace is held inside it. The
// Silent check comes first, so a silent failure skips formatting the trace.
void logFailure(const char* name, const PZ_SJsonBase& component, JSONFailureLog log) {
    if (log == JSONFailureLog::Silent) return;
    platform::Logf("-%s failed. Error trace is: %s", name,
                   PZ_SJsonBase::describeTrace(component.errorTrace()).c_str());
}

}  // namespace

std::optional<std::string> JSONRepresentation(const Value& value, JSONFailureLog log) {
    PZ_SJsonWriter writer;
    std::optional<std::string> text = writer.stringWithObject(value);
    if (!text) logFailure("JSONRepresentation", writer, log);
    return text;
}

std::optional<std::string> JSONFragment(const Value& value, JSONFailureLog log) {
    PZ_SJsonWriter writer;
    std::optional<std::string> text = writer.stringWithFragment(value);
    if (!text) logFailure("JSONFragment", writer, log);
    return text;
}

std::optional<Value> JSONValue(std::string_view text, JSONFailureLog log) {
    PZ_SJsonParser parser;
    std::optional<Value> value = parser.objectWithString(text);
    if (!value) logFailure("JSONValue", parser, log);
    return value;
}

// Differs from JSONValue only in the parser entry point: a text such as 42 is accepted here, while
// JSONValue requires a dictionary or array.
std::optional<Value> JSONFragmentValue(std::string_view text, JSONFailureLog log) {
    PZ_SJsonParser parser;
    std::optional<Value> value = parser.fragmentWithString(text);
    if (!value) logFailure("JSONFragmentValue", parser, log);
    return value;
}

}  // namespace social
