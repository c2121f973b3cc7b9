/*
 * Builds the error trace shared by the reader, writer and facade, and formats it for logs. Each
 * new record copies the main fields of the one before it, so a single record still shows its
 * immediate cause.
 */
#include "social/json/PZ_SJsonBase.h"

#include <utility>

#include "platform/foundation/Log.h"

namespace social {

PZ_SJsonBase::PZ_SJsonBase() { PZ_SJsonBase::setMaxDepth(kDefaultMaxDepth); }

void PZ_SJsonBase::addErrorWithCode(unsigned code, std::string description) {
    if (errorTraceFull()) return;
    platform::Dictionary userInfo;
    userInfo.emplace(platform::kLocalizedDescriptionKey, description);
    // With a code 3 record already present, adding code 7 stores code 3 under the underlying key.
    // The fields are read before emplace_back, which may reallocate the vector and invalidate the
    // previous reference.
    if (!errorTrace_.empty()) {
        const platform::Error& previous = errorTrace_.back();
        userInfo.emplace(kJSONUnderlyingErrorKey,
                         platform::Value::dict({{"domain", previous.domain},
                                                {"code", previous.code},
                                                {"description", previous.description}}));
    }
    errorTrace_.emplace_back(PZ_SJSONErrorDomain, code, std::move(description),
                             platform::Value(std::move(userInfo)));
}

// An empty trace gives "()"; further records are separated by a comma and a space.
std::string PZ_SJsonBase::describeTrace(const std::vector<platform::Error>& trace) {
    std::string text = "(";
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (i) text += ", ";
        text += platform::StringWithFormat("Error Domain=%s Code=%lld \"%s\"", trace[i].domain.c_str(),
                                           static_cast<long long>(trace[i].code),
                                           trace[i].description.c_str());
    }
    text += ")";
    return text;
}

}  // namespace social
