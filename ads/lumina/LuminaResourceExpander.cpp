/*
 * Serves built-in images by name: the constructor indexes their Base64 text, dataForKey decodes it
 * on first use and keeps the bytes, and imageForKey builds an image from them.
 */
#include "ads/lumina/LuminaResourceExpander.h"

#include "ads/lumina/MMBase64.h"
#include "platform/foundation/MainThreadCheck.h"

namespace lumina {

LuminaResourceExpander::LuminaResourceExpander() {
    for (const auto& [name, text] : builtInImages()) resourceStrings_.emplace(name, text);
}

std::optional<platform::Data> LuminaResourceExpander::dataForKey(std::string_view name) {
    if (const auto cached = resourceData_.find(name); cached != resourceData_.end()) return cached->second;
    const auto text = resourceStrings_.find(name);
    if (text == resourceStrings_.end()) return std::nullopt;
    auto data = dataWithBase64EncodedString(text->second);
    // Only a successful decoding is kept; text that fails is decoded again at the next call for
    // that name.
    if (data) resourceData_.emplace(std::string(name), *data);
    return data;
}

std::shared_ptr<platform::ui::Image> LuminaResourceExpander::imageForKey(std::string_view name) {
    const auto data = dataForKey(name);
    if (!data) return nullptr;
    const platform::ScopedOwnResourceRead own;  // built into the program
    return platform::ui::Image::imageWithData(*data);
}

}  // namespace lumina
