#pragma once
// A heterogeneous value: what the platform's property-list objects are
// (null, bool, integer, real, string, data, date, array, dictionary, and the
// object references (UIDs) of binary property lists).
// Used for notification user info, property lists, JSON trees and settings.
//
// A tree of any depth is destroyed with bounded recursion (the first levels
// go the ordinary way, deeper ones are taken apart a level at a time), so a
// deeply nested value read from outside cannot exhaust the stack when it
// goes away.
// Copying and comparing still walk the tree recursively.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/ValueString.h"

namespace platform {

class Value;
using Array = std::vector<Value>;

// Tag for a Dictionary made from entries already in ascending key order, each
// key once.
struct SortedUniqueKeys {
    explicit SortedUniqueKeys() = default;
};
inline constexpr SortedUniqueKeys sortedUniqueKeys{};

// String keys to values, in ascending byte order of the keys: the map
// operations callers use (find, operator[], emplace, try_emplace, insert,
// insert_or_assign, erase, count, contains, iteration in key order), kept in
// one contiguous block of key-value pairs rather than a node per entry, so
// that a tree read from outside costs one allocation per dictionary.
//
// Like a vector, and unlike a tree map, any insertion or erasure invalidates
// references, pointers and iterators to the entries: take what is needed
// before changing the dictionary. An entry added after the last key is
// appended; one added elsewhere moves those after it, so a reader that builds
// a large dictionary from entries in any order uses fromEntries().
class Dictionary {
public:
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = std::pair<std::string, Value>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;
    using Storage = std::vector<value_type>;
    using iterator = Storage::iterator;
    using const_iterator = Storage::const_iterator;
    using reverse_iterator = Storage::reverse_iterator;
    using const_reverse_iterator = Storage::const_reverse_iterator;

    Dictionary() = default;
    // The first of repeated keys is kept, as a map's constructor does.
    Dictionary(std::initializer_list<value_type> items);
    template <class InputIt>
    Dictionary(InputIt first, InputIt last) {
        insert(first, last);
    }
    // Takes entries already in ascending key order with no key twice.
    Dictionary(SortedUniqueKeys, Storage entries);

    // Entries in any order; a repeated key keeps its last value. Takes the
    // entries (`entries` is left with moved-from ones) and allocates once.
    static Dictionary fromEntries(Storage& entries);
    static Dictionary fromEntries(Storage&& entries);

    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept;
    const_iterator cend() const noexcept;
    reverse_iterator rbegin() noexcept;
    reverse_iterator rend() noexcept;
    const_reverse_iterator rbegin() const noexcept;
    const_reverse_iterator rend() const noexcept;

    bool empty() const noexcept;
    size_type size() const noexcept;
    void clear() noexcept;
    void reserve(size_type n);
    void swap(Dictionary& other) noexcept;

    iterator lower_bound(std::string_view key);
    const_iterator lower_bound(std::string_view key) const;
    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    size_type count(std::string_view key) const;
    bool contains(std::string_view key) const;
    // Throws std::out_of_range when absent.
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;

    // The value of the key, a null one added first when absent.
    Value& operator[](std::string_view key);
    Value& operator[](const char* key);
    Value& operator[](const std::string& key);
    Value& operator[](std::string&& key);

    // Adds the key with a value made of `args` unless it is present; either
    // way the entry of the key and whether it was added.
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args);
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        return try_emplace(std::forward<K>(key), std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(value_type item);
    template <class InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) try_emplace(first->first, first->second);
    }
    void insert(std::initializer_list<value_type> items);
    // Adds the key or replaces its value.
    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value);

    size_type erase(std::string_view key);
    iterator erase(const_iterator position);
    iterator erase(iterator position);
    iterator erase(const_iterator first, const_iterator last);

    bool operator==(const Dictionary& other) const;

private:
    Storage entries_;
};

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary, Uid };

    // Everything that makes, copies, moves, compares or destroys the value
    // as a whole is defined in Value.cpp: each visits every kind the value
    // may hold, and defined here it was instantiated and compiled again by
    // each of the hundred-odd units that include this header, about a
    // second of CPU each under the sanitizers.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(int i);
    Value(long i);
    Value(long long i);
    Value(unsigned i);
    // An unsigned integer of 2^63 or above stays an unsigned Integer (see
    // largeUnsigned()) rather than wrapping to a negative number.
    Value(unsigned long i);
    Value(unsigned long long i);
    Value(double d);
    Value(float d);
    Value(const char* s);
    Value(const std::string& s);
    Value(std::string_view s);
    Value(ValueString s);
    Value(platform::Data d);
    Value(platform::Date d);
    Value(platform::Array a);
    Value(platform::Dictionary d);

    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    // An exact decimal number, for a literal that neither a 64-bit integer
    // nor a double holds faithfully (12345678901234567890, or
    // 0.10000000000000000001). Made from any decimal literal: an optional
    // "-", digits, an optional fraction and an optional exponent ("1.5e3").
    // None when the text is not such a literal or its magnitude lies outside
    // a double's range. It reports Type::Real, so code written for reals
    // takes it as it is: asDouble() answers the nearest double, asInt() the
    // integral part (clamped to 64 bits), asString() and decimalText() the
    // exact value as plain text ("1500", "-0.000001", no exponent). Two
    // decimals are equal when their values are; a decimal never equals a
    // Real or an Integer.
    static std::optional<Value> decimal(std::string_view literal);

    // A binary property list's object reference (a UID): its own type,
    // neither an Integer nor equal to one, so that it is written back as a
    // reference. The coercing accessors give their fallback for it.
    static Value uid(std::uint64_t number);

    // Dictionary literal: Value::dict({{"a", 1}, {"b", "x"}}).
    static Value dict(std::initializer_list<std::pair<const std::string, Value>> items);
    static Value array(std::initializer_list<Value> items);

    Type type() const {
        switch (v_.index()) {
        case kDecimalIndex: return Type::Real;
        case kLargeUnsignedIndex: return Type::Integer;
        case kUidIndex: return Type::Uid;
        default: return static_cast<Type>(v_.index());
        }
    }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isDecimal() const { return v_.index() == kDecimalIndex; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isUid() const { return type() == Type::Uid; }

    // Coercing accessors, in the manner of the platform's number and string
    // objects: numbers convert between each other, strings are read with a
    // leading-number parse ("12abc" -> 12, "abc" -> 0, "YES"/"true" -> true),
    // and anything else gives the fallback.
    bool asBool(bool fallback = false) const;
    std::int64_t asInt(std::int64_t fallback = 0) const;
    double asDouble(double fallback = 0) const;
    // Strings as they are; numbers as their shortest text ("12", "0.5", "1"/"0" for bools).
    std::string asString(std::string_view fallback = {}) const;

    // Exact accessors: null when the value is of another type.
    const ValueString* string() const { return std::get_if<ValueString>(&v_); }
    // The plain text of a decimal (see decimal()); null for every other value.
    const ValueString* decimalText() const {
        const DecimalNumber* d = std::get_if<DecimalNumber>(&v_);
        return d ? &d->text : nullptr;
    }
    // An Integer of 2^63 or above (only unsigned 64-bit types hold it); null
    // for every other value. asInt() gives such a number as INT64_MAX.
    const std::uint64_t* largeUnsigned() const {
        const LargeUnsigned* u = std::get_if<LargeUnsigned>(&v_);
        return u ? &u->value : nullptr;
    }
    // The number of a UID; null for every other value.
    const std::uint64_t* uidNumber() const {
        const Uid* u = std::get_if<Uid>(&v_);
        return u ? &u->value : nullptr;
    }
    const platform::Data* data() const { return std::get_if<platform::Data>(&v_); }
    const platform::Date* date() const { return std::get_if<platform::Date>(&v_); }
    const platform::Array* array() const { return std::get_if<platform::Array>(&v_); }
    platform::Array* array() { return std::get_if<platform::Array>(&v_); }
    const platform::Dictionary* dictionary() const { return std::get_if<platform::Dictionary>(&v_); }
    platform::Dictionary* dictionary() { return std::get_if<platform::Dictionary>(&v_); }

    // Dictionary access. find() answers null when absent or not a dictionary;
    // operator[] answers a shared null value in that case.
    const Value* find(std::string_view key) const;
    const Value& operator[](std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Turns a null value into an empty dictionary first.
    void set(std::string key, Value value);
    void erase(std::string_view key);

    // Array access: operator[] answers a shared null value out of range.
    const Value& operator[](std::size_t index) const;
    const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
    // Turns a null value into an empty array first.
    void push_back(Value value);

    // Element count of an array, dictionary, string or data; 0 otherwise.
    std::size_t size() const;

    // A readable rendering for logs (old-style property-list text). Its
    // length is the value's size times its nesting (each line indented by
    // its depth), so one longer than kLongDescription is not made in a
    // main-loop task (AssertOffMainLoop, "describing a long value"), where a
    // value a server or a page chose is logged by descriptionForLog.
    std::string description() const;
    static constexpr std::size_t kLongDescription = 4096;
    // The description's first `keep` bytes at most (on a whole character),
    // with a note when the rest was left out; it stops once it has them, so
    // it costs what it keeps, whatever the value.
    std::string descriptionForLog(std::size_t keep = 512) const;

    bool operator==(const Value& other) const;

    static const Value& null();

private:
    // Canonical plain text: "-" only when negative, no leading zero before
    // another integral digit, no trailing zero in the fraction, no exponent.
    struct DecimalNumber {
        ValueString text;
        bool operator==(const DecimalNumber&) const = default;
    };
    // Above INT64_MAX only, so that each integer has one form.
    struct LargeUnsigned {
        std::uint64_t value;
        bool operator==(const LargeUnsigned&) const = default;
    };
    struct Uid {
        std::uint64_t value;
        bool operator==(const Uid&) const = default;
    };
    static constexpr std::size_t kArrayIndex = 7;
    static constexpr std::size_t kDictionaryIndex = 8;
    static constexpr std::size_t kDecimalIndex = 9;
    static constexpr std::size_t kLargeUnsignedIndex = 10;
    static constexpr std::size_t kUidIndex = 11;

    // Empties a container before it is destroyed: recursively within the
    // first levels, beyond them one level at a time.
    void releaseNested();

    // The order matches Type up to Dictionary; the decimal reports Type::Real,
    // the large unsigned Type::Integer, and the UID Type::Uid.
    std::variant<std::nullptr_t, bool, std::int64_t, double, ValueString, platform::Data,
                 platform::Date, platform::Array, platform::Dictionary, DecimalNumber, LargeUnsigned, Uid>
        v_;
};

// Dictionary members that need Value complete.

inline Dictionary::iterator Dictionary::begin() noexcept { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() noexcept { return entries_.end(); }
inline Dictionary::const_iterator Dictionary::begin() const noexcept { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const noexcept { return entries_.end(); }
inline Dictionary::const_iterator Dictionary::cbegin() const noexcept { return entries_.cbegin(); }
inline Dictionary::const_iterator Dictionary::cend() const noexcept { return entries_.cend(); }
inline bool Dictionary::empty() const noexcept { return entries_.empty(); }
inline Dictionary::size_type Dictionary::size() const noexcept { return entries_.size(); }
inline void Dictionary::swap(Dictionary& other) noexcept { entries_.swap(other.entries_); }

inline Dictionary::Dictionary(std::initializer_list<value_type> items) { insert(items.begin(), items.end()); }

inline Dictionary::Dictionary(SortedUniqueKeys, Storage entries) : entries_(std::move(entries)) {}

inline Dictionary Dictionary::fromEntries(Storage&& entries) { return fromEntries(entries); }

inline std::pair<Dictionary::iterator, bool> Dictionary::insert(value_type item) {
    return try_emplace(std::move(item.first), std::move(item.second));
}

inline void Dictionary::insert(std::initializer_list<value_type> items) { insert(items.begin(), items.end()); }

inline void Dictionary::clear() noexcept { entries_.clear(); }
inline void Dictionary::reserve(size_type n) { entries_.reserve(n); }
inline Dictionary::size_type Dictionary::count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
inline bool Dictionary::contains(std::string_view key) const { return find(key) != end(); }
inline Value& Dictionary::operator[](std::string_view key) { return try_emplace(key).first->second; }
inline Value& Dictionary::operator[](const char* key) { return try_emplace(std::string_view(key)).first->second; }
inline Value& Dictionary::operator[](const std::string& key) { return try_emplace(key).first->second; }
inline Value& Dictionary::operator[](std::string&& key) { return try_emplace(std::move(key)).first->second; }
inline Dictionary::iterator Dictionary::erase(const_iterator position) { return entries_.erase(position); }
inline Dictionary::iterator Dictionary::erase(iterator position) { return entries_.erase(position); }
inline Dictionary::iterator Dictionary::erase(const_iterator first, const_iterator last) {
    return entries_.erase(first, last);
}
inline Dictionary::reverse_iterator Dictionary::rbegin() noexcept { return entries_.rbegin(); }
inline Dictionary::reverse_iterator Dictionary::rend() noexcept { return entries_.rend(); }
inline Dictionary::const_reverse_iterator Dictionary::rbegin() const noexcept { return entries_.rbegin(); }
inline Dictionary::const_reverse_iterator Dictionary::rend() const noexcept { return entries_.rend(); }

inline Dictionary::iterator Dictionary::lower_bound(std::string_view key) {
    return std::partition_point(entries_.begin(), entries_.end(),
                                [key](const value_type& entry) { return std::string_view(entry.first) < key; });
}

inline Dictionary::const_iterator Dictionary::lower_bound(std::string_view key) const {
    return std::partition_point(entries_.begin(), entries_.end(),
                                [key](const value_type& entry) { return std::string_view(entry.first) < key; });
}

inline Dictionary::iterator Dictionary::find(std::string_view key) {
    auto it = lower_bound(key);
    return it != entries_.end() && it->first == key ? it : entries_.end();
}

inline Dictionary::const_iterator Dictionary::find(std::string_view key) const {
    auto it = lower_bound(key);
    return it != entries_.end() && it->first == key ? it : entries_.end();
}

inline Value& Dictionary::at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("Dictionary::at: no such key");
    return it->second;
}

inline const Value& Dictionary::at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("Dictionary::at: no such key");
    return it->second;
}

template <class K, class... Args>
std::pair<Dictionary::iterator, bool> Dictionary::try_emplace(K&& key, Args&&... args) {
    const std::string_view view(key);
    // Appending after the last key is the common case of building in order.
    if (entries_.empty() || std::string_view(entries_.back().first) < view) {
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        return {entries_.end() - 1, true};
    }
    auto it = lower_bound(view);
    if (it != entries_.end() && it->first == view) return {it, false};
    it = entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
}

template <class K, class V>
std::pair<Dictionary::iterator, bool> Dictionary::insert_or_assign(K&& key, V&& value) {
    const std::string_view view(key);
    if (!entries_.empty() && !(std::string_view(entries_.back().first) < view)) {
        auto it = lower_bound(view);
        if (it != entries_.end() && it->first == view) {
            it->second = std::forward<V>(value);
            return {it, false};
        }
    }
    return try_emplace(std::forward<K>(key), std::forward<V>(value));
}

inline Dictionary::size_type Dictionary::erase(std::string_view key) {
    auto it = find(key);
    if (it == entries_.end()) return 0;
    entries_.erase(it);
    return 1;
}

inline bool Dictionary::operator==(const Dictionary& other) const { return entries_ == other.entries_; }

}  // namespace platform
