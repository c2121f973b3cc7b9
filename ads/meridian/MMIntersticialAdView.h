#pragma once
// The full-screen view the factories make for types 4 and 5. Spelled so:
// the class name the server and pages know.

#include "ads/meridian/MMGenericAdView.h"

namespace ads::meridian {

class MMIntersticialAdView : public MMGenericAdView {
public:
    MMIntersticialAdView(const platform::ui::Rect& frame, int type) : MMGenericAdView(frame, type) {}
    std::string className() const override { return "MMIntersticialAdView"; }
    void initAd() override { initAdWithTimerAndAd(); }
};

}  // namespace ads::meridian
