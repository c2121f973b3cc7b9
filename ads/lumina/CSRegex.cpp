#include "ads/lumina/CSRegex.h"

namespace lumina {

namespace {

// regcomp and regexec take NUL-terminated text: a NUL inside the pattern or
// subject ends it there, as it did for the platform string's UTF-8 form.
std::string Terminated(std::string_view text) { return std::string(text.data(), text.size()); }

}  // namespace

CSRegex::Result<std::unique_ptr<CSRegex>> CSRegex::regexWithPattern(std::string_view pattern, int options) {
    std::unique_ptr<CSRegex> regex(new CSRegex());
    const std::string text = Terminated(pattern);
    const int rc = regcomp(&regex->preg_, text.c_str(), REG_EXTENDED | options);
    if (rc != 0) {
        char message[256];
        regerror(rc, &regex->preg_, message, sizeof message);
        // The object never held a compiled pattern: nothing to free.
        regex->preg_ = regex_t{};
        regex->compiled_ = false;
        std::string full = "Could not compile regex \"" + text + "\": " + message;
        return platform::Error(kCSRegexExceptionName, rc, std::move(full));
    }
    regex->compiled_ = true;
    return regex;
}

CSRegex::~CSRegex() {
    if (compiled_) regfree(&preg_);
}

const std::string& CSRegex::null() {
    static const std::string empty;
    return empty;
}

bool CSRegex::matchesString(std::string_view string) const {
    const std::string text = Terminated(string);
    return regexec(&preg_, text.c_str(), 0, nullptr, 0) == 0;
}

std::optional<std::string> CSRegex::matchedSubstringOfString(std::string_view string) const {
    const std::string text = Terminated(string);
    regmatch_t match{};
    if (regexec(&preg_, text.c_str(), 1, &match, 0) != 0) return std::nullopt;
    if (match.rm_so < 0 || match.rm_eo < match.rm_so) return null();
    return text.substr(static_cast<std::size_t>(match.rm_so), static_cast<std::size_t>(match.rm_eo - match.rm_so));
}

std::optional<std::vector<std::string>> CSRegex::capturedSubstringsOfString(std::string_view string) const {
    const std::string text = Terminated(string);
    std::vector<regmatch_t> matches(preg_.re_nsub + 1);
    if (regexec(&preg_, text.c_str(), matches.size(), matches.data(), 0) != 0) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(matches.size());
    for (const regmatch_t& m : matches) {
        if (m.rm_so < 0 || m.rm_eo < m.rm_so) {
            out.push_back(null());
        } else {
            out.push_back(text.substr(static_cast<std::size_t>(m.rm_so), static_cast<std::size_t>(m.rm_eo - m.rm_so)));
        }
    }
    return out;
}

namespace regex {

CSRegex::Result<bool> matchedByPattern(std::string_view string, std::string_view pattern, int options) {
    auto compiled = CSRegex::regexWithPattern(pattern, options | REG_NOSUB);
    if (auto* error = std::get_if<platform::Error>(&compiled)) return *error;
    return std::get<0>(compiled)->matchesString(string);
}

CSRegex::Result<std::optional<std::string>> substringMatchedByPattern(std::string_view string,
                                                                     std::string_view pattern, int options) {
    auto compiled = CSRegex::regexWithPattern(pattern, options);
    if (auto* error = std::get_if<platform::Error>(&compiled)) return *error;
    return std::get<0>(compiled)->matchedSubstringOfString(string);
}

CSRegex::Result<std::optional<std::vector<std::string>>> substringsCapturedByPattern(std::string_view string,
                                                                                     std::string_view pattern,
                                                                                     int options) {
    auto compiled = CSRegex::regexWithPattern(pattern, options);
    if (auto* error = std::get_if<platform::Error>(&compiled)) return *error;
    return std::get<0>(compiled)->capturedSubstringsOfString(string);
}

std::string escapedPattern(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '^': case '.': case '[': case '$': case '(': case ')':
        case '|': case '*': case '+': case '?': case '{': case '\\':
            out.push_back('\\');
            break;
        default:
            break;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace regex

}  // namespace lumina
