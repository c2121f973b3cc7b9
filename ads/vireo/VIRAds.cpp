#include "ads/vireo/VIRAds.h"

#include "ads/vireo/AnalyticsNVIRAds.h"

namespace vireo {

// Turns the engine's callbacks into the facade's delegate's; the four
// fall-backs go through the forwarder again. It keeps the facade's delegate
// itself (weakly), so it never points back at the facade.
class AnVAdsDelegate : public AnalyticsNVIRAdsDelegate {
public:
    void setDelegate(std::weak_ptr<VIRAdsDelegate> delegate) {
        std::lock_guard guard(lock_);
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<VIRAdsDelegate> delegate() const {
        std::lock_guard guard(lock_);
        return delegate_.lock();
    }

    void noPreApp() override {
        if (!send(&VIRAdsDelegate::noPreApp)) noVIRAd();
    }
    void noInApp() override {
        if (!send(&VIRAdsDelegate::noInApp)) noVIRAd();
    }
    void playedPreApp() override {
        if (!send(&VIRAdsDelegate::playedPreApp)) playedVIRAd();
    }
    void playedInApp() override {
        if (!send(&VIRAdsDelegate::playedInApp)) playedVIRAd();
    }
    void bannerTapEnded() override { (void)send(&VIRAdsDelegate::bannerTapEnded); }
    void bannerTapStarted() override { (void)send(&VIRAdsDelegate::bannerTapStarted); }
    void noBanner() override { (void)send(&VIRAdsDelegate::noBanner); }
    void displayedBanner() override { (void)send(&VIRAdsDelegate::displayedBanner); }
    void noVIRAd() override { (void)send(&VIRAdsDelegate::noVIRAd); }
    void playedVIRAd() override { (void)send(&VIRAdsDelegate::playedVIRAd); }

private:
    bool send(bool (VIRAdsDelegate::*callback)()) {
        auto target = delegate();
        return target && ((*target).*callback)();
    }
    mutable std::mutex lock_;  // the layer sets the delegate on the main thread; a worker may read it
    std::weak_ptr<VIRAdsDelegate> delegate_;
};

VIRAds::~VIRAds() {
    // Dropped while open, the facade stops its engine as close does: a
    // full-screen ad's hidden windows come back and the workers end.
    close();
}

void VIRAds::setDelegate(std::weak_ptr<VIRAdsDelegate> delegate) {
    if (!forwarder_) forwarder_ = std::make_shared<AnVAdsDelegate>();
    forwarder_->setDelegate(std::move(delegate));
}

std::shared_ptr<VIRAdsDelegate> VIRAds::delegate() const { return forwarder_ ? forwarder_->delegate() : nullptr; }

std::shared_ptr<AnalyticsNVIRAds> VIRAds::engine() const {
    std::lock_guard guard(lock_);
    return adObject_;
}

void VIRAds::openWithAppKey(const std::string& appKey, bool, const platform::ui::Rect& frame, bool startWithBanners,
                            bool startWithPreApp) {
    if (engine()) return;
    auto made = AnalyticsNVIRAds::create(frame);
    if (!forwarder_) forwarder_ = std::make_shared<AnVAdsDelegate>();
    made->setDelegate(forwarder_);
    {
        std::lock_guard guard(lock_);
        adObject_ = made;
    }
    made->initializeWithAppKey(appKey, startWithBanners, startWithPreApp);
}

bool VIRAds::isPreAppAvailable() {
    auto e = engine();
    return e && e->isPreAppAvailable();
}

bool VIRAds::isInAppAvailable() {
    auto e = engine();
    return e && e->isInAppAvailable();
}

bool VIRAds::isBannerAvailable() {
    auto e = engine();
    return e && e->isBannerAvailable();
}

void VIRAds::rotateBanner() {
    if (auto e = engine()) e->rotateBanner();
}

std::shared_ptr<platform::ui::View> VIRAds::getBannerOfSize(const std::string& size) {
    auto e = engine();
    return e ? e->getBannerOfSize(size) : nullptr;
}

void VIRAds::playPreApp() {
    if (auto e = engine()) e->playPreApp();
}

void VIRAds::playInApp() {
    if (auto e = engine()) e->playInApp();
}

void VIRAds::playVIRAd() {
    if (auto e = engine()) e->playVideo();
}

void VIRAds::playVIRAd(const std::string& message) {
    auto e = engine();
    if (!e) return;
    e->setPubMessage(message);
    e->playVideo();
}

void VIRAds::pauseBanners() {
    if (auto e = engine()) e->setBannersPausedByUser(true);
}

void VIRAds::resumeBanners() {
    if (auto e = engine()) e->setBannersPausedByUser(false);
}

void VIRAds::close() {
    std::shared_ptr<AnalyticsNVIRAds> e;
    {
        // Taken out first: a worker asking from now on answers false, and
        // one asking already holds its own reference while the stop wakes it.
        std::lock_guard guard(lock_);
        e = std::move(adObject_);
    }
    if (!e) return;
    e->removeFromSuperview();
    e->uninit(true);
    e->setDelegate({});
}

std::shared_ptr<platform::ui::View> VIRAds::adObject() const { return engine(); }

bool VIRAds::isEdgeNetwork() { return AnalyticsNVIRAds::isEdgeNetwork(); }

}  // namespace vireo
