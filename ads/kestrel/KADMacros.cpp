/*
 * Renders a value as JSON text through a fresh writer, keeping a null distinct from a value the
 * writer refuses.
 */
#include "ads/kestrel/KADMacros.h"

#include "social/json/KAD_SJSON.h"

namespace ads::kestrel {

std::optional<std::string> KADMacros::jsonify(const platform::Value& object) {
    if (object.isNull()) return std::nullopt;
    social::KAD_SJSON writer;
    auto text = writer.stringWithObject(object);
    return text ? *text : std::string();
}

}  // namespace ads::kestrel
