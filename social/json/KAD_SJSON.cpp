/*
 * Configures the facade so that its reader alone has a nesting limit.
 */
#include "social/json/KAD_SJSON.h"

namespace social {

KAD_SJSON::KAD_SJSON() {
    jsonWriter().setMaxDepth(0);
    jsonWriter().setWritesUnsupportedAsText(true);
}

// Skips PZ_SJSON::setMaxDepth, which would also limit the writer.
void KAD_SJSON::setMaxDepth(std::uint32_t maxDepth) {
    PZ_SJsonBase::setMaxDepth(maxDepth);
    jsonParser().setMaxDepth(maxDepth);
}

}  // namespace social
