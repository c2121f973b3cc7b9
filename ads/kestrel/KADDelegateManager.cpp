#include "ads/kestrel/KADDelegateManager.h"

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADRequestPrivate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Device.h"

#include <cstdio>

namespace ads::kestrel {

std::string KADRequestError::localizedStringForErrorCode(int code) {
    std::string text;
    switch (code) {
        case kKADErrorNoFill:
            text = "No ad to show.";
            break;
        case kKADErrorNetworkError:
            text = "A network error occurred.";
            break;
        case kKADErrorServerError:
            text = "Server error processing the request.";
            break;
        case kKADErrorOSVersionTooLow: {
            int v[3] = {0, 0, 0};
            std::sscanf(platform::ui::Device::currentDevice().systemVersion().c_str(), "%d.%d.%d", &v[0], &v[1], &v[2]);
            text = platform::StringWithFormat("This device's OS is %i.%i.%i.  It is below the minimum of %i.%i.", v[0],
                                              v[1], v[2], 3, 0);
            break;
        }
        case kKADErrorTimeout:
            text = "The Kestrel Ad request was unable to be fulfilled before a timeout occurred.";
            break;
        default:
            text = "Invalid ad request parameter(s).  Check the Xcode console for details.";
            break;
    }
    return "Request Error: " + text;
}

platform::Error KADRequestError::errorWithCode(int code, const KADRequest* request) {
    std::string message = localizedStringForErrorCode(code);
    platform::Dictionary info;
    if (code == kKADErrorInvalidRequest && request) {
        if (const auto* p = dynamic_cast<const KADRequestPrivate*>(request)) info = p->parameters();
    }
    info["NSLocalizedDescription"] = message;
    info["NSLocalizedFailureReason"] = message;
    return platform::Error(kKADErrorDomain, code, message, platform::Value(std::move(info)));
}

void KADDelegateManager::didReceiveAd() {
    deliver(Notice::Receive, nullptr);
}
void KADDelegateManager::didFailToReceiveAdWithError(const platform::Error& error) {
    deliver(Notice::Fail, &error);
}
void KADDelegateManager::willPresentScreen() {
    deliver(Notice::WillPresent, nullptr);
}
void KADDelegateManager::willDismissScreen() {
    deliver(Notice::WillDismiss, nullptr);
}
void KADDelegateManager::didDismissScreen() {
    deliver(Notice::DidDismiss, nullptr);
}
void KADDelegateManager::willLeaveApplication() {
    deliver(Notice::WillLeave, nullptr);
}

void KADDelegateManager::deliver(Notice notice, const platform::Error* error) {
    if (!platform::RunLoop::isMainThread()) {
        platform::RunLoop::main().postAndWait([this, notice, error] { deliver(notice, error); });
        return;
    }
    // Kept for the whole delivery: a delegate may drop the ad object (and
    // with it this manager) from inside its callback.
    auto self = shared_from_this();
    auto banner = bannerDelegate_.lock();
    auto sdk = sdkInterstitialDelegate_.lock();
    auto inter = interstitialDelegate_.lock();
    KADBannerView* view = adView_;
    KADInterstitial* ad = interstitial_;
    if (banner && view) {
        switch (notice) {
            case Notice::Receive:
                banner->adViewDidReceiveAd(*view);
                break;
            case Notice::Fail:
                banner->adViewDidFailToReceiveAdWithError(*view, *error);
                break;
            case Notice::WillPresent:
                banner->adViewWillPresentScreen(*view);
                break;
            case Notice::WillDismiss:
                banner->adViewWillDismissScreen(*view);
                break;
            case Notice::DidDismiss:
                banner->adViewDidDismissScreen(*view);
                break;
            case Notice::WillLeave:
                banner->adViewWillLeaveApplication(*view);
                break;
        }
    }
    for (const auto& d : {sdk, inter}) {
        if (!d || !ad) continue;
        switch (notice) {
            case Notice::Receive:
                d->interstitialDidReceiveAd(*ad);
                break;
            case Notice::Fail:
                d->interstitialDidFailToReceiveAdWithError(*ad, *error);
                break;
            case Notice::WillPresent:
                d->interstitialWillPresentScreen(*ad);
                break;
            case Notice::WillDismiss:
                d->interstitialWillDismissScreen(*ad);
                break;
            case Notice::DidDismiss:
                d->interstitialDidDismissScreen(*ad);
                break;
            case Notice::WillLeave:
                d->interstitialWillLeaveApplication(*ad);
                break;
        }
    }
}

}  // namespace ads::kestrel
