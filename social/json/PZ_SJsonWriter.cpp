#include "social/json/PZ_SJsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "social/json/JsonUtf8.h"

namespace social {

using platform::Value;

namespace {

using json_detail::utf8SequenceLength;

// Byte classes of the writer: plain bytes are copied; the escape set
// (0x00-0x1F, quotation mark, backslash) is escaped; bytes at or above 0x80
// must form well-formed UTF-8 and are copied unescaped.
enum : unsigned char { kPlain = 0, kEscape = 1, kMultiByte = 2 };

struct EscapeTable {
    unsigned char cls[256] = {};
    // The letter after the backslash for the escapes that have a short form.
    char shortForm[256] = {};
    constexpr EscapeTable() {
        for (int i = 0; i < 0x20; ++i) cls[i] = kEscape;
        cls[static_cast<unsigned char>('"')] = kEscape;
        cls[static_cast<unsigned char>('\\')] = kEscape;
        for (int i = 0x80; i < 0x100; ++i) cls[i] = kMultiByte;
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
        if (cls == kPlain) {
            ++p;
        } else if (cls == kEscape) {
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
            if (kEscapeTable.cls[b] != kEscape) {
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

bool PZ_SJsonWriter::appendValue(const Value& value, std::string& out) {
    switch (value.type()) {
    case Value::Type::Dictionary:
        return appendDictionary(*value.dictionary(), out);
    case Value::Type::Array:
        return appendArray(*value.array(), out);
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
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value.asInt());
        out.append(buffer, result.ptr);
        return true;
    }
    case Value::Type::Real: {
        const double real = value.asDouble();
        if (!std::isfinite(real)) {
            // Writing "nan" or "inf" would report success for text that no
            // JSON reader accepts.
            addErrorWithCode(kJSONErrorUnsupported,
                             std::string("JSON serialisation not supported for ") +
                                 (std::isnan(real) ? "nan" : real > 0 ? "inf" : "-inf"));
            return false;
        }
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, real);
        out.append(buffer, result.ptr);
        return true;
    }
    case Value::Type::Data:
        addErrorWithCode(kJSONErrorUnsupported, "JSON serialisation not supported for Data");
        return false;
    case Value::Type::Date:
        addErrorWithCode(kJSONErrorUnsupported, "JSON serialisation not supported for Date");
        return false;
    }
    return false;
}

bool PZ_SJsonWriter::appendArray(const platform::Array& array, std::string& out) {
    // The depth is counted even without a limit, so indentation stays right.
    ++depth_;
    if (maxDepth_ != 0 && depth_ > maxDepth_) {
        addErrorWithCode(kJSONErrorDepth, "Nested too deep");
        return false;
    }
    out += '[';
    bool first = true;
    for (const Value& element : array) {
        if (!first) out += ',';
        first = false;
        if (humanReadable_) appendIndent(out);
        if (!appendValue(element, out)) return false;
    }
    --depth_;
    if (humanReadable_ && !array.empty()) appendIndent(out);
    out += ']';
    return true;
}

bool PZ_SJsonWriter::appendDictionary(const platform::Dictionary& dictionary, std::string& out) {
    ++depth_;
    if (maxDepth_ != 0 && depth_ > maxDepth_) {
        addErrorWithCode(kJSONErrorDepth, "Nested too deep");
        return false;
    }
    out += '{';
    const char* separator = humanReadable_ ? " : " : ":";
    // platform::Dictionary keeps its keys in ascending byte order, which is
    // also the sortKeys order, so both modes walk it as it stands.
    bool first = true;
    for (const auto& [key, value] : dictionary) {
        if (!first) out += ',';
        first = false;
        if (humanReadable_) appendIndent(out);
        if (!appendString(key, out)) {
            addErrorWithCode(kJSONErrorUnsupported, "JSON object key must be string");
            return false;
        }
        out += separator;
        if (!appendValue(value, out)) {
            addErrorWithCode(kJSONErrorUnsupported, "Unsupported value for key " + key + " in object");
            return false;
        }
    }
    --depth_;
    if (humanReadable_ && !dictionary.empty()) appendIndent(out);
    out += '}';
    return true;
}

}  // namespace social
