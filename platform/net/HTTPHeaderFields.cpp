/*
 * Holds header fields as an ordered list of name and value lines, where names match without regard
 * to case and may repeat. add() keeps repeats apart, while set() folds them into one line. Readers
 * choose between separate values from values() and a single joined text from value(), which
 * dictionary() also uses. ReadContentLength builds on values() to reduce repeated or comma-joined
 * lengths to one result.
 */
#include "platform/net/HTTPHeaderFields.h"

#include "platform/foundation/Text.h"

namespace platform::net {

HTTPHeaderFields::HTTPHeaderFields(std::initializer_list<Line> lines) {
    for (const auto& line : lines) add(line.first, line.second);
}

// Rebuilds the list in one pass: the first match keeps its position and its spelling of the name
// but gets the new value, and later matches are dropped. Without a match the field goes at the
// end, hence the one extra slot reserved.
void HTTPHeaderFields::set(std::string_view name, std::string_view value) {
    bool placed = false;
    std::vector<Line> kept;
    kept.reserve(lines_.size() + 1);
    for (auto& line : lines_) {
        if (!EqualsIgnoringCase(line.first, name)) {
            kept.push_back(std::move(line));
        } else if (!placed) {
            kept.emplace_back(std::move(line.first), std::string(value));
            placed = true;
        }
    }
    if (!placed) kept.emplace_back(std::string(name), std::string(value));
    lines_ = std::move(kept);
}

void HTTPHeaderFields::add(std::string_view name, std::string_view value) {
    lines_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaderFields::continueLastValue(std::string_view text) {
    // With no line to continue, the text is dropped.
    if (lines_.empty()) return;
    lines_.back().second.append(" ").append(text);
}

void HTTPHeaderFields::remove(std::string_view name) {
    std::erase_if(lines_, [&](const Line& line) { return EqualsIgnoringCase(line.first, name); });
}

bool HTTPHeaderFields::contains(std::string_view name) const {
    for (const auto& line : lines_)
        if (EqualsIgnoringCase(line.first, name)) return true;
    return false;
}

// Lines "a" and "b" give "a, b". A field present with an empty value gives an empty string, which
// differs from nothing for an absent field. Where values may contain commas themselves, as
// Set-Cookie dates do, values() keeps the lines apart.
std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const {
    std::optional<std::string> joined;
    for (const auto& line : lines_) {
        if (!EqualsIgnoringCase(line.first, name)) continue;
        if (joined) {
            *joined += ", ";
            *joined += line.second;
        } else {
            joined = line.second;
        }
    }
    return joined;
}

std::vector<std::string> HTTPHeaderFields::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& line : lines_)
        if (EqualsIgnoringCase(line.first, name)) out.push_back(line.second);
    return out;
}

Dictionary HTTPHeaderFields::dictionary() const {
    Dictionary out;
    for (const auto& line : lines_) {
        bool seen = false;
        for (const auto& entry : out)
            if (EqualsIgnoringCase(entry.first, line.first)) seen = true;
        // The first spelling met becomes the key, and value() gathers the later lines under it, so
        // those are skipped. The dereference holds because the name comes from an existing line.
        if (!seen) out.emplace(line.first, Value(*value(line.first)));
    }
    return out;
}

// Accepts repeats only if they agree: "5, 5" gives 5, while "5, 6" is malformed, whether in one
// line or spread over two. Without the field, the default-constructed result is returned.
DeclaredContentLength ReadContentLength(const HTTPHeaderFields& headers) {
    DeclaredContentLength declared;
    for (const std::string& line : headers.values("Content-Length")) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            const std::string_view piece =
                std::string_view(line).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const std::size_t first = piece.find_first_not_of(" \t");
            const std::size_t last = piece.find_last_not_of(" \t");
            // An empty piece is malformed, so an empty value and a trailing comma, as in "5,",
            // both end here.
            if (first == std::string_view::npos) return {DeclaredContentLength::Kind::Malformed, 0};
            const std::string_view digits = piece.substr(first, last - first + 1);
            std::uint64_t value = 0;
            for (const char c : digits) {
                // Signs and inner spaces fail too: "+5" and "1 2" are malformed.
                if (c < '0' || c > '9') return {DeclaredContentLength::Kind::Malformed, 0};
                const auto digit = static_cast<std::uint64_t>(c - '0');
                // Sticks at UINT64_MAX instead of wrapping round to a small length. The test runs
                // before the multiplication: after 1844674407370955161, a digit 5 still fits
                // exactly, while a 6 saturates.
                value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
            }
            if (declared.kind == DeclaredContentLength::Kind::Length && declared.length != value)
                return {DeclaredContentLength::Kind::Malformed, 0};
            declared = {DeclaredContentLength::Kind::Length, value};
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return declared;
}

}  // namespace platform::net
