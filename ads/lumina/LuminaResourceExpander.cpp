#include "ads/lumina/LuminaResourceExpander.h"

#include "ads/lumina/MMBase64.h"

namespace lumina {

LuminaResourceExpander::LuminaResourceExpander() {
    for (const auto& [name, text] : builtInImages()) resourceStrings_.emplace(name, text);
}

std::optional<platform::Data> LuminaResourceExpander::dataForKey(std::string_view name) {
    if (const auto cached = resourceData_.find(name); cached != resourceData_.end()) return cached->second;
    const auto text = resourceStrings_.find(name);
    if (text == resourceStrings_.end()) return std::nullopt;
    auto data = dataWithBase64EncodedString(text->second);
    if (data) resourceData_.emplace(std::string(name), *data);
    return data;
}

}  // namespace lumina
