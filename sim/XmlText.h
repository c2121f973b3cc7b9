/*
 * Builds XML answers as plain strings: Escape makes text fit for markup, Element wraps escaped
 * text in a tag, and Document adds the prolog and root.
 */
#pragma once
// Small pieces for the simulated services' XML answers.

#include <string>
#include <string_view>

namespace sim::xml {

// Text and attribute values with &, <, > and " escaped.
inline std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

inline std::string Element(std::string_view name, std::string_view text) {
    return "<" + std::string(name) + ">" + Escape(text) + "</" + std::string(name) + ">";
}

// The body goes in unescaped because it is markup already, so any raw text in it must have gone
// through Escape or Element first.
inline std::string Document(std::string_view root, std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + std::string(root) + ">" + std::string(body) + "</" +
           std::string(root) + ">\n";
}

}  // namespace sim::xml
