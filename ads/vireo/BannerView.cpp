#include "ads/vireo/BannerView.h"

#include "ads/vireo/AdMetrics.h"
#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Image.h"

namespace vireo {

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
    const auto bounds = this->bounds();
    auto image =
        std::make_shared<platform::ui::ImageView>(platform::ui::Rect{0, 0, bounds.size.width, bounds.size.height});
    addSubview(image);
    const std::string address = ad["fu"].asString();
    auto delegate = delegate_.lock();
    if (ad["cached"].asInt() == 1) {
        auto picture = delegate ? platform::ui::Image::imageWithContentsOfFile(delegate->cachePath(address)) : nullptr;
        auto engine = engineSuperview();
        if (!picture) {
            setAlpha(0);
            lastBannerAd_.reset();
            if (engine) engine->setAlpha(0);
            return false;
        }
        image->setImage(picture);
        setAlpha(1);
        lastBannerAd_ = ad;
        if (engine) engine->setAlpha(1);
        return true;
    }
    loadImageInView(address, image);
    lastBannerAd_ = ad;
    if (auto engine = engineSuperview()) engine->setAlpha(1);
    return true;
}

void BannerView::loadImageInView(const std::string& url, std::weak_ptr<platform::ui::ImageView> view) {
    std::weak_ptr<View> banner = weak_from_this();
    // The fetch runs off the main thread; the image and the alpha are set on it.
    platform::Thread::detachNew("vireo-banner-image", [url, view, banner](platform::Thread&) {
        namespace net = platform::net;
        net::URLRequest request(url, net::URLCachePolicy::ReloadRevalidatingCacheData, 10.0);
        net::URLResponse response;
        platform::Error error;
        auto data = net::URLConnection::sendSynchronousRequest(request, &response, &error);
        if (!data || response.statusCode() / 100 != 2) {
            vireoLogger(1, error.description + " " + url);
            return;
        }
        auto picture = platform::ui::Image::imageWithData(*data);
        platform::RunLoop::main().post([picture, view, banner] {
            auto target = banner.lock();
            if (!target) return;
            if (!picture) {
                target->setAlpha(0);
                return;
            }
            if (auto imageView = view.lock()) imageView->setImage(picture);
            target->setAlpha(1);
        });
    });
}

void BannerView::willMoveToWindow(platform::ui::Window* window) {
    auto delegate = delegate_.lock();
    const bool exiting = !delegate || delegate->isExiting();
    if (window) {
        if (!recordedStart_ && !exiting && lastBannerAd_) {
            const platform::Value ad = *lastBannerAd_;
            (void)showBannerAd(ad);
            if (adMetrics_) adMetrics_->recordDateAndTime("ast", ad);
        }
        recordedStart_ = true;
        return;
    }
    if (!recordedEnd_ && !exiting && adMetrics_ && lastBannerAd_) adMetrics_->recordDateAndTime("aet", *lastBannerAd_);
    recordedEnd_ = true;
}

void BannerView::touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event&) {
    if (touches.empty()) return;
    const auto point = touches.front().locationInView(this);
    const auto b = bounds();
    if (point.x < 0 || point.y < 0 || point.x > b.size.width || point.y > b.size.height) return;
    if (auto delegate = delegate_.lock()) delegate->bannerAdTouched(*this);
}

}  // namespace vireo
