#include "social/json/PZ_SJsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "social/json/JsonUtf8.h"

namespace social {

using platform::Value;

namespace {

using json_detail::utf8SequenceLength;

// Byte classes of the writer: plain bytes are copied; the escape set
// (0x00-0x1F, quotation mark, backslash) is escaped; bytes at or above 0x80
// must form well-formed UTF-8 and are copied unescaped.
enum : unsigned char { kWriterPlain = 0, kWriterEscape = 1, kWriterMultiByte = 2 };

struct EscapeTable {
    unsigned char cls[256] = {};
    // The letter after the backslash for the escapes that have a short form.
    char shortForm[256] = {};
    constexpr EscapeTable() {
        for (int i = 0; i < 0x20; ++i) cls[i] = kWriterEscape;
        cls[static_cast<unsigned char>('"')] = kWriterEscape;
        cls[static_cast<unsigned char>('\\')] = kWriterEscape;
        for (int i = 0x80; i < 0x100; ++i) cls[i] = kWriterMultiByte;
        shortForm[static_cast<unsigned char>('\b')] = 'b';
        shortForm[static_cast<unsigned char>('\t')] = 't';
        shortForm[static_cast<unsigned char>('\n')] = 'n';
        shortForm[static_cast<unsigned char>('\f')] = 'f';
        shortForm[static_cast<unsigned char>('\r')] = 'r';
        shortForm[static_cast<unsigned char>('"')] = '"';
        shortForm[static_cast<unsigned char>('\\')] = '\\';
    }
};
constexpr EscapeTable kEscapeTable;

// Checks the text and counts the bytes its escapes add (1 for the short
// escapes, 5 for \u00XX). False when the text is not well-formed UTF-8.
bool scanText(std::string_view text, std::size_t& extra) {
    extra = 0;
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = p + text.size();
    while (p < end) {
        const unsigned char cls = kEscapeTable.cls[*p];
        if (cls == kWriterPlain) {
            ++p;
        } else if (cls == kWriterEscape) {
            extra += kEscapeTable.shortForm[*p] ? 1 : 5;
            ++p;
        } else {
            std::size_t n = utf8SequenceLength(p, end);
            if (n == 0) return false;
            p += n;
        }
    }
    return true;
}

// Writes the text between quotation marks; false (nothing written) when it
// is not well-formed UTF-8. The room is made once and filled in place.
bool appendString(std::string_view text, std::string& out) {
    std::size_t extra = 0;
    if (!scanText(text, extra)) return false;
    const std::size_t start = out.size();
    out.resize(start + text.size() + extra + 2);
    char* p = out.data() + start;
    *p++ = '"';
    if (extra == 0) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    } else {
        static constexpr char kHex[] = "0123456789abcdef";
        for (const char ch : text) {
            const unsigned char b = static_cast<unsigned char>(ch);
            if (kEscapeTable.cls[b] != kWriterEscape) {
                *p++ = ch;
            } else if (const char shortForm = kEscapeTable.shortForm[b]) {
                *p++ = '\\';
                *p++ = shortForm;
            } else {
                *p++ = '\\';
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kHex[b >> 4];
                *p++ = kHex[b & 0xF];
            }
        }
    }
    *p = '"';
    return true;
}

// The number text just appended (its last `length` bytes of `out`) gets ".0"
// when it would otherwise read back as an Integer: a real stays a real, and
// -0.0 keeps its sign ("-0" reads as the integer 0).
void markAsReal(std::string& out, std::size_t length) {
    const char* first = out.data() + out.size() - length;
    std::int64_t whole = 0;
    const auto [ptr, ec] = std::from_chars(first, out.data() + out.size(), whole);
    if (ec == std::errc() && ptr == out.data() + out.size()) out += ".0";
}

}  // namespace

std::optional<std::string> PZ_SJsonWriter::stringWithObject(const Value& value) {
    if (value.isDictionary() || value.isArray()) return stringWithFragment(value);
    clearErrorTrace();
    addErrorWithCode(kJSONErrorFragment, "Not valid type for JSON");
    return std::nullopt;
}

std::optional<std::string> PZ_SJsonWriter::stringWithFragment(const Value& value) {
    clearErrorTrace();
    depth_ = 0;
    std::string out;
    out.reserve(128);
    if (!appendValue(value, out)) return std::nullopt;
    return out;
}

void PZ_SJsonWriter::appendIndent(std::string& out) const {
    out += '\n';
    out.append(2 * static_cast<std::size_t>(depth_), ' ');
}

bool PZ_SJsonWriter::appendValue(const Value& root, std::string& out) {
    // Containers are walked with a stack of their own rather than by
    // recursion, so no nesting, limited or not, can exhaust the thread's stack.
    std::vector<OpenContainer> open;
    const Value* value = &root;
    for (;;) {
        if (const platform::Array* array = value->array()) {
            if (!openContainer()) return failInValue(open);
            out += '[';
            open.push_back({value, array->begin(), {}, nullptr});
        } else if (const platform::Dictionary* dictionary = value->dictionary()) {
            if (!openContainer()) return failInValue(open);
            out += '{';
            open.push_back({value, {}, dictionary->begin(), nullptr});
        } else if (!appendScalar(*value, out)) {
            return failInValue(open);
        }

        // The open containers go on until one has another element or all are closed.
        value = nullptr;
        while (!open.empty() && !value) {
            OpenContainer& top = open.back();
            if (const platform::Array* array = top.container->array()) {
                if (top.element != array->end()) {
                    if (top.element != array->begin()) out += ',';
                    if (humanReadable_) appendIndent(out);
                    value = &*top.element++;
                    continue;
                }
            } else {
                const platform::Dictionary& dictionary = *top.container->dictionary();
                if (top.member != dictionary.end()) {
                    if (top.member != dictionary.begin()) out += ',';
                    if (humanReadable_) appendIndent(out);
                    // platform::Dictionary keeps its keys in ascending byte
                    // order, which is also the sortKeys order, so both modes
                    // walk it as it stands.
                    if (!appendString(top.member->first, out)) {
                        addErrorWithCode(kJSONErrorUnsupported, "JSON object key must be string");
                        open.pop_back();  // the object failed as an element of the ones around it
                        return failInValue(open);
                    }
                    out += humanReadable_ ? " : " : ":";
                    top.key = &top.member->first;
                    value = &(top.member++)->second;
                    continue;
                }
            }
            --depth_;
            const bool empty = top.container->size() == 0;
            if (humanReadable_ && !empty) appendIndent(out);
            out += top.container->isArray() ? ']' : '}';
            open.pop_back();
        }
        if (open.empty()) return true;
    }
}

bool PZ_SJsonWriter::openContainer() {
    // The depth is counted even without a limit, so indentation stays right.
    ++depth_;
    if (maxDepth_ != 0 && depth_ > maxDepth_) {
        addErrorWithCode(kJSONErrorDepth, "Nested too deep");
        return false;
    }
    return true;
}

bool PZ_SJsonWriter::failInValue(const std::vector<OpenContainer>& open) {
    // Each enclosing object names the key whose value failed, innermost first;
    // arrays add nothing.
    for (auto it = open.rbegin(); it != open.rend() && !errorTraceFull(); ++it) {
        if (it->key) addErrorWithCode(kJSONErrorUnsupported, "Unsupported value for key " + *it->key + " in object");
    }
    return false;
}

bool PZ_SJsonWriter::appendScalar(const Value& value, std::string& out) {
    switch (value.type()) {
    case Value::Type::String:
        if (!appendString(*value.string(), out)) {
            addErrorWithCode(kJSONErrorUnsupported,
                             "JSON serialisation not supported for String with malformed UTF-8");
            return false;
        }
        return true;
    case Value::Type::Bool:
        out += value.asBool() ? "true" : "false";
        return true;
    case Value::Type::Null:
        out += "null";
        return true;
    case Value::Type::Integer: {
        char buffer[24];
        const std::uint64_t* large = value.largeUnsigned();
        auto result = large ? std::to_chars(buffer, buffer + sizeof buffer, *large)
                            : std::to_chars(buffer, buffer + sizeof buffer, value.asInt());
        out.append(buffer, result.ptr);
        return true;
    }
    case Value::Type::Real: {
        if (const platform::ValueString* decimal = value.decimalText()) {
            out += *decimal;  // the exact value, already plain JSON number text
            markAsReal(out, decimal->size());
            return true;
        }
        const double real = value.asDouble();
        if (!std::isfinite(real)) {
            // Writing "nan" or "inf" would report success for text that no
            // JSON reader accepts.
            return appendUnsupported(value, std::isnan(real) ? "nan" : real > 0 ? "inf" : "-inf", out);
        }
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, real);
        out.append(buffer, result.ptr);
        markAsReal(out, static_cast<std::size_t>(result.ptr - buffer));
        return true;
    }
    case Value::Type::Data:
        return appendUnsupported(value, "Data", out);
    case Value::Type::Date:
        return appendUnsupported(value, "Date", out);
    case Value::Type::Uid:
        return appendUnsupported(value, "UID", out);
    case Value::Type::Array:
    case Value::Type::Dictionary:
        break;  // containers are the caller's
    }
    return false;
}

bool PZ_SJsonWriter::appendUnsupported(const Value& value, const char* kind, std::string& out) {
    if (writesUnsupportedAsText_) {
        // Its text as a JSON string: "nan", "<0102>", "2001-01-01 00:00:00 +0000".
        return appendString(value.isReal() ? value.asString() : value.description(), out);
    }
    addErrorWithCode(kJSONErrorUnsupported, std::string("JSON serialisation not supported for ") + kind);
    return false;
}

}  // namespace social
