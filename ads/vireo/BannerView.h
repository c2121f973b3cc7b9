#pragma once
// One banner ad in the engine's view: the banner image, read from the
// creative cache or downloaded; on a tablet a white background and, beside a
// 728-point leaderboard, a glossy side button carrying the network's logo
// (downloaded once per process). It records the banner's display start the
// first time it is in a window with its picture shown (a downloaded picture
// counts once its bytes have made a picture), its end the first time it
// leaves one after that, and hands taps to its delegate (the engine). Main
// thread; a download runs on a worker and sets the image back on the main
// thread.

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/ui/Event.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace vireo {

class AdMetrics;
class BannerView;

class BannerAdsDelegate {
public:
    virtual ~BannerAdsDelegate() = default;
    virtual void bannerAdTouched(BannerView& banner) = 0;
    // The creative cache's file for an address.
    virtual std::string cachePath(const std::string& address) const = 0;
    // The engine is stopping: nothing more is recorded or shown.
    virtual bool isExiting() const = 0;
};

class BannerView : public platform::ui::View {
public:
    static std::shared_ptr<BannerView> create(const platform::ui::Rect& frame);
    explicit BannerView(const platform::ui::Rect& frame);  // use create()

    // Builds the banner for `ad`; false when a cached image cannot be read.
    // A banner to download fetches its picture (see fetchPicture).
    bool showBannerAd(const platform::Value& ad);
    // Whether the banner still has an ad to download and has not asked for it.
    bool needsPicture() const { return lastBannerAd_.has_value() && !shown_; }
    // Downloads the ad's picture off the main thread and decodes it there
    // too; `done` runs on the main thread: true once the picture is set,
    // false when the bytes never came or are no picture (the banner is then
    // hidden and holds no ad).
    void fetchPicture(std::function<void(bool shown)> done);
    // Whether the banner's picture is set (only then is it on show).
    bool pictureShown() const { return pictureShown_; }
    // Whether the display start is still to be recorded with the picture
    // shown; it counts as recorded from now on (the engine records a banner
    // already on screen).
    bool takeDisplayStart();

    void setDelegate(std::weak_ptr<BannerAdsDelegate> delegate) { delegate_ = std::move(delegate); }
    // The engine's display records, held weakly: the engine owns them.
    void setAdMetrics(std::weak_ptr<AdMetrics> metrics) { adMetrics_ = std::move(metrics); }
    std::shared_ptr<AdMetrics> adMetrics() const { return adMetrics_.lock(); }
    const std::optional<platform::Value>& lastBannerAd() const { return lastBannerAd_; }
    void setLastBannerAd(std::optional<platform::Value> ad) { lastBannerAd_ = std::move(ad); }

    // The side button and its logo (tablet leaderboards only), or null.
    const std::shared_ptr<platform::ui::View>& sideButton() const { return sideButton_; }
    const std::shared_ptr<platform::ui::ImageView>& logoView() const { return logoView_; }
    // Where the logo comes from, and whether the process holds its bytes (tests).
    static std::string logoURL();
    static bool hasLogoData();
    static void forgetLogoData();

    void willMoveToWindow(platform::ui::Window* window) override;
    void touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;

private:
    // The engine view behind this banner, when it is one.
    std::shared_ptr<platform::ui::View> engineSuperview() const;
    // `done` (main thread): whether the picture was set.
    void loadImageInView(const std::string& url, std::weak_ptr<platform::ui::ImageView> view,
                         std::function<void(bool)> done = {});
    // The downloaded picture came (or did not): its display starts now when
    // the banner is already in a window.
    void pictureArrived(bool shown);

    std::shared_ptr<platform::ui::View> sideButton_;
    std::shared_ptr<platform::ui::ImageView> logoView_;
    std::weak_ptr<BannerAdsDelegate> delegate_;
    std::weak_ptr<AdMetrics> adMetrics_;
    std::optional<platform::Value> lastBannerAd_;
    bool recordedStart_ = false;
    bool recordedEnd_ = false;
    bool shown_ = false;         // an image view holds the banner (built once)
    bool pictureShown_ = false;  // its picture is set
    std::function<void(bool)> pictureDone_;  // fetchPicture's caller
};

}  // namespace vireo
