#pragma once
// The request the client works with: the public settings plus the
// location, whether it is for an interstitial and the ad request number,
// and the flat parameters dictionary the core script reads.
//
// parameters() is a statistics report too: it takes (and resets) the
// figures of KADStatistics, so it is computed once per ad request.

#include <memory>
#include <optional>
#include <string>

#include "ads/kestrel/KADLocation.h"
#include "ads/kestrel/KADRequest.h"

namespace ads::kestrel {

class KADRequestPrivate : public KADRequest {
public:
    static std::shared_ptr<KADRequestPrivate> create();
    static std::shared_ptr<KADRequestPrivate> initWithRequest(const KADRequest& request);

    std::shared_ptr<KADRequest> copy() const override { return initWithRequest(*this); }

    void setBirthdayWithMonth(int month, int day, int year) override;
    void setLocationWithLatitude(float latitude, float longitude, float accuracy) override;
    void setLocationWithDescription(const std::string& description) override;
    void addKeyword(const std::string& keyword) override;

    const std::shared_ptr<KADLocation>& location() const { return location_; }
    void setLocation(std::shared_ptr<KADLocation> location) { location_ = std::move(location); }
    bool isInterstitialAd() const { return interstitialAd_; }
    void setInterstitialAd(bool interstitial) { interstitialAd_ = interstitial; }
    int counter() const { return counter_; }
    void setCounter(int counter) { counter_ = counter; }

    // "m", "f" or nothing.
    std::optional<std::string> genderString() const;
    // "yyyyMMdd", nothing without a birthday.
    std::optional<std::string> birthdayString() const;
    // "kestrel" 4, "xfp" 5, "adsense" 1, anything else 0.
    static int requestTypeFromString(std::string_view type);
    static bool deviceAtLeastMinimumOSMajorVersion(int major, int minor);
    // The request signal as one query pair, or an empty dictionary.
    static platform::Dictionary spamSignals();
    std::string description() const;

    // See the source for the order; a later key overwrites an earlier one.
    platform::Dictionary parameters() const;

private:
    KADRequestPrivate() = default;
    std::shared_ptr<KADLocation> location_;
    bool interstitialAd_ = false;
    int counter_ = 0;
};

}  // namespace ads::kestrel
