#include "platform/foundation/Value.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/MainThreadCheck.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <type_traits>

namespace platform {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipSpace(std::string_view s, std::size_t i = 0) {
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

// Leading-integer parse of text: spaces, an optional sign, digits; the rest
// is ignored. Out-of-range values stop at the limits.
std::int64_t parseInt(std::string_view s) {
    std::size_t i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Accumulate as a negative number so that INT64_MIN is representable.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    bool overflow = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        int d = s[i] - '0';
        if (value < (kMin + d) / 10) {
            overflow = true;
            break;
        }
        value = value * 10 - d;
    }
    if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    if (value == kMin) return std::numeric_limits<std::int64_t>::max();
    return -value;
}

// Leading-decimal parse: spaces, sign, digits, a fraction and an exponent.
// No hexadecimal, infinity or NaN spellings, and no locale.
double parseDouble(std::string_view s) {
    std::size_t i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::size_t start = i;
    std::size_t intDigits = 0, fracDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) ++j;
            i = j;
        }
    }
    const double value = NearestDouble(s.substr(start, i - start));
    return negative ? -value : value;
}

// Text true when it starts (after spaces, a sign and leading zeros) with
// Y, y, T, t or a digit 1-9: "YES", "true", "1", "007" are true.
bool parseBool(std::string_view s) {
    std::size_t i = skipSpace(s);
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int64_t realToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::string realToString(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (ec != std::errc()) return std::to_string(d);
    return std::string(buf, ptr);
}

// The canonical plain text of a decimal literal ([-]digits[.digits][(e|E)[+-]digits]),
// or none when the text is not one. The text is built in one piece, straight
// from the literal's digits. `wholeDigits` is set to the number of digits
// before the point of the value (negative for 0.00ddd, zero for zero). The
// caller checks that the value lies within a double's range, which bounds the
// zeros this may add. The text is written into `text` (its room reused).
bool canonicalDecimal(std::string_view s, std::int64_t& wholeDigits, std::string& text) {
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    const std::size_t intStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    const std::size_t intEnd = i;
    if (intEnd == intStart) return false;
    std::size_t fracStart = intEnd, fracEnd = intEnd;
    if (i < s.size() && s[i] == '.') {
        fracStart = ++i;
        while (i < s.size() && isDigit(s[i])) ++i;
        fracEnd = i;
        if (fracEnd == fracStart) return false;
    }
    std::int64_t exponent = -static_cast<std::int64_t>(fracEnd - fracStart);  // value = digits x 10^exponent
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool down = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t expStart = i;
        std::int64_t e = 0;
        for (; i < s.size() && isDigit(s[i]); ++i) {
            // Past a billion the value is out of range anyway (or the text is
            // that long); stop growing so nothing overflows.
            if (e < 1000000000) e = e * 10 + (s[i] - '0');
        }
        if (i == expStart) return false;
        exponent += down ? -e : e;
    }
    if (i != s.size()) return false;

    // The digits are those of the integral part then the fraction; position
    // k of that run is at intStart + k, or one further for the point.
    const std::size_t intCount = intEnd - intStart;
    const std::size_t count = intCount + (fracEnd - fracStart);
    auto digitAt = [&](std::size_t k) { return s[k < intCount ? intStart + k : fracStart + (k - intCount)]; };
    std::size_t first = 0;
    while (first < count && digitAt(first) == '0') ++first;
    if (first == count) {
        wholeDigits = 0;
        text = "0";
        return true;
    }
    std::size_t last = count - 1;
    while (digitAt(last) == '0') --last;
    exponent += static_cast<std::int64_t>(count - 1 - last);
    const std::size_t significant = last + 1 - first;

    // Digits before the decimal point.
    const std::int64_t whole = static_cast<std::int64_t>(significant) + exponent;
    wholeDigits = whole;
    if (whole > 400 || whole < -400) return false;
    auto appendDigits = [&](std::string& text, std::size_t from, std::size_t to) {
        // Significant digits [from, to) of the run, at most two pieces.
        from += first, to += first;
        if (from < intCount) text.append(s, intStart + from, std::min(to, intCount) - from);
        if (to > intCount) {
            const std::size_t begin = std::max(from, intCount) - intCount;
            text.append(s, fracStart + begin, to - intCount - begin);
        }
    };
    text.clear();
    if (exponent >= 0) {
        text.reserve(negative + significant + static_cast<std::size_t>(exponent));
        if (negative) text += '-';
        appendDigits(text, 0, significant);
        text.append(static_cast<std::size_t>(exponent), '0');
    } else if (whole > 0) {
        text.reserve(negative + significant + 1);
        if (negative) text += '-';
        appendDigits(text, 0, static_cast<std::size_t>(whole));
        text += '.';
        appendDigits(text, static_cast<std::size_t>(whole), significant);
    } else {
        text.reserve(negative + 2 + static_cast<std::size_t>(-whole) + significant);
        if (negative) text += '-';
        text += "0.";
        text.append(static_cast<std::size_t>(-whole), '0');
        appendDigits(text, 0, significant);
    }
    return true;
}

// Old-style property-list text.
bool needsQuotes(std::string_view s) {
    // A word starting with "//" or "/*" would read as a comment.
    if (s.empty() || s.starts_with("//") || s.starts_with("/*")) return true;
    for (char c : s) {
        bool plain = isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                     c == '.' || c == '$' || c == '/' || c == ':' || c == '-';
        if (!plain) return true;
    }
    return false;
}

std::string quoted(std::string_view s) {
    if (!needsQuotes(s)) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// Appends the description of `v` at `depth`; false once `out` has passed
// `limit` bytes, where it stops (what it appended past the limit is cut by
// the caller). Each part is bounded before it is made, so a bounded
// description costs what it keeps, whatever the value's size.
bool describe(const Value& v, std::size_t depth, std::string& out, std::size_t limit) {
    // Past the limit nothing more is made, nor gone into: a bounded
    // description of a value nested 300,000 deep stops near the top.
    if (out.size() > limit) return false;
    // What may still be appended: to one byte past the limit (which tells a
    // cut description from one that ends exactly there).
    const auto room = [&]() -> std::size_t {
        const std::size_t left = out.size() <= limit ? limit - out.size() : 0;
        return left == std::numeric_limits<std::size_t>::max() ? left : left + 1;
    };
    const auto indent = [&](std::size_t level) { out.append(std::min(level * 4, room()), ' '); };
    switch (v.type()) {
    case Value::Type::Null: out += "<null>"; break;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: out += v.asString(); break;
    case Value::Type::Uid: out += std::to_string(*v.uidNumber()); break;
    case Value::Type::String: {
        const std::string_view text = *v.string();
        out += quoted(text.substr(0, std::min(text.size(), room())));
        break;
    }
    case Value::Type::Data: {
        out.push_back('<');
        const Data& d = *v.data();
        const std::size_t bytes = std::min(d.length(), room() / 2 + 1);
        std::string hex = Data(d.bytes(), bytes).hexString();
        for (std::size_t i = 0; i < hex.size(); i += 8) {
            if (i) out.push_back(' ');
            out.append(hex, i, 8);
        }
        out.push_back('>');
        break;
    }
    case Value::Type::Date: {
        // "2001-01-01T00:00:00Z" -> "2001-01-01 00:00:00 +0000"
        std::string iso = v.date()->iso8601();
        if (iso.size() == 20) {
            iso[10] = ' ';
            iso.pop_back();
        }
        out += iso + " +0000";
        break;
    }
    case Value::Type::Array: {
        const Array& a = *v.array();
        if (a.empty()) {
            out += "()";
            break;
        }
        out += "(\n";
        for (std::size_t i = 0; i < a.size(); ++i) {
            indent(depth + 1);
            if (!describe(a[i], depth + 1, out, limit)) return false;
            out += i + 1 < a.size() ? ",\n" : "\n";
            if (out.size() > limit) return false;
        }
        indent(depth);
        out += ")";
        break;
    }
    case Value::Type::Dictionary: {
        const Dictionary& d = *v.dictionary();
        if (d.empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        for (const auto& [key, value] : d) {
            indent(depth + 1);
            out += quoted(std::string_view(key).substr(0, std::min(key.size(), room())));
            out += " = ";
            if (!describe(value, depth + 1, out, limit)) return false;
            out += ";\n";
            if (out.size() > limit) return false;
        }
        indent(depth);
        out += "}";
        break;
    }
    }
    return out.size() <= limit;
}

}  // namespace

Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : v_(b) {}
Value::Value(int i) : v_(static_cast<std::int64_t>(i)) {}
Value::Value(long i) : v_(static_cast<std::int64_t>(i)) {}
Value::Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
Value::Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
Value::Value(unsigned long i) : Value(static_cast<unsigned long long>(i)) {}
Value::Value(unsigned long long i) {
    if (i > static_cast<unsigned long long>(INT64_MAX)) {
        v_.emplace<LargeUnsigned>(LargeUnsigned{i});
    } else {
        v_.emplace<std::int64_t>(static_cast<std::int64_t>(i));
    }
}
Value::Value(double d) : v_(d) {}
Value::Value(float d) : v_(static_cast<double>(d)) {}
Value::Value(const char* s) : v_(std::in_place_type<ValueString>, s) {}
Value::Value(const std::string& s) : v_(std::in_place_type<ValueString>, s) {}
Value::Value(std::string_view s) : v_(std::in_place_type<ValueString>, s) {}
Value::Value(ValueString s) : v_(std::move(s)) {}
Value::Value(platform::Data d) : v_(std::move(d)) {}
Value::Value(platform::Date d) : v_(d) {}
Value::Value(platform::Array a) : v_(std::move(a)) {}
Value::Value(platform::Dictionary d) : v_(std::move(d)) {}

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

Value::~Value() {
    if (v_.index() == kArrayIndex || v_.index() == kDictionaryIndex) releaseNested();
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

Value Value::uid(std::uint64_t number) {
    Value value;
    value.v_ = Uid{number};
    return value;
}

Value Value::dict(std::initializer_list<std::pair<const std::string, Value>> items) {
    return Value(Dictionary(items.begin(), items.end()));
}

Dictionary Dictionary::fromEntries(Storage& entries) {
    const std::size_t n = entries.size();
    const auto keyAt = [&entries](std::uint32_t i) { return std::string_view(entries[i].first); };
    // Most keys of an object differ in their first byte: that is compared
    // before the rest is.
    const auto less = [](std::string_view a, std::string_view b) {
        if (!a.empty() && !b.empty() && a[0] != b[0]) {
            return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
        }
        return a < b;
    };
    bool ordered = true;
    for (std::size_t i = 1; i < n && ordered; ++i) ordered = less(entries[i - 1].first, entries[i].first);
    Storage result;
    if (ordered) {
        // Usual for texts written by programs. A long list becomes the
        // dictionary as it stands rather than be copied (which would hold
        // both at once); a short one is copied into a block of its own size,
        // leaving the caller's room for the next.
        if (n >= 256) {
            result = std::move(entries);
            entries = {};
        } else {
            result.reserve(n);
            for (value_type& entry : entries) result.push_back(std::move(entry));
        }
        return Dictionary(sortedUniqueKeys, std::move(result));
    }
    // The order of the entries by key, the later of equal keys after the
    // earlier; the last of each run of equal keys is the one kept.
    constexpr std::size_t kSmall = 32;
    std::uint32_t small[kSmall];
    std::vector<std::uint32_t> large;
    std::uint32_t* order = small;
    if (n > kSmall) {
        large.resize(n);
        order = large.data();
    }
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    if (n <= kSmall) {
        // Insertion sort: stable, and quick for the few members of most objects.
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint32_t moving = order[i];
            std::size_t j = i;
            for (; j > 0 && less(keyAt(moving), keyAt(order[j - 1])); --j) order[j] = order[j - 1];
            order[j] = moving;
        }
    } else {
        std::sort(order, order + n, [&keyAt](std::uint32_t a, std::uint32_t b) {
            const int c = keyAt(a).compare(keyAt(b));
            return c < 0 || (c == 0 && a < b);
        });
    }
    std::size_t unique = 0;
    for (std::size_t i = 0; i < n; ++i) unique += i + 1 == n || keyAt(order[i]) != keyAt(order[i + 1]);
    result.reserve(unique);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 == n || keyAt(order[i]) != keyAt(order[i + 1])) result.push_back(std::move(entries[order[i]]));
    }
    return Dictionary(sortedUniqueKeys, std::move(result));
}

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

static_assert(std::is_nothrow_move_constructible_v<Value>,
              "containers of values must move, never copy, when they grow");

std::optional<Value> Value::decimal(std::string_view literal) {
    if (literal.empty() || literal[0] == '+') return std::nullopt;  // from_chars has no '+' either
    std::int64_t whole = 0;
    // Most texts are short enough to be kept in place: the room they are
    // written in is kept from one call to the next.
    thread_local std::string text;
    const bool valid = canonicalDecimal(literal, whole, text);
    ValueString digits = valid ? ValueString(text) : ValueString();
    if (text.capacity() > 1024) std::string().swap(text);  // a rare long literal's room is not kept
    if (!valid) return std::nullopt;
    // A value with its point well inside a double's range (about 1e-308 to
    // 1e308, and down to 5e-324 gradually) is neither an infinity nor lost to
    // zero: only near the edges does the conversion itself decide.
    if (whole < -300 || whole > 300) {
        double nearest = 0;
        const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), nearest);
        if (ec != std::errc() || ptr != literal.data() + literal.size()) return std::nullopt;
    }
    Value value;
    value.v_ = DecimalNumber{std::move(digits)};
    return value;
}

namespace {

// A tree read from outside is torn down long after it was built, from
// memory no longer in the cache, one block (of a container, or of a long
// string) at a time: each block's first touch, and each free's look at it,
// would wait for memory in turn. Asking for the blocks of a container's
// elements before taking it apart lets those waits overlap.
void prefetchBlock(const ValueString& s) {
    // As for a std::string below: only a text too long to be in place has a block.
    if (s.hasBlock()) {
        const auto header = reinterpret_cast<std::uintptr_t>(s.data()) - sizeof(void*);
        __builtin_prefetch(reinterpret_cast<const void*>(header), 1);
    }
}

void prefetchBlock(const std::string& s) {
    // A short string is held in place, with no block of its own.
    // The allocator's header sits just before the characters (an address
    // computed as an integer: only a hint, never dereferenced here).
    if (s.capacity() > 15) {
        const auto header = reinterpret_cast<std::uintptr_t>(s.data()) - sizeof(void*);
        __builtin_prefetch(reinterpret_cast<const void*>(header), 1);
    }
}

void prefetchBlocks(const Value& v) {
    if (const Array* a = v.array()) {
        if (!a->empty()) __builtin_prefetch(a->data(), 1);
    } else if (const Dictionary* d = v.dictionary()) {
        if (!d->empty()) {
            // An entry's value lies past the first line of its key.
            const char* first = reinterpret_cast<const char*>(&*d->begin());
            __builtin_prefetch(first, 1);
            __builtin_prefetch(first + 64, 1);
        }
    } else if (const ValueString* s = v.string()) {
        prefetchBlock(*s);
    }
}

bool isNonEmptyContainer(const Value& v) {
    if (const Array* a = v.array()) return !a->empty();
    if (const Dictionary* d = v.dictionary()) return !d->empty();
    return false;
}

// Moves the non-empty containers among v's elements to `out` and empties v.
void takeNestedContainers(Value& v, std::vector<Value>& out) {
    if (Array* a = v.array()) {
        for (Value& element : *a)
            if (isNonEmptyContainer(element)) out.push_back(std::move(element));
        a->clear();
    } else if (Dictionary* d = v.dictionary()) {
        for (auto& entry : *d)
            if (isNonEmptyContainer(entry.second)) out.push_back(std::move(entry.second));
        d->clear();
    }
}

}  // namespace

void Value::releaseNested() {
    // How many containers are being emptied on this thread, one inside the
    // other. Within the bound the children go the ordinary way (their own
    // destructors, recursively), which is the quick way for usual trees;
    // beyond it the levels are taken apart iteratively.
    constexpr unsigned kRecursiveLevels = 64;
    // An empty container (common: "[]", "{}") has nothing to take apart.
    if (const Array* a = array(); a && a->empty()) return;
    if (const Dictionary* d = dictionary(); d && d->empty()) return;
    thread_local unsigned emptying = 0;
    if (emptying < kRecursiveLevels) {
        ++emptying;
        if (Array* a = array()) {
            for (const Value& element : *a) prefetchBlocks(element);
            a->clear();
        } else if (Dictionary* d = dictionary()) {
            for (const auto& entry : *d) {
                prefetchBlock(entry.first);
                prefetchBlocks(entry.second);
            }
            d->clear();
        }
        --emptying;
        return;
    }
    bool nested = false;
    if (const Array* a = array()) {
        nested = std::any_of(a->begin(), a->end(), isNonEmptyContainer);
    } else if (const Dictionary* d = dictionary()) {
        nested = std::any_of(d->begin(), d->end(), [](const auto& entry) { return isNonEmptyContainer(entry.second); });
    }
    if (!nested) return;  // one level: the ordinary destruction is shallow
    std::vector<Value> pending;
    takeNestedContainers(*this, pending);
    while (!pending.empty()) {
        Value next = std::move(pending.back());
        pending.pop_back();
        takeNestedContainers(next, pending);
    }
}

bool Value::asBool(bool fallback) const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_);
    case Type::Integer: return largeUnsigned() || std::get<std::int64_t>(v_) != 0;
    case Type::Real:
        if (const ValueString* text = decimalText()) return text->find_first_not_of("-0.") != std::string::npos;
        return std::get<double>(v_) != 0;
    case Type::String: return parseBool(std::get<ValueString>(v_));
    default: return fallback;
    }
}

std::int64_t Value::asInt(std::int64_t fallback) const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
        if (largeUnsigned()) return std::numeric_limits<std::int64_t>::max();
        return std::get<std::int64_t>(v_);
    case Type::Real:
        if (const ValueString* text = decimalText()) return parseInt(*text);  // stops at the point
        return realToInt(std::get<double>(v_));
    case Type::String: return parseInt(std::get<ValueString>(v_));
    default: return fallback;
    }
}

double Value::asDouble(double fallback) const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Integer:
        if (const std::uint64_t* u = largeUnsigned()) return static_cast<double>(*u);
        return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Real:
        if (const ValueString* text = decimalText()) return parseDouble(*text);
        return std::get<double>(v_);
    case Type::String: return parseDouble(std::get<ValueString>(v_));
    default: return fallback;
    }
}

std::string Value::asString(std::string_view fallback) const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? "1" : "0";
    case Type::Integer:
        if (const std::uint64_t* u = largeUnsigned()) return std::to_string(*u);
        return std::to_string(std::get<std::int64_t>(v_));
    case Type::Real:
        if (const ValueString* text = decimalText()) return *text;
        return realToString(std::get<double>(v_));
    case Type::String: return std::get<ValueString>(v_);
    default: return std::string(fallback);
    }
}

const Value* Value::find(std::string_view key) const {
    const Dictionary* d = dictionary();
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

const Value& Value::operator[](std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : null();
}

void Value::set(std::string key, Value value) {
    if (isNull()) v_ = Dictionary();
    if (Dictionary* d = dictionary()) d->insert_or_assign(std::move(key), std::move(value));
}

void Value::erase(std::string_view key) {
    if (Dictionary* d = dictionary()) {
        auto it = d->find(key);
        if (it != d->end()) d->erase(it);
    }
}

const Value& Value::operator[](std::size_t index) const {
    const Array* a = array();
    if (!a || index >= a->size()) return null();
    return (*a)[index];
}

void Value::push_back(Value value) {
    if (isNull()) v_ = Array();
    if (Array* a = array()) a->push_back(std::move(value));
}

std::size_t Value::size() const {
    switch (type()) {
    case Type::Array: return std::get<Array>(v_).size();
    case Type::Dictionary: return std::get<Dictionary>(v_).size();
    case Type::String: return std::get<ValueString>(v_).size();
    case Type::Data: return std::get<platform::Data>(v_).length();
    default: return 0;
    }
}

std::string Value::description() const {
    std::string out;
    describe(*this, 0, out, std::numeric_limits<std::size_t>::max());
    // Its length is the value's size times its depth: a server's answer of
    // some kilobytes describes to megabytes. Such work is a worker's; a
    // main-loop task logs descriptionForLog.
    if (out.size() > kLongDescription) AssertOffMainLoop("describing a long value");
    return out;
}

std::string Value::descriptionForLog(std::size_t keep) const {
    std::string out;
    if (describe(*this, 0, out, keep)) return out;
    std::size_t cut = std::min(keep, out.size());
    // Back off continuation bytes (10xxxxxx) so the kept part ends on a whole character.
    while (cut > 0 && cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "... [the rest left out]";
    return out;
}

const Value& Value::null() {
    static const Value kNull;
    return kNull;
}

}  // namespace platform
