#include "ads/lumina/CSRegex.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <utility>

namespace lumina {

namespace {

// regcomp and regexec take NUL-terminated text: a NUL inside the pattern or
// subject ends it there, as it did for the platform string's UTF-8 form.
std::string Terminated(std::string_view text) { return std::string(text.data(), text.size()); }

// Why the pattern would cost the C library too much to compile, or nothing.
// Every atom counts 1; a repeat multiplies what it repeats by its largest
// count plus one ("*", "+" and "?" by 2), as the library's expansion does;
// a group counts what it holds. Repeats of something that holds repeats
// nest one deeper.
std::optional<std::string> TooCostly(std::string_view p) {
    if (p.size() > kMaxPatternLength) return "it is longer than " + std::to_string(kMaxPatternLength) + " bytes";
    struct Level {
        double size = 0;
        double last = 0;     // the last atom's cost, what a repeat applies to
        int lastDepth = 0;   // the repeat nesting within the last atom
        int depth = 0;       // the deepest nesting in the level
    };
    std::vector<Level> stack(1);
    auto atom = [&](double cost, int depth) {
        Level& l = stack.back();
        l.size += cost;
        l.last = cost;
        l.lastDepth = depth;
        l.depth = std::max(l.depth, depth);
    };
    auto total = [&] {
        double t = 0;
        for (const auto& l : stack) t += l.size;
        return t;
    };
    std::optional<std::string> why;
    auto repeat = [&](double factor) {
        Level& l = stack.back();
        if (l.last == 0) return;  // nothing to repeat: the library decides
        l.size += l.last * (factor - 1);
        l.last *= factor;
        ++l.lastDepth;
        l.depth = std::max(l.depth, l.lastDepth);
        if (l.lastDepth > kMaxRepeatNesting) why = "its repeats are nested too deep";
    };
    for (std::size_t i = 0; i < p.size() && !why; ++i) {
        const char c = p[i];
        if (c == '\\') {
            ++i;
            atom(1, 0);
        } else if (c == '[') {
            std::size_t j = i + 1;
            if (j < p.size() && p[j] == '^') ++j;
            if (j < p.size() && p[j] == ']') ++j;
            while (j < p.size() && p[j] != ']') {
                if (p[j] == '[' && j + 1 < p.size() && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
                    const char kind = p[j + 1];
                    const std::size_t end = p.find(std::string{kind, ']'}, j + 2);
                    j = end == std::string_view::npos ? p.size() : end + 2;
                    continue;
                }
                ++j;
            }
            i = j;
            atom(1, 0);
        } else if (c == '(') {
            stack.emplace_back();
        } else if (c == ')' && stack.size() > 1) {
            const Level group = stack.back();
            stack.pop_back();
            atom(group.size + 1, group.depth);
        } else if (c == '|') {
            stack.back().last = 0;
        } else if (c == '*' || c == '+' || c == '?') {
            repeat(2);
        } else if (c == '{') {
            // "{m}", "{m,}", "{m,n}" and the library's own "{,n}" and "{,}".
            std::size_t j = i + 1;
            double low = 0, high = -1;
            bool digits = false;
            while (j < p.size() && p[j] >= '0' && p[j] <= '9') low = low * 10 + (p[j++] - '0'), digits = true;
            bool comma = false;
            if (j < p.size() && p[j] == ',') {
                ++j;
                comma = true;
                bool more = false;
                double h = 0;
                while (j < p.size() && p[j] >= '0' && p[j] <= '9') h = h * 10 + (p[j++] - '0'), more = true;
                high = more ? h : std::max(low + 1, 2.0);
            } else {
                high = low;
            }
            if ((!digits && !comma) || j >= p.size() || p[j] != '}') {
                atom(1, 0);  // not a bound: the library reads it (or refuses it) as it is
                continue;
            }
            i = j;
            repeat(std::max(low, high) + 1);
        } else {
            atom(1, 0);
        }
        if (!why && total() > kMaxPatternCost) why = "its repeats would expand it beyond its size";
    }
    return why;
}

std::atomic<std::size_t>& Compilations() {
    static std::atomic<std::size_t> count{0};
    return count;
}

// The compiled patterns of the string operations, the most recent last.
class PatternCache {
public:
    using Entry = std::variant<std::shared_ptr<const CSRegex>, platform::Error>;
    Entry get(std::string_view pattern, int options) {
        std::lock_guard<std::mutex> lock(mutex_);
        Key key{std::string(pattern), options};
        if (auto it = entries_.find(key); it != entries_.end()) {
            order_.splice(order_.end(), order_, it->second.second);
            return it->second.first;
        }
        ++Compilations();
        auto compiled = CSRegex::regexWithPattern(pattern, options);
        Entry entry = std::holds_alternative<platform::Error>(compiled)
                          ? Entry(std::get<platform::Error>(compiled))
                          : Entry(std::shared_ptr<const CSRegex>(std::move(std::get<0>(compiled))));
        if (entries_.size() >= kCapacity) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(key);
        entries_.emplace(key, std::make_pair(entry, std::prev(order_.end())));
        return entry;
    }

private:
    using Key = std::pair<std::string, int>;
    static constexpr std::size_t kCapacity = 128;
    std::mutex mutex_;
    std::list<Key> order_;
    std::map<Key, std::pair<Entry, std::list<Key>::iterator>> entries_;
};

PatternCache& Cache() {
    static PatternCache cache;
    return cache;
}

}  // namespace

CSRegex::Result<std::unique_ptr<CSRegex>> CSRegex::regexWithPattern(std::string_view pattern, int options) {
    std::unique_ptr<CSRegex> regex(new CSRegex());
    const std::string text = Terminated(pattern);
    if (const auto why = TooCostly(text)) {
        return platform::Error(kCSRegexExceptionName, REG_ESPACE,
                               "Could not compile regex \"" + text.substr(0, kMaxPatternLength) + "\": it is too costly (" +
                                   *why + ")");
    }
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
    auto compiled = Cache().get(pattern, options | REG_NOSUB);
    if (auto* error = std::get_if<platform::Error>(&compiled)) return *error;
    if (string.size() > kMaxSubjectLength) return false;
    return std::get<0>(compiled)->matchesString(string);
}

CSRegex::Result<std::optional<std::string>> substringMatchedByPattern(std::string_view string,
                                                                     std::string_view pattern, int options) {
    auto compiled = Cache().get(pattern, options);
    if (auto* error = std::get_if<platform::Error>(&compiled)) return *error;
    if (string.size() > kMaxSubjectLength) return std::optional<std::string>();
    return std::get<0>(compiled)->matchedSubstringOfString(string);
}

CSRegex::Result<std::optional<std::vector<std::string>>> substringsCapturedByPattern(std::string_view string,
                                                                                     std::string_view pattern,
                                                                                     int options) {
    auto compiled = Cache().get(pattern, options);
    if (auto* error = std::get_if<platform::Error>(&compiled)) return *error;
    if (string.size() > kMaxSubjectLength) return std::optional<std::vector<std::string>>();
    return std::get<0>(compiled)->capturedSubstringsOfString(string);
}

std::size_t compilations() { return Compilations().load(); }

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
