#pragma once
// What an ad page asks of its host: a navigation to "adbrokerjavascript:"
// followed by a command word and, after one "?", its parameters
// ("k=v&k2=v2"). Shared by the slot's routing and the browser's.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ads/broker/AdBrokerUtilities.h"

namespace broker {

inline constexpr std::string_view kScriptCommandPrefix = "adbrokerjavascript:";

struct AdBrokerScriptCommand {
    std::string word;
    // Present only when the text held exactly one "?"; may be empty.
    std::optional<std::map<std::string, std::string>> parameters;

    // The command of an address that starts with kScriptCommandPrefix.
    static AdBrokerScriptCommand parse(std::string_view address) {
        AdBrokerScriptCommand command;
        std::string_view text = address.substr(kScriptCommandPrefix.size());
        const auto mark = text.find('?');
        command.word = std::string(text.substr(0, mark));
        if (mark != std::string_view::npos) {
            const std::string_view rest = text.substr(mark + 1);
            // Two or more "?" make three or more pieces: no parameters at all.
            if (rest.find('?') == std::string_view::npos)
                command.parameters = AdBrokerUtilities::parseURLParameters(rest);
        }
        return command;
    }
    // The parameters, or nothing when there are none (missing or empty).
    const std::map<std::string, std::string>* all() const {
        return parameters && !parameters->empty() ? &*parameters : nullptr;
    }
    // A required parameter, or nothing.
    std::optional<std::string> get(const std::string& key) const {
        const auto* p = all();
        if (!p) return std::nullopt;
        auto it = p->find(key);
        if (it == p->end()) return std::nullopt;
        return it->second;
    }
};

// Whether the address names a video file the ad layer plays itself.
inline bool IsVideoFileAddress(std::string_view address) {
    for (std::string_view end : {".mov", ".mp4", ".mpv", ".3gp"})
        if (address.size() >= end.size() && address.substr(address.size() - end.size()) == end) return true;
    return false;
}

// The lock names a page uses, as interface orientations; 0 for none of them.
inline int LockedOrientationFromName(const std::string& name) {
    if (name == "Portrait") return 1;
    if (name == "PortraitUpsideDown") return 2;
    if (name == "LandscapeLeft") return 4;
    if (name == "LandscapeRight") return 3;
    return 0;
}

}  // namespace broker
