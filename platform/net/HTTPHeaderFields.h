#pragma once
// HTTP header fields: names compared without regard to case, order kept, and a
// name may occur on several lines (Set-Cookie does).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform::net {

class HTTPHeaderFields {
public:
    using Line = std::pair<std::string, std::string>;

    HTTPHeaderFields() = default;
    HTTPHeaderFields(std::initializer_list<Line> lines);

    // Replaces every line of `name` with one line (kept where the first was).
    void set(std::string_view name, std::string_view value);
    // Adds one more line of `name` at the end.
    void add(std::string_view name, std::string_view value);
    // Adds `text` to the last line's value after a space (a folded line of
    // a head); nothing when there is no line.
    void continueLastValue(std::string_view text);
    void remove(std::string_view name);
    void clear() { lines_.clear(); }

    bool contains(std::string_view name) const;
    // Every line of `name` joined with ", " (as the platform presents a header
    // that came several times); nothing when absent.
    std::optional<std::string> value(std::string_view name) const;
    // The value, or "" when absent.
    std::string get(std::string_view name) const { return value(name).value_or(std::string()); }
    // Each line of `name` on its own, in order.
    std::vector<std::string> values(std::string_view name) const;

    const std::vector<Line>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }
    std::size_t size() const { return lines_.size(); }

    // Name -> value (lines of one name joined) as the platform's dictionary of
    // all header fields; the first spelling of each name is kept.
    Dictionary dictionary() const;

    bool operator==(const HTTPHeaderFields&) const = default;

private:
    std::vector<Line> lines_;
};

// The body length a head's Content-Length lines declare, read by value: any
// number of digits (leading zeros are only zeros; a value past 64 bits is
// UINT64_MAX, beyond any limit). A line may list values ("5, 5"). The lines
// are malformed, and the head not to be trusted, when a value is not digits
// alone (a sign, a blank inside, an empty item) or two values differ.
struct DeclaredContentLength {
    enum class Kind { None, Length, Malformed };
    Kind kind = Kind::None;
    std::uint64_t length = 0;  // with Kind::Length
};
DeclaredContentLength ReadContentLength(const HTTPHeaderFields& headers);

}  // namespace platform::net
