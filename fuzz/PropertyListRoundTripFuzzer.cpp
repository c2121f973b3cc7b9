// Property-list round trips, value in, same value out: a value built from the
// input is written in each form; whatever a writer agrees to write must read
// back as that value (less what the form is documented to drop), and a writer
// may refuse only what it is documented to refuse.
//
// The input is a small program that builds the value, one operation a byte
// (missing bytes read as zero), so seeds can be written by hand:
//   0 null | 1 b: bool | 2 8 bytes: signed integer (little-endian)
//   3 8 bytes: unsigned integer of 2^63 and above (the top bit is set)
//   4 8 bytes: real (the bits of a double) | 5 n, n bytes: string
//   6 n, n bytes: data | 7 8 bytes: date (the bits of seconds since 1970)
//   8 8 bytes: UID | 9 n: array of n % 8 values
//   10 n: dictionary of n % 8 entries, each a string key (n, n bytes) and a value
//   11 n, n bytes: decimal literal (a string when it is not one)

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/foundation/PropertyList.h"

using platform::PropertyList;
using platform::Value;

namespace {

class Builder {
public:
    Builder(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    Value value(int depth) {
        if (++nodes_ > 2000) return Value(false);
        switch (byte() % 12) {
        case 0: return Value();
        case 1: return Value((byte() & 1) != 0);
        case 2: return Value(static_cast<std::int64_t>(word()));
        case 3: return Value(static_cast<unsigned long long>(word() | (1ULL << 63)));
        case 4: return Value(real());
        case 5: return Value(text());
        case 6: {
            const std::string bytes = text();
            return Value(platform::Data(bytes.data(), bytes.size()));
        }
        case 7: return Value(platform::Date::fromTimeIntervalSince1970(real()));
        case 8: return Value::uid(word());
        case 9: {
            const unsigned count = byte() % 8;
            platform::Array array;
            for (unsigned i = 0; i < count && depth < 16; ++i) array.push_back(value(depth + 1));
            return Value(std::move(array));
        }
        case 10: {
            const unsigned count = byte() % 8;
            platform::Dictionary dict;
            for (unsigned i = 0; i < count && depth < 16; ++i) {
                std::string key = text();
                dict.insert_or_assign(std::move(key), value(depth + 1));
            }
            return Value(std::move(dict));
        }
        default: {
            const std::string literal = text();
            return Value::decimal(literal).value_or(Value(literal));
        }
        }
    }

private:
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint64_t word() {
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(byte()) << (8 * i);
        return w;
    }
    double real() {
        const std::uint64_t bits = word();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    std::string text() {
        std::string s;
        for (unsigned n = byte(); n > 0; --n) s.push_back(static_cast<char>(byte()));
        return s;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    int nodes_ = 0;
};

bool validUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
        if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) return false;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp < 0xE000)) {
            return false;
        }
        i += 1 + extra;
    }
    return true;
}

// Text XML carries as it is: no control characters but tab, line feed and
// carriage return, and not U+FFFE or U+FFFF.
bool xmlCarries(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (s.substr(i, 3) == "\xEF\xBF\xBE" || s.substr(i, 3) == "\xEF\xBF\xBF") return false;
    }
    return true;
}

enum class Form { Binary, XML, OldStyle };

// Whether the writer of `form` must accept the value, by the documented rules.
bool writable(const Value& v, Form form, bool top = true) {
    switch (v.type()) {
    case Value::Type::Null: return !top;
    case Value::Type::String: return validUTF8(*v.string()) && (form != Form::XML || xmlCarries(*v.string()));
    case Value::Type::Date: return true;  // a date that is no time is written as the calendar's end
    case Value::Type::Array:
        for (const Value& item : *v.array())
            if (!writable(item, form, false)) return false;
        return true;
    case Value::Type::Dictionary: {
        const platform::Dictionary& dict = *v.dictionary();
        if (form == Form::XML) {
            // One that holds only "CF$UID" and a non-negative integer (once
            // its nulls are left out) would read back as a UID.
            std::size_t kept = 0;
            for (const auto& entry : dict) kept += !entry.second.isNull();
            const Value* number = v.find("CF$UID");
            if (kept == 1 && number && number->isInteger() && (number->largeUnsigned() || number->asInt() >= 0)) {
                return false;
            }
        }
        for (const auto& [key, item] : dict) {
            if (item.isNull() && form != Form::OldStyle) continue;  // left out, key and all
            if (!writable(Value(key), form, false) || !writable(item, form, false)) return false;
        }
        return true;
    }
    default: return true;
    }
}

std::string oldStyleDate(double since1970) {
    double s = std::floor(since1970);
    s = std::isfinite(s) ? std::fmin(std::fmax(s, -62135596800.0), 253402300799.0) : 0;
    const auto t = static_cast<std::time_t>(s);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// What a written value reads back as: nulls in containers are left out
// (binary, XML) or become "<null>" (old-style, which holds only strings,
// data and containers); decimals become their double; XML keeps dates to
// the whole second within years 0001 to 9999.
Value expected(const Value& v, Form form) {
    switch (v.type()) {
    case Value::Type::Null: return Value("<null>");
    case Value::Type::Bool:
        return form == Form::OldStyle ? Value(v.asBool() ? "1" : "0") : v;
    case Value::Type::Integer: return form == Form::OldStyle ? Value(v.asString()) : v;
    case Value::Type::Uid: return form == Form::OldStyle ? Value(std::to_string(*v.uidNumber())) : v;
    case Value::Type::Real: {
        if (form != Form::OldStyle) return Value(v.asDouble());
        char buf[64];
        const auto written = std::to_chars(buf, buf + sizeof buf, v.asDouble());
        return Value(std::string(buf, written.ptr));
    }
    case Value::Type::Date: {
        double s = v.date()->timeIntervalSince1970();
        if (!std::isfinite(s)) {
            // No time at all: +inf is written as the last second of 9999,
            // -inf and NaN as the first of 0001, in every form.
            s = s > 0 ? 253402300799.0 : -62135596800.0;
            if (form != Form::OldStyle) return Value(platform::Date::fromTimeIntervalSince1970(s));
        }
        if (form == Form::OldStyle) return Value(oldStyleDate(s));
        if (form == Form::XML) {
            return Value(platform::Date::fromTimeIntervalSince1970(
                std::fmin(std::fmax(std::floor(s), -62135596800.0), 253402300799.0)));
        }
        // Binary keeps the seconds since 2001 as they are.
        return Value(platform::Date::fromTimeIntervalSinceReferenceDate(v.date()->timeIntervalSinceReferenceDate()));
    }
    case Value::Type::Array: {
        platform::Array out;
        for (const Value& item : *v.array())
            if (!item.isNull() || form == Form::OldStyle) out.push_back(expected(item, form));
        return Value(std::move(out));
    }
    case Value::Type::Dictionary: {
        platform::Dictionary out;
        for (const auto& [key, item] : *v.dictionary())
            if (!item.isNull() || form == Form::OldStyle) out.emplace(key, expected(item, form));
        return Value(std::move(out));
    }
    default: return v;
    }
}

// Equality that takes NaN for NaN and tells -0.0 from 0.0.
bool same(const Value& a, const Value& b) {
    if (a.type() != b.type()) return false;
    if (a.isReal() && !a.isDecimal() && !b.isDecimal()) {
        const double x = a.asDouble(), y = b.asDouble();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    if (const platform::Array* array = a.array()) {
        if (array->size() != b.array()->size()) return false;
        for (std::size_t i = 0; i < array->size(); ++i)
            if (!same((*array)[i], (*b.array())[i])) return false;
        return true;
    }
    if (const platform::Dictionary* dict = a.dictionary()) {
        if (dict->size() != b.dictionary()->size()) return false;
        for (auto i = dict->begin(), j = b.dictionary()->begin(); i != dict->end(); ++i, ++j)
            if (i->first != j->first || !same(i->second, j->second)) return false;
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Value value = Builder(data, size).value(0);
    for (const auto& [form, format] : {std::pair{Form::Binary, PropertyList::Format::Binary},
                                      std::pair{Form::XML, PropertyList::Format::XML}}) {
        const platform::Data bytes = PropertyList::write(value, format);
        if (bytes.empty()) {
            if (writable(value, form)) fuzz::violated("a writer refused a value it can write");
            continue;
        }
        if (!writable(value, form)) fuzz::violated("a writer wrote a value it cannot give back");
        platform::Error error;
        const std::optional<Value> back = PropertyList::read(bytes, &error);
        if (!back) fuzz::violated("what a writer wrote does not read back");
        if (!same(*back, expected(value, form))) fuzz::violated("a round trip changed the value");
    }
    // Old-style text: every value is written; one with text that is not
    // UTF-8 does not read back (the reader refuses such text).
    if (!value.isNull() && writable(value, Form::OldStyle)) {
        const std::optional<Value> back = PropertyList::parseOldStyle(PropertyList::writeOldStyle(value));
        if (!back) fuzz::violated("old-style text written by us does not read back");
        if (!same(*back, expected(value, Form::OldStyle))) fuzz::violated("an old-style round trip changed the value");
    }
    return 0;
}
