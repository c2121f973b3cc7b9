// Stand-ins for what the ad view does once custom ads, expansion and motion
// events are built. Each answers as "not there": a custom ad is not shown
// (the attempt fails, and says so), the rest does nothing. They go as their
// behaviour lands.

#include "ads/broker/AdBrokerViewPrivate.h"
#include "platform/foundation/Log.h"

namespace broker {

bool AdBrokerViewPrivate::displayPendingCustomAd() {
    platform::Log("AdBroker: a custom ad was answered, and custom ads are not built in yet");
    return false;
}

void AdBrokerViewPrivate::collapseCustomAdView() {}
void AdBrokerViewPrivate::customAdViewNoLongerViewable() {}
void AdBrokerViewPrivate::setCustomAdViewHidden(bool) {}
void AdBrokerViewPrivate::performCustomAdInitialAction() {}

}  // namespace broker
