/*
 * Reads property lists in binary, XML and old-style text form, and writes them in the same three.
 * read() picks the form from the first bytes, turning UTF-16 into UTF-8 first, and hands the bytes
 * to the binary or XML reader or to the old-style parser defined here. That parser is a recursive
 * descent over one position in the text: a failing step records a message with its line and
 * returns nothing, and its callers pass that up unchanged. The old-style writer is recursive too,
 * and its quoting has to match what the parser accepts.
 */
#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyListPrivate.h"
#include "platform/foundation/Text.h"

namespace platform {

namespace {

using plist::kMaxDepth;

// The platform's code for a property list that cannot be read.
constexpr std::int64_t kReadCorruptError = 3840;
constexpr std::int64_t kFileReadNoSuchFileError = 260;
constexpr std::int64_t kWriteInvalidError = 3851;

// Fills `error` if the caller gave one and returns nullopt, so that a reader can report and leave
// in one statement.
std::optional<Value> readFailure(Error* error, std::string description) {
    if (error) *error = Error(kCocoaErrorDomain, kReadCorruptError, std::move(description));
    return std::nullopt;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// ------------------------------------------------------------------ old-style text: writing

bool isBareChar(char c) {
    // The writer and the parser share this set. Characters with a meaning between values, such as
    // ';', '=', ',' and ')', must stay out of it, or a bare word would swallow them. The parser
    // also takes '+' in a bare word, but the writer quotes it.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

void writeQuoted(std::string_view s, std::string& out) {
    // A bare word is read back as it stands, unless it starts as a comment
    // does ("//" or "/*"): the reader would skip it.
    bool bare = !s.empty() && !s.starts_with("//") && !s.starts_with("/*");
    for (char c : s) {
        if (!isBareChar(c)) {
            bare = false;
            break;
        }
    }
    if (bare) {
        out.append(s);
        return;
    }
    out.push_back('"');
    for (char c : s) {
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\t': out.append("\\t"); break;
        case '\r': out.append("\\r"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char buf[8];
                // Three octal digits are written even for small values, because the parser takes
                // up to three. ESC (27) becomes \033, so a digit that follows it in the text is
                // not read as part of the escape.
                std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out.append(buf);
            } else {
                out.push_back(c);  // UTF-8 stays as it is
            }
        }
    }
    out.push_back('"');
}

void indent(int level, std::string& out) { out.append(static_cast<std::size_t>(level) * 4, ' '); }

// Writes one value at the given nesting level, without a line break after it. The form has
// strings, data, arrays and dictionaries, so null, booleans, numbers and dates are written as text
// and come back from the parser as strings.
void writeOld(const Value& value, int level, std::string& out) {
    switch (value.type()) {
    case Value::Type::Null:
        // The '<' is not a bare character, so this comes out in quotes. Without them the parser
        // would take it for the start of data.
        writeQuoted("<null>", out);
        return;
    case Value::Type::Bool:
        out.push_back(value.asBool() ? '1' : '0');
        return;
    case Value::Type::Integer:
    case Value::Type::Uid:
        // The form has no numbers: they are written as their text.
        out.append(value.isUid() ? std::to_string(*value.uidNumber()) : value.asString());
        return;
    case Value::Type::Real: {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, value.asDouble());
        // to_chars gives the shortest text that reads back as the same double. 0.5 stands bare,
        // while 1e+20 is quoted for its '+'.
        writeQuoted(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), out);
        return;
    }
    case Value::Type::String:
        writeQuoted(*value.string(), out);
        return;
    case Value::Type::Data: {
        static constexpr char hex[] = "0123456789abcdef";
        const Data& d = *value.data();
        out.push_back('<');
        for (std::size_t i = 0; i < d.length(); ++i) {
            // A space goes before every fourth byte but the first: the five bytes 01 02 03 04 05
            // are written as <01020304 05>. The parser skips such spaces.
            if (i > 0 && i % 4 == 0) out.push_back(' ');
            out.push_back(hex[d.bytes()[i] >> 4]);
            out.push_back(hex[d.bytes()[i] & 0x0F]);
        }
        out.push_back('>');
        return;
    }
    case Value::Type::Date: {
        // The form holds whole seconds. Flooring moves dates before 1970 the same way as later
        // ones: -0.5 becomes -1, where a plain cast would give 0.
        double s = std::floor(plist::writableDateSince1970(value.date()->timeIntervalSince1970()));
        // The clamp has to come before the cast to time_t, since converting a double that does not
        // fit an integer type is undefined.
        s = std::clamp(s, plist::kFirstTextDate, plist::kLastTextDate);
        std::time_t t = static_cast<std::time_t>(s);
        std::tm tm {};
        gmtime_r(&t, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        writeQuoted(buf, out);
        return;
    }
    case Value::Type::Array: {
        const Array& array = *value.array();
        if (array.empty()) {
            out.append("()");
            return;
        }
        out.append("(\n");
        for (std::size_t i = 0; i < array.size(); ++i) {
            indent(level + 1, out);
            writeOld(array[i], level + 1, out);
            // The comma separates items, so the last has none. In a dictionary the ';' ends an
            // entry, and the parser requires it after the last one as well.
            out.append(i + 1 < array.size() ? ",\n" : "\n");
        }
        indent(level, out);
        out.push_back(')');
        return;
    }
    case Value::Type::Dictionary: {
        const Dictionary& dict = *value.dictionary();
        if (dict.empty()) {
            out.append("{}");
            return;
        }
        out.append("{\n");
        for (const auto& [key, item] : dict) {
            indent(level + 1, out);
            writeQuoted(key, out);
            out.append(" = ");
            writeOld(item, level + 1, out);
            out.append(";\n");
        }
        indent(level, out);
        out.push_back('}');
        return;
    }
    }
}

// ------------------------------------------------------------------ old-style text: parsing

void appendUtf8(std::uint32_t cp, std::string& out) { AppendUTF8(out, cp); }

// Gives 0 to 15, or -1 for a character that is no hex digit, which callers use to find the end of
// an escape or a fault in data.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Holds a view of the text, which must outlive the parser; the values it returns own their bytes.
// Use one parser for one document, as the position and the first error stay in it.
class OldStyleParser {
public:
    explicit OldStyleParser(std::string_view text) : text_(text) {
        if (startsWith(text_, "\xEF\xBB\xBF")) pos_ = 3;  // a byte-order mark
    }

    std::optional<Value> parseDocument() {
        if (!skipSpace()) return std::nullopt;
        if (atEnd()) return failure("no value in the text");
        // Kept so that the strings-file form can be read again from its first key. For `a = 1; b =
        // 2;` the first pass reads `a` as a value and meets '='; the parser then returns here and
        // reads both pairs as entries.
        std::size_t start = pos_;
        auto value = parseValue(0);
        if (!value) return std::nullopt;
        if (!skipSpace()) return std::nullopt;
        if (atEnd()) return value;
        // "key" = "value"; pairs without braces: the strings-file form.
        if (value->isString() && text_[pos_] == '=') {
            pos_ = start;
            Dictionary::Storage entries;
            if (!parseEntries(entries, 0, /*braced=*/false)) return std::nullopt;
            return Value(Dictionary::fromEntries(entries));
        }
        return failure("unexpected text after the value");
    }

    const std::string& error() const { return error_; }

private:
    bool atEnd() const { return pos_ >= text_.size(); }

    std::nullopt_t failure(const std::string& what) {
        if (error_.empty()) {
            int line = 1;
            for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
            error_ = what + " at line " + std::to_string(line);
        }
        return std::nullopt;
    }

    // Skips white space and comments; false on an unterminated comment.
    bool skipSpace() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                std::size_t eol = text_.find('\n', pos_);
                pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                std::size_t end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    failure("unterminated comment");
                    return false;
                }
                pos_ = end + 2;
            } else {
                // A single '/' ends the skipping too, so a bare path such as /usr/lib is read as a
                // word.
                break;
            }
        }
        return true;
    }

    std::optional<Value> parseValue(int depth) {
        // Bounds the recursion, so that deeply nested input fails with a message and does not
        // exhaust the stack. A value at depth kMaxDepth itself is still read.
        if (depth > kMaxDepth) return failure("nested too deeply");
        if (atEnd()) return failure("unexpected end of text");
        char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            Dictionary::Storage entries;
            if (!parseEntries(entries, depth, /*braced=*/true)) return std::nullopt;
            return Value(Dictionary::fromEntries(entries));
        }
        if (c == '(') {
            ++pos_;
            return parseArray(depth);
        }
        if (c == '<') {
            ++pos_;
            return parseData();
        }
        auto s = parseString();
        if (!s) return std::nullopt;
        return Value(std::move(*s));
    }

    // The entries in the order of the text; made into a dictionary at once
    // (a repeated key keeps its last value).
    bool parseEntries(Dictionary::Storage& entries, int depth, bool braced) {
        // One loop serves both forms. With `braced`, the '}' ends the entries and the end of the
        // text is an error; without it, the end of the text is the normal finish and a '}' fails
        // as an unexpected character.
        while (true) {
            if (!skipSpace()) return false;
            if (atEnd()) {
                if (braced) return failure("unterminated dictionary"), false;
                return true;
            }
            if (braced && text_[pos_] == '}') {
                ++pos_;
                return true;
            }
            char c = text_[pos_];
            // The comma operator turns the nullopt that failure() returns into the false this
            // method answers.
            if (c == '{' || c == '(' || c == '<') return failure("dictionary key is not a string"), false;
            auto key = parseString();
            if (!key) return false;
            if (!skipSpace()) return false;
            if (atEnd() || text_[pos_] != '=') return failure("expected '=' after a dictionary key"), false;
            ++pos_;
            if (!skipSpace()) return false;
            // Checked here so that `a = ;` is reported as a missing value and not as an unexpected
            // ';'.
            if (atEnd() || text_[pos_] == ';' || text_[pos_] == '}') {
                return failure("missing value in a dictionary"), false;
            }
            auto value = parseValue(depth + 1);
            if (!value) return false;
            if (!skipSpace()) return false;
            if (atEnd() || text_[pos_] != ';') return failure("expected ';' after a dictionary value"), false;
            ++pos_;
            entries.emplace_back(std::move(*key), std::move(*value));
        }
    }

    std::optional<Value> parseArray(int depth) {
        Array array;
        while (true) {
            if (!skipSpace()) return std::nullopt;
            if (atEnd()) return failure("unterminated array");
            if (text_[pos_] == ')') {
                ++pos_;
                return Value(std::move(array));
            }
            auto item = parseValue(depth + 1);
            if (!item) return std::nullopt;
            array.push_back(std::move(*item));
            if (!skipSpace()) return std::nullopt;
            if (atEnd()) return failure("unterminated array");
            // After a comma the loop looks for ')' again, so a trailing comma as in (a, b,) is
            // accepted. (,) is not, because a comma cannot start a value.
            if (text_[pos_] == ',') {
                ++pos_;
            } else if (text_[pos_] != ')') {
                return failure("expected ',' or ')' in an array");
            }
        }
    }

    std::optional<Value> parseData() {
        std::vector<std::uint8_t> bytes;
        // The first half of a byte, or -1 between bytes. For <0fa3> it holds 0 until 'f' completes
        // 0x0F, then 10 until '3' completes 0xA3. White space may fall even between the two
        // digits.
        int high = -1;
        while (true) {
            if (atEnd()) return failure("unterminated data");
            char c = text_[pos_++];
            if (c == '>') break;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            int v = hexDigit(c);
            if (v < 0) return failure("invalid character in data");
            if (high < 0) {
                high = v;
            } else {
                bytes.push_back(static_cast<std::uint8_t>((high << 4) | v));
                high = -1;
            }
        }
        if (high >= 0) return failure("odd number of hex digits in data");
        return Value(Data(std::move(bytes)));
    }

    std::optional<std::string> parseString() {
        // Callers must have checked that the text has not ended, since the character is read
        // without a test.
        char c = text_[pos_];
        if (c == '"' || c == '\'') return parseQuoted(c);
        std::size_t start = pos_;
        while (pos_ < text_.size() && (isBareChar(text_[pos_]) || text_[pos_] == '+')) ++pos_;
        // No progress means the character can neither open a quoted string nor belong to a bare
        // word. An empty string therefore has to be written in quotes.
        if (pos_ == start) return failure(std::string("unexpected character '") + c + "'");
        return std::string(text_.substr(start, pos_ - start));
    }

    std::optional<std::string> parseQuoted(char quote) {
        ++pos_;
        std::string out;
        std::uint32_t pendingHigh = 0;  // a high surrogate waiting for its pair
        // Writes U+FFFD for a high surrogate whose other half did not follow. It must run before
        // anything else is appended, so that the replacement lands in the right place: \Ud83dx
        // gives U+FFFD and then x. Zero can mean "none", as a high surrogate is at least 0xD800.
        auto flushHigh = [&] {
            if (pendingHigh) appendUtf8(0xFFFD, out);
            pendingHigh = 0;
        };
        while (true) {
            if (atEnd()) return failure("unterminated string");
            char c = text_[pos_++];
            if (c == quote) break;
            if (c != '\\') {
                flushHigh();
                out.push_back(c);
                continue;
            }
            if (atEnd()) return failure("unterminated string");
            char e = text_[pos_++];
            if (e == 'U' || e == 'u') {
                std::uint32_t unit = 0;
                int digits = 0;
                while (digits < 4 && !atEnd() && hexDigit(text_[pos_]) >= 0) {
                    unit = unit * 16 + static_cast<std::uint32_t>(hexDigit(text_[pos_++]));
                    ++digits;
                }
                if (digits == 0) return failure("\\U without hex digits");
                if (unit >= 0xD800 && unit < 0xDC00) {
                    flushHigh();
                    pendingHigh = unit;
                } else if (unit >= 0xDC00 && unit < 0xE000) {
                    if (pendingHigh) {
                        // Joins the two halves into one code point. For \Ud83d\Ude00 this is
                        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                        appendUtf8(0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00), out);
                        pendingHigh = 0;
                    } else {
                        appendUtf8(0xFFFD, out);
                    }
                } else {
                    flushHigh();
                    appendUtf8(unit, out);
                }
                continue;
            }
            flushHigh();
            if (e >= '0' && e <= '7') {
                std::uint32_t v = static_cast<std::uint32_t>(e - '0');
                // Up to two more digits follow the first. \351 gives 3, then 29, then 233, which
                // is U+00E9.
                for (int k = 0; k < 2 && !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++k) {
                    v = v * 8 + static_cast<std::uint32_t>(text_[pos_++] - '0');
                }
                appendUtf8(v, out);  // above 0x7F read as Latin-1
                continue;
            }
            switch (e) {
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'v': out.push_back('\v'); break;
            default: out.push_back(e); break;  // \" \\ \' and unknown escapes stand for the character
            }
        }
        // The string may end right after a high surrogate, which then has no pair either.
        flushHigh();
        // As in the other forms, text that is not UTF-8 makes the document corrupt.
        if (!plist::isValidUTF8(out)) return failure("text that is not UTF-8");
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

// UTF-16 text that starts with its byte-order mark (FE FF big-endian, FF FE
// little-endian) as UTF-8 without the mark; false for an odd length or an
// unpaired surrogate.
bool utf16ToUTF8(std::string_view text, std::string& out) {
    if (text.size() % 2 != 0) return false;
    // The caller has already seen one of the two marks, so the text holds at least two bytes and
    // the first of them settles the order. FE FF 00 41 and FF FE 41 00 both give "A".
    const bool bigEndian = static_cast<unsigned char>(text[0]) == 0xFE;
    auto unitAt = [&](std::size_t i) -> char32_t {
        const auto first = static_cast<unsigned char>(text[i]);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        return bigEndian ? (first << 8 | second) : (second << 8 | first);
    };
    out.clear();
    // An estimate: a unit of two bytes can take three in UTF-8, and the string then grows.
    out.reserve(text.size());
    for (std::size_t i = 2; i < text.size(); i += 2) {
        char32_t unit = unitAt(i);
        // The next unit is looked at only if there is one. The size is even, so i + 2 inside the
        // text means i + 3 is inside as well.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < text.size()) {
            const char32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Reached by a low surrogate on its own and by a high one without its pair. Such text is
        // refused here, whereas a broken pair of escapes in a quoted string becomes U+FFFD.
        if (unit >= 0xD800 && unit < 0xE000) return false;
        AppendUTF8(out, unit);
    }
    return true;
}

}  // namespace

std::optional<Value> PropertyList::read(const Data& bytes, Error* error) {
    // Comes before the size checks, so a call from a main-loop task is reported even when the
    // input is empty.
    AssertOffMainLoop("parsing a property list");
    if (bytes.empty()) return readFailure(error, "The property list is empty.");
    if (bytes.length() > std::numeric_limits<std::uint32_t>::max()) {
        return readFailure(error, "The property list is too large.");
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.bytes()), bytes.length());
    std::string problem;
    if (startsWith(text, "bplist")) {
        // Other versions are refused here; without this they would go on to be parsed as text.
        if (!startsWith(text, "bplist00")) return readFailure(error, "Unsupported binary property list version.");
        auto value = plist::readBinary(bytes.bytes(), bytes.length(), problem);
        if (!value) return readFailure(error, "Corrupt binary property list: " + problem + ".");
        return value;
    }
    // Text in UTF-16 (its byte-order mark says so) is read as its UTF-8 form.
    std::string transcoded;
    const bool utf16 = startsWith(text, "\xFE\xFF") || startsWith(text, "\xFF\xFE");
    if (utf16) {
        if (!utf16ToUTF8(text, transcoded)) {
            return readFailure(error, "The property list is not well-formed UTF-16 text.");
        }
        // `text` now points into `transcoded`, which is declared outside this block so that it
        // lives until the parsing is done.
        text = transcoded;
    }
    std::size_t start = 0;
    if (startsWith(text, "\xEF\xBB\xBF")) start = 3;  // a byte-order mark
    while (start < text.size() &&
           (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r')) {
        ++start;
    }
    // Used for the XML form alone. The old-style parser gets the whole `text` and skips the mark
    // and white space itself, so the lines in its messages include leading blank ones.
    std::string_view body = text.substr(start);
    if (startsWith(body, "<?xml") || startsWith(body, "<!DOCTYPE") || startsWith(body, "<plist")) {
        // The XML declaration must come first: the mark and white space before it go.
        auto value = plist::readXML(body, problem, /*ignoreDeclaredEncoding=*/utf16);
        if (!value) return readFailure(error, "Corrupt XML property list: " + problem + ".");
        return value;
    }
    // Neither XML nor binary: the old-style text form.
    return parseOldStyle(text, error);
}

std::optional<Value> PropertyList::readFile(const std::string& path, Error* error) {
    auto bytes = FileManager::defaultManager().contentsAtPath(path);
    // Whatever kept the contents from being read, the error carries this one code. A file that was
    // read but does not parse gets the code for corrupt input from read().
    if (!bytes) {
        if (error) {
            *error = Error(kCocoaErrorDomain, kFileReadNoSuchFileError,
                           "The file \"" + path + "\" couldn't be opened.");
        }
        return std::nullopt;
    }
    return read(*bytes, error);
}

namespace {

std::optional<Data> encode(const Value& value, PropertyList::Format format, std::string& problem) {
    return format == PropertyList::Format::Binary ? plist::writeBinary(value, problem)
                                                  : plist::writeXML(value, problem);
}

}  // namespace

Data PropertyList::write(const Value& value, Format format) {
    std::string problem;
    // A value that cannot be encoded gives empty data and the reason is dropped. Callers who need
    // the reason use writeFile, which puts it in the error.
    return encode(value, format, problem).value_or(Data());
}

bool PropertyList::writeFile(const Value& value, const std::string& path, Format format, Error* error) {
    std::string problem;
    // Encoding comes before the file is touched, so a value that cannot be written leaves an
    // existing file at `path` as it was.
    auto data = encode(value, format, problem);
    if (!data) {
        if (error) {
            *error = Error(kCocoaErrorDomain, kWriteInvalidError,
                           "The value cannot be written as a property list: " + problem + ".");
        }
        return false;
    }
    return FileManager::defaultManager().writeAtomically(path, *data, error);
}

std::string PropertyList::writeOldStyle(const Value& value) {
    std::string out;
    writeOld(value, 0, out);
    return out;
}

std::optional<Value> PropertyList::parseOldStyle(std::string_view text, Error* error) {
    OldStyleParser parser(text);
    auto value = parser.parseDocument();
    if (!value) {
        // The parser records a message on each path that returns no value, so error() has text
        // here. On success `error` is left untouched.
        return readFailure(error, "Old-style property list: " + parser.error() + ".");
    }
    return value;
}

}  // namespace platform
