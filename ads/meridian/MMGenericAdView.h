#pragma once
// The common base of the two ad views the factories make (MMBannerAdView,
// MMIntersticialAdView). Everything they do is MMAdView's; what is theirs
// is the size handed to overlays and initAd, which the concrete classes
// give a meaning (this class's own does nothing).

#include "ads/meridian/MMAdView.h"

namespace ads::meridian {

class MMGenericAdView : public MMAdView {
public:
    std::string className() const override { return "MMGenericAdView"; }
    // Asks for an ad at once and refreshes, with the delegate and apid the
    // view has (the concrete classes); here it does nothing.
    virtual void initAd() {}

protected:
    MMGenericAdView(const platform::ui::Rect& frame, int type) : MMAdView(frame, type) {}
    // What the concrete classes' initAd does.
    void initAdWithTimerAndAd() { initAdWithTimer(true, true, currentDelegate(), getApid()); }
};

}  // namespace ads::meridian
