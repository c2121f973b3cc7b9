#include "ads/vireo/VIRAds.h"

#include <mutex>

#include "ads/vireo/AnalyticsNVIRAds.h"

namespace vireo {

// Turns the engine's callbacks into the facade's delegate's; the four
// fall-backs go through the forwarder again.
class AnVAdsDelegate : public AnalyticsNVIRAdsDelegate {
public:
    explicit AnVAdsDelegate(VIRAds* vads) : vads_(vads) {}
    void setVads(VIRAds* vads) { vads_ = vads; }
    VIRAds* vads() const { return vads_; }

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
        auto delegate = vads_ ? vads_->delegate() : nullptr;
        return delegate && ((*delegate).*callback)();
    }
    VIRAds* vads_;  // the facade that owns the callbacks; cleared when it goes
};

namespace {

// The process's one engine and its forwarder. The lock guards the two
// slots; the engine is used outside it through a copy of the pointer.
struct Slots {
    std::mutex lock;
    std::shared_ptr<AnalyticsNVIRAds> engine;
    std::shared_ptr<AnVAdsDelegate> forwarder;
};

Slots& TheSlots() {
    static Slots* slots = new Slots;  // never destroyed: workers may ask late
    return *slots;
}

std::shared_ptr<AnalyticsNVIRAds> SlotEngine() {
    std::lock_guard lock(TheSlots().lock);
    return TheSlots().engine;
}

}  // namespace

VIRAds::~VIRAds() {
    // Dropped while open, the facade stops its engine as close does: a
    // full-screen ad's hidden windows come back and the workers end.
    close();
    auto& slots = TheSlots();
    std::lock_guard lock(slots.lock);
    if (slots.forwarder && slots.forwarder->vads() == this) slots.forwarder->setVads(nullptr);
    if (adObject_ && slots.engine == adObject_) {
        slots.engine.reset();
        slots.forwarder.reset();
    }
    adObject_.reset();
}

void VIRAds::openWithAppKey(const std::string& appKey, bool, const platform::ui::Rect& frame, bool startWithBanners,
                            bool startWithPreApp) {
    if (adObject_) return;
    auto engine = AnalyticsNVIRAds::create(frame);
    auto forwarder = std::make_shared<AnVAdsDelegate>(this);
    engine->setDelegate(forwarder);
    {
        auto& slots = TheSlots();
        std::lock_guard lock(slots.lock);
        slots.engine = engine;
        slots.forwarder = forwarder;
    }
    adObject_ = engine;
    engine->initializeWithAppKey(appKey, startWithBanners, startWithPreApp);
}

bool VIRAds::isPreAppAvailable() {
    auto engine = SlotEngine();
    return engine && engine->isPreAppAvailable();
}

bool VIRAds::isInAppAvailable() {
    auto engine = SlotEngine();
    return engine && engine->isInAppAvailable();
}

bool VIRAds::isBannerAvailable() {
    auto engine = SlotEngine();
    return engine && engine->isBannerAvailable();
}

void VIRAds::rotateBanner() {
    if (auto engine = SlotEngine()) engine->rotateBanner();
}

std::shared_ptr<platform::ui::View> VIRAds::getBannerOfSize(const std::string& size) {
    auto engine = SlotEngine();
    return engine ? engine->getBannerOfSize(size) : nullptr;
}

void VIRAds::playPreApp() {
    if (adObject_) adObject_->playPreApp();
}

void VIRAds::playInApp() {
    if (adObject_) adObject_->playInApp();
}

void VIRAds::playVIRAd() {
    if (adObject_) adObject_->playVideo();
}

void VIRAds::playVIRAd(const std::string& message) {
    if (!adObject_) return;
    adObject_->setPubMessage(message);
    adObject_->playVideo();
}

void VIRAds::pauseBanners() {
    if (!adObject_) return;
    adObject_->setUserPauseBanners(true);
    adObject_->pauseBanners();
}

void VIRAds::resumeBanners() {
    if (!adObject_) return;
    adObject_->setUserPauseBanners(false);
    adObject_->resumeBanners();
}

void VIRAds::close() {
    if (!adObject_) return;
    auto engine = std::move(adObject_);
    engine->removeFromSuperview();
    engine->uninit(true);
    engine->setDelegate({});
    auto& slots = TheSlots();
    std::lock_guard lock(slots.lock);
    if (slots.engine == engine) {
        slots.engine.reset();
        slots.forwarder.reset();
    }
}

std::shared_ptr<platform::ui::View> VIRAds::adObject() const { return adObject_; }

bool VIRAds::isEdgeNetwork() { return AnalyticsNVIRAds::isEdgeNetwork(); }

}  // namespace vireo
