#pragma once
// The JSON text the client hands to page scripts.

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace ads::kestrel {

class KADMacros {
public:
    KADMacros() = delete;
    // Null gives nothing; a value the writer refuses gives "" (the call
    // then gets an empty argument rather than none).
    [[nodiscard]] static std::optional<std::string> jsonify(const platform::Value& object);
};

}  // namespace ads::kestrel
