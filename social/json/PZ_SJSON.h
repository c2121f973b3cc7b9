#pragma once
// The JSON facade: one reader and one writer behind one interface, with the
// error of a failure handed back through an optional out-argument.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "social/json/PZ_SJsonBase.h"
#include "social/json/PZ_SJsonParser.h"
#include "social/json/PZ_SJsonWriter.h"

namespace social {

class PZ_SJSON : public PZ_SJsonBase {
public:
    PZ_SJSON();

    // Sets the limit on both the reader and the writer; reads the reader's.
    std::uint32_t maxDepth() const override { return jsonParser_.maxDepth(); }
    void setMaxDepth(std::uint32_t maxDepth) override;

    bool sortKeys() const { return jsonWriter_.sortKeys(); }
    void setSortKeys(bool sortKeys) { jsonWriter_.setSortKeys(sortKeys); }
    bool humanReadable() const { return jsonWriter_.humanReadable(); }
    void setHumanReadable(bool humanReadable) { jsonWriter_.setHumanReadable(humanReadable); }

    // Reading. On failure: none, the facade's trace becomes a copy of the
    // reader's, and *error (when given) receives the last, outermost record.
    // Every call starts with an empty trace, so a success leaves it empty.
    std::optional<platform::Value> objectWithString(std::optional<std::string_view> text,
                                                    platform::Error* error = nullptr);
    std::optional<platform::Value> objectWithString(const char* text, platform::Error* error = nullptr);
    std::optional<platform::Value> fragmentWithString(std::optional<std::string_view> text,
                                                      platform::Error* error = nullptr);
    std::optional<platform::Value> fragmentWithString(const char* text, platform::Error* error = nullptr);
    std::optional<platform::Value> objectWithString(std::optional<std::string_view> text, bool allowScalar,
                                                    platform::Error* error);

    // Writing, in the same manner.
    std::optional<std::string> stringWithObject(const platform::Value& value,
                                                platform::Error* error = nullptr);
    std::optional<std::string> stringWithFragment(const platform::Value& value,
                                                  platform::Error* error = nullptr);
    std::optional<std::string> stringWithObject(const platform::Value& value, bool allowScalar,
                                                platform::Error* error);

    PZ_SJsonParser& jsonParser() { return jsonParser_; }
    PZ_SJsonWriter& jsonWriter() { return jsonWriter_; }

private:
    void takeTrace(const PZ_SJsonBase& from, platform::Error* error);

    PZ_SJsonParser jsonParser_;
    PZ_SJsonWriter jsonWriter_;
};

}  // namespace social
