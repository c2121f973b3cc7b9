/*
 * Turns markup into a flat list of tokens in one forward walk, building no tree and keeping no
 * stack of open elements. Plain text gathers in a buffer until a complete tag turns up; the buffer
 * is then decoded and pushed ahead of that tag, so tokens keep document order. Script, style,
 * title and textarea take a separate route: their content is cut out whole by a search for the
 * matching end tag. Character references are decoded in text and in attribute values by the same
 * function, which can also be called alone.
 */
#include "platform/web/HTMLTokenizer.h"

#include <cstdint>
#include <unordered_set>

#include "platform/foundation/Text.h"

namespace platform::web {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A character reference to NUL is replaced like any invalid one.
void AppendCharacter(std::string& out, std::uint32_t cp) { platform::AppendUTF8(out, cp == 0 ? 0xFFFD : cp); }

struct NamedEntity {
    std::string_view name;
    std::uint32_t codePoint;
};
// Names match by exact case, so "&AMP;" stays as written. The longest here has six letters; a
// longer one than ten would also need the scan limit in decodeEntities raised.
constexpr NamedEntity kEntities[] = {
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},    {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},     {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013},  {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"laquo", 0xAB},    {"raquo", 0xBB},   {"middot", 0xB7}, {"bull", 0x2022},
    {"euro", 0x20AC},  {"pound", 0xA3},    {"yen", 0xA5},     {"cent", 0xA2},   {"deg", 0xB0},
    {"times", 0xD7},   {"divide", 0xF7},   {"eacute", 0xE9},  {"egrave", 0xE8}, {"agrave", 0xE0},
    {"uuml", 0xFC},    {"ouml", 0xF6},     {"auml", 0xE4},    {"szlig", 0xDF},  {"ccedil", 0xE7},
};

// Case-insensitive search from `from` for "</name", followed by a space, "/" or ">".
std::size_t FindEndTag(std::string_view html, std::size_t from, std::string_view name) {
    std::size_t pos = from;
    while (true) {
        pos = html.find("</", pos);
        if (pos == std::string_view::npos) return pos;
        // May lie past the end of the input, so it is checked before html[after] is read. A name
        // that ends exactly at the end of the input also counts, while "</scripts>" does not end a
        // script.
        std::size_t after = pos + 2 + name.size();
        if (after <= html.size() && EqualsIgnoringCase(html.substr(pos + 2, name.size()), name) &&
            (after == html.size() || IsSpace(html[after]) || html[after] == '>' || html[after] == '/')) {
            return pos;
        }
        pos += 2;
    }
}

}  // namespace

// Compares exact case along the list, so `wanted` must be lower-case to find what tokenize()
// stored. The value is returned as a copy.
std::optional<std::string> HTMLToken::attribute(std::string_view wanted) const {
    for (const auto& [key, value] : attributes) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

std::string HTMLTokenizer::decodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        if (j < text.size() && text[j] == '#') {
            ++j;
            bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
            if (hex) ++j;
            std::size_t digitsStart = j;
            std::uint32_t value = 0;
            // Eight digits at most keep the value within 32 bits: FFFFFFFF in hex, 99999999 in
            // decimal. A ninth digit is left behind as ordinary text.
            while (j < text.size() && j - digitsStart < 8) {
                char d = text[j];
                int digit = -1;
                if (d >= '0' && d <= '9') digit = d - '0';
                else if (hex && d >= 'a' && d <= 'f') digit = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') digit = d - 'A' + 10;
                if (digit < 0) break;
                value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
                ++j;
            }
            // No digits, as in "&#;" or "&#x;": only the "&" is written here, and the rest is
            // copied by the next rounds.
            if (j == digitsStart) {
                out += c;
                ++i;
                continue;
            }
            if (j < text.size() && text[j] == ';') ++j;
            AppendCharacter(out, value);
            i = j;
            continue;
        }
        std::size_t nameEnd = j;
        while (nameEnd < text.size() && nameEnd - j < 10 && IsAlpha(text[nameEnd])) ++nameEnd;
        std::string_view name = text.substr(j, nameEnd - j);
        bool found = false;
        for (const auto& entity : kEntities) {
            if (entity.name == name) {
                AppendCharacter(out, entity.codePoint);
                i = nameEnd;
                if (i < text.size() && text[i] == ';') ++i;
                found = true;
                break;
            }
        }
        if (!found) {
            out += c;
            ++i;
        }
    }
    return out;
}

std::vector<HTMLToken> HTMLTokenizer::tokenize(std::string_view html, std::size_t mostStartTags) {
    std::vector<HTMLToken> tokens;
    std::size_t startTags = 0;
    // The names of the tag under way, once it has many: a name seen before
    // is looked up here, not along all the others (a tag of 150,000
    // distinct names, 1 MiB, took minutes looked up along them).
    constexpr std::size_t kNamesLookedUpAlong = 8;
    std::unordered_set<std::string> names;
    std::string pendingText;
    // Decoding waits until here, so text split by a comment or a stray "<" comes out as one token:
    // "a<!-- x -->b" gives "ab".
    auto flushText = [&] {
        if (pendingText.empty()) return;
        HTMLToken token;
        token.kind = HTMLToken::Kind::Text;
        token.text = decodeEntities(pendingText);
        tokens.push_back(std::move(token));
        pendingText.clear();
    };

    std::size_t i = 0;
    const std::size_t n = html.size();
    // Both limits are tested between rounds only, so the last start tag allowed still gets its raw
    // content and end tag. With `mostStartTags` at 0 the result is empty.
    while (i < n && tokens.size() < kMaximumTokens && startTags < mostStartTags) {
        char c = html[i];
        if (c != '<') {
            std::size_t lt = html.find('<', i);
            if (lt == std::string_view::npos) lt = n;
            pendingText.append(html.substr(i, lt - i));
            i = lt;
            continue;
        }
        if (i + 1 >= n) {
            pendingText += c;
            ++i;
            continue;
        }
        char next = html[i + 1];
        // Comments, doctype and processing instructions carry nothing we use.
        if (html.compare(i, 4, "<!--") == 0) {
            // Without "-->" the rest of the input is swallowed. Comments are handled before the
            // "<!" case below, which would end them at the first ">" inside.
            std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (next == '!' || next == '?') {
            std::size_t end = html.find('>', i + 2);
            i = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        bool endTag = next == '/';
        std::size_t nameStart = i + (endTag ? 2 : 1);
        if (nameStart >= n || !IsAlpha(html[nameStart])) {
            // "<" that opens no tag ("a < b", "</ >") is text.
            pendingText += c;
            ++i;
            continue;
        }
        std::size_t p = nameStart;
        while (p < n && !IsSpace(html[p]) && html[p] != '>' && html[p] != '/') ++p;
        HTMLToken token;
        token.kind = endTag ? HTMLToken::Kind::EndTag : HTMLToken::Kind::StartTag;
        token.name = ToLower(html.substr(nameStart, p - nameStart));
        // The set outlives each tag, and being empty is the sign that it has not been filled for
        // this one.
        names.clear();

        // Attributes, up to the closing ">" (quoted values may hold ">").
        bool closed = false;
        while (p < n) {
            while (p < n && IsSpace(html[p])) ++p;
            if (p >= n) break;
            if (html[p] == '>') {
                closed = true;
                ++p;
                break;
            }
            // Only "/>" closes the tag; in "<br/ >" the slash is skipped and the tag is not
            // self-closing.
            if (html[p] == '/') {
                if (p + 1 < n && html[p + 1] == '>') {
                    token.selfClosing = true;
                    closed = true;
                    p += 2;
                    break;
                }
                ++p;
                continue;
            }
            std::size_t keyStart = p;
            while (p < n && !IsSpace(html[p]) && html[p] != '>' && html[p] != '=' &&
                   !(html[p] == '/' && p + 1 < n && html[p + 1] == '>')) {
                ++p;
            }
            std::string key = ToLower(html.substr(keyStart, p - keyStart));
            if (key.empty()) {  // a stray "=": skip it
                // Without this step the loop would stay on the "=" for ever.
                ++p;
                continue;
            }
            // Looks ahead for "=" with `q` while `p` stays put, so "a = b" is one attribute, and
            // in "checked name=x" the first gets an empty value.
            std::size_t q = p;
            while (q < n && IsSpace(html[q])) ++q;
            std::string value;
            if (q < n && html[q] == '=') {
                ++q;
                while (q < n && IsSpace(html[q])) ++q;
                if (q < n && (html[q] == '"' || html[q] == '\'')) {
                    char quote = html[q];
                    std::size_t end = html.find(quote, q + 1);
                    // An unclosed quote runs to the end of the input, which leaves the tag
                    // unfinished and so dropped.
                    if (end == std::string_view::npos) end = n;
                    value = decodeEntities(html.substr(q + 1, end - q - 1));
                    p = end < n ? end + 1 : n;
                } else {
                    // A slash belongs to an unquoted value: "<a href=x/>" gives "x/" and is not
                    // self-closing.
                    std::size_t start = q;
                    while (q < n && !IsSpace(html[q]) && html[q] != '>') ++q;
                    value = decodeEntities(html.substr(start, q - start));
                    p = q;
                }
            }
            // An end tag's attributes are read only to find its real ">".
            if (endTag) continue;
            if (token.attributes.size() < kNamesLookedUpAlong) {
                if (!token.attribute(key)) token.attributes.emplace_back(std::move(key), std::move(value));
                continue;
            }
            // With eight attributes held, the next name first copies those eight into the set;
            // from then on the set alone decides whether a name is new.
            if (names.empty()) {
                for (const auto& [name, ignored] : token.attributes) names.insert(name);
            }
            if (names.insert(key).second) token.attributes.emplace_back(std::move(key), std::move(value));
        }
        if (!closed) break;  // an unfinished tag at the end: dropped
        // Done only once the tag is known to be complete; text before an unfinished one is left to
        // the last flush.
        flushText();
        // Copied because the token is moved into the list before these are needed.
        std::string name = token.name;
        bool startTag = token.kind == HTMLToken::Kind::StartTag;
        bool selfClosing = token.selfClosing;
        if (startTag) ++startTags;
        tokens.push_back(std::move(token));
        i = p;

        // Raw text elements: everything up to their end tag is content.
        if (startTag && !selfClosing &&
            (name == "script" || name == "style" || name == "title" || name == "textarea")) {
            std::size_t end = FindEndTag(html, i, name);
            std::size_t contentEnd = end == std::string_view::npos ? n : end;
            std::string_view content = html.substr(i, contentEnd - i);
            if (!content.empty()) {
                HTMLToken text;
                text.kind = HTMLToken::Kind::Text;
                bool raw = name == "script" || name == "style";
                // Title and textarea content is decoded but not parsed: "<title>a &lt;
                // <b></title>" gives the text "a < <b>".
                text.text = raw ? std::string(content) : decodeEntities(content);
                tokens.push_back(std::move(text));
            }
            // The end tag is made even when the input has none, so these start tags are always
            // paired.
            HTMLToken close;
            close.kind = HTMLToken::Kind::EndTag;
            close.name = name;
            tokens.push_back(std::move(close));
            if (end == std::string_view::npos) {
                i = n;
            } else {
                std::size_t gt = html.find('>', end);
                i = gt == std::string_view::npos ? n : gt + 1;
            }
        }
    }
    // Text after the last tag has no tag to flush it.
    if (tokens.size() < kMaximumTokens) flushText();
    return tokens;
}

}  // namespace platform::web
