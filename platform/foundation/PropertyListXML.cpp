/*
 * Turns XML property-list text into a Value tree and a Value tree back into XML text. Reading runs
 * in stages: a scan of the raw text bounds the nesting, libxml2 builds a document tree, and
 * XMLReader walks that tree recursively, handing leaf text to the parse functions. Writing is one
 * recursive walk by XMLWriter that appends to a single string, dropped whole if a value is
 * refused. Both directions share the depth limit and the rule for UIDs, so a change to what one
 * side accepts usually needs a matching change on the other. Failures travel up as an empty
 * optional or false, with the reason kept in the reader or writer until the entry point copies it
 * out.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/PropertyListPrivate.h"
#include "platform/foundation/Text.h"

namespace platform::plist {

namespace {

// A text shorter than the prefix is simply unequal: substr stops at the end of the text, so no
// length check is needed first.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Nesting of <array> and <dict> elements, counted on the raw text. Counting
// is conservative: a tag inside a comment can only make the count larger.
bool xmlNestingWithinBounds(std::string_view text) {
    int depth = 0;
    for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        std::string_view rest = text.substr(i + 1);
        bool closing = !rest.empty() && rest[0] == '/';
        if (closing) rest.remove_prefix(1);
        // This matches only the beginning of the name, so the character after it is checked below:
        // "<dictionary>" begins with "dict" but is not counted.
        std::size_t nameLength = startsWith(rest, "array") ? 5 : startsWith(rest, "dict") ? 4 : 0;
        if (nameLength == 0 || rest.size() <= nameLength) continue;
        char after = rest[nameLength];
        if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r') {
            continue;
        }
        // An empty element opens and ends in one tag and leaves the depth alone. For "<array/>",
        // rest is "array/>", close is 6 and rest[5] is the slash.
        std::size_t close = rest.find('>');
        bool selfClosing = close != std::string_view::npos && close > 0 && rest[close - 1] == '/';
        if (closing) {
            if (depth > 0) --depth;
        } else if (!selfClosing) {
            if (++depth > kMaxDepth) return false;
        }
    }
    return true;
}

// ------------------------------------------------------------------ dates

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day falls at the year's end, where it shifts no other month. For 1970-01-01, y becomes
    // 1969.
    y -= m <= 2;
    // Division rounds toward zero, so negative years are shifted by 399 first to round down. That
    // keeps yoe, the year within the 400-year era, between 0 and 399: y = -1 gives era -1 and yoe
    // 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: (153 * months + 2) / 5 is the number of days before a month counted from
    // March, so April (1) gives 31 and January (10) gives 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years have 146097 days, and 719468 moves the origin from 0000-03-01 to
    // 1970-01-01. For 1970-01-01, era is 4 and doe 135080, so 584388 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March-based years and 400-year eras. Day 0 gives era
// 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January; the year is 369 + 1600 + 1 =
// 1970.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year. Without these
    // terms the last days of a year would drift into the next one.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so they get their calendar year back
    // here.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// "2026-12-12T10:14:08Z", whole seconds (rounded down), UTC.
std::string formatDate(const Date& date) {
    double s = std::floor(writableDateSince1970(date.timeIntervalSince1970()));
    if (!std::isfinite(s)) s = 0;
    // The clamp keeps the year within the four digits parseDate expects, and comes before the cast
    // because converting an out-of-range double to an integer is undefined.
    s = std::clamp(s, kFirstTextDate, kLastTextDate);
    auto seconds = static_cast<std::int64_t>(s);
    // Rounds down for dates before 1970 too, so that the time of day is not negative. For -1
    // second, days is -1 and rest is 86399, which is 1969-12-31T23:59:59Z.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t rest = seconds - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return buf;
}

// The same form; a fraction of a second and a missing "Z" are taken too.
std::optional<Date> parseDate(std::string_view text) {
    // Reads exactly `digits` decimal digits at a fixed position and does its own bounds check, so
    // a short text fails instead of being read past its end.
    auto number = [&](std::size_t at, std::size_t digits, unsigned& out) {
        if (at + digits > text.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return true;
    };
    unsigned y, mo, d, h, mi, s;
    // The order of the tests matters: the length is checked before any separator is indexed, and
    // the fixed positions mean that each field needs its leading zeros.
    if (!number(0, 4, y) || text.size() < 19 || text[4] != '-' || !number(5, 2, mo) || text[7] != '-' ||
        !number(8, 2, d) || text[10] != 'T' || !number(11, 2, h) || text[13] != ':' || !number(14, 2, mi) ||
        text[16] != ':' || !number(17, 2, s)) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds; the sum below makes 23:59:60 the same moment as
    // 00:00:00 of the next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    double fraction = 0;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        // Each digit counts a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01. A point
        // with no digits after it adds nothing.
        double scale = 0.1;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
            fraction += (text[at] - '0') * scale;
        }
    }
    if (at < text.size() && text[at] == 'Z') ++at;
    // Anything left over refuses the date, so a zone offset such as "+02:00" is not silently taken
    // for UTC.
    if (at != text.size()) return std::nullopt;
    double seconds = static_cast<double>(daysFromCivil(y, mo, d)) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
    return Date::fromTimeIntervalSince1970(seconds + fraction);
}

// ------------------------------------------------------------------ reading

std::string trimmed(std::string_view text) { return Trim(text); }

// Takes decimal or 0x-prefixed hexadecimal with an optional sign, so "-0x10" is -16. Sign and
// prefix are removed by hand because from_chars accepts neither a plus sign nor a "0x" prefix.
std::optional<Value> parseInteger(std::string_view text) {
    std::string t = trimmed(text);
    std::string_view digits = t;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    // More than two characters are required, so a bare "0x" stays decimal and fails at the "x".
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // from_chars stops at the first character it cannot use, so the end is compared as well: "12a"
    // is refused rather than read as 12. A magnitude of 2^64 or more is reported through ec.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!negative) return unsignedValue(magnitude);
    // The negative range reaches one further than the positive one: a magnitude of 2^63 is still
    // valid, 2^63 + 1 is not.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // The negation is done unsigned, where it wraps by definition. Negating 2^63 as a signed
    // number would overflow, while here it ends up as the lowest 64-bit integer.
    return Value(static_cast<std::int64_t>(0 - magnitude));
}

// The text is lowercased and its sign taken off first, so "+Infinity", "INF" and the writer's
// "-infinity" all reach the same comparison. The sign is put back at the end.
std::optional<Value> parseReal(std::string_view text) {
    std::string t = ToLower(trimmed(text));
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    double d = 0;
    if (s == "inf" || s == "infinity") {
        d = std::numeric_limits<double>::infinity();
    } else {
        // Beyond a double's range it is an infinity or 0 by its value.
        bool ok = false;
        d = NearestDouble(s, &ok);
        if (s.empty() || !ok) return std::nullopt;
    }
    return Value(negative ? -d : d);
}

// The comparison is case-sensitive, so "<Dict>" is not a dictionary. The cast is needed because
// libxml2 stores names as unsigned characters.
bool isName(const xmlNode* node, const char* name) {
    return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Walks one parsed document. Use a new reader for each document, since the reason for a failure
// stays in the object. The node pointers it handles belong to the xmlDoc, while the text it
// returns is copied into strings.
class XMLReader {
public:
    std::optional<Value> document(xmlDoc* doc) {
        xmlNode* root = xmlDocGetRootElement(doc);
        if (!root) return fail("no root element");
        // A document whose root is directly a value, such as "<dict>", is read as well; the
        // "<plist>" wrapper is optional.
        if (!isName(root, "plist")) return value(root, 0);
        std::vector<xmlNode*> children;
        if (!elements(root, children)) return std::nullopt;
        if (children.size() != 1) return fail("<plist> must hold one value");
        return value(children[0], 0);
    }

    const std::string& problem() const { return problem_; }

private:
    // Keeps the first reason, so a later failure on the way out cannot replace it: when uidOf()
    // fails on a key's text, value() meets the same key again. The nullopt_t result converts to
    // whichever optional the caller returns.
    std::nullopt_t fail(std::string what) {
        if (problem_.empty()) problem_ = std::move(what);
        return std::nullopt;
    }

    // The child elements; text between them must be white space.
    bool elements(xmlNode* parent, std::vector<xmlNode*>& out) {
        // libxml2 keeps the line breaks and indentation between elements as text nodes, so these
        // must be skipped. Comments and processing instructions are passed over too, but an entity
        // reference is refused.
        for (xmlNode* c = parent->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                out.push_back(c);
            } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                if (!Trim(reinterpret_cast<const char*>(c->content ? c->content : BAD_CAST "")).empty()) {
                    return fail(std::string("text inside <") + reinterpret_cast<const char*>(parent->name) + ">"),
                           false;
                }
            } else if (c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) {
                return fail("unsupported XML content"), false;
            }
        }
        return true;
    }

    // The number of <dict><key>CF$UID</key><integer>N</integer></dict>, the
    // XML form of a UID; none for any other dictionary.
    std::optional<std::uint64_t> uidOf(const std::vector<xmlNode*>& children) {
        // Keys and values are siblings in one flat list, so two children mean one entry.
        if (children.size() != 2 || !isName(children[0], "key") || !isName(children[1], "integer")) {
            return std::nullopt;
        }
        auto key = text(children[0]);
        auto number = text(children[1]);
        if (!key || *key != kUidKey || !number) return std::nullopt;
        auto value = parseInteger(*number);
        // A negative number makes this an ordinary dictionary, not an error. looksLikeUid() draws
        // the same line, so {"CF$UID": -1} can be written and read back.
        if (!value || value->asInt() < 0) return std::nullopt;
        if (const std::uint64_t* large = value->largeUnsigned()) return *large;
        return static_cast<std::uint64_t>(value->asInt());
    }

    // The text of a leaf element.
    std::optional<std::string> text(xmlNode* node) {
        // The text may come in several nodes, which are joined: a comment in the middle of "ab"
        // and "cd" still gives "abcd". A child element or an entity reference makes the whole leaf
        // fail.
        std::string out;
        for (xmlNode* c = node->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                if (c->content) out += reinterpret_cast<const char*>(c->content);
            } else if (c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) {
                return fail(std::string("unexpected content in <") + reinterpret_cast<const char*>(node->name) + ">");
            }
        }
        return out;
    }

    // Common path for leaves that need parsing. `parse` is a plain function pointer, so the
    // lambdas passed in cannot capture anything; they report failure with an empty result and the
    // message is built here, quoting at most 40 bytes of the text.
    std::optional<Value> leaf(xmlNode* node, std::optional<Value> (*parse)(std::string_view), const char* what) {
        auto t = text(node);
        if (!t) return std::nullopt;
        auto v = parse(*t);
        if (!v) return fail(std::string("malformed ") + what + " \"" + t->substr(0, 40) + "\"");
        return v;
    }

    // Reads one element and, through itself, everything below it. The top value has depth 0 and
    // each container passes depth + 1 to its items, which bounds the recursion.
    std::optional<Value> value(xmlNode* node, int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        if (isName(node, "dict")) {
            std::vector<xmlNode*> children;
            if (!elements(node, children)) return std::nullopt;
            if (children.size() % 2 != 0) return fail("a <key> without a value");
            // Must come before the entries are read, or a UID would turn into a dictionary with
            // one integer.
            if (auto uid = uidOf(children)) return Value::uid(*uid);
            // Collected in the document's order and sorted once; a repeated
            // key keeps its last value.
            Dictionary::Storage entries;
            entries.reserve(children.size() / 2);
            for (std::size_t i = 0; i < children.size(); i += 2) {
                // Only the even positions are checked here. A "<key>" where a value should stand
                // goes to value() and fails there as an unknown element.
                if (!isName(children[i], "key")) return fail("a dictionary value without a <key>");
                auto key = text(children[i]);
                if (!key) return std::nullopt;
                auto item = value(children[i + 1], depth + 1);
                if (!item) return std::nullopt;
                entries.emplace_back(std::move(*key), std::move(*item));
            }
            return Value(Dictionary::fromEntries(entries));
        }
        if (isName(node, "array")) {
            std::vector<xmlNode*> children;
            if (!elements(node, children)) return std::nullopt;
            Array array;
            array.reserve(children.size());
            for (xmlNode* child : children) {
                auto item = value(child, depth + 1);
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return Value(std::move(array));
        }
        if (isName(node, "string")) {
            // Strings are kept exactly as they stand, with leading and trailing white space,
            // unlike numbers and dates, which are trimmed.
            auto t = text(node);
            if (!t) return std::nullopt;
            return Value(std::move(*t));
        }
        if (isName(node, "true") || isName(node, "false")) {
            auto t = text(node);
            if (!t) return std::nullopt;
            if (!Trim(*t).empty()) return fail("text inside a boolean");
            return Value(isName(node, "true"));
        }
        if (isName(node, "integer")) return leaf(node, parseInteger, "integer");
        if (isName(node, "real")) return leaf(node, parseReal, "real");
        if (isName(node, "date")) {
            return leaf(
                node,
                [](std::string_view t) -> std::optional<Value> {
                    // Trimmed here because parseDate() expects the year at position 0 and nothing
                    // after the end.
                    auto date = parseDate(Trim(t));
                    if (!date) return std::nullopt;
                    return Value(*date);
                },
                "date");
        }
        if (isName(node, "data")) {
            return leaf(
                node,
                [](std::string_view t) -> std::optional<Value> {
                    auto data = Base64Decode(t);
                    if (!data) return std::nullopt;
                    return Value(std::move(*data));
                },
                "data");
        }
        return fail(std::string("unknown element <") + reinterpret_cast<const char*>(node->name) + ">");
    }

    std::string problem_;
};

// ------------------------------------------------------------------ writing

// Appends `s` escaped for element content; false when XML cannot carry one
// of its characters (a parser would refuse the document or change the text).
bool appendEscaped(std::string_view s, std::string& out) {
    // Checked for the whole string first, so the loop can go byte by byte and copy multi-byte
    // sequences unchanged. On a refusal `out` may already hold part of the text, so the caller
    // must give it up.
    if (!isValidUTF8(s)) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Each `continue` moves on to the next character of the loop; only characters that leave
        // the switch by `break` reach the checks below. "a<b" becomes "a&lt;b".
        switch (c) {
        case '&': out.append("&amp;"); continue;
        case '<': out.append("&lt;"); continue;
        case '>': out.append("&gt;"); continue;
        case '\r': out.append("&#13;"); continue;  // a raw CR would be read back as a line feed
        case '\t':
        case '\n': out.push_back(c); continue;
        default: break;
        }
        // Tab, line feed and carriage return were dealt with above, so this refuses the remaining
        // control characters below 0x20, NUL included.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        // U+FFFE and U+FFFF are not XML characters either.
        if (static_cast<unsigned char>(c) == 0xEF && s.substr(i, 2) == "\xEF\xBF" && i + 2 < s.size() &&
            (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
            return false;
        }
        out.push_back(c);
    }
    return true;
}

// Whether the XML reader would take this dictionary, its nulls left out, for a UID.
bool looksLikeUid(const Dictionary& dict) {
    // Nulls are not written, so {"CF$UID": 5, "a": null} would come out with a single entry and
    // must count as one here.
    std::size_t kept = 0;
    for (const auto& entry : dict) kept += !entry.second.isNull();
    auto number = dict.find(kUidKey);
    return kept == 1 && number != dict.end() && number->second.isInteger() &&
           (number->second.largeUnsigned() || number->second.asInt() >= 0);
}

// Builds one document in out_. A refusal at any depth ends the walk at once, and document() then
// returns nothing, so half-written elements never leave the object.
class XMLWriter {
public:
    std::optional<Data> document(const Value& top, std::string& problem) {
        if (top.isNull()) return problem = "a null value has no property-list form", std::nullopt;
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        if (!write(top, 0)) return problem = problem_, std::nullopt;
        out_ += "</plist>\n";
        return Data::fromString(out_);
    }

private:
    // Returns false so that a caller can refuse in a single return statement. It may overwrite
    // problem_ because the first refusal already stops the walk.
    bool refuse(std::string what) {
        problem_ = std::move(what);
        return false;
    }

    void line(int level, std::string_view text) {
        out_.append(static_cast<std::size_t>(level), '\t');
        out_.append(text);
        out_.push_back('\n');
    }

    // The text stands directly between the tags without added white space, since the reader would
    // take such space as part of a string or key.
    bool element(int level, const char* name, std::string_view text) {
        out_.append(static_cast<std::size_t>(level), '\t');
        out_ += '<';
        out_ += name;
        out_ += '>';
        if (!appendEscaped(text, out_)) {
            return refuse(std::string("a ") + (std::strcmp(name, "key") == 0 ? "key" : "string") +
                          " is not valid UTF-8 or holds a character XML cannot carry");
        }
        out_ += "</";
        out_ += name;
        out_ += ">\n";
        return true;
    }

    // Appends one value at the given indentation, which doubles as the nesting depth. False means
    // problem_ is set and out_ is incomplete.
    bool write(const Value& v, int level) {
        if (level > kMaxDepth) return refuse("nested too deeply");
        switch (v.type()) {
        // Nothing is written for a null, so later array items move up: [1, null, 2] reads back as
        // [1, 2].
        case Value::Type::Null: return true;  // left out
        case Value::Type::Bool: line(level, v.asBool() ? "<true/>" : "<false/>"); return true;
        case Value::Type::Integer: return element(level, "integer", v.asString());
        case Value::Type::Uid:
            line(level, "<dict>");
            // Written out directly rather than through the Dictionary case, which refuses exactly
            // this shape.
            line(level + 1, "<key>CF$UID</key>");
            if (!element(level + 1, "integer", std::to_string(*v.uidNumber()))) return false;
            line(level, "</dict>");
            return true;
        case Value::Type::Real: {
            double d = v.asDouble();
            if (std::isnan(d)) return element(level, "real", "nan");
            // Spelled out by hand; parseReal() accepts both forms once it has removed the sign.
            if (std::isinf(d)) return element(level, "real", d > 0 ? "+infinity" : "-infinity");
            char buf[64];
            // to_chars without a precision writes the shortest text that reads back as the same
            // double, whatever the locale: 0.1 is "0.1". Such a text fits easily in 64 characters.
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
            return element(level, "real", std::string_view(buf, static_cast<std::size_t>(end - buf)));
        }
        case Value::Type::String: return element(level, "string", *v.string());
        case Value::Type::Data: return element(level, "data", Base64Encode(*v.data()));
        case Value::Type::Date:
            return element(level, "date", formatDate(*v.date()));
        case Value::Type::Array: {
            bool empty = true;
            // An array that holds nothing but nulls is written like an empty one.
            for (const Value& item : *v.array()) empty = empty && item.isNull();
            if (empty) return line(level, "<array/>"), true;
            line(level, "<array>");
            for (const Value& item : *v.array()) {
                if (!write(item, level + 1)) return false;
            }
            line(level, "</array>");
            return true;
        }
        case Value::Type::Dictionary: {
            // Tested before anything is appended, because the reader would turn this dictionary
            // into a UID and the value would change type.
            if (looksLikeUid(*v.dictionary())) {
                return refuse("a dictionary holding only \"CF$UID\" would read back as a UID");
            }
            bool empty = true;
            for (const auto& [key, item] : *v.dictionary()) empty = empty && item.isNull();
            if (empty) return line(level, "<dict/>"), true;
            line(level, "<dict>");
            for (const auto& [key, item] : *v.dictionary()) {
                // The key is skipped together with its null. A key written alone would leave an
                // odd number of children, which the reader refuses.
                if (item.isNull()) continue;
                if (!element(level + 1, "key", key) || !write(item, level + 1)) return false;
            }
            line(level, "</dict>");
            return true;
        }
        }
        return true;
    }

    std::string out_;
    std::string problem_;
};

// The tree comes from libxml2 and must go back through xmlFreeDoc, which releases its nodes too,
// so no xmlNode pointer may outlive the document.
struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

std::optional<Value> readXML(std::string_view text, std::string& problem, bool ignoreDeclaredEncoding) {
    // Runs before libxml2 sees the text, so a too deeply nested document is turned away before a
    // tree is built for it.
    if (!xmlNestingWithinBounds(text)) {
        problem = "nested too deeply";
        return std::nullopt;
    }
    // xmlReadMemory takes the length as an int, so a longer text could not be passed on correctly.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        problem = "too large";
        return std::nullopt;
    }
    // Threads may read at the same time: call_once lets one of them initialise libxml2 while the
    // others wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // No network, no external entities or DTDs; entities the document declares
    // stay references, which the reader refuses.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    // Text transcoded to UTF-8 still declares the encoding it came in.
    if (ignoreDeclaredEncoding) options |= XML_PARSE_IGNORE_ENC;
    // The parser is told not to print errors or warnings, so the reason is fetched from
    // xmlGetLastError afterwards. CDATA sections are merged into ordinary text. With
    // ignoreDeclaredEncoding the encoding is passed as UTF-8; otherwise the null lets libxml2
    // detect it from the document.
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr,
                      ignoreDeclaredEncoding ? "UTF-8" : nullptr, options));
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        // libxml2 ends its messages with a line break, which Trim removes before the line number
        // is added.
        problem = e && e->message ? Trim(e->message) + " at line " + std::to_string(e->line) : "not well-formed XML";
        return std::nullopt;
    }
    XMLReader reader;
    // The document must stay alive during this call, as the reader works on its nodes directly.
    auto value = reader.document(doc.get());
    if (!value) problem = reader.problem();
    return value;
}

std::optional<Data> writeXML(const Value& value, std::string& problem) {
    // A fresh writer for each call, so no text or reason is carried over from an earlier one.
    return XMLWriter().document(value, problem);
}

}  // namespace platform::plist
