#include "ads/kestrel/KADInterstitial.h"

#include <algorithm>

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADInterstitialAppController.h"
#include "ads/kestrel/KADNotificationCenter.h"
#include "ads/kestrel/KADWebAppViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Screen.h"

namespace ads::kestrel {

KADInterstitial::KADInterstitial()
    : private_(KADObjectPrivate::initWithFrame(platform::ui::Screen::mainScreen().bounds())) {}

std::shared_ptr<KADInterstitial> KADInterstitial::create() {
    platform::UserDefaults::standard().registerDefaults({{"applicationTimeout", 5.0f}});
    std::shared_ptr<KADInterstitial> ad(new KADInterstitial);
    auto& center = KADNotificationCenter::defaultCenter();
    std::weak_ptr<KADInterstitial> weak = ad;
    // Its own page's settings only: another ad's page sets nothing here.
    center.addObserver(ad.get(), "settings", ad->private_->webView().get(), [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->settingsChanged(n.userInfo);
    });
    center.addObserver(ad.get(), kKADDidReceiveWebActionNotification, ad->private_->webView().get(),
                       [weak](const platform::Notification& n) {
                           const platform::Value* action = n.userInfo.find("a");
                           auto self = weak.lock();
                           if (self && (!action || action->asString() == "open")) self->private_->cancelPendingActions();
                       });
    return ad;
}

KADInterstitial::~KADInterstitial() {
    private_->cancelPendingActions();
    KADNotificationCenter::defaultCenter().removeObserver(this);
}

void KADInterstitial::settingsChanged(const platform::Value& userInfo) {
    // The page's message keys arrive lower-cased.
    const auto* info = userInfo.dictionary();
    if (!info) return;
    for (const auto& [key, value] : *info) {
        if (!platform::EqualsIgnoringCase(key, "applicationTimeout")) continue;
        const std::string text = value.asString();
        if (!text.empty())
            platform::UserDefaults::standard().setFloat("applicationTimeout", std::strtof(text.c_str(), nullptr));
    }
}

void KADInterstitial::setDelegate(std::weak_ptr<KADInterstitialDelegate> delegate) {
    private_->delegateManager()->setInterstitialDelegate(std::move(delegate));
    private_->delegateManager()->setInterstitial(weak_from_this());
}

bool KADInterstitial::loadRequest(const KADRequest* request) {
    const bool accepted = private_->loadInterstitialRequest(request);
    if (accepted) presented_ = false;
    return accepted;
}

bool KADInterstitial::isReady() const {
    return private_->state() == KADObjectPrivate::kStateShown && !presented_;
}

bool KADInterstitial::presentFromRootViewController(const std::shared_ptr<platform::ui::ViewController>& controller) {
    if (!isReady()) {
        platform::Log(std::string(kKADLogPrefix) + "Cannot present interstitial.  It is not ready.");
        return false;
    }
    // A delegate may drop this interstitial when it hears of the presentation.
    auto keep = shared_from_this();
    auto canvas = KADWebAppViewController::create();
    canvas->setDelegateManager(private_->delegateManager());
    canvas->setSupportedOrientations(private_->supportedOrientations());
    canvas->loadHTML(private_->adHTMLString(), private_->adHTMLBaseURL());
    // The impression counts once the screen is up, and only then; the core
    // is kept for it even if this interstitial is let go meanwhile.
    auto core = private_;
    // Whoever counts it hears that it is up from here, told by the platform,
    // rather than watching the screen (a watch can miss one closed between
    // two looks).
    const bool taken = canvas->presentFromViewController(controller, [core](bool up) {
        if (!up) return;
        core->trackURLs(core->pendingTrackingURLs());
        auto manager = core->delegateManager();
        manager->didPresentScreen();
    });
    // No controller to present from, or one that refused, leaves the ad
    // ready and nothing told.
    if (!taken) return false;
    presented_ = true;
    screen_ = canvas;
    return true;
}

void KADInterstitial::dismissScreen() {
    if (auto screen = screen_.lock()) screen->takeDown();
}

void KADInterstitial::loadAndDisplayRequest(const KADRequest* request, platform::ui::Window& window,
                                            std::shared_ptr<platform::ui::Image> initialImage) {
    const float timeout = platform::UserDefaults::standard().floatForKey("applicationTimeout");
    if (!(timeout > 0)) {
        platform::Log(std::string(kKADLogPrefix) + "Interstitial has zero timeout.  Not displaying.");
        return;
    }
    // The time-out comes from the ad server: held to a minute, which also
    // keeps it a number of seconds an int can hold.
    const int seconds = platform::SaturatingCast<int>(std::min(timeout, kMaximumApplicationTimeout));
    auto controller = KADInterstitialAppController::create(window, std::move(initialImage), seconds,
                                                           shared_from_this());
    private_->delegateManager()->setSdkInterstitialDelegate(controller);
    private_->loadInterstitialRequest(request);
}

}  // namespace ads::kestrel
