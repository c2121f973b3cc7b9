// Stand-ins for what the ad view does once the ad-network hand-off, custom
// ads, expansion and motion events are built. Each answers as "not there":
// a hand-off or a custom ad is not shown (the attempt fails, and says so), the
// rest does nothing. They go as their behaviour lands.

#include "ads/broker/AdBrokerViewPrivate.h"
#include "platform/foundation/Log.h"

namespace broker {

bool AdBrokerViewPrivate::callAdNetworkSDKWithConfig(const std::string&) {
    platform::Log("AdBroker: an ad-network hand-off was answered, and no ad network is built in yet");
    return false;
}

bool AdBrokerViewPrivate::displayPendingCustomAd() {
    platform::Log("AdBroker: a custom ad was answered, and custom ads are not built in yet");
    return false;
}

void AdBrokerViewPrivate::collapseCustomAdView() {}
void AdBrokerViewPrivate::customAdViewNoLongerViewable() {}
void AdBrokerViewPrivate::setCustomAdViewHidden(bool) {}
void AdBrokerViewPrivate::performCustomAdInitialAction() {}
void AdBrokerViewPrivate::collapseWebViewAd(const std::shared_ptr<platform::ui::View>&) {}
void AdBrokerViewPrivate::cleanupAccelerometerMonitoring() {}
void AdBrokerViewPrivate::deallocAdNetworkSDKs() {}

}  // namespace broker
