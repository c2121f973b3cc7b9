#pragma once
// The XML and binary property-list codecs behind PropertyList (not for other modules).
//
// Both are our own: the general-purpose property-list library we used before
// aborts the process on a NUL or malformed UTF-8 in a string, keeps dates as
// 32-bit seconds, and turns unsigned integers of 2^63 and above negative.
// XML is read with libxml2 (no network, no external entities), so only the
// mapping from elements to values is written here.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

namespace platform::plist {

// Property lists come from servers and disk: nesting and size are bounded so
// that a hostile document cannot exhaust the stack or the memory.
inline constexpr int kMaxDepth = 512;
inline constexpr std::uint64_t kMaxBinaryNodes = 4'000'000;

// The dates the text forms write: years 0001 to 9999 (later or earlier ones are clamped).
inline constexpr double kFirstTextDate = -62135596800.0;  // 0001-01-01T00:00:00Z, since 1970
inline constexpr double kLastTextDate = 253402300799.0;   // 9999-12-31T23:59:59Z

// The seconds since 1970 every writer (and the description) uses for a date:
// a date that is not finite becomes the furthest date the text forms hold,
// so that it is written as something readable and keeps its sense: +inf (an
// expiry that never comes) the last, -inf the first, and NaN (no date at
// all) the first too, so that an expiry that is no date has passed rather
// than lasting for ever. Finite dates are left as they are.
inline double writableDateSince1970(double since1970) {
    if (since1970 != since1970) return kFirstTextDate;  // NaN
    if (since1970 == std::numeric_limits<double>::infinity()) return kLastTextDate;
    if (since1970 == -std::numeric_limits<double>::infinity()) return kFirstTextDate;
    return since1970;
}

// Readers answer the value, or nothing with `problem` set to a short reason
// ("string is not valid UTF-8").
std::optional<Value> readBinary(const std::uint8_t* bytes, std::size_t length, std::string& problem);
// `ignoreDeclaredEncoding`: the text is UTF-8 whatever its declaration says
// (it was transcoded from UTF-16).
std::optional<Value> readXML(std::string_view text, std::string& problem, bool ignoreDeclaredEncoding = false);

// Writers answer nothing, with the reason, for a value they cannot write so
// that it reads back the same: a string or key that is not UTF-8 (either
// form), a character XML cannot carry (NUL and most controls), a date that
// is not finite (NaN or infinite: neither form has a date for it), nesting
// deeper than kMaxDepth, a null at the top. Nulls inside containers are left out.
std::optional<Data> writeBinary(const Value& value, std::string& problem);
std::optional<Data> writeXML(const Value& value, std::string& problem);

// Whether `text` is well-formed UTF-8 (no surrogates, nothing past U+10FFFF, shortest forms).
bool isValidUTF8(std::string_view text);

// An integer read from a document: beyond the signed 64-bit range (2^63 and
// above, which other writers store as unsigned) it stays an unsigned Integer
// (Value::largeUnsigned()), rather than wrapping to a negative number or
// turning into a real, so it is written back as the same integer.
inline Value unsignedValue(std::uint64_t v) { return Value(static_cast<unsigned long long>(v)); }

// A dictionary whose only entry is "CF$UID" with a non-negative integer: the
// XML form of a UID. The XML reader reads it as the UID it stands for, so the
// XML writer refuses such a dictionary (it would not come back as itself).
inline constexpr std::string_view kUidKey = "CF$UID";

}  // namespace platform::plist
