// The Kestrel client's untrusted inputs: the URLs an ad page or the core
// script navigates to (message URLs, their queries, and the click URLs the
// client appends its signal to), its statistics and timing stores as read
// back from user defaults (in the older form and under their own keys), and
// the alphabets of its text encoder. The first byte picks which one the rest
// is.
//   - A message's parameter keys are lower-case; appending a pair keeps the
//     fragment as it was and puts the pair last in the query.
//   - A store of any content is read, counted on, clicked and reported
//     without undefined behaviour (the sanitizers watch).
//   - An alphabet that is accepted never holds its padding, and padded text
//     decodes to what was encoded.

#include <string>
#include <utility>

#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADNotification.h"
#include "ads/kestrel/KADStatistics.h"
#include "ads/kestrel/KTKStringEncoding.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using ads::kestrel::KADNetworkUtilities;

void CheckLowerCaseKeys(const platform::Dictionary& parameters) {
    for (const auto& [key, value] : parameters)
        if (platform::ToLower(key) != key) fuzz::violated("a message parameter key is not lower-case");
}

void Message(std::string_view text) {
    CheckLowerCaseKeys(KADNetworkUtilities::dictionaryFromQueryString(text));
    const auto url = platform::net::URL::fromString(text);
    if (!url) return;
    if (auto message = ads::kestrel::KADNotification::notificationFromURL(*url)) CheckLowerCaseKeys(message->parameters());
    (void)KADNetworkUtilities::parameterValueForKey("ai", *url);

    // A key of the input's own first bytes, whatever they are.
    const std::string key(text.substr(0, 6));
    const auto appended = KADNetworkUtilities::appendQueryParameters({{key, "v w#&"}}, *url);
    if (!appended) fuzz::violated("appending an escaped pair made an invalid URL");
    if (appended->hasFragment() != url->hasFragment() || appended->fragment() != url->fragment())
        fuzz::violated("appending a pair changed the fragment");
    const auto pairs = appended->queryPairs();
    if (pairs.empty() || pairs.back().first != key || pairs.back().second != "v w#&")
        fuzz::violated("the appended pair is not the last of the query");
}

void Store(const platform::Data& bytes) {
    const auto value = platform::PropertyList::read(bytes);
    if (!value || !value->isDictionary()) return;
    auto& defaults = platform::UserDefaults::standard();
    // The older form (one dictionary per store), taken over when read...
    defaults.setObject("kestrel_stats_shared", (*value)["stats"]);
    defaults.setObject("kestrel_timing_shared", (*value)["timing"]);
    // ...and the values under their own keys.
    const std::pair<const char*, const char*> stores[] = {{"own_stats", "kestrel_stats_shared."},
                                                          {"own_timing", "kestrel_timing_shared."}};
    for (const auto& [part, prefix] : stores) {
        if (const auto* values = (*value)[part].dictionary())
            for (const auto& [key, v] : *values) defaults.setObject(prefix + key, v);
    }
    ads::kestrel::KADStatistics::releaseSharedStatistics();
    auto& stats = ads::kestrel::KADStatistics::sharedStatistics();
    stats.incrementAdRequestCount();
    stats.incrementClickCount();
    stats.incrementPageNavigationCount();
    if (auto click = platform::net::URL::fromString("http://ads.example/click?ai=AI1"))
        (void)stats.urlForClick(*click);
    (void)stats.parameters();
    (void)stats.parameters();
    ads::kestrel::KADStatistics::releaseSharedStatistics();
}

void Alphabet(std::string_view text) {
    auto encoding = ads::kestrel::KTKStringEncoding::stringEncodingWithString(text);
    if (!encoding) return;
    if (text.find('=') != std::string_view::npos) fuzz::violated("an alphabet holding the padding was accepted");
    if (encoding->setPaddingChar(text[0])) fuzz::violated("a character of the alphabet became the padding");
    encoding->setDoPad(true);
    const std::string sample("fuzz\x00\xff\x80", 7);
    for (std::size_t n = 0; n <= sample.size(); ++n) {
        const std::string input = sample.substr(0, n);
        const auto back = encoding->decode(encoding->encode(input));
        if (!back || back->toString() != input) fuzz::violated("padded text did not decode to what was encoded");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto rest = fuzz::text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: Message(rest); break;
    case 1: Store(fuzz::bytes(data + 1, size - 1)); break;
    default: Alphabet(rest); break;
    }
    return 0;
}
