#include "social/json/PZ_SJsonParser.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/foundation/Log.h"
#include "social/json/JsonUtf8.h"
#include "platform/foundation/Text.h"

namespace social {

using platform::Value;

namespace {

using json_detail::utf8SequenceLength;

// Byte classes inside a string: a plain byte is copied in a run; a stop byte
// (quotation mark, backslash, 0x00-0x1F) ends the run; a byte at or above 0x80
// starts a UTF-8 sequence that must be checked before it joins the run.
enum : unsigned char { kPlain = 0, kStop = 1, kMultiByte = 2 };

struct StopTable {
    unsigned char cls[256] = {};
    constexpr StopTable() {
        for (int i = 0; i < 0x20; ++i) cls[i] = kStop;
        cls[static_cast<unsigned char>('"')] = kStop;
        cls[static_cast<unsigned char>('\\')] = kStop;
        for (int i = 0x80; i < 0x100; ++i) cls[i] = kMultiByte;
    }
};
constexpr StopTable kStopTable;

// The high bit of each of the eight bytes of `word` that is a stop byte or
// above 0x7F; zero when all eight are plain. The lowest flagged byte is
// exact; the ones above it may be flagged falsely.
constexpr std::uint64_t specialBytes(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    // (x - ones) & ~x flags a zero byte; (x - 0x20 each) & ~x one below 0x20.
    return (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((word - ones * 0x20) & ~word) | word) &
           high;
}

// JSON's four white-space bytes: space, tab, line feed and carriage return.
// Form feed and vertical tab are not among them.
constexpr bool isJsonSpace(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
constexpr bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }

// The value of a number literal as its significant digits and a power of
// ten (digits x 10^exponent, no leading or trailing zero digit): equal values
// compare equal whatever their spelling ("0.50" and "5e-1"). Up to 32 digits:
// more than the shortest text of any double holds (17, or 21 for the whole
// numbers it writes out in full, 2^63 = 9223372036854775808); reading fails
// for more, which no double's text equals.
struct DecimalDigits {
    char digits[32];
    int count = 0;
    long exponent = 0;
    bool negative = false;

    bool read(const char* p, const char* end) {
        if (p < end && *p == '-') negative = true, ++p;
        if (p < end && *p == '+') ++p;
        long pendingZeros = 0;  // zeros after the last non-zero digit
        long fractionDigits = 0;
        bool fraction = false;
        for (; p < end && (isDigit(static_cast<unsigned char>(*p)) || *p == '.'); ++p) {
            if (*p == '.') {
                fraction = true;
                continue;
            }
            fractionDigits += fraction;
            if (*p == '0') {
                if (count) ++pendingZeros;
                continue;
            }
            if (count + pendingZeros + 1 > static_cast<long>(sizeof digits)) return false;
            for (; pendingZeros; --pendingZeros) digits[count++] = '0';
            digits[count++] = *p;
        }
        long written = 0;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool down = p < end && *p == '-';
            if (p < end && (*p == '+' || *p == '-')) ++p;
            // Past a billion the literal is out of any double's range anyway.
            for (; p < end && isDigit(static_cast<unsigned char>(*p)); ++p) {
                if (written < 1000000000) written = written * 10 + (*p - '0');
            }
            if (down) written = -written;
        }
        exponent = written - fractionDigits + pendingZeros;
        return true;
    }

    bool operator==(const DecimalDigits& other) const {
        return count == other.count && (count == 0 || (negative == other.negative && exponent == other.exponent)) &&
               std::memcmp(digits, other.digits, static_cast<std::size_t>(count)) == 0;
    }
};

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether a decimal with one digit fewer than `literal` (16 or 17 digits,
// not a whole number) certainly reads as `nearest`, the literal's double,
// decided without writing the double out. The literal lies within the span
// of texts that read as `nearest`; so does any shorter text that does, and
// then so does one of the two shorter texts on either side of the literal
// (its digits without the last, and that plus one): only those two are tried.
// A whole number of at most 2^53 times or over a power of ten up to 10^22 is
// one correctly rounded operation on exact operands, so their doubles are
// exact to compute. False when it cannot be told this way.
bool shorterTextReadsAlike(const DecimalDigits& literal, double nearest) {
    if (literal.count < 16 || literal.count > 17 || literal.exponent >= 0) return false;
    std::uint64_t whole = 0;
    for (int i = 0; i < literal.count; ++i) whole = whole * 10 + static_cast<std::uint64_t>(literal.digits[i] - '0');
    const std::uint64_t below = whole / 10;
    const long power = literal.exponent + 1;
    if (below + 1 > (std::uint64_t{1} << 53) || power < -22 || power > 22) return false;
    const double magnitude = std::fabs(nearest);
    for (const std::uint64_t candidate : {below, below + 1}) {
        const double value = power >= 0 ? static_cast<double>(candidate) * kPowersOfTen[power]
                                        : static_cast<double>(candidate) / kPowersOfTen[-power];
        if (value == magnitude) return true;
    }
    return false;
}

int hexValue(unsigned char b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Value> PZ_SJsonParser::objectWithString(const char* text) {
    return objectWithString(text ? std::optional<std::string_view>(text) : std::nullopt);
}

std::optional<Value> PZ_SJsonParser::fragmentWithString(const char* text) {
    return fragmentWithString(text ? std::optional<std::string_view>(text) : std::nullopt);
}

std::optional<Value> PZ_SJsonParser::objectWithString(std::optional<std::string_view> text) {
    std::optional<Value> value = fragmentWithString(text);
    if (value && !value->isDictionary() && !value->isArray()) {
        addErrorWithCode(kJSONErrorFragment, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return value;
}

std::optional<Value> PZ_SJsonParser::fragmentWithString(std::optional<std::string_view> text) {
    clearErrorTrace();
    if (!text) {
        addErrorWithCode(kJSONErrorInput, "Input was 'nil'");
        return std::nullopt;
    }
    depth_ = 0;
    c_ = text->data();
    end_ = c_ + text->size();
    if (const void* nul = text->empty() ? nullptr : std::memchr(c_, 0, text->size())) {
        end_ = static_cast<const char*>(nul);
    }

    Value value;
    bool ok = scanValue(value);
    if (ok) {
        skipWhitespace();
        if (c_ != end_) {
            addErrorWithCode(kJSONErrorTrailingGarbage, "Garbage after JSON");
            ok = false;
        }
    }
    c_ = end_ = nullptr;  // the text is the caller's; keep no pointer into it
    if (!ok) return std::nullopt;
    return value;
}

void PZ_SJsonParser::skipWhitespace() {
    while (c_ < end_ && isJsonSpace(static_cast<unsigned char>(*c_))) ++c_;
}

bool PZ_SJsonParser::scanValue(Value& root) {
    // Containers are read with a stack of their own rather than by recursion,
    // so no nesting, limited or not, can exhaust the thread's stack.
    std::vector<OpenContainer> open;
    // A container is made from its contents in one allocation of the right
    // size when it closes, and they leave the stacks. An array's element goes
    // on the stack when it is whole (a container when it closes); an
    // object's member goes into its list with its key, its value filled in
    // when whole. So an open level costs no allocation of its own, and a read
    // that fails deep inside has built nothing to take apart but the stacks.
    OpenContents contents;
    std::vector<Value>& values = contents.values;
    Value* slot = &root;
    for (;;) {
        skipWhitespace();
        if (c_ == end_) {
            addErrorWithCode(kJSONErrorEOF, "Unexpected end of string");
            return failInValue(open, contents);
        }
        const char lead = *c_++;
        bool afterElement = true;
        if (lead == '[' || lead == '{') {
            ++depth_;
            if (maxDepth_ != 0 && depth_ > maxDepth_) {
                addErrorWithCode(kJSONErrorDepth, "Nested too deep");
                return failInValue(open, contents);
            }
            const bool object = lead == '{';
            if (object && ++contents.objects > contents.memberLists.size()) contents.memberLists.emplace_back();
            open.push_back({object ? 0 : values.size(), object, kNoMember});
            afterElement = false;
        } else if (!scanScalar(lead, Destination{slot, &values})) {
            return failInValue(open, contents);
        }

        // The open containers go on until one needs another value or all are closed.
        slot = nullptr;
        while (!open.empty()) {
            OpenContainer& top = open.back();
            const bool object = top.object;
            const char closer = object ? '}' : ']';
            if (afterElement) {
                skipWhitespace();
                if (peek() == ',') {
                    ++c_;
                    skipWhitespace();
                    if (peek() == closer) {
                        addErrorWithCode(kJSONErrorTrailingComma, object ? "Trailing comma disallowed in object"
                                                                         : "Trailing comma disallowed in array");
                        return failInContainer(open, contents);
                    }
                } else if (c_ != end_ && peek() != closer) {
                    addErrorWithCode(kJSONErrorSyntax, object ? "Expected ',' or '}' after object member"
                                                              : "Expected ',' or ']' after array element");
                    return failInContainer(open, contents);
                }
            }
            if (c_ == end_) {
                addErrorWithCode(kJSONErrorEOF, object ? "End of input while parsing object"
                                                       : "End of input while parsing array");
                return failInContainer(open, contents);
            }
            skipWhitespace();
            if (peek() == closer) {
                ++c_;
                --depth_;
                Value closed = object ? closeObject(contents) : closeArray(values, top.start);
                open.pop_back();
                // The contents of the closed container have left the stacks:
                // the enclosing object's last member is the one it is the
                // value of; an enclosing array takes it as its next element.
                if (open.empty()) {
                    root = std::move(closed);
                } else if (open.back().object) {
                    contents.memberLists[contents.objects - 1].back().second = std::move(closed);
                } else {
                    values.push_back(std::move(closed));
                }
                afterElement = true;
                continue;
            }
            if (!object) {
                // The element's place is made when it is known to be a
                // scalar (slot stays null).
                break;
            }
            std::optional<std::string_view> key;
            if (peek() != '"' || (++c_, !(key = scanRestOfString()))) {
                addErrorWithCode(kJSONErrorSyntax, "Object key string expected");
                return failInContainer(open, contents);
            }
            platform::Dictionary::Storage& members = contents.memberLists[contents.objects - 1];
            // The key is made in its place, before the text moves on (it
            // may be in scratch_).
            top.member = members.size();
            slot = &members.emplace_back(std::piecewise_construct, std::forward_as_tuple(*key), std::forward_as_tuple())
                        .second;
            skipWhitespace();
            if (peek() != ':') {
                addErrorWithCode(kJSONErrorSyntax, "Expected ':' separating key and value");
                return failInContainer(open, contents);
            }
            ++c_;
            break;
        }
        if (open.empty()) return true;
    }
}

Value PZ_SJsonParser::closeArray(std::vector<Value>& values, std::size_t start) {
    const std::size_t n = values.size() - start;
    if (n == 0) return Value(platform::Array());
    if (start == 0 && n >= 256) {
        // A long array alone on the stack becomes the array as it stands,
        // rather than be copied (which would hold both at once); the next
        // long one grows the stack afresh.
        platform::Array array = std::move(values);
        values = {};
        return Value(std::move(array));
    }
    platform::Array array(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(start)),
                          std::make_move_iterator(values.end()));
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(start), values.end());
    return Value(std::move(array));
}

Value PZ_SJsonParser::closeObject(OpenContents& contents) {
    // The members leave their list, which stays for the next object at this level.
    platform::Dictionary::Storage& members = contents.memberLists[--contents.objects];
    Value object(platform::Dictionary::fromEntries(members));
    members.clear();
    return object;
}

bool PZ_SJsonParser::failInValue(const std::vector<OpenContainer>& open, const OpenContents& contents) {
    // Each enclosing container reports that its element failed, innermost
    // first, until the trace is full.
    std::size_t objects = contents.objects;
    for (auto it = open.rbegin(); it != open.rend() && !errorTraceFull(); ++it) {
        if (!it->object) {
            addErrorWithCode(kJSONErrorSyntax, "Expected value while parsing array");
            continue;
        }
        const platform::Dictionary::Storage& members = contents.memberLists[--objects];
        if (it->member != kNoMember) {
            addErrorWithCode(kJSONErrorSyntax, "Object value expected for key: " + members[it->member].first);
        } else {
            addErrorWithCode(kJSONErrorSyntax, "Expected value while parsing array");
        }
    }
    return false;
}

bool PZ_SJsonParser::failInContainer(std::vector<OpenContainer>& open, OpenContents& contents) {
    // The innermost container reported its own fault; it is an element that
    // failed for the ones around it.
    if (open.back().object) --contents.objects;
    open.pop_back();
    return failInValue(open, contents);
}

bool PZ_SJsonParser::scanScalar(char lead, Destination out) {
    switch (lead) {
    case '"': {
        const std::optional<std::string_view> text = scanRestOfString();
        if (!text) return false;
        out.put(*text);
        return true;
    }
    case 't':
        if (end_ - c_ >= 3 && std::memcmp(c_, "rue", 3) == 0) {
            c_ += 3;
            out.put(true);
            return true;
        }
        addErrorWithCode(kJSONErrorSyntax, "Expected 'true'");
        return false;
    case 'f':
        if (end_ - c_ >= 4 && std::memcmp(c_, "alse", 4) == 0) {
            c_ += 4;
            out.put(false);
            return true;
        }
        addErrorWithCode(kJSONErrorSyntax, "Expected 'false'");
        return false;
    case 'n':
        if (end_ - c_ >= 3 && std::memcmp(c_, "ull", 3) == 0) {
            c_ += 3;
            out.put();
            return true;
        }
        addErrorWithCode(kJSONErrorSyntax, "Expected 'null'");
        return false;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        --c_;
        return scanNumber(out);
    case '+':
        addErrorWithCode(kJSONErrorNumber, "Leading + disallowed in number");
        return false;
    default:
        addErrorWithCode(kJSONErrorSyntax, "Unrecognised leading character");
        return false;
    }
}

bool PZ_SJsonParser::scanNumber(Destination out) {
    const char* start = c_;
    bool minus = false;
    if (peek() == '-') {
        ++c_;
        minus = true;
    }
    // Digits of the mantissa from its first non-zero one: 15 or fewer always
    // survive the trip through a double.
    std::size_t significant = 0;
    auto skipDigits = [&] {
        for (; isDigit(peek()); ++c_) {
            if (significant || *c_ != '0') ++significant;
        }
    };
    if (peek() == '0') {
        ++c_;
        if (isDigit(peek())) {
            addErrorWithCode(kJSONErrorNumber, "Leading 0 disallowed in number");
            return false;
        }
    } else {
        if (!isDigit(peek()) && minus) {
            addErrorWithCode(kJSONErrorNumber, "No digits after initial minus");
            return false;
        }
        skipDigits();
    }

    bool integral = true;
    const char* point = nullptr;
    if (peek() == '.') {
        point = c_;
        ++c_;
        integral = false;
        if (!isDigit(peek())) {
            addErrorWithCode(kJSONErrorNumber, "No digits after decimal point");
            return false;
        }
        skipDigits();
    }
    bool exponent = false;
    if (peek() == 'e' || peek() == 'E') {
        ++c_;
        integral = false;
        exponent = true;
        if (peek() == '+' || peek() == '-') ++c_;
        if (!isDigit(peek())) {
            addErrorWithCode(kJSONErrorNumber, "No digits after exponent");
            return false;
        }
        while (isDigit(peek())) ++c_;
    }

    if (integral) {
        // Up to 18 digits cannot overflow 64 bits.
        const char* digits = start + (minus ? 1 : 0);
        if (c_ - digits <= 18) {
            std::int64_t magnitude = 0;
            for (const char* p = digits; p < c_; ++p) magnitude = magnitude * 10 + (*p - '0');
            out.put(minus ? -magnitude : magnitude);
            return true;
        }
        std::int64_t whole = 0;
        auto [ptr, ec] = std::from_chars(start, c_, whole);
        if (ec == std::errc() && ptr == c_) {
            out.put(whole);
            return true;
        }
        // Too large for 64 bits: an exact decimal below.
    }
    if (point && !exponent && significant <= 15) {
        // A short fraction without exponent ("-12.3456", "0.45"): its digits
        // as a whole number, exact in a double, divided by a power of ten,
        // exact too, is the nearest double (one correctly rounded division).
        const char* digits = start + (minus ? 1 : 0);
        const std::ptrdiff_t fractionDigits = c_ - point - 1;
        if (c_ - digits <= 19 && fractionDigits <= 22) {
            std::uint64_t whole = 0;
            for (const char* p = digits; p < c_; ++p) {
                if (p != point) whole = whole * 10 + static_cast<std::uint64_t>(*p - '0');
            }
            // Fifteen significant digits are below 2^53, so the whole number is exact.
            const double magnitude = static_cast<double>(whole) / kPowersOfTen[fractionDigits];
            out.put(minus ? -magnitude : magnitude);
            return true;
        }
    }
    double nearest = 0;
    auto [ptr, ec] = std::from_chars(start, c_, nearest);
    if (ec != std::errc() || ptr != c_) {
        // Beyond a double's range (1e400, 1e-400): refused rather than
        // turned into an infinity or a silent zero.
        addErrorWithCode(kJSONErrorNumber, "Failed creating decimal instance");
        return false;
    }
    if (significant <= 15 && (nearest == 0 || std::fabs(nearest) >= std::numeric_limits<double>::min())) {
        out.put(nearest);
        return true;
    }
    // The double is kept when its own shortest text has the literal's value;
    // otherwise the exact decimal. The shortest text of a double that is not
    // a whole number has at most 17 digits, so a literal with a fraction and
    // more digits, or one a shorter text reads alike, is a decimal without
    // writing the double out.
    DecimalDigits literal;
    const bool known = literal.read(start, c_);
    const bool longer = known && literal.exponent < 0 &&
                        (literal.count > 17 || shorterTextReadsAlike(literal, nearest));
    if (known && !longer) {
        char buffer[32];
        const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, nearest);
        DecimalDigits faithful;
        if (faithful.read(buffer, shortest.ptr) && literal == faithful) {
            out.put(nearest);
            return true;
        }
    }
    std::optional<Value> exact = Value::decimal(std::string_view(start, static_cast<std::size_t>(c_ - start)));
    if (!exact) {
        addErrorWithCode(kJSONErrorNumber, "Failed creating decimal instance");
        return false;
    }
    out.put(std::move(*exact));
    return true;
}

void PZ_SJsonParser::skipPlainBytes() {
    for (;;) {
        // The first byte that is not plain, found a block at a time, then
        // byte by byte near the end of the text.
        bool found = false;
#if defined(__SSE2__)
        // Sixteen bytes at a time: as signed bytes, those above 0x7F are
        // negative, so one comparison below 0x20 finds them and the control
        // bytes together.
        while (end_ - c_ >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c_));
            const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                                            _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                                               _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20)));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
            if (mask) {
                c_ += std::countr_zero(mask);
                found = true;
                break;
            }
            c_ += 16;
        }
#endif
        // Eight bytes at a time.
        if constexpr (std::endian::native == std::endian::little) {
            while (!found && end_ - c_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, c_, sizeof word);
                const std::uint64_t special = specialBytes(word);
                if (special) {
                    // The lowest flagged byte is a true one (only a true one
                    // can make a borrow that flags the bytes above it).
                    c_ += std::countr_zero(special) / 8;
                    found = true;
                    break;
                }
                c_ += 8;
            }
        }
        if (!found) {
            while (c_ < end_ && kStopTable.cls[static_cast<unsigned char>(*c_)] == kPlain) ++c_;
        }
        if (c_ == end_ || kStopTable.cls[static_cast<unsigned char>(*c_)] != kMultiByte) return;
        const std::size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(c_),
                                                 reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return;  // the caller reports it
        c_ += n;
    }
}

std::optional<std::string_view> PZ_SJsonParser::scanRestOfString() {
    // A string without escapes, the usual kind, is its own text; one with
    // escapes is put together in a buffer kept from one string to the next.
    const char* run = c_;
    skipPlainBytes();
    if (peek() == '"') {
        ++c_;
        return std::string_view(run, static_cast<std::size_t>(c_ - 1 - run));
    }
    std::string& text = scratch_;
    text.assign(run, static_cast<std::size_t>(c_ - run));
    for (;;) {
        const unsigned char stop = peek();  // 0 at the end of the text
        if (stop == '"') {
            ++c_;
            return std::string_view(text);
        }
        if (stop >= 0x80) {
            addErrorWithCode(kJSONErrorSyntax, "Invalid UTF-8 in string");
            return std::nullopt;
        }
        if (stop != '\\') {
            // A raw control byte, or the end of the text before the closing quote.
            addErrorWithCode(kJSONErrorControl,
                             platform::StringWithFormat("Unescaped control character '0x%x'", stop));
            return std::nullopt;
        }

        ++c_;
        const unsigned char escape = peek();
        switch (escape) {
        case '"':
        case '\\':
        case '/': text += static_cast<char>(escape); ++c_; break;
        case 'b': text += '\b'; ++c_; break;
        case 'f': text += '\f'; ++c_; break;
        case 'n': text += '\n'; ++c_; break;
        case 'r': text += '\r'; ++c_; break;
        case 't': text += '\t'; ++c_; break;
        case 'u':
            ++c_;
            if (!scanUnicodeChar(text)) {
                addErrorWithCode(kJSONErrorUnicode, "Broken unicode character");
                return std::nullopt;
            }
            break;
        default:
            addErrorWithCode(kJSONErrorEscape,
                             platform::StringWithFormat("Illegal escape sequence '0x%x'", escape));
            return std::nullopt;
        }
        if (c_ == end_) {
            addErrorWithCode(kJSONErrorEOF, "Unexpected EOF while parsing string");
            return std::nullopt;
        }
        run = c_;
        skipPlainBytes();
        text.append(run, static_cast<std::size_t>(c_ - run));
    }
}

bool PZ_SJsonParser::scanHexQuad(unsigned& out) {
    if (end_ - c_ < 4) {
        addErrorWithCode(kJSONErrorUnicode, "Missing hex digit in quad");
        return false;
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(static_cast<unsigned char>(c_[i]));
        if (digit < 0) {
            addErrorWithCode(kJSONErrorUnicode, "Missing hex digit in quad");
            return false;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    c_ += 4;
    out = value;
    return true;
}

bool PZ_SJsonParser::scanUnicodeChar(std::string& out) {
    unsigned hi = 0;
    if (!scanHexQuad(hi)) {
        addErrorWithCode(kJSONErrorUnicode, "Missing hex quad");
        return false;
    }
    unsigned codePoint = hi;
    if (hi >= 0xDC00 && hi <= 0xDFFF) {
        addErrorWithCode(kJSONErrorUnicode, "Invalid high character in surrogate pair");
        return false;
    }
    if (hi >= 0xD800 && hi <= 0xDBFF) {
        unsigned lo = 0;
        if (!(end_ - c_ >= 2 && c_[0] == '\\' && c_[1] == 'u') || (c_ += 2, !scanHexQuad(lo))) {
            addErrorWithCode(kJSONErrorUnicode, "Missing low character in surrogate pair");
            return false;
        }
        if (lo < 0xDC00 || lo > 0xDFFF) {
            addErrorWithCode(kJSONErrorUnicode, "Invalid low surrogate char");
            return false;
        }
        codePoint = 0x10000 + (hi - 0xD800) * 0x400 + (lo - 0xDC00);
    }
    platform::AppendUTF8(out, codePoint);
    return true;
}

}  // namespace social
