#pragma once
// One compiled POSIX extended regular expression, and the string operations
// the ad model matches keywords with.
//
// Patterns come from ad servers, so they are matched by an engine whose
// time is linear in the subject (RE2), never by backtracking: the pattern is
// written in that engine's syntax with the same meaning (leftmost-longest
// matches, the C library's flags and its additions "{,n}", \w \s \b and
// their kin), and what it cannot match in bounded time (back references)
// or has no form for (\< \>) is refused with a compile error.
//
// Patterns and subjects are UTF-8 and matched on their bytes; what a match
// extracts is decoded from those bytes again.
// Matching is a search: a pattern matches anywhere in the subject unless it
// anchors itself with "^" or "$". REG_EXTENDED is always added to the flags.
//
// A pattern that does not compile gives no object: the factory answers the
// error (domain "CSRegexException", the reason "Could not compile regex
// \"<pattern>\": <library text>"), and the string operations that compile a
// pattern answer it the same way. Nothing throws. An object is used by one
// thread at a time.
//
// Compiling expands bounded repeats (a{1,255}{1,255} would take hundreds of
// megabytes, each stacked "+" doubles the work, and twenty ".{1,999}" take
// the engine most of a second), so a pattern longer than kMaxPatternLength,
// with repeats nested more than kMaxRepeatNesting deep, or standing for more
// than kMaxPatternExpansion pieces written out, is refused before
// compiling, with the same error form ("... is too costly"), as is one whose
// compiled form would pass kMaxPatternMemory or whose nested repeat counts
// multiply past the engine's limit. The string operations compile each
// pattern once and keep it (a process-wide cache of some thousands of
// patterns, bounded by their compiled size, any thread), and a
// subject longer than kMaxSubjectLength matches nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <regex.h>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"

namespace re2 {
class RE2;
}

namespace lumina {

inline constexpr const char* kCSRegexExceptionName = "CSRegexException";
inline constexpr std::size_t kMaxPatternLength = 256;
inline constexpr int kMaxRepeatNesting = 3;
// The most pieces a pattern may stand for once its bounded repeats are
// written out (".{1,799}" stands for 799), which bounds the time to compile
// it and to match it against the longest subject to some tens of
// milliseconds.
inline constexpr int kMaxPatternExpansion = 800;
inline constexpr std::size_t kMaxSubjectLength = 4096;
inline constexpr std::int64_t kMaxPatternMemory = 8 << 20;

// The compile flags, pinned to the C library's own values rather than to the
// numbers another platform gave them.
enum CSRegexOptions : int {
    CSRegexExtended = REG_EXTENDED,
    CSRegexIgnoreCase = REG_ICASE,
    CSRegexNoSubexpressions = REG_NOSUB,
    CSRegexNewline = REG_NEWLINE,
};

class CSRegex {
public:
    template <class T>
    using Result = std::variant<T, platform::Error>;

    // The compiled pattern, or the compile error.
    [[nodiscard]] static Result<std::unique_ptr<CSRegex>> regexWithPattern(std::string_view pattern, int options = 0);
    ~CSRegex();
    CSRegex(const CSRegex&) = delete;
    CSRegex& operator=(const CSRegex&) = delete;

    // The text that stands for a group that took no part in a match.
    static const std::string& null();

    [[nodiscard]] bool matchesString(std::string_view string) const;
    // The whole first match, or nothing.
    [[nodiscard]] std::optional<std::string> matchedSubstringOfString(std::string_view string) const;
    // The whole match, then each group (null() for a group that did not take
    // part); nothing without a match.
    [[nodiscard]] std::optional<std::vector<std::string>> capturedSubstringsOfString(std::string_view string) const;

    std::size_t groupCount() const;
    // The size of the compiled program, in the engine's instructions.
    std::size_t programSize() const;

private:
    CSRegex() = default;
    std::unique_ptr<re2::RE2> re_;
};

// The string operations, on the cache of compiled patterns.
namespace regex {
// Compiled with the flags plus REG_NOSUB.
[[nodiscard]] CSRegex::Result<bool> matchedByPattern(std::string_view string, std::string_view pattern,
                                                     int options = 0);
[[nodiscard]] CSRegex::Result<std::optional<std::string>> substringMatchedByPattern(std::string_view string,
                                                                                    std::string_view pattern,
                                                                                    int options = 0);
[[nodiscard]] CSRegex::Result<std::optional<std::vector<std::string>>> substringsCapturedByPattern(
    std::string_view string, std::string_view pattern, int options = 0);
// How many patterns the string operations have compiled (or refused) so far.
std::size_t compilations();
// The text with a backslash before each of ^ . [ $ ( ) | * + ? { and the
// backslash itself ("]" and "}" stay as they are).
std::string escapedPattern(std::string_view text);
}  // namespace regex

}  // namespace lumina
