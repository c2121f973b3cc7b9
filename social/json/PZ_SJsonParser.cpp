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
#include "platform/foundation/MainThreadCheck.h"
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

#if defined(__SSE2__)
// A bit for each of the sixteen bytes that is not plain: as signed bytes,
// those above 0x7F are negative, so one comparison below 0x20 finds them and
// the control bytes together.
inline unsigned stopMask(__m128i chunk) {
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
        _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20)));
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

// Whether all eight bytes of `word` are ASCII digits: each has 3 as its high
// nibble, and still has after adding 6, which carries out of the low nibble
// above '9' (a byte of 0x30-0x3F never carries into the next byte).
constexpr bool eightDigits(std::uint64_t word) {
    constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0ULL;
    constexpr std::uint64_t threes = 0x3030303030303030ULL;
    return (word & high) == threes && ((word + 0x0606060606060606ULL) & high) == threes;
}

// The value of eight ASCII digits read as a little-endian word (the first
// digit in the lowest byte): neighbouring digits are joined into pairs, pairs
// into fours, fours into the eight, each step in every lane at once (no lane
// overflows into the next).
constexpr std::uint64_t valueOfEightDigits(std::uint64_t word) {
    word -= 0x3030303030303030ULL;
    word = word * 10 + (word >> 8);  // even bytes: 10 x digit + next digit
    word &= 0x00FF00FF00FF00FFULL;
    word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFULL;  // even 16-bit lanes: four digits
    return (word * 10000 + (word >> 32)) & 0xFFFFFFFFULL;
}
static_assert(valueOfEightDigits(0x3837363534333231ULL) == 12345678);  // "12345678"
static_assert(valueOfEightDigits(0x3939393939393939ULL) == 99999999);
static_assert(eightDigits(0x3039383736353433ULL) && !eightDigits(0x3039383736352E33ULL) &&
              !eightDigits(0x3A39383736353433ULL) && !eightDigits(0x2F39383736353433ULL));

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

constexpr std::uint64_t kPowersOfFive[] = {1ULL,
                                           5ULL,
                                           25ULL,
                                           125ULL,
                                           625ULL,
                                           3125ULL,
                                           15625ULL,
                                           78125ULL,
                                           390625ULL,
                                           1953125ULL,
                                           9765625ULL,
                                           48828125ULL,
                                           244140625ULL,
                                           1220703125ULL,
                                           6103515625ULL,
                                           30517578125ULL,
                                           152587890625ULL,
                                           762939453125ULL,
                                           3814697265625ULL,
                                           19073486328125ULL,
                                           95367431640625ULL,
                                           476837158203125ULL,
                                           2384185791015625ULL,
                                           11920928955078125ULL,
                                           59604644775390625ULL,
                                           298023223876953125ULL,
                                           1490116119384765625ULL,
                                           7450580596923828125ULL};

// What a number literal that is not a 64-bit integer is kept as.
enum class NumberKind { Real, Decimal, Unknown };

// A literal's value as a whole number of up to 19 digits times a power of
// ten, without trailing zero digits: "0.0150" is 15 x 10^-3.
struct ShortLiteral {
    std::uint64_t whole;  // not zero
    int digits;           // of whole
    long exponent;

    void dropTrailingZeros() {
        while (whole % 10 == 0) {
            whole /= 10;
            --digits;
            ++exponent;
        }
    }
};

constexpr double kNegativePowersOfTen[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,
                                           1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19,
                                           1e-20, 1e-21, 1e-22, 1e-23, 1e-24, 1e-25, 1e-26, 1e-27};
static_assert(std::size(kNegativePowersOfTen) == std::size(kPowersOfFive));

// A positive double x and the decimals with `a` digits after the point,
// C x 10^-a, put on one integer scale (times 2 x 10^a x 2^k, for a k that
// makes all of them whole), where each decimal is given by its offset from
// x. Exact in 128 bits for a up to 27 and C below 2^58. Set only for a
// normal double that is not a power of two: a power of two's span of texts
// reaches half as far below it as above, which is left to the slow way.
class DecimalScale {
public:
    using Offset = __int128;

    bool set(double x, long a) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
        const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
        const long biased = static_cast<long>(bits >> 52);
        if (fraction == 0 || biased == 0 || biased >= 0x7FF || a < 0 ||
            a >= static_cast<long>(std::size(kPowersOfFive))) {
            return false;
        }
        // x = m x 2^q, so 2 x 10^a x x = 4 x m x 5^a x 2^g and half its span
        // of texts 2 x 10^a x 2^(q-1) = 2 x 5^a x 2^g, with g = q - 1 + a; a
        // decimal's 2 x 10^a x C x 10^-a is 2 x C.
        const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
        const long g = biased - 1075 - 1 + a;
        if (g > 8 || g < -68) return false;
        const int up = g > 0 ? static_cast<int>(g) : 0;
        const int down = g < 0 ? static_cast<int>(-g) : 0;
        const Offset five = static_cast<Offset>(kPowersOfFive[a]);
        center_ = (static_cast<Offset>(4 * m) * five) << up;
        half_ = (five * 2) << up;
        shift_ = down + 1;
        even_ = (m & 1) == 0;
        return true;
    }

    // Where C x 10^-a lies, as its offset from x.
    Offset offsetOf(std::uint64_t c) const { return (static_cast<Offset>(c) << shift_) - center_; }
    // One unit of the decimals' last digit.
    Offset unit() const { return Offset{1} << shift_; }
    // Whether the decimal at `offset` reads as x: it lies within x's span,
    // on its edge only when x's last bit is even (a tie rounds to even).
    bool readsAsX(Offset offset) const {
        const Offset distance = offset < 0 ? -offset : offset;
        return distance < half_ || (distance == half_ && even_);
    }

private:
    Offset center_ = 0;
    Offset half_ = 0;
    int shift_ = 0;
    bool even_ = false;
};

// The kind of a literal of 16 or 17 digits, not a whole number, that reads as
// x, whose scale is given; Unknown in a tie.
//
// The double's shortest text has as few digits as any text that reads as
// the double, and of those texts with that many digits it is the one nearest
// the double. It is a decimal when a shorter text reads alike.
// Any such text lies on the same side of the literal as one of the two texts
// one digit shorter on either side of it (its digits without the last, and
// that plus one), and the texts that read alike form one span with the
// literal in it: only those two are tried. Otherwise the shortest text has
// as many digits as the literal, and it is the literal exactly when no other
// text of that many digits is nearer the double, that is, when the literal is
// within half a unit of its last digit of the double.
NumberKind kindOnScale(const DecimalScale& scale, std::uint64_t whole) {
    const DecimalScale::Offset offset = scale.offsetOf(whole);
    const DecimalScale::Offset unit = scale.unit();
    const auto last = static_cast<DecimalScale::Offset>(whole % 10);
    if (scale.readsAsX(offset - last * unit) || scale.readsAsX(offset + (10 - last) * unit)) {
        return NumberKind::Decimal;
    }
    const DecimalScale::Offset twice = 2 * (offset < 0 ? -offset : offset);
    return twice < unit ? NumberKind::Real : twice == unit ? NumberKind::Unknown : NumberKind::Decimal;
}

// A literal of 16 or 17 digits with 1 to 27 after the point: its double's
// magnitude and its kind (Unknown when not told this way). The digits times
// the power of ten, in doubles, is within a unit or two of the last place
// of the nearest double; the literal's place against that double's span of
// texts says whether it is the one, or which way to step.
NumberKind readLongFraction(const ShortLiteral& literal, double& magnitude) {
    const long a = -literal.exponent;
    if (a < 1 || a >= static_cast<long>(std::size(kPowersOfFive)) || literal.digits < 16 || literal.digits > 17) {
        return NumberKind::Unknown;
    }
    double guess = static_cast<double>(literal.whole) * kNegativePowersOfTen[a];
    DecimalScale scale;
    for (int step = 0;; ++step) {
        if (!scale.set(guess, a)) return NumberKind::Unknown;
        const DecimalScale::Offset offset = scale.offsetOf(literal.whole);
        if (scale.readsAsX(offset)) break;
        if (step == 3) return NumberKind::Unknown;
        // The next double up or down (a positive normal one's bits, plus or minus one).
        guess = std::bit_cast<double>(std::bit_cast<std::uint64_t>(guess) + (offset > 0 ? 1 : -1));
    }
    magnitude = guess;
    return kindOnScale(scale, literal.whole);
}

// The kind of a literal (not a whole number) whose double is `nearest`,
// when it can be told from its digits; Unknown otherwise.
//   n <= 15 digits: no other text of 15 digits or fewer reads as the same
//     normal double (two such texts are further apart than its
//     neighbours), so the shortest text is the literal: a Real.
//   n > 17: a double that is not a whole number has a shortest text of 17
//     digits at most: a decimal.
//   n = 16 or 17: see kindOnScale.
NumberKind kindOfFraction(const ShortLiteral& literal, double nearest) {
    if (literal.exponent >= 0) return NumberKind::Unknown;
    if (literal.digits > 17) return NumberKind::Decimal;
    const double magnitude = std::fabs(nearest);
    if (literal.digits <= 15) {
        return magnitude >= std::numeric_limits<double>::min() ? NumberKind::Real : NumberKind::Unknown;
    }
    DecimalScale scale;
    if (!scale.set(magnitude, -literal.exponent)) return NumberKind::Unknown;
    return kindOnScale(scale, literal.whole);
}

// The kind of any literal that is not a 64-bit integer, by writing its
// double out: a Real when the double's shortest text has the literal's value.
NumberKind kindByShortestText(const char* start, const char* end, double nearest) {
    DecimalDigits literal;
    if (!literal.read(start, end)) return NumberKind::Decimal;
    // A double that is not a whole number has a shortest text of 17 digits at most.
    if (literal.exponent < 0 && literal.count > 17) return NumberKind::Decimal;
    char buffer[32];
    const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, nearest);
    DecimalDigits faithful;
    return faithful.read(buffer, shortest.ptr) && literal == faithful ? NumberKind::Real : NumberKind::Decimal;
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
    // A text's size is its sender's: read on a worker, whatever its length.
    platform::AssertOffMainLoop("JSON parsing");
    clearErrorTrace();
    if (!text) {
        addErrorWithCode(kJSONErrorInput, "Input was 'nil'");
        return std::nullopt;
    }
    depth_ = 0;
    elements_ = 0;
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
        if (maxElements_ != 0 && ++elements_ > maxElements_) {
            addErrorWithCode(kJSONErrorTooMany, "Too many elements");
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
    // survive the trip through a double. The first 19 of them are gathered
    // as a whole number on the way (exact in 64 bits).
    std::size_t significant = 0;
    std::uint64_t mantissa = 0;
    auto skipDigits = [&] {
        const char* p = c_;
        if (!significant) {
            while (p < end_ && *p == '0') ++p;
        }
        // From here on every digit is significant (the first is not a zero).
        if constexpr (std::endian::native == std::endian::little) {
            while (end_ - p >= 8 && significant + 8 <= 19) {
                std::uint64_t word;
                std::memcpy(&word, p, sizeof word);
                if (!eightDigits(word)) break;
                mantissa = mantissa * 100000000 + valueOfEightDigits(word);
                significant += 8;
                p += 8;
            }
        }
        for (; p < end_ && isDigit(static_cast<unsigned char>(*p)); ++p) {
            if (++significant <= 19) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        }
        c_ = p;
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
    long fractionDigits = 0;
    if (peek() == '.') {
        point = c_;
        ++c_;
        integral = false;
        if (!isDigit(peek())) {
            addErrorWithCode(kJSONErrorNumber, "No digits after decimal point");
            return false;
        }
        skipDigits();
        fractionDigits = c_ - point - 1;
    }
    bool exponent = false;
    long written = 0;  // the exponent as written
    if (peek() == 'e' || peek() == 'E') {
        ++c_;
        integral = false;
        exponent = true;
        const bool down = peek() == '-';
        if (peek() == '+' || peek() == '-') ++c_;
        if (!isDigit(peek())) {
            addErrorWithCode(kJSONErrorNumber, "No digits after exponent");
            return false;
        }
        // Past a billion the literal is out of any double's range anyway.
        for (; isDigit(peek()); ++c_) {
            if (written < 1000000000) written = written * 10 + (*c_ - '0');
        }
        if (down) written = -written;
    }

    if (integral) {
        // Up to 18 digits cannot overflow 64 bits (a whole number has no
        // leading zero, so its digits are its significant ones).
        if (significant <= 18) {
            const auto magnitude = static_cast<std::int64_t>(mantissa);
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
    if (point && !exponent && significant <= 15 && fractionDigits <= 22) {
        // A short fraction without exponent ("-12.3456", "0.45"): its digits
        // as a whole number, exact in a double (fifteen significant digits
        // are below 2^53), divided by a power of ten, exact too, is the
        // nearest double (one correctly rounded division).
        const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[fractionDigits];
        out.put(minus ? -magnitude : magnitude);
        return true;
    }
    // The double is kept when its own shortest text has the literal's value;
    // otherwise the exact decimal. Most literals are decided from their
    // gathered digits, which also give the double of most of those with a
    // fraction; the rest are decided by writing the double out.
    ShortLiteral literal{mantissa, static_cast<int>(significant), written - fractionDigits};
    const bool gathered = significant <= 19 && mantissa != 0;
    if (gathered) literal.dropTrailingZeros();
    NumberKind kind = NumberKind::Unknown;
    double nearest = 0;
    if (gathered && literal.exponent < 0 && literal.exponent >= -22 && literal.digits <= 15) {
        // As a short fraction above: one correctly rounded division of exact
        // operands, and no other text of as few digits reads alike.
        const double magnitude = static_cast<double>(literal.whole) / kPowersOfTen[-literal.exponent];
        out.put(minus ? -magnitude : magnitude);
        return true;
    }
    if (gathered && literal.exponent < 0 && literal.digits > 17 && literal.exponent >= -300) {
        // More digits than the shortest text of any double that is not a
        // whole number, and well within a double's range (between 1e-283
        // and 1e19).
        kind = NumberKind::Decimal;
    } else {
        double magnitude = 0;
        if (gathered && (kind = readLongFraction(literal, magnitude)) != NumberKind::Unknown) {
            nearest = minus ? -magnitude : magnitude;
        } else {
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
            if (gathered) kind = kindOfFraction(literal, nearest);
            if (kind == NumberKind::Unknown) kind = kindByShortestText(start, c_, nearest);
        }
    }
    if (kind == NumberKind::Real) {
        out.put(nearest);
        return true;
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
        // Sixteen bytes at a time (see stopMask()).
        while (end_ - c_ >= 16) {
            const unsigned mask = stopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c_)));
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
    // escapes is put together in scratch_, which keeps its full size from one
    // string to the next (`length` is how much of it is this string's), so
    // that the runs between escapes are copied a block at a time.
    const char* run = c_;
    skipPlainBytes();
    if (peek() == '"') {
        ++c_;
        return std::string_view(run, static_cast<std::size_t>(c_ - 1 - run));
    }
    std::size_t length = 0;
    const auto room = [this, &length](std::size_t n) {
        if (scratch_.size() - length < n) scratch_.resize(std::max(2 * scratch_.size(), length + n + 64));
        return scratch_.data() + length;
    };
    const auto append = [&](const char* from, std::size_t n) {
        if (n == 0) return;
        std::memcpy(room(n), from, n);
        length += n;
    };
    append(run, static_cast<std::size_t>(c_ - run));
    for (;;) {
        const unsigned char stop = peek();  // 0 at the end of the text
        if (stop == '"') {
            ++c_;
            return std::string_view(scratch_.data(), length);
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
        char single = 0;
        switch (escape) {
        case '"':
        case '\\':
        case '/': single = static_cast<char>(escape); break;
        case 'b': single = '\b'; break;
        case 'f': single = '\f'; break;
        case 'n': single = '\n'; break;
        case 'r': single = '\r'; break;
        case 't': single = '\t'; break;
        case 'u': {
            ++c_;
            char utf8[4];
            std::size_t n = 0;
            if (!scanUnicodeChar(utf8, n)) {
                addErrorWithCode(kJSONErrorUnicode, "Broken unicode character");
                return std::nullopt;
            }
            append(utf8, n);
            break;
        }
        default:
            addErrorWithCode(kJSONErrorEscape,
                             platform::StringWithFormat("Illegal escape sequence '0x%x'", escape));
            return std::nullopt;
        }
        if (escape != 'u') {
            *room(1) = single;
            ++length;
            ++c_;
        }
        if (c_ == end_) {
            addErrorWithCode(kJSONErrorEOF, "Unexpected EOF while parsing string");
            return std::nullopt;
        }
#if defined(__SSE2__)
        // The plain bytes up to the next stop, sixteen at a time: each block
        // is stored whole and the part before its first stop byte kept.
        while (end_ - c_ >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c_));
            const unsigned mask = stopMask(chunk);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(room(16)), chunk);
            if (mask) {
                const unsigned n = static_cast<unsigned>(std::countr_zero(mask));
                c_ += n;
                length += n;
                break;
            }
            c_ += 16;
            length += 16;
        }
#endif
        // A UTF-8 sequence to check, or the last bytes of the text: the general way.
        if (c_ < end_ && kStopTable.cls[static_cast<unsigned char>(*c_)] != kStop) {
            run = c_;
            skipPlainBytes();
            append(run, static_cast<std::size_t>(c_ - run));
        }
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

bool PZ_SJsonParser::scanUnicodeChar(char (&out)[4], std::size_t& length) {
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
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        length = 1;
    } else if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        length = 2;
    } else if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        length = 3;
    } else {
        out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
        length = 4;
    }
    return true;
}

}  // namespace social
