/*
 * Turns each event of an ad's life into a Notice value and passes it through one routine,
 * deliver(), which calls the matching hook on whichever delegates are set. The public methods
 * differ only in the value they pass, and only the failure one brings an error with it. Banner and
 * interstitial delegates get separate switches, so a new Notice needs a case in both.
 */
#include "ads/kestrel/KADDelegateManager.h"

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADInterstitial.h"

#include "ads/kestrel/KADConstants.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace ads::kestrel {

void KADDelegateManager::didReceiveAd() {
    deliver(Notice::Receive, nullptr);
}
void KADDelegateManager::didFailToReceiveAdWithError(const platform::Error& error) {
    deliver(Notice::Fail, &error);
}
void KADDelegateManager::willPresentScreen() {
    deliver(Notice::WillPresent, nullptr);
}
void KADDelegateManager::didPresentScreen() {
    deliver(Notice::DidPresent, nullptr);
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
        // The raw error pointer and `this` can be captured because the calling thread stays
        // blocked here until the posted call returns. That call finds itself on the main thread
        // and goes straight to delivery. A caller must not hold a lock that the main thread needs,
        // or neither would proceed.
        platform::RunLoop::main().postAndWait([this, notice, error] { deliver(notice, error); });
        return;
    }
    // Kept for the whole delivery: a delegate may drop the ad object (and
    // with it this manager) from inside its callback. An ad already let go
    // is told of nothing.
    auto self = shared_from_this();
    // Every target is locked before the first callback, so a delegate that replaces or clears
    // another from inside its hook changes only later notices, not this one.
    auto banner = bannerDelegate_.lock();
    auto sdk = sdkInterstitialDelegate_.lock();
    auto inter = interstitialDelegate_.lock();
    const std::shared_ptr<KADBannerView> view = adView_.lock();
    const std::shared_ptr<KADInterstitial> ad = interstitial_.lock();
    if (banner && view) {
        switch (notice) {
            case Notice::Receive:
                banner->adViewDidReceiveAd(*view);
                break;
            case Notice::Fail:
                // The dereference relies on Fail being raised only by didFailToReceiveAdWithError,
                // which passes a real error; every other notice carries null.
                banner->adViewDidFailToReceiveAdWithError(*view, *error);
                break;
            case Notice::WillPresent:
                banner->adViewWillPresentScreen(*view);
                break;
            case Notice::DidPresent:
                break;  // a banner's screens are announced before they show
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
        // Skips one slot rather than ending the loop: with `sdk` null and `inter` set, the second
        // pass still delivers. One object set in both slots hears the notice twice.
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
            case Notice::DidPresent:
                d->interstitialDidPresentScreen(*ad);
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
