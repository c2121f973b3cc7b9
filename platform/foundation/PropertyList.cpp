#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"

namespace platform {

namespace {

// The platform's code for a property list that cannot be read.
constexpr std::int64_t kReadCorruptError = 3840;
constexpr std::int64_t kFileReadNoSuchFileError = 260;
constexpr std::int64_t kWriteInvalidError = 3851;

// Property lists come from servers and disk: nesting and size are bounded so
// that a hostile document cannot exhaust the stack or the memory.
constexpr int kMaxDepth = 512;
constexpr std::uint64_t kMaxBinaryNodes = 4'000'000;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::optional<Value> readFailure(Error* error, std::string description) {
    if (error) *error = Error(kCocoaErrorDomain, kReadCorruptError, std::move(description));
    return std::nullopt;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// ------------------------------------------------------------------ libplist <-> Value

plist_t toPlist(const Value& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    switch (value.type()) {
    case Value::Type::Null:
        return nullptr;  // no property-list form; the caller leaves it out
    case Value::Type::Bool:
        return plist_new_bool(value.asBool() ? 1 : 0);
    case Value::Type::Integer:
        // Stored as the two's-complement bits; libplist writes negative numbers as such.
        return plist_new_uint(static_cast<std::uint64_t>(value.asInt()));
    case Value::Type::Real:
        return plist_new_real(value.asDouble());
    case Value::Type::String:
        return plist_new_string(value.string()->c_str());
    case Value::Type::Data: {
        const Data& d = *value.data();
        return plist_new_data(reinterpret_cast<const char*>(d.bytes()), d.length());
    }
    case Value::Type::Date: {
        double s = value.date()->timeIntervalSinceReferenceDate();
        if (!std::isfinite(s)) s = 0;
        double whole = std::floor(s);
        long usec = std::lround((s - whole) * 1e6);
        if (usec >= 1'000'000) {
            whole += 1;
            usec -= 1'000'000;
        }
        // libplist keeps dates as 32-bit seconds from 2001 (years 1933 to 2069).
        constexpr double lo = std::numeric_limits<std::int32_t>::min();
        constexpr double hi = std::numeric_limits<std::int32_t>::max();
        if (whole < lo) whole = lo, usec = 0;
        if (whole > hi) whole = hi, usec = 0;
        return plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>(usec));
    }
    case Value::Type::Array: {
        plist_t array = plist_new_array();
        for (const Value& item : *value.array()) {
            if (item.isNull()) continue;
            plist_t node = toPlist(item, depth + 1);
            if (!node) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, node);
        }
        return array;
    }
    case Value::Type::Dictionary: {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : *value.dictionary()) {
            if (item.isNull()) continue;
            plist_t node = toPlist(item, depth + 1);
            if (!node) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, key.c_str(), node);
        }
        return dict;
    }
    }
    return nullptr;
}

std::optional<Value> fromPlist(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT:
    case PLIST_UID: {
        std::uint64_t v = 0;
        if (plist_get_node_type(node) == PLIST_UID) {
            plist_get_uid_val(node, &v);
        } else {
            plist_get_uint_val(node, &v);
        }
        return Value(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* s = nullptr;
        if (plist_get_node_type(node) == PLIST_KEY) {
            plist_get_key_val(node, &s);
        } else {
            plist_get_string_val(node, &s);
        }
        std::string text = s ? s : "";
        std::free(s);
        return Value(std::move(text));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        Data data(bytes, static_cast<std::size_t>(length));
        std::free(bytes);
        return Value(std::move(data));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value(Date::fromTimeIntervalSinceReferenceDate(static_cast<double>(sec) +
                                                              static_cast<double>(usec) / 1e6));
    }
    case PLIST_ARRAY: {
        Array array;
        std::uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto item = fromPlist(plist_array_get_item(node, i), depth + 1);
            if (!item) return std::nullopt;
            array.push_back(std::move(*item));
        }
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (true) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            auto v = fromPlist(item, depth + 1);
            std::string k = key ? key : "";
            std::free(key);
            if (!v) {
                std::free(it);
                return std::nullopt;
            }
            dict.insert_or_assign(std::move(k), std::move(*v));
        }
        std::free(it);
        return Value(std::move(dict));
    }
    default:
        return std::nullopt;
    }
}

// ------------------------------------------------------------------ binary shape check

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned size) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks the object table of a binary property list before libplist sees it:
// rejects reference cycles, nesting deeper than kMaxDepth and documents whose
// shared references would expand into more than kMaxBinaryNodes nodes.
std::optional<std::string> checkBinaryShape(const std::uint8_t* p, std::size_t n) {
    if (n < 8 + 32) return "truncated binary property list";
    const std::uint8_t* trailer = p + n - 32;
    unsigned offsetSize = trailer[6];
    unsigned refSize = trailer[7];
    std::uint64_t count = readBigEndian(trailer + 8, 8);
    std::uint64_t top = readBigEndian(trailer + 16, 8);
    std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    std::uint64_t tableEnd = n - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
        tableOffset < 8 || tableOffset > tableEnd || count > (tableEnd - tableOffset) / offsetSize) {
        return "malformed binary property list trailer";
    }
    struct Object {
        std::uint64_t refsAt = 0;  // where the references start
        std::uint64_t refs = 0;    // how many
        std::uint64_t nodes = 0;   // expanded node count, once known
        int depth = 0;
        std::uint8_t state = 0;    // 0 new, 1 on the walk, 2 done
    };
    std::vector<Object> objects(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t offset = readBigEndian(p + tableOffset + i * offsetSize, offsetSize);
        if (offset < 8 || offset >= tableOffset) return "binary property list object out of range";
        std::uint8_t marker = p[offset];
        unsigned kind = marker >> 4;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) continue;
        std::uint64_t length = marker & 0x0F;
        std::uint64_t at = offset + 1;
        if (length == 0x0F) {
            if (at >= tableOffset || (p[at] >> 4) != 0x1) return "malformed binary property list count";
            unsigned size = 1u << (p[at] & 0x0F);
            if (size > 8 || at + 1 + size > tableOffset) return "malformed binary property list count";
            length = readBigEndian(p + at + 1, size);
            at += 1 + size;
        }
        std::uint64_t refs = kind == 0xD ? length * 2 : length;
        if (length > tableOffset || refs > (tableOffset - at) / refSize) {
            return "binary property list container out of range";
        }
        objects[i].refsAt = at;
        objects[i].refs = refs;
    }
    // Depth-first walk without recursion.
    struct Frame {
        std::uint64_t object;
        std::uint64_t next;
    };
    std::vector<Frame> stack{{top, 0}};
    objects[top].state = 1;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        Object& object = objects[frame.object];
        if (frame.next < object.refs) {
            std::uint64_t child = readBigEndian(p + object.refsAt + frame.next * refSize, refSize);
            ++frame.next;
            if (child >= count) return "binary property list reference out of range";
            if (objects[child].state == 1) return "binary property list refers to itself";
            if (objects[child].state == 0) {
                if (stack.size() >= static_cast<std::size_t>(kMaxDepth)) {
                    return "binary property list nested too deeply";
                }
                objects[child].state = 1;
                stack.push_back({child, 0});
            }
            continue;
        }
        std::uint64_t nodes = 1;
        int depth = 1;
        for (std::uint64_t k = 0; k < object.refs; ++k) {
            const Object& c = objects[readBigEndian(p + object.refsAt + k * refSize, refSize)];
            nodes += c.nodes;
            depth = std::max(depth, c.depth + 1);
            if (nodes > kMaxBinaryNodes) return "binary property list too large";
        }
        if (depth > kMaxDepth) return "binary property list nested too deeply";
        object.nodes = nodes;
        object.depth = depth;
        object.state = 2;
        stack.pop_back();
    }
    return std::nullopt;
}

// Nesting of <array> and <dict> elements, counted on the raw text. Counting
// is conservative: a tag inside a comment can only make the count larger.
bool xmlNestingWithinBounds(std::string_view text) {
    int depth = 0;
    for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        std::string_view rest = text.substr(i + 1);
        bool closing = !rest.empty() && rest[0] == '/';
        if (closing) rest.remove_prefix(1);
        std::size_t nameLength = startsWith(rest, "array") ? 5 : startsWith(rest, "dict") ? 4 : 0;
        if (nameLength == 0 || rest.size() <= nameLength) continue;
        char after = rest[nameLength];
        if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r') {
            continue;
        }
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

// ------------------------------------------------------------------ old-style text: writing

bool isBareChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

void writeQuoted(std::string_view s, std::string& out) {
    bool bare = !s.empty();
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

void writeOld(const Value& value, int level, std::string& out) {
    switch (value.type()) {
    case Value::Type::Null:
        writeQuoted("<null>", out);
        return;
    case Value::Type::Bool:
        out.push_back(value.asBool() ? '1' : '0');
        return;
    case Value::Type::Integer:
        out.append(std::to_string(value.asInt()));
        return;
    case Value::Type::Real: {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, value.asDouble());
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
            if (i > 0 && i % 4 == 0) out.push_back(' ');
            out.push_back(hex[d.bytes()[i] >> 4]);
            out.push_back(hex[d.bytes()[i] & 0x0F]);
        }
        out.push_back('>');
        return;
    }
    case Value::Type::Date: {
        double s = std::floor(value.date()->timeIntervalSince1970());
        std::time_t t = std::isfinite(s) ? static_cast<std::time_t>(s) : 0;
        std::tm tm {};
        gmtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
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

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class OldStyleParser {
public:
    explicit OldStyleParser(std::string_view text) : text_(text) {
        if (startsWith(text_, "\xEF\xBB\xBF")) pos_ = 3;  // a byte-order mark
    }

    std::optional<Value> parseDocument() {
        if (!skipSpace()) return std::nullopt;
        if (atEnd()) return failure("no value in the text");
        std::size_t start = pos_;
        auto value = parseValue(0);
        if (!value) return std::nullopt;
        if (!skipSpace()) return std::nullopt;
        if (atEnd()) return value;
        // "key" = "value"; pairs without braces: the strings-file form.
        if (value->isString() && text_[pos_] == '=') {
            pos_ = start;
            Dictionary dict;
            if (!parseEntries(dict, 0, /*braced=*/false)) return std::nullopt;
            return Value(std::move(dict));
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
                break;
            }
        }
        return true;
    }

    std::optional<Value> parseValue(int depth) {
        if (depth > kMaxDepth) return failure("nested too deeply");
        if (atEnd()) return failure("unexpected end of text");
        char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            Dictionary dict;
            if (!parseEntries(dict, depth, /*braced=*/true)) return std::nullopt;
            return Value(std::move(dict));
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

    bool parseEntries(Dictionary& dict, int depth, bool braced) {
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
            if (c == '{' || c == '(' || c == '<') return failure("dictionary key is not a string"), false;
            auto key = parseString();
            if (!key) return false;
            if (!skipSpace()) return false;
            if (atEnd() || text_[pos_] != '=') return failure("expected '=' after a dictionary key"), false;
            ++pos_;
            if (!skipSpace()) return false;
            if (atEnd() || text_[pos_] == ';' || text_[pos_] == '}') {
                return failure("missing value in a dictionary"), false;
            }
            auto value = parseValue(depth + 1);
            if (!value) return false;
            if (!skipSpace()) return false;
            if (atEnd() || text_[pos_] != ';') return failure("expected ';' after a dictionary value"), false;
            ++pos_;
            dict.insert_or_assign(std::move(*key), std::move(*value));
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
            if (text_[pos_] == ',') {
                ++pos_;
            } else if (text_[pos_] != ')') {
                return failure("expected ',' or ')' in an array");
            }
        }
    }

    std::optional<Value> parseData() {
        std::vector<std::uint8_t> bytes;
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
        char c = text_[pos_];
        if (c == '"' || c == '\'') return parseQuoted(c);
        std::size_t start = pos_;
        while (pos_ < text_.size() && (isBareChar(text_[pos_]) || text_[pos_] == '+')) ++pos_;
        if (pos_ == start) return failure(std::string("unexpected character '") + c + "'");
        return std::string(text_.substr(start, pos_ - start));
    }

    std::optional<std::string> parseQuoted(char quote) {
        ++pos_;
        std::string out;
        std::uint32_t pendingHigh = 0;  // a high surrogate waiting for its pair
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
        flushHigh();
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

std::optional<Value> PropertyList::read(const Data& bytes, Error* error) {
    if (bytes.empty()) return readFailure(error, "The property list is empty.");
    if (bytes.length() > std::numeric_limits<std::uint32_t>::max()) {
        return readFailure(error, "The property list is too large.");
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.bytes()), bytes.length());
    const auto length = static_cast<std::uint32_t>(bytes.length());
    PlistPtr root;
    if (startsWith(text, "bplist")) {
        if (!startsWith(text, "bplist00")) return readFailure(error, "Unsupported binary property list version.");
        if (auto problem = checkBinaryShape(bytes.bytes(), bytes.length())) {
            return readFailure(error, "Corrupt binary property list: " + *problem + ".");
        }
        plist_t node = nullptr;
        plist_from_bin(text.data(), length, &node);
        root.reset(node);
        if (!root) return readFailure(error, "Corrupt binary property list.");
    } else {
        std::size_t start = 0;
        if (startsWith(text, "\xEF\xBB\xBF")) start = 3;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' ||
                                       text[start] == '\r')) {
            ++start;
        }
        std::string_view body = text.substr(start);
        if (startsWith(body, "<?xml") || startsWith(body, "<!DOCTYPE") || startsWith(body, "<plist")) {
            if (!xmlNestingWithinBounds(body)) return readFailure(error, "The property list is nested too deeply.");
            plist_t node = nullptr;
            plist_from_xml(text.data(), length, &node);
            root.reset(node);
            if (!root) return readFailure(error, "Corrupt XML property list.");
        } else {
            // Neither XML nor binary: the old-style text form.
            return parseOldStyle(text, error);
        }
    }
    auto value = fromPlist(root.get(), 0);
    if (!value) return readFailure(error, "The property list holds an unsupported value.");
    return value;
}

std::optional<Value> PropertyList::readFile(const std::string& path, Error* error) {
    auto bytes = FileManager::defaultManager().contentsAtPath(path);
    if (!bytes) {
        if (error) {
            *error = Error(kCocoaErrorDomain, kFileReadNoSuchFileError,
                           "The file \"" + path + "\" couldn't be opened.");
        }
        return std::nullopt;
    }
    return read(*bytes, error);
}

Data PropertyList::write(const Value& value, Format format) {
    PlistPtr root(toPlist(value, 0));
    if (!root) return Data();
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == Format::Binary) {
        plist_to_bin(root.get(), &out, &length);
    } else {
        plist_to_xml(root.get(), &out, &length);
    }
    Data data(out, out ? length : 0);
    if (format == Format::Binary) {
        plist_to_bin_free(out);
    } else {
        plist_to_xml_free(out);
    }
    return data;
}

bool PropertyList::writeFile(const Value& value, const std::string& path, Format format, Error* error) {
    Data data = write(value, format);
    if (data.empty()) {
        if (error) {
            *error = Error(kCocoaErrorDomain, kWriteInvalidError,
                           "The value cannot be written as a property list.");
        }
        return false;
    }
    return FileManager::defaultManager().writeAtomically(path, data, error);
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
        return readFailure(error, "Old-style property list: " + parser.error() + ".");
    }
    return value;
}

}  // namespace platform
