/*
 * Works out the head of a loaded answer, either from HTTP header fields or from values handed in
 * ready-made. The HTTP constructor reads the fields once and keeps length, type and charset in
 * members, while suggestedFilename goes back to the stored fields on each call and falls back to
 * the URL.
 */
#include "platform/net/URLResponse.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/foundation/Text.h"

namespace platform::net {

namespace {

// Takes off one surrounding pair of quotes. The size test keeps a lone quote, which is both front
// and back, from being cut.
std::string unquote(std::string text) {
    text = Trim(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

URLResponse::URLResponse(URL url, int statusCode, HTTPHeaderFields headers)
    : url_(std::move(url)), http_(true), statusCode_(statusCode), headers_(std::move(headers)) {
    const DeclaredContentLength declared = ReadContentLength(headers_);
    // A length beyond the signed range is capped at its maximum, so it cannot turn negative; any
    // other kind leaves the member at -1.
    if (declared.kind == DeclaredContentLength::Kind::Length)
        expectedContentLength_ = static_cast<std::int64_t>(
            std::min<std::uint64_t>(declared.length, std::numeric_limits<std::int64_t>::max()));
    if (auto type = headers_.value("Content-Type")) {
        auto parts = Split(*type, ";");
        if (!parts.empty()) mimeType_ = ToLower(Trim(parts[0]));
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string part = Trim(parts[i]);
            const auto eq = part.find('=');
            if (eq != std::string::npos && EqualsIgnoringCase(Trim(part.substr(0, eq)), "charset"))
                textEncodingName_ = ToLower(unquote(part.substr(eq + 1)));
        }
    }
}

URLResponse::URLResponse(URL url, std::string mimeType, std::int64_t expectedContentLength,
                         std::string textEncodingName)
    : url_(std::move(url)), expectedContentLength_(expectedContentLength),
      mimeType_(std::move(mimeType)), textEncodingName_(std::move(textEncodingName)) {}

std::string URLResponse::suggestedFilename() const {
    if (auto disposition = headers_.value("Content-Disposition")) {
        for (const auto& part : Split(*disposition, ";")) {
            const std::string p = Trim(part);
            const auto eq = p.find('=');
            if (eq != std::string::npos && EqualsIgnoringCase(Trim(p.substr(0, eq)), "filename")) {
                std::string name = unquote(p.substr(eq + 1));
                // Only the last component: a server cannot steer a file elsewhere.
                const auto slash = name.find_last_of("/\\");
                if (slash != std::string::npos) name = name.substr(slash + 1);
                // A name such as "docs/.." is down to ".." by now and is passed over; the loop
                // goes on to later parameters, and after them the URL decides.
                if (!name.empty() && name != "." && name != "..") return name;
            }
        }
    }
    std::string last = url_.lastPathComponent();
    if (last.empty() || last == "/") return "Unknown";
    return last;
}

}  // namespace platform::net
