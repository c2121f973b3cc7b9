/*
 * Turns address text from a page into a net::URL. resolve() limits the length, has escape() clean
 * the text, then lets hasScheme() choose between parsing it alone and parsing it against the base.
 * The scheme test runs on the escaped text, so surrounding blanks or inner line breaks cannot hide
 * a scheme.
 */
#include "platform/web/WebURL.h"

#include <cctype>

#include "platform/foundation/Text.h"

namespace platform::web {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool WebURL::hasScheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        // "a+b:x" has a scheme; "dir/a:b" has none, since the slash ends the scan before the
        // colon.
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::string WebURL::scheme(const net::URL& url) { return ToLower(url.scheme()); }

std::string WebURL::escape(std::string_view text) {
    std::string trimmed = Trim(text);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(trimmed.size());
    bool seenHash = false;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(trimmed[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        bool keep = charset::kURLAllowed.find(static_cast<char>(c)) != std::string_view::npos;
        // "%20" stays as it is, while "100%" becomes "100%25" and "%2G" becomes "%252G".
        if (c == '%') keep = i + 2 < trimmed.size() && IsHex(trimmed[i + 1]) && IsHex(trimmed[i + 2]);
        if (c == '#') {
            // "a#b#c" becomes "a#b%23c".
            keep = !seenHash;
            seenHash = true;
        }
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::optional<net::URL> WebURL::resolve(std::string_view text, const net::URL& base) {
    // Measured before escaping, which can triple the length.
    if (text.size() > kMaximumLength) return std::nullopt;
    std::string escaped = escape(text);
    // Blank text ends here instead of resolving to the base itself.
    if (escaped.empty()) return std::nullopt;
    if (hasScheme(escaped)) return net::URL::fromString(escaped);
    if (base.isEmpty() || !base.hasAuthority()) {
        // A base without a hierarchy ("about:blank") resolves nothing relative;
        // a file base does ("file:///dir/page.html" has an empty authority).
        if (base.isEmpty() || !base.isFileURL()) return std::nullopt;
    }
    return net::URL::fromString(escaped, base);
}

}  // namespace platform::web
