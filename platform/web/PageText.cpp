/*
 * Turns the bytes of pages, scripts and stylesheets into UTF-8 text. A leading byte-order mark
 * decides the encoding first, then the charset the caller passes from the header, then, for HTML
 * alone, a meta tag near the start; without any of them the bytes are read as UTF-8. The
 * encoding's name is normalised before iconv sees it, and an encoding iconv does not know falls
 * back to UTF-8 rather than failing. Ill-formed input becomes replacement characters, so decoding
 * has no error result. No state is kept between calls.
 */
#include "platform/web/PageText.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Text.h"

namespace platform::web {

namespace {

constexpr std::size_t kMetaScanBytes = 1024;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
    // `at` must not be past the end of `text`: the subtraction is unsigned and would wrap to a
    // huge length.
    return text.size() - at >= prefix.size() && EqualsIgnoringCase(text.substr(at, prefix.size()), prefix);
}

// The label a browser means: the Latin-1 family is read as windows-1252,
// UTF-8's aliases as UTF-8. Others are given to the converter as written.
std::string CanonicalLabel(std::string_view label) {
    const std::string name = ToLower(Trim(label));
    for (std::string_view utf8 :
         {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"})
        if (name == utf8) return "utf-8";
    // windows-1252 has printable characters, such as curly quotes, at most of 0x80 to 0x9F, where
    // Latin-1 has control codes; elsewhere the two agree.
    for (std::string_view latin : {"iso-8859-1", "iso8859-1", "iso_8859-1", "iso_8859-1:1987", "latin1", "l1",
                                   "us-ascii", "ascii", "ansi_x3.4-1968", "windows-1252", "cp1252", "x-cp1252",
                                   "iso-ir-100", "cp819", "ibm819", "csisolatin1", "x-user-defined"})
        if (name == latin) return "windows-1252";
    return name;
}

// The charset value in "text/html; charset=x" (quoted or not); "" when absent.
std::string CharsetInContentType(std::string_view content) {
    // Positions found in the lowered copy index `content` itself, so lowering must keep the
    // length. In "text/html; charset=x" the word is found at 11, `i` moves to the equals sign at
    // 18, and the value is taken from 19.
    const std::string lower = ToLower(content);
    const std::size_t at = lower.find("charset");
    if (at == std::string::npos) return {};
    std::size_t i = at + 7;
    while (i < content.size() && IsSpace(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') return {};
    ++i;
    while (i < content.size() && IsSpace(content[i])) ++i;
    if (i < content.size() && (content[i] == '"' || content[i] == '\'')) {
        const char quote = content[i++];
        const std::size_t end = content.find(quote, i);
        if (end == std::string_view::npos) return {};
        return std::string(content.substr(i, end - i));
    }
    std::size_t end = i;
    while (end < content.size() && !IsSpace(content[end]) && content[end] != ';') ++end;
    return std::string(content.substr(i, end - i));
}

// Converts with iconv; ill-formed input becomes U+FFFD, one for each byte
// the converter cannot take. Nothing when the converter does not know `label`.
std::optional<std::string> Convert(std::string_view bytes, const std::string& label) {
    // Only plain labels: iconv reads suffixes such as "//TRANSLIT" as options.
    for (char c : label) {
        // The cast matters: isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != ':')
            return std::nullopt;
    }
    // An empty label passes the loop above, and some iconv implementations take an empty name as
    // the locale's encoding.
    if (label.empty()) return std::nullopt;
    iconv_t cd = iconv_open("UTF-8", label.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Appended before the result is looked at, since a call that fails has still written what
        // precedes the bad byte. If the middle one of three single-byte characters is refused, the
        // first is already in `out`, one U+FFFD follows it, and the third is converted on the next
        // round.
        out.append(buffer, sizeof buffer - outLeft);
        if (rc != static_cast<std::size_t>(-1)) continue;
        // The buffer was full: `in` and `inLeft` have advanced past what was converted, so the
        // next round goes on with an empty buffer.
        if (errno == E2BIG) continue;
        out += kReplacement;
        if (errno == EINVAL) break;  // cut short at the end
        // EILSEQ (or anything else): skip the byte and start afresh.
        ++in;
        --inLeft;
        // Returns the converter to its initial shift state, so a stateful encoding does not carry
        // a mode over from before the bad byte.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush whatever state the converter keeps.
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    iconv_close(cd);
    return out;
}

// A byte-order mark's encoding and length; {"", 0} without one.
std::pair<std::string, std::size_t> ByteOrderMark(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return {"utf-8", 3};
    if (bytes.starts_with("\xFE\xFF")) return {"utf-16be", 2};
    if (bytes.starts_with("\xFF\xFE")) return {"utf-16le", 2};
    return {"", 0};
}

}  // namespace

// UTF-8 and an empty label skip iconv; an unknown label ends at the same last line. Converted text
// goes through UTF8WithReplacement too, so all results leave by the same check.
std::string PageText::decode(std::string_view bytes, std::string_view charset) {
    const std::string label = CanonicalLabel(charset);
    if (label != "utf-8" && !label.empty()) {
        if (auto converted = Convert(bytes, label)) return UTF8WithReplacement(*converted);
    }
    return UTF8WithReplacement(bytes);
}

// Scans tags by hand, skipping comments so that a meta tag inside one does not count. Returns the
// first declaration found, trimmed and in lower case, or "" when there is none.
std::string PageText::metaCharset(std::string_view bytes) {
    const std::string_view text = bytes.substr(0, kMetaScanBytes);
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", i + 4);
            // A comment still open at the end of the scanned bytes hides the rest of them.
            if (end == std::string_view::npos) return {};
            i = end + 3;
            continue;
        }
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // The character after the name must end it, so "<metadata" is not taken for a meta tag.
        const bool meta = StartsWithIgnoringCase(text, i, "<meta") && i + 5 < text.size() &&
                          (IsSpace(text[i + 5]) || text[i + 5] == '/');
        if (!meta) {
            ++i;
            continue;
        }
        // The attributes, up to the end of the tag.
        i += 5;
        std::string httpEquiv, content, charset;
        while (i < text.size() && text[i] != '>') {
            if (IsSpace(text[i]) || text[i] == '/') {
                ++i;
                continue;
            }
            const std::size_t nameStart = i;
            while (i < text.size() && !IsSpace(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
            const std::string name = ToLower(text.substr(nameStart, i - nameStart));
            while (i < text.size() && IsSpace(text[i])) ++i;
            std::string value;
            if (i < text.size() && text[i] == '=') {
                ++i;
                while (i < text.size() && IsSpace(text[i])) ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    const char quote = text[i++];
                    const std::size_t end = text.find(quote, i);
                    if (end == std::string_view::npos) return {};
                    value = std::string(text.substr(i, end - i));
                    i = end + 1;
                } else {
                    const std::size_t valueStart = i;
                    while (i < text.size() && !IsSpace(text[i]) && text[i] != '>') ++i;
                    value = std::string(text.substr(valueStart, i - valueStart));
                }
            }
            // The first charset attribute with a value is kept, while a repeated http-equiv or
            // content replaces the earlier one.
            if (name == "charset" && charset.empty()) charset = value;
            else if (name == "http-equiv") httpEquiv = value;
            else if (name == "content") content = value;
        }
        // Decided once the whole tag is read, as http-equiv and content may come in either order;
        // a charset attribute wins over both. A tag declaring nothing lets the scan go on to the
        // next.
        if (!charset.empty()) return ToLower(Trim(charset));
        if (EqualsIgnoringCase(Trim(httpEquiv), "content-type")) {
            const std::string declared = CharsetInContentType(content);
            if (!declared.empty()) return ToLower(Trim(declared));
        }
    }
    return {};
}

namespace {

std::string DecodeText(std::string_view bytes, std::string_view headerCharset, bool isHTML) {
    if (const auto [encoding, length] = ByteOrderMark(bytes); length > 0)
        return PageText::decode(bytes.substr(length), encoding);
    // A header charset that is not blank settles it even when iconv does not know it: the text is
    // then read as UTF-8 and the meta tag is not consulted.
    if (!Trim(headerCharset).empty()) return PageText::decode(bytes, headerCharset);
    if (isHTML) {
        std::string declared = PageText::metaCharset(bytes);
        // A page that says it is UTF-16 in ASCII bytes is not: it is read as UTF-8.
        if (declared.starts_with("utf-16")) declared = "utf-8";
        if (!declared.empty()) return PageText::decode(bytes, declared);
    }
    return UTF8WithReplacement(bytes);
}

}  // namespace

std::string PageText::decodeDocument(std::string_view bytes, std::string_view headerCharset, bool isHTML) {
    if (bytes.size() > kMainThreadLength) AssertOffMainThread("decoding a long page text");
    return DecodeText(bytes, headerCharset, isHTML);
}

// Scripts and stylesheets of up to WebPage's kDecodeHereLength are decoded
// on the main loop, as they arrive; longer ones on the resource worker.
std::string PageText::decodeResource(std::string_view bytes, std::string_view headerCharset) {
    return DecodeText(bytes, headerCharset, false);
}

std::string PageText::fromString(std::string_view html) {
    if (html.size() > kMainThreadLength) AssertOffMainThread("decoding a long page text");
    // Text that is already valid UTF-8 is returned unchanged, whatever its meta tag declares;
    // otherwise it is treated as the bytes of an HTML page that came without a header.
    if (IsValidUTF8(html)) return std::string(html);
    return DecodeText(html, {}, true);
}

}  // namespace platform::web
