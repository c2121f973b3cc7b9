// The ad runtime's control list and keyword patterns, as the ad server sends
// them: any property list read as an ad's control makes an ad that describes
// itself and answers its eligibility without failing (dates beyond any
// calendar included), and any pattern is compiled, or refused, and matched
// without costing more than a pattern may.
//
// The input is a pattern line, a subject line, then the control list.

#include <chrono>
#include <string>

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
    (void)lumina::regex::substringsCapturedByPattern(subject, pattern);
    (void)lumina::regex::escapedPattern(pattern);
    if (std::holds_alternative<bool>(matched) && pattern.size() > lumina::kMaxPatternLength) {
        fuzz::violated("a pattern longer than allowed was compiled");
    }
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) {
        fuzz::violated("a pattern took seconds to compile and match");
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
