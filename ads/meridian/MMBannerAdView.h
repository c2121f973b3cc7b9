#pragma once
// The banner view the factories make for the banner types (1 to 3, any
// other as 1).

#include "ads/meridian/MMGenericAdView.h"

namespace ads::meridian {

class MMBannerAdView : public MMGenericAdView {
public:
    MMBannerAdView(const platform::ui::Rect& frame, int type) : MMGenericAdView(frame, type) {}
    std::string className() const override { return "MMBannerAdView"; }
    void initAd() override { initAdWithTimerAndAd(); }
};

}  // namespace ads::meridian
