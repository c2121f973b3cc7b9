/*
 * Splits a query string or form body into decoded name and value pairs and looks values up by
 * name. Nothing is cached, so each lookup decodes the whole text again.
 */
#include "sim/Request.h"

#include "platform/foundation/Text.h"

namespace sim {

namespace {

// Splits before unescaping, so an escaped "&" or "=" stays inside its value: "a=1%262&b" gives
// ("a", "1&2") and ("b", "").
Request::Pairs decodePairs(std::string_view text) {
    Request::Pairs pairs;
    for (const auto& piece : platform::Split(text, "&")) {
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        if (eq == std::string::npos)
            pairs.emplace_back(platform::PercentUnescape(piece, true), std::string());
        else
            pairs.emplace_back(platform::PercentUnescape(std::string_view(piece).substr(0, eq), true),
                               platform::PercentUnescape(std::string_view(piece).substr(eq + 1), true));
    }
    return pairs;
}

// The first of repeated names wins. An empty value is still found, unlike a missing name.
std::optional<std::string> find(const Request::Pairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return value;
    return std::nullopt;
}

}  // namespace

Request::Pairs Request::queryPairs() const { return decodePairs(query); }
std::optional<std::string> Request::queryValue(std::string_view name) const { return find(queryPairs(), name); }
Request::Pairs Request::formPairs() const { return decodePairs(body); }
std::optional<std::string> Request::formValue(std::string_view name) const { return find(formPairs(), name); }

}  // namespace sim
