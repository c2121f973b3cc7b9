// The Vireo ads' Plaza client reads its REST answers with its own XML
// handler: any bytes either fail with a parse error or give a root object of
// a shape the handler can make (text, dictionary, array or null) under a
// named root; the answer reader turns them into a result or an error.

#include "ads/vireo/VIRPZSession.h"
#include "fuzz/FuzzInput.h"

namespace {

bool Shaped(const platform::Value& value, int depth) {
    if (depth > 10000) return true;
    if (value.isNull() || value.isString()) return true;
    if (const auto* array = value.array()) {
        for (const auto& item : *array)
            if (!Shaped(item, depth + 1)) return false;
        return true;
    }
    if (const auto* dict = value.dictionary()) {
        for (const auto& [key, item] : *dict)
            if (key.empty() || !Shaped(item, depth + 1)) return false;
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::bytes(data, size);
    vireo::VIRPZXMLHandler handler;
    if (handler.parse(bytes)) {
        if (handler.rootName().empty()) fuzz::violated("a parsed answer without a root name");
        if (!Shaped(handler.rootObject(), 0)) fuzz::violated("a value of a shape the handler never makes");
    } else if (!handler.parseError()) {
        fuzz::violated("a failed parse without its error");
    }
    platform::Error error;
    const auto result = vireo::VIRPZRequest::parseXMLResponse(bytes, &error);
    if (!result && error.domain.empty()) fuzz::violated("a refused answer without an error");
    return 0;
}
