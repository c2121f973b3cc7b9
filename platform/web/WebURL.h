#pragma once
// Addresses as a page writes them ("src", "href", location assignments):
// trimmed, with the characters a URL cannot hold escaped the way browsers
// do, and resolved against the document's base address.

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/URL.h"

namespace platform::web {

class WebURL {
public:
    // Strips surrounding white space and inner tabs and line breaks, and
    // escapes spaces, quotes, angle brackets, non-ASCII bytes, a "%" that
    // starts no escape and every "#" after the first.
    static std::string escape(std::string_view text);
    // The address `text` names, resolved against `base`: nothing when it is
    // empty or invalid, longer than kMaximumLength (escaping and parsing a
    // page's megabytes of address would hold the main loop), or relative to
    // a base that cannot hold it (no base, or one like "about:blank").
    static constexpr std::size_t kMaximumLength = 64u * 1024;
    static std::optional<net::URL> resolve(std::string_view text, const net::URL& base);
    // Whether the text starts with a scheme ("http:", "mmbridge:", "javascript:").
    static bool hasScheme(std::string_view text);
    // The scheme, lower-cased ("" for none).
    static std::string scheme(const net::URL& url);
};

}  // namespace platform::web
