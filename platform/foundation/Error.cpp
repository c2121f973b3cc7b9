/*
 * Picks the text that describes an error, falling back from its own description to its user info
 * and then to a generated sentence.
 */
#include "platform/foundation/Error.h"

#include "platform/foundation/Log.h"

namespace platform {

std::string Error::localizedDescription() const {
    if (!description.empty()) return description;
    if (const Value* v = userInfo.find(kLocalizedDescriptionKey)) {
        // An entry that is not a string, or is empty, counts as missing.
        if (const platform::ValueString* s = v->string(); s && !s->empty()) return *s;
    }
    return StringWithFormat("The operation couldn't be completed. (%s error %lld.)",
                            domain.c_str(), static_cast<long long>(code));
}

}  // namespace platform
