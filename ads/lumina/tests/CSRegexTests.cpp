// Keyword patterns: POSIX extended expressions searched in UTF-8 text, the
// flags as the C library defines them, captures, escaping and the compile
// error a bad pattern from ad data gives.

#include <gtest/gtest.h>

#include "ads/lumina/CSRegex.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"

namespace lumina {
namespace {

TEST(CSRegexTest, MatchingIsASearchUnlessThePatternAnchors) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* subject;
        int options;
        bool matches;
    };
    const Case cases[] = {
        {"found in the middle", "rock", "hard rock cafe", 0, true},
        {"anchored at the start", "^rock", "hard rock cafe", 0, false},
        {"anchored at the end", "cafe$", "hard rock cafe", 0, true},
        {"extended syntax without flags", "(pop|jazz)+", "smooth jazz", 0, true},
        {"case matters by default", "ROCK", "rock", 0, false},
        {"ignoring case", "ROCK", "rock", CSRegexIgnoreCase, true},
        {"newline flag stops dot", "a.b", "a\nb", CSRegexNewline, false},
        {"dot matches a newline without it", "a.b", "a\nb", 0, true},
        {"non-ASCII on its bytes", "caf\xC3\xA9", "le caf\xC3\xA9 noir", 0, true},
        {"empty pattern matches anything", "", "x", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto compiled = CSRegex::regexWithPattern(c.pattern, c.options);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CSRegex>>(compiled));
        EXPECT_EQ(std::get<0>(compiled)->matchesString(c.subject), c.matches);
        auto viaString = regex::matchedByPattern(c.subject, c.pattern, c.options);
        ASSERT_TRUE(std::holds_alternative<bool>(viaString));
        EXPECT_EQ(std::get<bool>(viaString), c.matches);
    }
}

TEST(CSRegexTest, TheFlagsAreTheCLibrarysOwnValues) {
    EXPECT_EQ(CSRegexExtended, REG_EXTENDED);
    EXPECT_EQ(CSRegexIgnoreCase, REG_ICASE);
    EXPECT_EQ(CSRegexNoSubexpressions, REG_NOSUB);
    EXPECT_EQ(CSRegexNewline, REG_NEWLINE);
}

TEST(CSRegexTest, ExtractsTheMatchAndItsGroups) {
    auto whole = regex::substringMatchedByPattern("station 1043 fm", "[0-9]+");
    ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(whole));
    EXPECT_EQ(std::get<0>(whole), std::optional<std::string>("1043"));
    auto none = regex::substringMatchedByPattern("no digits", "[0-9]+");
    EXPECT_EQ(std::get<0>(none), std::nullopt);

    // Only the second alternative takes part: the first group is the empty text.
    auto groups = regex::substringsCapturedByPattern("xyz", "(abc)|(xyz)");
    ASSERT_TRUE(std::holds_alternative<std::optional<std::vector<std::string>>>(groups));
    EXPECT_EQ(std::get<0>(groups), (std::optional<std::vector<std::string>>{{"xyz", CSRegex::null(), "xyz"}}));
    EXPECT_EQ(std::get<0>(regex::substringsCapturedByPattern("nothing", "(abc)|(xyz)")), std::nullopt);

    // Offsets are bytes of UTF-8; the pieces come back as the same characters.
    auto accented = regex::substringsCapturedByPattern("d\xC3\xA9j\xC3\xA0 vu", "(d.+) (vu)");
    EXPECT_EQ(std::get<0>(accented),
              (std::optional<std::vector<std::string>>{{"d\xC3\xA9j\xC3\xA0 vu", "d\xC3\xA9j\xC3\xA0", "vu"}}));
}

TEST(CSRegexTest, EscapingLeavesClosingBracketsAlone) {
    EXPECT_EQ(regex::escapedPattern("a.b*c"), "a\\.b\\*c");
    EXPECT_EQ(regex::escapedPattern("^[x]{2}$ (y|z)+? \\"), "\\^\\[x]\\{2}\\$ \\(y\\|z\\)\\+\\? \\\\");
    // An escaped text matches itself literally.
    const std::string literal = "1+1=2 (really?)";
    EXPECT_EQ(std::get<bool>(regex::matchedByPattern("so " + literal, regex::escapedPattern(literal))), true);
}

TEST(CSRegexTest, ABadPatternGivesTheCompileErrorNotAnObject) {
    auto compiled = CSRegex::regexWithPattern("(unbalanced");
    ASSERT_TRUE(std::holds_alternative<platform::Error>(compiled));
    const auto& error = std::get<platform::Error>(compiled);
    EXPECT_EQ(error.domain, "CSRegexException");
    EXPECT_EQ(error.description.rfind("Could not compile regex \"(unbalanced\": ", 0), 0u) << error.description;
    EXPECT_GT(error.description.size(), std::string("Could not compile regex \"(unbalanced\": ").size());
    EXPECT_TRUE(std::holds_alternative<platform::Error>(regex::matchedByPattern("x", "[z")));
}

TEST(CSRegexTest, PatternsThatWouldCostTooMuchAreRefusedBeforeCompiling) {
    std::string stacked = "a";
    for (int i = 0; i < 20; ++i) stacked += "+";
    std::string nested;
    for (int i = 0; i < 6; ++i) nested = "(" + nested + "a*)*";
    const struct {
        const char* name;
        std::string pattern;
    } refused[] = {
        {"bounded repeats of bounded repeats", "a{1,255}{1,255}"},
        {"three of them", "a{1,255}{1,255}{1,255}"},
        {"a bound without its lower count", "a{1,255}{,1552}"},
        {"open bounds", "(a{,200}){,200}"},
        {"twenty stacked repeats", stacked},
        {"repeats nested in groups", nested},
        {"a group of bounded repeats repeated", "(a{1,100}b{1,100}){1,100}"},
        {"a pattern longer than any keyword", std::string(kMaxPatternLength + 1, 'a')},
        {"bounded repeats that write out too much", ".{1,799}.{1,2}"},
        {"twenty of them", [] { std::string p; for (int i = 0; i < 20; ++i) p += ".{1,999}"; return p; }()},
        {"an open bound of many", "(ab){999,}"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto compiled = CSRegex::regexWithPattern(c.pattern);
        ASSERT_TRUE(std::holds_alternative<platform::Error>(compiled));
        EXPECT_EQ(std::get<platform::Error>(compiled).domain, "CSRegexException");
        EXPECT_NE(std::get<platform::Error>(compiled).description.find("too costly"), std::string::npos);
        EXPECT_TRUE(std::holds_alternative<platform::Error>(regex::matchedByPattern("aaaa", c.pattern)));
    }
    // Patterns an ad's keywords really use still compile.
    for (const char* fine : {"^(rock|pop|jazz)$", "news.*", "[a-z]{2,8}[0-9]?", "a{1,255}", "(ab|cd)+e*",
                             "x{3}y{2,}z", "\\{1,2\\}+", "[{]+"}) {
        SCOPED_TRACE(fine);
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<CSRegex>>(CSRegex::regexWithPattern(fine)));
    }
}

// Repeats of repeats that the old estimate let through, and that a
// backtracking matcher takes minutes over, are matched without backtracking:
// the answers are right on subjects built to make a backtracker try every
// split. (Their speed is the matcher's property; no test times it.)
TEST(CSRegexTest, NestedRepeatsAreMatchedWithoutBacktracking) {
    const std::string as(kMaxSubjectLength - 1, 'a');
    const struct {
        const char* name;
        std::string pattern;
        std::string subject;
        bool matches;
    } cases[] = {
        {"two groups, no b", "a**{1,255}b**{1,255}c", as, false},
        {"two groups, the b at the end", "a**{1,255}b**{1,255}c", as + "c", true},
        {"three groups", "a**{1,255}b**{1,255}a**{1,255}x", as, false},
        {"a star of a plus", "(a+)*$x", as, false},
        {"alternatives that overlap", "(a|aa)*b", as, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto compiled = CSRegex::regexWithPattern(c.pattern);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CSRegex>>(compiled))
            << std::get<platform::Error>(compiled).description;
        EXPECT_EQ(std::get<0>(compiled)->matchesString(c.subject), c.matches);
    }
}

// The patterns keep their POSIX meaning in the linear matcher: the longest
// of the leftmost matches, brackets whose backslash and "]" are themselves,
// the library's own escapes and bounds, an unmatched ")" as itself, and the
// line-end rules of REG_NEWLINE.
TEST(CSRegexTest, PatternsKeepTheirPosixMeaning) {
    const struct {
        const char* name;
        const char* pattern;
        const char* subject;
        int options;
        std::optional<std::string> match;
    } cases[] = {
        {"the longest alternative", "a|ab|abc", "xabcd", 0, "abc"},
        {"the longest repeat", "(a|ab)(c|bcd)", "abcd", 0, "abcd"},
        {"a backslash in brackets is itself", "[\\]+", "a\\\\b", 0, "\\\\"},
        {"a closing bracket first is itself", "[]a]+", "x]a]y", 0, "]a]"},
        {"a negated closing bracket", "[^]]+", "]]ab]", 0, "ab"},
        {"a dash at the end", "[a-]+", "x-a-y", 0, "-a-"},
        {"a range", "[0-9]+", "fm 1043", 0, "1043"},
        {"a class name", "[[:digit:]]+", "ab12", 0, "12"},
        {"a one-character collating element", "[[.-.]]+", "a--b", 0, "--"},
        {"a bound without its lower count", "a{,2}b", "aaab", 0, "aab"},
        {"an exact bound", "x{3}", "xxxxx", 0, "xxx"},
        {"an unmatched closing parenthesis", "a)", "(a)", 0, "a)"},
        {"word characters", "\\w+", "  rock_1 ", 0, "rock_1"},
        {"spaces hold the vertical tab", "a\\s+b", "xa \v\tby", 0, "a \v\tb"},
        {"non-spaces leave it out", "\\S+", "\vab\v", 0, "ab"},
        {"the space class holds it too", "[[:space:]]+", "a\v\fb", 0, "\v\f"},
        {"a non-space beside a line end", "a\\Sb", "a\vb a\nb axb", CSRegexNewline, "axb"},
        {"a word boundary", "\\brock\\b", "hardrock rock", 0, "rock"},
        {"an escaped dot", "a\\.b", "axb a.b", 0, "a.b"},
        {"an escaped ordinary letter is the letter", "\\d", "ad", 0, "d"},
        {"stacked repeats", "a**", "aaa", 0, "aaa"},
        {"dot takes a line end by default", "a.b", "a\nb", 0, "a\nb"},
        {"but not under REG_NEWLINE", "a.b", "a\nb", CSRegexNewline, std::nullopt},
        {"nor a negated list under REG_NEWLINE", "a[^x]b", "a\nb", CSRegexNewline, std::nullopt},
        {"anchors at line ends under REG_NEWLINE", "^b$", "a\nb\nc", CSRegexNewline, "b"},
        {"anchors at the text's ends without it", "^b$", "a\nb\nc", 0, std::nullopt},
        {"case folded", "RoCk", "ROCK", CSRegexIgnoreCase, "ROCK"},
        {"bytes above ASCII", "\xC3\xA9+", "caf\xC3\xA9", 0, "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto compiled = CSRegex::regexWithPattern(c.pattern, c.options);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CSRegex>>(compiled))
            << std::get<platform::Error>(compiled).description;
        EXPECT_EQ(std::get<0>(compiled)->matchedSubstringOfString(c.subject), c.match);
    }
}

// What cannot be matched in bounded time, or has no faithful form, is
// refused with a compile error rather than matched otherwise; so is what the
// C library refuses.
TEST(CSRegexTest, WhatCannotBeMatchedSafelyIsRefused) {
    for (const char* refused : {"(a)\\1", "(a*)*\\2", "\\<rock\\>", "[[.ch.]]", "*a", "a|*b", "(?i)rock", "(+a)",
                                "^*", "a{2,1}", "a{x}", "a{", "[abc", "(ab", "ab\\", "[z-a]"}) {
        SCOPED_TRACE(refused);
        auto compiled = CSRegex::regexWithPattern(refused);
        ASSERT_TRUE(std::holds_alternative<platform::Error>(compiled));
        const auto& error = std::get<platform::Error>(compiled);
        EXPECT_EQ(error.domain, "CSRegexException");
        EXPECT_EQ(error.description.rfind("Could not compile regex \"", 0), 0u) << error.description;
    }
}

TEST(CSRegexTest, EachPatternIsCompiledOnceForItsMatches) {
    const std::size_t before = regex::compilations();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(std::get<bool>(regex::matchedByPattern("classic rock", "^(rock|classic.*)$")), true);
        EXPECT_EQ(std::get<bool>(regex::matchedByPattern("talk", "^(rock|classic.*)$")), false);
        EXPECT_EQ(std::get<bool>(regex::matchedByPattern("ROCK", "^rock$", CSRegexIgnoreCase)), true);
    }
    EXPECT_EQ(regex::compilations() - before, 2u);
    // A refused or broken pattern is remembered as such too.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(std::holds_alternative<platform::Error>(regex::matchedByPattern("x", "[only-this-test")));
    }
    EXPECT_EQ(regex::compilations() - before, 3u);
    // Subjects longer than any keyword match nothing rather than take long.
    EXPECT_EQ(std::get<bool>(regex::matchedByPattern(std::string(kMaxSubjectLength + 1, 'a'), "a")), false);
}

// The largest patterns the guard lets through, matched against the longest
// subject that is matched, compile and match with the right answer (how
// long they take is measured in bench/lumina, never asserted); every pattern of a configuration with many more than a handful is
// compiled once however often it is looked up.
TEST(CSRegexTest, TheLargestPatternsTakenCompileAndMatchWithinAShortTask) {
    auto written = [](const char* piece, int times) {
        std::string p;
        for (int i = 0; i < times; ++i) p += piece;
        return p;
    };
    const struct {
        const char* name;
        std::string pattern;
        int options;
        bool matches;
    } cases[] = {
        {"one bounded repeat at its largest", ".{1,799}x", 0, false},
        {"a negated list repeated", "[^a]{799}", 0, true},
        {"folded case", "[[:alpha:]]{1,799}Q", CSRegexIgnoreCase, false},
        {"folded case that matches", "[[:alpha:]]{1,798}B$", CSRegexIgnoreCase, true},
        {"nested bounds", "((.{1,10}){1,11}){1,7}x", 0, false},
        {"the longest pattern", written("(b|c)", kMaxPatternLength / 5), 0, true},
        {"spaces at the largest", "\\S{1,798}\\s", 0, false},
    };
    const std::string subject(kMaxSubjectLength, 'b');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.pattern.size(), kMaxPatternLength);
        std::optional<CSRegex::Result<bool>> matched;
        std::optional<CSRegex::Result<std::optional<std::string>>> found;
        // Each operation compiles the pattern once for itself; finding where
        // a match starts compiles it backwards too.
        platform::RunLoop::main().post([&] { matched = regex::matchedByPattern(subject, c.pattern, c.options); });
        platform::RunLoop::main().post(
            [&] { found = regex::substringMatchedByPattern(subject, c.pattern, c.options); });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return found.has_value(); }, 30));
        ASSERT_TRUE(std::holds_alternative<bool>(*matched)) << std::get<platform::Error>(*matched).description;
        EXPECT_EQ(std::get<bool>(*matched), c.matches);
        ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(*found));
        EXPECT_EQ(std::get<std::optional<std::string>>(*found).has_value(), c.matches);
    }

    // Many more patterns than a handful, looked up over and over.
    constexpr int kPatterns = 1000;
    const std::size_t before = regex::compilations();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kPatterns; ++i) {
            const std::string pattern = "^keyword" + std::to_string(i) + "$";
            EXPECT_EQ(std::get<bool>(regex::matchedByPattern("keyword7", pattern)), i == 7);
        }
    }
    EXPECT_EQ(regex::compilations() - before, std::size_t(kPatterns));
}

}  // namespace
}  // namespace lumina
