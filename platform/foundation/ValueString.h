#pragma once
// The text of a string Value, and of a decimal number's digits: immutable,
// always NUL-terminated, 32 bytes. Up to 30 bytes are kept in place, so the
// short texts that make up most of a tree read from outside (identifiers,
// dates, names, numbers' digits, short addresses) take no block of their
// own; a longer text takes one block of exactly its size.
//
// It reads as a std::string_view, compares with any text, and converts to a
// std::string where one is needed (a copy, as taking a string out of a value
// always was).

#include <compare>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class ValueString {
public:
    using size_type = std::size_t;
    using const_iterator = const char*;
    using iterator = const char*;
    static constexpr size_type npos = std::string_view::npos;
    // The longest text kept in place.
    static constexpr size_type kInPlace = 30;

    ValueString() noexcept { setInPlace(0); }
    explicit ValueString(std::string_view text) { assign(text); }
    explicit ValueString(const std::string& text) { assign(text); }
    explicit ValueString(const char* text) { assign(text ? std::string_view(text) : std::string_view()); }
    ValueString(const ValueString& other) { assign(other.view()); }
    ValueString(ValueString&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.setInPlace(0);
    }
    ValueString& operator=(const ValueString& other) {
        if (this != &other) {
            ValueString copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ValueString& operator=(ValueString&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.setInPlace(0);
        }
        return *this;
    }
    ~ValueString() { release(); }

    const char* data() const noexcept { return inPlace() ? bytes_ : blockText(); }
    const char* c_str() const noexcept { return data(); }
    size_type size() const noexcept {
        return inPlace() ? static_cast<unsigned char>(bytes_[kTagByte]) : blockSize();
    }
    size_type length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    // Whether the text has a block of its own (longer than kInPlace).
    bool hasBlock() const noexcept { return !inPlace(); }

    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    operator std::string() const { return str(); }

    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    char operator[](size_type i) const noexcept { return data()[i]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }

    size_type find(std::string_view s, size_type from = 0) const noexcept { return view().find(s, from); }
    size_type find(char c, size_type from = 0) const noexcept { return view().find(c, from); }
    size_type rfind(std::string_view s, size_type from = npos) const noexcept { return view().rfind(s, from); }
    size_type rfind(char c, size_type from = npos) const noexcept { return view().rfind(c, from); }
    size_type find_first_of(std::string_view s, size_type from = 0) const noexcept {
        return view().find_first_of(s, from);
    }
    size_type find_first_not_of(std::string_view s, size_type from = 0) const noexcept {
        return view().find_first_not_of(s, from);
    }
    size_type find_last_of(std::string_view s, size_type from = npos) const noexcept {
        return view().find_last_of(s, from);
    }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool starts_with(char c) const noexcept { return view().starts_with(c); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    bool ends_with(char c) const noexcept { return view().ends_with(c); }
    int compare(std::string_view s) const noexcept { return view().compare(s); }
    // A copy, as std::string's substr gives.
    std::string substr(size_type pos = 0, size_type count = npos) const { return std::string(view().substr(pos, count)); }

    friend bool operator==(const ValueString& a, const ValueString& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const ValueString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const ValueString& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const ValueString& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const ValueString& a, const ValueString& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const ValueString& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }

    // Joined texts are std::strings, as joining std::strings gives.
    friend std::string operator+(const ValueString& a, const ValueString& b) { return join(a.view(), b.view()); }
    friend std::string operator+(const ValueString& a, std::string_view b) { return join(a.view(), b); }
    friend std::string operator+(std::string_view a, const ValueString& b) { return join(a, b.view()); }

private:
    static std::string join(std::string_view a, std::string_view b) {
        std::string out;
        out.reserve(a.size() + b.size());
        out.append(a).append(b);
        return out;
    }

    // In place: the text and its NUL in bytes_, its length in the last byte.
    // With a block: the block's address (bytes 0-7) and the text's length
    // (bytes 8-15), and kBlockTag in the last byte. The block holds the text
    // and its NUL.
    static constexpr size_type kTagByte = 31;
    static constexpr unsigned char kBlockTag = 0xFF;

    bool inPlace() const noexcept { return static_cast<unsigned char>(bytes_[kTagByte]) != kBlockTag; }
    void setInPlace(size_type n) noexcept {
        bytes_[n] = '\0';
        bytes_[kTagByte] = static_cast<char>(n);
    }
    void assign(std::string_view text);
    char* blockText() const noexcept {
        char* text;
        std::memcpy(&text, bytes_, sizeof text);
        return text;
    }
    size_type blockSize() const noexcept {
        size_type size;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }
    void release() noexcept {
        if (!inPlace()) ::operator delete(blockText());
    }

    alignas(8) char bytes_[32];
};

std::ostream& operator<<(std::ostream& out, const ValueString& s);

}  // namespace platform
