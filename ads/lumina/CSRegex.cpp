#include "ads/lumina/CSRegex.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include <re2/re2.h>

namespace lumina {

namespace {

// A NUL inside the pattern or subject ends it there, as it did for the
// platform string's UTF-8 form.
std::string Terminated(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

// Why the pattern would cost too much to compile, or nothing: it is longer
// than any keyword, or its repeats nest too deep (a repeat of a group that
// holds repeats nests one deeper). The engine refuses for itself what would
// compile too large (a{1,255}{1,255}: its repeat counts multiply).
std::optional<std::string> TooCostly(std::string_view p) {
    if (p.size() > kMaxPatternLength) return "it is longer than " + std::to_string(kMaxPatternLength) + " bytes";
    struct Level {
        bool hasLast = false;  // a piece a repeat applies to
        int lastDepth = 0;     // the repeat nesting within the last piece
        int depth = 0;         // the deepest nesting in the level
        double weight = 0;     // the pieces of the level, each counted as often as it is written out
        double lastWeight = 0; // the last piece's share of `weight`
    };
    std::vector<Level> stack(1);
    auto atom = [&](int depth, double weight) {
        Level& l = stack.back();
        l.hasLast = true;
        l.lastDepth = depth;
        l.depth = std::max(l.depth, depth);
        l.weight += weight;
        l.lastWeight = weight;
    };
    std::optional<std::string> why;
    // A bounded repeat is compiled as that many copies of its piece (the
    // engine's compile time grows faster than the copies), so the pattern's
    // pieces are counted as written out.
    auto repeat = [&](double copies) {
        Level& l = stack.back();
        if (!l.hasLast) return;  // nothing to repeat: refused when translated
        ++l.lastDepth;
        l.depth = std::max(l.depth, l.lastDepth);
        if (l.lastDepth > kMaxRepeatNesting) why = "its repeats are nested too deep";
        l.weight += l.lastWeight * (copies - 1);
        l.lastWeight *= copies;
    };
    auto count = [&](std::size_t from, std::size_t to) {
        double n = 0;
        for (std::size_t k = from; k < to; ++k) n = std::min(n * 10 + (p[k] - '0'), 1e9);
        return n;
    };
    for (std::size_t i = 0; i < p.size() && !why; ++i) {
        const char c = p[i];
        if (c == '\\') {
            ++i;
            atom(0, 1);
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
            atom(0, 1);
        } else if (c == '(') {
            stack.emplace_back();
        } else if (c == ')' && stack.size() > 1) {
            const Level group = stack.back();
            stack.pop_back();
            atom(group.depth, std::max(group.weight, 1.0));
        } else if (c == '|' || c == '^' || c == '$') {
            stack.back().hasLast = false;
        } else if (c == '*' || c == '?') {
            repeat(1);
        } else if (c == '+') {
            repeat(2);
        } else if (c == '{') {
            // "{m}", "{m,}", "{m,n}" and the library's own "{,n}" and "{,}".
            std::size_t j = i + 1;
            bool digits = false;
            while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j, digits = true;
            const double low = count(i + 1, j);
            bool comma = false;
            std::optional<double> high;
            if (j < p.size() && p[j] == ',') {
                ++j;
                comma = true;
                const std::size_t from = j;
                while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
                if (j > from) high = count(from, j);
            }
            if ((!digits && !comma) || j >= p.size() || p[j] != '}') {
                atom(0, 1);  // not a bound: refused when translated
                continue;
            }
            i = j;
            repeat(std::max(1.0, high ? *high : comma ? low + 1 : low));
        } else {
            atom(0, 1);
        }
    }
    if (!why) {
        double weight = 0;
        for (const Level& l : stack) weight += l.weight;
        if (weight > kMaxPatternExpansion) {
            why = "its repeats write out more than " + std::to_string(kMaxPatternExpansion) + " pieces";
        }
    }
    return why;
}

// Why a pattern is not taken, with the C library's code for the kind of fault.
struct Refusal {
    int code;
    std::string text;
};

// One character as the engine's syntax takes it literally, inside a bracket
// expression or out of one.
void Literal(std::string& out, unsigned char c) {
    if (std::isalnum(c) || c >= 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (std::ispunct(c)) {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
    } else {
        static const char* hex = "0123456789abcdef";
        out += "\\x{";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
        out.push_back('}');
    }
}

// The POSIX extended pattern (with the C library's own additions: "{,n}",
// \w \W \s \S \b \B \` \') written in the engine's syntax, meaning the same.
// What the engine cannot match in time linear in the subject (back
// references) or has no form for (\< \>, collating elements of more than
// one character) is refused, as are the forms the C library refuses (a
// repeat of nothing, a bad bound, an unclosed bracket, a trailing "\").
// A repeat of a repeat ("a**", which the C library takes) is grouped first.
std::variant<std::string, Refusal> TranslateExtended(const std::string& p, bool newline) {
    // Under REG_NEWLINE "^" and "$" match at line ends too.
    std::string out = newline ? "(?m)" : "";
    out.reserve(p.size() * 2);
    std::optional<std::size_t> atom;  // where the last repeatable piece starts in `out`
    bool repeated = false;            // that piece already ends with a repeat
    std::vector<std::size_t> groups;  // where each open group starts in `out`
    auto piece = [&](std::size_t at) {
        atom = at;
        repeated = false;
    };
    auto repeat = [&](const std::string& op) -> std::optional<Refusal> {
        if (!atom) return Refusal{REG_BADRPT, "a repeat follows nothing it can repeat"};
        if (repeated) {
            out.insert(*atom, "(?:");
            out.push_back(')');
        }
        out += op;
        repeated = true;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        const std::size_t at = out.size();
        switch (c) {
        case '(':
            groups.push_back(at);
            out.push_back('(');
            atom.reset();
            break;
        case ')':
            if (groups.empty()) {  // the C library takes an unmatched ")" as itself
                Literal(out, c);
                piece(at);
                break;
            }
            out.push_back(')');
            piece(groups.back());
            groups.pop_back();
            break;
        case '|':
            out.push_back('|');
            atom.reset();
            break;
        case '^':
        case '$':
            out.push_back(static_cast<char>(c));
            atom.reset();
            break;
        case '.':
            out.push_back('.');
            piece(at);
            break;
        case '*':
        case '+':
        case '?':
            if (auto refused = repeat(std::string(1, static_cast<char>(c)))) return *refused;
            break;
        case '{': {
            std::size_t j = i + 1;
            std::string low, high;
            while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j]))) low += p[j++];
            const bool comma = j < p.size() && p[j] == ',';
            if (comma) {
                ++j;
                while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j]))) high += p[j++];
            }
            if (j >= p.size() || p[j] != '}' || (low.empty() && !comma) || low.size() > 5 || high.size() > 5) {
                return Refusal{REG_BADBR, "invalid repeat bound"};
            }
            if (!high.empty() && std::stoi(high) < std::stoi(low.empty() ? "0" : low)) {
                return Refusal{REG_BADBR, "invalid repeat bound"};
            }
            const std::string from = low.empty() ? "0" : low;
            if (auto refused = repeat("{" + from + (comma ? "," + high : "") + "}")) return *refused;
            i = j;
            break;
        }
        case '[': {
            std::size_t j = i + 1;
            out.push_back('[');
            const bool negated = j < p.size() && p[j] == '^';
            if (negated) {
                out.push_back('^');
                ++j;
            }
            // One element of the list: a character (itself or as "[.c.]" or
            // "[=c=]"), or a class name ("[:alpha:]").
            struct Element {
                std::optional<unsigned char> single;
                std::string className;
            };
            auto element = [&](std::size_t& k) -> std::variant<Element, Refusal> {
                if (p[k] == '[' && k + 1 < p.size() && (p[k + 1] == ':' || p[k + 1] == '.' || p[k + 1] == '=')) {
                    const char kind = p[k + 1];
                    const std::size_t close = p.find(std::string{kind, ']'}, k + 2);
                    if (close == std::string::npos) return Refusal{REG_EBRACK, "unmatched ["};
                    const std::string name = p.substr(k + 2, close - (k + 2));
                    k = close + 2;
                    if (kind == ':') return Element{std::nullopt, name};
                    if (name.size() == 1) return Element{static_cast<unsigned char>(name[0]), {}};
                    return Refusal{REG_ECOLLATE, "collating elements of more than one character are not taken"};
                }
                return Element{static_cast<unsigned char>(p[k++]), {}};
            };
            bool first = true;
            for (;;) {
                if (j >= p.size()) return Refusal{REG_EBRACK, "unmatched ["};
                if (p[j] == ']' && !first) break;
                first = false;
                auto from = element(j);
                if (auto* refused = std::get_if<Refusal>(&from)) return *refused;
                const Element& e = std::get<Element>(from);
                if (!e.single) {
                    out += "[:" + e.className + ":]";
                    continue;
                }
                Literal(out, *e.single);
                if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
                    ++j;
                    auto to = element(j);
                    if (auto* refused = std::get_if<Refusal>(&to)) return *refused;
                    const Element& end = std::get<Element>(to);
                    if (!end.single || *end.single < *e.single) return Refusal{REG_ERANGE, "invalid range end"};
                    out.push_back('-');
                    Literal(out, *end.single);
                }
            }
            // Under REG_NEWLINE a non-matching list does not match a line end.
            if (negated && newline) out += "\\n";
            out.push_back(']');
            piece(at);
            i = j;
            break;
        }
        case '\\': {
            if (i + 1 >= p.size()) return Refusal{REG_EESCAPE, "trailing backslash"};
            const unsigned char e = static_cast<unsigned char>(p[++i]);
            if (e >= '1' && e <= '9') {
                return Refusal{REG_ESUBREG, "back references cannot be matched in bounded time"};
            }
            switch (e) {
            case 's':
                // The C library's space class holds the vertical tab; the
                // engine's \s does not, its [[:space:]] does.
                out += "[[:space:]]";
                piece(at);
                break;
            case 'S':
                out += "[^[:space:]]";
                piece(at);
                break;
            case 'w': case 'W':
                out.push_back('\\');
                out.push_back(static_cast<char>(e));
                piece(at);
                break;
            case 'b': case 'B':
                out.push_back('\\');
                out.push_back(static_cast<char>(e));
                atom.reset();
                break;
            case '`':
                out += "\\A";
                atom.reset();
                break;
            case '\'':
                out += "\\z";
                atom.reset();
                break;
            case '<': case '>':
                return Refusal{REG_BADPAT, "word start and end anchors are not taken"};
            default:
                Literal(out, e);
                piece(at);
                break;
            }
            break;
        }
        default:
            Literal(out, c);
            piece(at);
            break;
        }
    }
    if (!groups.empty()) return Refusal{REG_EPAREN, "unmatched ("};
    return out;
}

std::atomic<std::size_t>& Compilations() {
    static std::atomic<std::size_t> count{0};
    return count;
}

// The compiled patterns of the string operations, the most recent last,
// bounded by their number and by the size of their compiled programs.
class PatternCache {
public:
    using Entry = std::variant<std::shared_ptr<const CSRegex>, platform::Error>;
    Entry get(std::string_view pattern, int options) {
        std::lock_guard<std::mutex> lock(mutex_);
        Key key{std::string(pattern), options};
        if (auto it = entries_.find(key); it != entries_.end()) {
            order_.splice(order_.end(), order_, it->second.order);
            return it->second.entry;
        }
        ++Compilations();
        auto compiled = CSRegex::regexWithPattern(pattern, options);
        Entry entry = std::holds_alternative<platform::Error>(compiled)
                          ? Entry(std::get<platform::Error>(compiled))
                          : Entry(std::shared_ptr<const CSRegex>(std::move(std::get<0>(compiled))));
        const std::size_t size = Size(entry);
        while (!order_.empty() && (entries_.size() >= kCapacity || programs_ + size > kProgramCapacity)) {
            const auto oldest = entries_.find(order_.front());
            programs_ -= Size(oldest->second.entry);
            entries_.erase(oldest);
            order_.pop_front();
        }
        order_.push_back(key);
        entries_.emplace(key, Slot{entry, std::prev(order_.end())});
        programs_ += size;
        return entry;
    }

private:
    using Key = std::pair<std::string, int>;
    struct Slot {
        Entry entry;
        std::list<Key>::iterator order;
    };
    static std::size_t Size(const Entry& entry) {
        const auto* regex = std::get_if<std::shared_ptr<const CSRegex>>(&entry);
        return regex ? (*regex)->programSize() : 1;
    }
    // Far more than the keywords of every stored ad: the ad pick looks up
    // each ad's patterns in turn, and a cache smaller than all of them would
    // drop each pattern just before it is needed again and compile at every
    // look-up.
    static constexpr std::size_t kCapacity = 4096;
    // Instructions of the compiled programs kept (some 16 bytes each).
    static constexpr std::size_t kProgramCapacity = std::size_t(4) << 20;
    std::mutex mutex_;
    std::list<Key> order_;
    std::map<Key, Slot> entries_;
    std::size_t programs_ = 0;
};

PatternCache& Cache() {
    static PatternCache cache;
    return cache;
}

}  // namespace

CSRegex::Result<std::unique_ptr<CSRegex>> CSRegex::regexWithPattern(std::string_view pattern, int options) {
    const std::string text = Terminated(pattern);
    auto refuse = [&](int code, const std::string& why) {
        return platform::Error(kCSRegexExceptionName, code,
                               "Could not compile regex \"" + text.substr(0, kMaxPatternLength) + "\": " + why);
    };
    if (const auto why = TooCostly(text)) return refuse(REG_ESPACE, "it is too costly (" + *why + ")");
    const bool newline = (options & REG_NEWLINE) != 0;
    const auto translated = TranslateExtended(text, newline);
    if (const auto* why = std::get_if<Refusal>(&translated)) return refuse(why->code, why->text);
    RE2::Options engine;
    engine.set_posix_syntax(false);  // for "(?:", which grouping a repeat of a repeat needs
    engine.set_longest_match(true);  // the leftmost-longest match the POSIX functions found
    engine.set_encoding(RE2::Options::EncodingLatin1);  // on the bytes, as before
    engine.set_case_sensitive((options & REG_ICASE) == 0);
    engine.set_dot_nl(!newline);
    engine.set_never_capture((options & REG_NOSUB) != 0);
    engine.set_max_mem(kMaxPatternMemory);
    engine.set_log_errors(false);
    std::unique_ptr<CSRegex> regex(new CSRegex());
    regex->re_ = std::make_unique<RE2>(std::get<std::string>(translated), engine);
    if (!regex->re_->ok()) {
        const auto code = regex->re_->error_code();
        if (code == RE2::ErrorRepeatSize || code == RE2::ErrorPatternTooLarge) {
            return refuse(REG_ESPACE, "it is too costly (" + regex->re_->error() + ")");
        }
        return refuse(REG_BADPAT, regex->re_->error());
    }
    return regex;
}

CSRegex::~CSRegex() = default;

std::size_t CSRegex::programSize() const { return static_cast<std::size_t>(std::max(1, re_->ProgramSize())); }

std::size_t CSRegex::groupCount() const { return static_cast<std::size_t>(re_->NumberOfCapturingGroups()); }

const std::string& CSRegex::null() {
    static const std::string empty;
    return empty;
}

bool CSRegex::matchesString(std::string_view string) const {
    const std::string text = Terminated(string);
    return re_->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<std::string> CSRegex::matchedSubstringOfString(std::string_view string) const {
    const std::string text = Terminated(string);
    re2::StringPiece match;
    if (!re_->Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
    if (match.data() == nullptr) return null();
    return std::string(match.data(), match.size());
}

std::optional<std::vector<std::string>> CSRegex::capturedSubstringsOfString(std::string_view string) const {
    const std::string text = Terminated(string);
    std::vector<re2::StringPiece> matches(groupCount() + 1);
    if (!re_->Match(text, 0, text.size(), RE2::UNANCHORED, matches.data(), static_cast<int>(matches.size()))) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(matches.size());
    for (const auto& m : matches) out.push_back(m.data() == nullptr ? null() : std::string(m.data(), m.size()));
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
