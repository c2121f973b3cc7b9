#pragma once
// The public delegate interfaces of the Kestrel ad objects and the fan-out of every notice to the delegates set on
// one core: the banner delegate first, then the app-open interstitial's,
// then the interstitial delegate. Notices are delivered on the main thread;
// one raised elsewhere waits there until delivery has finished.
//
// The manager owns nothing it points at: the delegates and the ad objects
// are held weakly. It is shared with whatever the ad puts up (the canvas,
// the browser), which may outlive the ad: a notice about an ad that is gone
// reaches no one, and an ad and its delegates are kept alive for the length
// of one delivery.

#include <memory>
#include <string>

#include "ads/kestrel/KADRequestError.h"
#include "platform/foundation/Error.h"

namespace ads::kestrel {

class KADBannerView;
class KADInterstitial;

// Every hook is optional.
class KADBannerViewDelegate {
public:
    virtual ~KADBannerViewDelegate() = default;
    virtual void adViewDidReceiveAd(KADBannerView& view) {}
    virtual void adViewDidFailToReceiveAdWithError(KADBannerView& view, const platform::Error& error) {}
    virtual void adViewWillPresentScreen(KADBannerView& view) {}
    virtual void adViewWillDismissScreen(KADBannerView& view) {}
    virtual void adViewDidDismissScreen(KADBannerView& view) {}
    virtual void adViewWillLeaveApplication(KADBannerView& view) {}
};

class KADInterstitialDelegate {
public:
    virtual ~KADInterstitialDelegate() = default;
    virtual void interstitialDidReceiveAd(KADInterstitial& ad) {}
    virtual void interstitialDidFailToReceiveAdWithError(KADInterstitial& ad, const platform::Error& error) {}
    virtual void interstitialWillPresentScreen(KADInterstitial& ad) {}
    // Its screen has come up (after "will present"; a screen lost before it
    // came up never says so). "Did dismiss" says it is gone. Said once per
    // presentation, so that whoever counts the ad needs no watch of its own.
    virtual void interstitialDidPresentScreen(KADInterstitial& ad) {}
    virtual void interstitialWillDismissScreen(KADInterstitial& ad) {}
    virtual void interstitialDidDismissScreen(KADInterstitial& ad) {}
    virtual void interstitialWillLeaveApplication(KADInterstitial& ad) {}
};

class KADDelegateManager : public std::enable_shared_from_this<KADDelegateManager> {
public:
    static std::shared_ptr<KADDelegateManager> create() {
        return std::shared_ptr<KADDelegateManager>(new KADDelegateManager);
    }

    void setBannerDelegate(std::weak_ptr<KADBannerViewDelegate> d) { bannerDelegate_ = std::move(d); }
    void setAdView(std::weak_ptr<KADBannerView> view) { adView_ = std::move(view); }
    void setInterstitialDelegate(std::weak_ptr<KADInterstitialDelegate> d) { interstitialDelegate_ = std::move(d); }
    void setInterstitial(std::weak_ptr<KADInterstitial> ad) { interstitial_ = std::move(ad); }
    void setSdkInterstitialDelegate(std::weak_ptr<KADInterstitialDelegate> d) {
        sdkInterstitialDelegate_ = std::move(d);
    }
    std::shared_ptr<KADBannerView> adView() const { return adView_.lock(); }
    std::shared_ptr<KADInterstitial> interstitial() const { return interstitial_.lock(); }

    void didReceiveAd();
    void didFailToReceiveAdWithError(const platform::Error& error);
    void willPresentScreen();
    // An interstitial's screen is up (interstitial delegates only).
    void didPresentScreen();
    void willDismissScreen();
    void didDismissScreen();
    void willLeaveApplication();

private:
    KADDelegateManager() = default;
    enum class Notice { Receive, Fail, WillPresent, DidPresent, WillDismiss, DidDismiss, WillLeave };
    void deliver(Notice notice, const platform::Error* error);

    std::weak_ptr<KADBannerViewDelegate> bannerDelegate_;
    std::weak_ptr<KADBannerView> adView_;
    std::weak_ptr<KADInterstitialDelegate> interstitialDelegate_;
    std::weak_ptr<KADInterstitial> interstitial_;
    std::weak_ptr<KADInterstitialDelegate> sdkInterstitialDelegate_;
};

}  // namespace ads::kestrel
