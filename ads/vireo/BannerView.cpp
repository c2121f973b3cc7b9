#include "ads/vireo/BannerView.h"

#include <mutex>
#include <optional>

#include "ads/vireo/AdMetrics.h"
#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PictureFetch.h"
#include "ads/vireo/RoundedRectView.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"

namespace vireo {

namespace {

// The logo's bytes, once a download of it has answered; either of two
// downloads that race serves.
std::mutex gLogoLock;
// Shared, so that a banner takes it under the lock without copying it.
std::shared_ptr<const platform::Data> gLogoData;  // guarded by gLogoLock

}  // namespace

std::string BannerView::logoURL() {
    return platform::net::ServiceURL("TavioVireoAdServerURL") + "/files/icons/didided-ipad-bannerlogo.jpg";
}

bool BannerView::hasLogoData() {
    std::lock_guard lock(gLogoLock);
    return gLogoData != nullptr;
}

void BannerView::forgetLogoData() {
    std::lock_guard lock(gLogoLock);
    gLogoData.reset();
}

std::shared_ptr<BannerView> BannerView::create(const platform::ui::Rect& frame) {
    auto view = std::make_shared<BannerView>(frame);
    view->setAlpha(0);  // invisible until its image is set
    return view;
}

BannerView::BannerView(const platform::ui::Rect& frame) : platform::ui::View(frame) {}

std::shared_ptr<platform::ui::View> BannerView::engineSuperview() const {
    auto parent = superview();
    return std::dynamic_pointer_cast<AnalyticsNVIRAds>(parent) ? parent : nullptr;
}

bool BannerView::showBannerAd(const platform::Value& ad) {
    namespace ui = platform::ui;
    const auto bounds = this->bounds();
    const bool tablet = ui::Device::currentDevice().userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad;
    const bool leaderboard = bounds.size.width == 728;
    const double height = frame().size.height;
    std::shared_ptr<ui::Button> side;
    if (leaderboard) {
        UIRoundedGlossyButton::setRadius(0, 0, 0, 0);
        side = UIRoundedGlossyButton::shinyButtonWithWidth(768 - 728 - 1, static_cast<unsigned>(height),
                                                           ui::Color::colorWithRed(0.08, 0.7, 0.9, 1.0));
        side->setFrame({729, 0, 39, height});
        side->setUserInteractionEnabled(false);
    }
    if (tablet) {
        setBackgroundColor(ui::Color::whiteColor());
        if (!logoView_ && side) {
            logoView_ = std::make_shared<ui::ImageView>(ui::Rect{(39 - 40) / 2.0, 0, 40, height});
            loadImageInView(logoURL(), logoView_);
        }
    }
    auto image = std::make_shared<ui::ImageView>(
        tablet ? ui::Rect{0, 0, leaderboard ? 728.0 : bounds.size.width, bounds.size.height}
               : ui::Rect{0, 0, bounds.size.width, bounds.size.height});
    addSubview(image);
    if (tablet && side) {
        addSubview(side);
        if (logoView_) side->addSubview(logoView_);
        sideButton_ = side;
    }
    const std::string address = ad["fu"].asString();
    auto delegate = delegate_.lock();
    if (ad["cached"].asInt() == 1) {
        // The cached picture is read and decoded on a worker, as a download
        // is: the banner is on show once it is set, and a file that is no
        // picture leaves the banner (and the engine view) hidden, holding no ad.
        std::weak_ptr<View> weak = weak_from_this();
        std::weak_ptr<ui::ImageView> view = image;
        const PictureFit fit{image->contentMode(), image->bounds().size};
        ReadPictureLater(delegate ? delegate->cachePath(address) : std::string(),
                         [weak, view](std::shared_ptr<ui::Image> picture) {
                             auto self = std::static_pointer_cast<BannerView>(weak.lock());
                             if (!self) return;
                             if (!picture) {
                                 self->setAlpha(0);
                                 if (auto engine = self->engineSuperview()) engine->setAlpha(0);
                                 self->pictureArrived(false);
                                 return;
                             }
                             if (auto imageView = view.lock()) imageView->setImage(picture);
                             self->setAlpha(1);
                             if (auto engine = self->engineSuperview()) engine->setAlpha(1);
                             self->pictureArrived(true);
                         },
                         fit);
        shown_ = true;
        lastBannerAd_ = ad;
        return true;
    }
    std::weak_ptr<View> weak = weak_from_this();
    loadImageInView(address, image, [weak](bool shown) {
        if (auto self = std::static_pointer_cast<BannerView>(weak.lock())) self->pictureArrived(shown);
    });
    shown_ = true;
    lastBannerAd_ = ad;
    if (auto engine = engineSuperview()) engine->setAlpha(1);
    return true;
}

void BannerView::fetchPicture(std::function<void(bool shown)> done) {
    pictureDone_ = std::move(done);
    if (!needsPicture()) {
        // Nothing to fetch: answer what is there, on the next turn like a download.
        std::weak_ptr<View> weak = weak_from_this();
        platform::RunLoop::main().post([weak] {
            if (auto self = std::static_pointer_cast<BannerView>(weak.lock()))
                if (auto callback = std::exchange(self->pictureDone_, nullptr)) callback(self->pictureShown_);
        });
        return;
    }
    const platform::Value ad = *lastBannerAd_;
    (void)showBannerAd(ad);
}

void BannerView::pictureArrived(bool shown) {
    if (shown) {
        pictureShown_ = true;
        auto delegate = delegate_.lock();
        if (window() && !recordedStart_ && lastBannerAd_ && delegate && !delegate->isExiting()) {
            recordedStart_ = true;
            if (auto metrics = adMetrics_.lock()) metrics->recordDateAndTime("ast", *lastBannerAd_);
        }
    } else {
        // Not a banner after all: nothing of it is on show or counted.
        lastBannerAd_.reset();
    }
    if (auto callback = std::exchange(pictureDone_, nullptr)) callback(shown);
}

void BannerView::loadImageInView(const std::string& url, std::weak_ptr<platform::ui::ImageView> view,
                                 std::function<void(bool)> done) {
    std::weak_ptr<View> banner = weak_from_this();
    // The fetch runs off the main thread; the image and the alpha are set on it.
    const bool logo = url == logoURL();
    // The picture is fitted to the view where it is decoded: kept at the
    // server's size, it would be scaled down again at every draw.
    platform::ui::ContentMode mode = platform::ui::ContentMode::ScaleToFill;
    platform::ui::Size size;
    if (auto target = view.lock()) {
        mode = target->contentMode();
        size = target->bounds().size;
    }
    platform::Thread::detachNew("vireo-banner-image", [url, view, banner, logo, mode, size,
                                                       done = std::move(done)](platform::Thread&) mutable {
        namespace net = platform::net;
        std::shared_ptr<const platform::Data> data;
        if (logo) {
            std::lock_guard lock(gLogoLock);
            data = gLogoData;
        }
        if (!data) {
            net::URLRequest request(url, net::URLCachePolicy::ReloadRevalidatingCacheData, 10.0);
            net::URLResponse response;
            platform::Error error;
            auto fetched = net::URLConnection::sendSynchronousRequest(request, &response, &error);
            if (!fetched || response.statusCode() / 100 != 2) {
                vireoLogger(1, (error.description.empty() ? "status " + std::to_string(response.statusCode())
                                                          : error.description) + " " + url);
            } else {
                data = std::make_shared<const platform::Data>(std::move(*fetched));
            }
            if (logo) {
                std::lock_guard lock(gLogoLock);
                gLogoData = data;
            }
        }
        auto picture =
            data ? platform::ui::ImageView::decodedForView(*data, mode, size) : nullptr;
        // Moved: `done` and the picture are let go on the main loop, not here.
        platform::RunLoop::main().post([picture = std::move(picture), view, banner, done = std::move(done)] {
            auto target = banner.lock();
            if (!target) return;
            if (!picture) {
                target->setAlpha(0);
                if (done) done(false);
                return;
            }
            if (auto imageView = view.lock()) imageView->setImage(picture);
            target->setAlpha(1);
            if (done) done(true);
        });
    });
}

void BannerView::willMoveToWindow(platform::ui::Window* window) {
    auto delegate = delegate_.lock();
    const bool exiting = !delegate || delegate->isExiting();
    if (window) {
        if (!recordedStart_ && !exiting && lastBannerAd_) {
            const platform::Value ad = *lastBannerAd_;
            // Built here unless it was shown already: one image, one download.
            // A picture still to come is counted when it comes.
            if (!shown_) (void)showBannerAd(ad);
            if (pictureShown_ && lastBannerAd_) {
                recordedStart_ = true;
                if (auto metrics = adMetrics_.lock()) metrics->recordDateAndTime("ast", ad);
            }
        }
        return;
    }
    // Its end only after its start: a banner never shown was never counted.
    if (auto metrics = adMetrics_.lock(); recordedStart_ && !recordedEnd_ && !exiting && metrics && lastBannerAd_)
        metrics->recordDateAndTime("aet", *lastBannerAd_);
    recordedEnd_ = true;
}

bool BannerView::takeDisplayStart() {
    if (recordedStart_ || !pictureShown_) return false;
    recordedStart_ = true;
    return true;
}

void BannerView::touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event&) {
    if (touches.empty()) return;
    const auto point = touches.front().locationInView(this);
    const auto b = bounds();
    if (point.x < 0 || point.y < 0 || point.x > b.size.width || point.y > b.size.height) return;
    if (auto delegate = delegate_.lock()) delegate->bannerAdTouched(*this);
}

}  // namespace vireo
