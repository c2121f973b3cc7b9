// The end of the ad view: the networks' objects, the ads, the views, the
// pixel firer, the rotation lock an ad held, and the running request, which
// is cancelled so that its answer reaches nobody.

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerMovieView.h"
#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/ImageView.h"

namespace broker {

AdBrokerViewPrivate::~AdBrokerViewPrivate() {
    deallocAdNetworkSDKs();
    s_.currentAd.reset();
    s_.pendingAd.reset();
    s_.responseData = platform::Data();
    cleanupMinimizedWebView();
    cleanupFullScreenWebView();
    s_.imageViewAd.reset();
    releaseCustomAdView();
    releaseMovieView();
    s_.adbrokerFullScreenViewController.reset();
    s_.touchSensorView.reset();
    s_.pixelFirer.reset();
    cleanupPreviousAdState();
    s_.adBrokerDelegate.reset();
    // Every bound and watch stops with the slot (each holds it weakly as well).
    for (auto* timer : {&s_.getInterstitialAdTimeoutTimer, &s_.requestTimer, &s_.displayTimer, &s_.networkScreenWatch,
                        &s_.meridianInterstitialLoadTimer, &s_.handOffTimer})
        if (auto running = std::exchange(*timer, nullptr)) running->invalidate();
    s_.imageLoad.reset();  // stops the picture's transfer
    ++s_.requestNumber;
    if (auto connection = std::exchange(s_.currentConnection, nullptr)) connection->cancel();
}

}  // namespace broker
