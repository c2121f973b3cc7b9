// The ad runtime's control list and keyword patterns, as the ad server sends
// them: any property list read as an ad's control makes an ad that describes
// itself and answers its eligibility without failing (dates beyond any
// calendar included), and any pattern is compiled, or refused, and matched
// without costing more than a pattern may: on the subject and on the longest
// subject a keyword may be, made of the subject's and the pattern's bytes,
// which is where a backtracking matcher takes minutes over nested repeats.
// What a match answers agrees between the operations, and an escaped text
// always compiles and finds itself.
//
// The input is a pattern line, a subject line, then the control list.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ads/lumina/CSRegex.h"
#include "ads/lumina/MMCachedAd.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    const auto first = text.find('\n');
    const std::string_view pattern = text.substr(0, first);
    const std::string_view rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
    const auto second = rest.find('\n');
    const std::string_view subject = rest.substr(0, second);
    const std::string_view control = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    const auto started = std::chrono::steady_clock::now();
    const auto matched = lumina::regex::matchedByPattern(subject, pattern);
    const auto captured = lumina::regex::substringsCapturedByPattern(subject, pattern);
    const auto found = lumina::regex::substringMatchedByPattern(subject, pattern);
    // A NUL ends a pattern, as it ends the keyword text it came in.
    const std::string_view read = pattern.substr(0, pattern.find('\0'));
    if (std::holds_alternative<bool>(matched) && read.size() > lumina::kMaxPatternLength) {
        fuzz::violated("a pattern longer than allowed was compiled");
    }
    if (std::holds_alternative<bool>(matched) != std::holds_alternative<std::optional<std::string>>(found)) {
        fuzz::violated("a pattern compiled for one operation and not for another");
    }
    if (const auto* whole = std::get_if<std::optional<std::string>>(&found)) {
        const auto* groups = std::get_if<std::optional<std::vector<std::string>>>(&captured);
        if (!groups || whole->has_value() != groups->has_value() ||
            (whole->has_value() && (*groups)->front() != **whole)) {
            fuzz::violated("the whole match differs between the operations");
        }
        if (whole->has_value() != std::get<bool>(matched) && subject.find('\0') == std::string_view::npos) {
            fuzz::violated("a pattern matched in one operation and not in another");
        }
    }
    // The longest subject a keyword may be, of the bytes that make a
    // backtracking matcher try every split.
    std::string longest;
    const std::string_view seed = subject.empty() ? pattern : subject;
    while (!seed.empty() && longest.size() + seed.size() <= lumina::kMaxSubjectLength) longest += seed;
    (void)lumina::regex::matchedByPattern(longest, pattern);
    (void)lumina::regex::substringsCapturedByPattern(longest, pattern);
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) {
        fuzz::violated("a pattern took seconds to compile and match");
    }
    // An escaped text is a pattern that finds the text itself.
    const std::string literal(subject.substr(0, subject.find('\0')));
    const std::string escaped = lumina::regex::escapedPattern(literal);
    if (escaped.size() <= lumina::kMaxPatternLength) {
        const auto itself = lumina::regex::matchedByPattern(literal, escaped);
        if (!std::holds_alternative<bool>(itself) || !std::get<bool>(itself)) {
            fuzz::violated("an escaped text does not find itself");
        }
    }

    const auto plist = platform::PropertyList::read(platform::Data(control.data(), control.size()));
    if (!plist || !plist->dictionary()) return 0;
    const auto ad = lumina::MMCachedAd::initWithDictionary(*plist->dictionary());
    (void)ad->description();
    (void)ad->blockedByStartEndDates();
    (void)ad->blockedByTimeSlices();
    const std::vector<std::string> keywords = {std::string(subject), std::string(pattern)};
    (void)ad->blockedByBlockKeywords(keywords, keywords);
    (void)ad->matchesSlotTargetKeywords(keywords);
    (void)ad->matchesSlotTargetKey(subject);
    return 0;
}
