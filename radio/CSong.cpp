/*
 * Sorts the addresses that come with a song: the store address is cut out of a tracking link, and
 * an ad address goes to the low- or high-speed field by bitrate.
 */
#include "radio/CSong.h"

#include "platform/foundation/Text.h"

namespace radio {

CSong::CSong() = default;
CSong::~CSong() = default;

void CSong::AddPurchaseURL(const std::string& trackingLink) {
    static constexpr std::string_view kMarker = "RD_PARM1=";
    const std::string link = platform::PercentUnescape(trackingLink);
    const auto start = link.find(kMarker);
    if (start == std::string::npos) {
        purchaseURL_ = trackingLink;
        return;
    }
    const auto from = start + kMarker.size();
    const auto next = link.find(kMarker, from);
    const std::string target = link.substr(from, next == std::string::npos ? std::string::npos : next - from);
    // The target is unescaped twice in all: "%2520" becomes "%20" above and a blank here.
    purchaseURL_ = platform::PercentUnescape(target);
}

void CSong::AddAd(std::string url, int bitrate) {
    if (bitrate < 33) {
        lowSpeedAdURL_ = std::move(url);
    } else {
        highSpeedAdURL_ = std::move(url);
    }
}

}  // namespace radio
