/*
 * Parses and extends URL queries and holds one process-wide user-agent text behind a mutex.
 * Parsing into a dictionary cuts the query into pairs and sends each half through Unescape, whose
 * result must pass IsValidUTF8; looking up a single parameter skips that path and returns the text
 * still escaped. In the other direction, a single pair is wrapped in a one-entry dictionary and
 * handed to appendQueryParameters, which escapes keys and values through encodeURL.
 */
#include "ads/kestrel/KADNetworkUtilities.h"

#include <mutex>

#include "platform/foundation/Text.h"

namespace ads::kestrel {

namespace {

std::mutex gUserAgentMutex;
std::string gUserAgent;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        // The lead byte gives n, the number of continuation bytes, and the top bits of cp; each
        // continuation byte then adds six bits. For C3 A9, n is 1 and cp goes from 3 to (3 << 6) |
        // 0x29 = 0xE9.
        if ((c & 0xe0) == 0xc0) { n = 1; cp = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { n = 2; cp = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { n = 3; cp = c & 0x07; }
        else return false;
        // The last continuation byte sits at i + n, so that index must exist: a lone C3 has i + n
        // = 1 with size 1 and is refused before the loop reads past the end.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Indexed by n, the smallest code point that needs that many continuation bytes. C0 80
        // decodes to 0, below 0x80, so this overlong form is refused, as are surrogates and values
        // above 0x10FFFF.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n + 1;
    }
    return true;
}

// Strict unescaping: a malformed escape or bytes that are not UTF-8 give nothing.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: "%4" has i + 2 = 2 with size 2 and fails, while "%41" passes and
        // gives "A". A "+" is kept as it is, not turned into a space.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked on the whole result, since one character may span several escapes, as in "%C3%A9".
    if (!IsValidUTF8(out)) return std::nullopt;
    return out;
}

}  // namespace

std::string KADNetworkUtilities::userAgentString() {
    std::lock_guard lock(gUserAgentMutex);
    // The returned copy is made before the lock is released, so a later set cannot change what the
    // caller holds.
    return gUserAgent;
}

void KADNetworkUtilities::setUserAgentString(std::string_view userAgent) {
    if (userAgent.empty()) return;
    std::lock_guard lock(gUserAgentMutex);
    if (userAgent == gUserAgent) return;
    gUserAgent = std::string(userAgent);
}

platform::Dictionary KADNetworkUtilities::dictionaryFromQueryString(std::optional<std::string_view> query) {
    if (!query) return {};
    // A page's message chooses its keys' order: made in one sort, not by
    // inserting each in its place (which moves those after it: thousands of
    // keys in descending order would be quadratic). A repeated key keeps
    // its last value either way.
    platform::Dictionary::Storage entries;
    std::string_view rest = *query;
    while (true) {
        std::size_t cut = rest.find_first_of("&;");
        std::string_view piece = rest.substr(0, cut);
        std::size_t eq = piece.find('=');
        // Exactly one "=" is required: "a" and "a=b=c" are both dropped, while "a=" passes with an
        // empty value.
        if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
            auto key = Unescape(piece.substr(0, eq));
            auto value = Unescape(piece.substr(eq + 1));
            if (key && value) entries.emplace_back(platform::ToLower(*key), std::move(*value));
        }
        if (cut == std::string_view::npos) break;
        rest = rest.substr(cut + 1);
    }
    return platform::Dictionary::fromEntries(std::move(entries));
}

std::optional<std::string> KADNetworkUtilities::parameterValueForKey(std::string_view key,
                                                                     const platform::net::URL& url) {
    if (!url.hasQuery()) return std::nullopt;
    for (const std::string& piece : platform::Split(url.query(), "&")) {
        auto parts = platform::Split(piece, "=");
        // Unlike the dictionary form, extra "=" signs are tolerated: for "k=a=b" the key "k" gives
        // "a". A piece without "=" is passed over even when it equals the key.
        if (parts.size() >= 2 && parts[0] == key) return parts[1];
    }
    return std::nullopt;
}

std::optional<platform::net::URL> KADNetworkUtilities::appendQueryParameters(const platform::Dictionary& parameters,
                                                                             const platform::net::URL& url) {
    // The pairs go at the end of the query, before any fragment (which
    // never reaches the server).
    std::string text = url.absoluteString();
    std::string fragment;
    if (const std::size_t hash = text.find('#'); hash != std::string::npos) {
        fragment = text.substr(hash);
        text.resize(hash);
    }
    // The URL's own query decides the first separator: "x??" has the query
    // "?", after which a pair needs its "&".
    bool hasQuery = url.hasQuery();
    // Only the first added pair depends on this; later ones get "&". Adding b=2 to "p?a=1#f" gives
    // "p?a=1&b=2#f", and to "p?" gives "p?b=2".
    bool needsSeparator = hasQuery && !url.query().empty() && url.query().back() != '&';
    for (const auto& [key, value] : parameters) {
        if (!hasQuery) {
            text += '?';
            hasQuery = true;
        } else if (needsSeparator) {
            text += '&';
        }
        needsSeparator = true;
        text += encodeURL(key);
        std::string encoded = encodeURL(value.asString());
        if (!encoded.empty()) text += "=" + encoded;
    }
    return platform::net::URL::fromString(text + fragment);
}

std::optional<platform::net::URL> KADNetworkUtilities::appendQueryKey(std::string_view key,
                                                                      std::optional<std::string_view> value,
                                                                      const platform::net::URL& url) {
    platform::Dictionary one;
    // A missing value becomes an empty one, which appendQueryParameters writes as the bare key
    // without "=".
    one[std::string(key)] = std::string(value.value_or(""));
    return appendQueryParameters(one, url);
}

std::string KADNetworkUtilities::encodeURL(std::string_view text) {
    return platform::PercentEscape(text, platform::charset::kUnreserved);
}

}  // namespace ads::kestrel
