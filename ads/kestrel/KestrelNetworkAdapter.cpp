/*
 * Lets a mediation layer that speaks the broker interfaces drive the client's own banners and
 * interstitials. Network makes an adapter and starts it; calls go down to the wrapped ad, and the
 * ad's notices come back up through send, which hands the layer's delegate the adapter in place of
 * the ad. The adapters hold that delegate weakly and keep themselves alive past each notice. A
 * load the ad refuses at once is turned into a failure notice by loadRequest itself.
 * RequestFromBroker translates the request on the way down.
 */
#include "ads/kestrel/KestrelNetworkAdapter.h"

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADInterstitial.h"
#include "platform/foundation/RunLoop.h"

namespace ads::kestrel {

namespace {

// Keeps `object` alive until the next run-loop turn: the mediation layer may
// drop it from inside a notice, while the client's stack still runs in it.
template <typename T>
void HoldUntilNextTurn(std::shared_ptr<T> object) {
    // The posted function owns a reference of its own and gives it up when it runs, rather than
    // whenever the queue destroys the function. The lambda is mutable because a captured copy is
    // otherwise const.
    platform::RunLoop::main().post([object]() mutable { object.reset(); });
}

class BannerAdapter : public broker::KestrelBannerView {
public:
    explicit BannerAdapter(const platform::ui::Rect& frame) : broker::KestrelBannerView() {
        setFrame(frame);
        // The banner sits inside the adapter, so its origin is the adapter's own corner: a frame
        // at (10, 20) of 320 by 50 gives the banner (0, 0) and 320 by 50.
        banner_ = KADBannerView::create({0, 0, frame.size.width, frame.size.height});
        banner_->setAutoresizingMask(18);
    }

    // Kept apart from the constructor because shared_from_this works only once a shared_ptr owns
    // the object. It must therefore run after make_shared, and before the first load, or the
    // banner's notices have nowhere to go.
    void start() {
        addSubview(banner_);
        forwarder_ = std::make_shared<Forwarder>();
        // The adapter owns the forwarder, so the way back is weak; a strong pointer here would
        // form a cycle and neither would be freed.
        forwarder_->owner = std::static_pointer_cast<BannerAdapter>(shared_from_this());
        banner_->setDelegate(forwarder_);
    }

    void setAdUnitID(const std::string& adUnitID) override { banner_->setAdUnitID(adUnitID); }
    void setRootViewController(std::shared_ptr<platform::ui::ViewController> controller) override {
        banner_->setRootViewController(controller);
    }
    void setDelegate(std::weak_ptr<broker::KestrelBannerViewDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void loadRequest(const broker::KestrelRequest& request) override {
        auto privateRequest = RequestFromBroker(request);
        if (!banner_->loadRequest(privateRequest.get())) {
            // Refused without a report: the hand-off must still end.
            auto self = std::static_pointer_cast<BannerAdapter>(shared_from_this());
            // Taken before the notice, since the delegate may let go of the adapter inside it
            // while this method is still running.
            HoldUntilNextTurn(self);
            if (auto d = delegate_.lock()) d->adViewDidFailToReceiveAd(*this);
        }
    }

    const std::shared_ptr<KADBannerView>& banner() const { return banner_; }

private:
    // Receives the banner's notices for the adapter. Being nested, it can reach the adapter's
    // private delegate_.
    struct Forwarder : KADBannerViewDelegate {
        std::weak_ptr<BannerAdapter> owner;
        // Passes one notice up: `f` gets the layer's delegate and the adapter as a plain
        // KestrelAd. Nothing is sent once the adapter or the delegate is gone, and the locked
        // pointers keep both alive during the call.
        template <typename F>
        void send(F f) {
            auto self = owner.lock();
            if (!self) return;
            HoldUntilNextTurn(self);
            if (auto d = self->delegate_.lock()) f(*d, static_cast<broker::KestrelAd&>(*self));
        }
        void adViewDidReceiveAd(KADBannerView&) override {
            send([](auto& d, auto& s) { d.adViewDidReceiveAd(s); });
        }
        // The error goes no further: the broker's failure notice is given only the ad.
        void adViewDidFailToReceiveAdWithError(KADBannerView&, const platform::Error&) override {
            send([](auto& d, auto& s) { d.adViewDidFailToReceiveAd(s); });
        }
        void adViewWillPresentScreen(KADBannerView&) override {
            send([](auto& d, auto& s) { d.adViewWillPresentScreen(s); });
        }
        void adViewWillDismissScreen(KADBannerView&) override {
            send([](auto& d, auto& s) { d.adViewWillDismissScreen(s); });
        }
        void adViewDidDismissScreen(KADBannerView&) override {
            send([](auto& d, auto& s) { d.adViewDidDismissScreen(s); });
        }
        void adViewWillLeaveApplication(KADBannerView&) override {
            send([](auto& d, auto& s) { d.adViewWillLeaveApplication(s); });
        }
    };

    std::shared_ptr<KADBannerView> banner_;
    std::shared_ptr<Forwarder> forwarder_;
    std::weak_ptr<broker::KestrelBannerViewDelegate> delegate_;
};

// Unlike the banner's adapter, this one is itself the delegate of the ad it wraps, so it needs no
// forwarder and brings its own enable_shared_from_this.
class InterstitialAdapter : public broker::KestrelInterstitial,
                            public KADInterstitialDelegate,
                            public std::enable_shared_from_this<InterstitialAdapter> {
public:
    InterstitialAdapter() : interstitial_(KADInterstitial::create()) {}

    // Before a shared_ptr owns the adapter, weak_from_this gives an empty pointer and the
    // interstitial would have no delegate; hence a separate step after construction.
    void start() { interstitial_->setDelegate(weak_from_this()); }

    void setAdUnitID(const std::string& adUnitID) override { interstitial_->setAdUnitID(adUnitID); }
    void setDelegate(std::weak_ptr<broker::KestrelInterstitialDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void loadRequest(const broker::KestrelRequest& request) override {
        auto privateRequest = RequestFromBroker(request);
        if (!interstitial_->loadRequest(privateRequest.get())) {
            HoldUntilNextTurn(shared_from_this());
            if (auto d = delegate_.lock()) d->interstitialDidFailToReceiveAd(*this);
        }
    }
    bool isReady() const override { return interstitial_->isReady(); }
    bool reportsScreenAppearance() const override { return true; }
    void presentFromRootViewController(std::shared_ptr<platform::ui::ViewController> controller) override {
        interstitial_->presentFromRootViewController(controller);
    }
    void dismiss() override {
        // The screen's end says "will / did dismiss" as it goes: nobody hears them.
        quiet_ = true;
        // The flag covers only the notices sent while this call runs; send drops them before they
        // reach the delegate.
        interstitial_->dismissScreen();
        quiet_ = false;
    }

    // KADInterstitialDelegate
    void interstitialDidReceiveAd(KADInterstitial&) override {
        send([](auto& d, auto& s) { d.interstitialDidReceiveAd(s); });
    }
    void interstitialDidFailToReceiveAdWithError(KADInterstitial&, const platform::Error&) override {
        send([](auto& d, auto& s) { d.interstitialDidFailToReceiveAd(s); });
    }
    void interstitialWillPresentScreen(KADInterstitial&) override {
        send([](auto& d, auto& s) { d.interstitialWillPresentScreen(s); });
    }
    void interstitialDidPresentScreen(KADInterstitial&) override {
        send([](auto& d, auto& s) { d.interstitialDidPresentScreen(s); });
    }
    void interstitialWillDismissScreen(KADInterstitial&) override {
        send([](auto& d, auto& s) { d.interstitialWillDismissScreen(s); });
    }
    void interstitialDidDismissScreen(KADInterstitial&) override {
        send([](auto& d, auto& s) { d.interstitialDidDismissScreen(s); });
    }
    void interstitialWillLeaveApplication(KADInterstitial&) override {
        send([](auto& d, auto& s) { d.interstitialWillLeaveApplication(s); });
    }

private:
    // Each interstitial notice from the wrapped ad passes through here, so the one test of quiet_
    // silences them all. The failure notice in loadRequest goes to the delegate directly and is
    // not subject to it.
    template <typename F>
    void send(F f) {
        if (quiet_) return;
        HoldUntilNextTurn(shared_from_this());
        if (auto d = delegate_.lock()) f(*d, static_cast<broker::KestrelAd&>(*this));
    }

    std::shared_ptr<KADInterstitial> interstitial_;
    bool quiet_ = false;  // taking its screen down for the mediation layer
    std::weak_ptr<broker::KestrelInterstitialDelegate> delegate_;
};

class Network : public broker::KestrelNetwork {
public:
    std::shared_ptr<broker::KestrelBannerView> bannerViewWithFrame(const platform::ui::Rect& frame) override {
        auto adapter = std::make_shared<BannerAdapter>(frame);
        // Started here, as soon as make_shared has given the adapter an owner, so the layer
        // receives it already wired to its ad.
        adapter->start();
        return adapter;
    }
    std::shared_ptr<broker::KestrelInterstitial> interstitial() override {
        auto adapter = std::make_shared<InterstitialAdapter>();
        adapter->start();
        return adapter;
    }
};

}  // namespace

std::shared_ptr<KADRequestPrivate> RequestFromBroker(const broker::KestrelRequest& request) {
    auto out = KADRequestPrivate::create();
    out->setTestDevices(request.testDevices);
    out->setGender(request.gender);
    // Birthday, additional parameters and location are set only when the broker's request has
    // them; otherwise the new request keeps what create() gave it.
    if (request.birthday) out->setBirthday(request.birthday);
    for (const auto& keyword : request.keywords) out->addKeyword(keyword);
    if (request.additionalParameters) {
        platform::Dictionary pairs;
        for (const auto& [key, value] : *request.additionalParameters) pairs[key] = value;
        out->setAdditionalParameters(std::move(pairs));
    }
    // Coordinates win over a description: a request with both passes on only the coordinates, and
    // one with neither sets no location.
    if (request.location) {
        out->setLocationWithLatitude(request.location->latitude, request.location->longitude,
                                     request.location->horizontalAccuracy);
    } else if (request.locationDescription) {
        out->setLocationWithDescription(*request.locationDescription);
    }
    return out;
}

// Network keeps no state, so a fresh one for each call behaves the same as a shared one.
std::shared_ptr<broker::KestrelNetwork> CreateKestrelNetwork() {
    return std::make_shared<Network>();
}

}  // namespace ads::kestrel
