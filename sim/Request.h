#pragma once
// One request as the simulator received it, kept for a test to look at.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/HTTPHeaderFields.h"

namespace sim {

struct Request {
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    std::string method;   // "GET"
    std::string target;   // as sent: "/path?query"
    std::string path;     // the target before "?", not decoded
    std::string query;    // after "?", not decoded ("" when none)
    std::string version;  // "HTTP/1.1"
    platform::net::HTTPHeaderFields headers;
    std::string body;
    std::uint64_t connection = 0;  // which connection brought it (1, 2, ... per server)
    std::uint64_t sequence = 0;    // order of arrival over the whole server (1, 2, ...)

    std::string header(std::string_view name) const { return headers.get(name); }
    // Query pairs decoded ("+" as a space, as forms send it).
    Pairs queryPairs() const;
    std::optional<std::string> queryValue(std::string_view name) const;
    // Pairs of an application/x-www-form-urlencoded body.
    Pairs formPairs() const;
    std::optional<std::string> formValue(std::string_view name) const;
};

}  // namespace sim
