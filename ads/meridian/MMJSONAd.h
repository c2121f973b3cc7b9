#pragma once
// A JSON ad answer ("application/json"): an image ad (type 1), a full-screen
// video ad (type 2) or no usable ad (type 4), read from the server's JSON
// object. A video ad is archived with its cached video (MMVideoCache),
// buttons and their image bytes included; an archived ad is always a video
// ad. As an MMBasicAd it answers the overlay's questions with fixed values.
//
// Main thread only; downloadButtons fetches the button images on a worker
// and hands them to the buttons back on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/meridian/MMBasicAd.h"
#include "ads/meridian/MMJSONVideoButton.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/net/PixelQueue.h"
#include "platform/net/URL.h"

namespace ads::meridian {

class MMJSONAdView;

class MMJSONAd : public MMBasicAd {
public:
    static constexpr int kImageAd = 1;
    static constexpr int kVideoAd = 2;
    static constexpr int kNoAd = 4;
    // A video ad keeps at most this many overlay buttons (the rest of the
    // server's list is dropped), and their pictures together hold at most
    // this many bytes: a small answer must not make the client hold tens
    // of megabytes.
    static constexpr std::size_t kMaximumVideoButtons = 16;
    static constexpr std::size_t kMaximumButtonImageBytes = 2u * 1024 * 1024;

    // An answer of more JSON elements than this is no ad (type 4), refused
    // before it is read: an ad uses a few hundred (its lists are capped),
    // and an answer padded to its byte bound holds a million.
    static constexpr std::size_t kMaximumAnswerElements = 64u * 1024;

    // From the answer body (UTF-8 JSON); text that is not a JSON object with
    // a known "type" gives type 4. Worker only: the answer's size is the
    // server's.
    // The view that shows the ad is held weakly: it owns the ad, not the
    // other way round.
    MMJSONAd(const platform::Data& body, std::weak_ptr<MMJSONAdView> adView);
    // From archive(); nothing when it is not a dictionary.
    static std::shared_ptr<MMJSONAd> fromArchive(const platform::Value& archive);
    platform::Value archive() const;

    // "2026-12-13 02:00:00 +0100"; nothing when it does not read so.
    static std::optional<platform::Date> dateFromText(const std::string& text);

    // Fills the fields from the top-level object.
    void parseResponse(const platform::Value* response);
    // The receiver (a fresh answer) takes `cached`'s buttons, which hold their
    // images, and gives each matching one the fresh button's activity and
    // component.
    void updateAdWithAd(const MMJSONAd& cached);
    static std::vector<std::shared_ptr<MMJSONVideoButton>> arrayForVideoButtons(const platform::Value& buttons);
    // Fetches the images of the buttons that have none, once, off the main
    // thread; `done` runs on the main thread when they have been handed in
    // (at once when nothing is to be fetched).
    void downloadButtons(std::function<void()> done = {});

    std::shared_ptr<MMJSONAdView> adView() const { return adView_.lock(); }
    // This ad's key in the pixel queue: its pixels share its caps there.
    std::uint64_t pixelOwner() const { return pixelOwner_; }
    void setAdView(std::weak_ptr<MMJSONAdView> view) { adView_ = std::move(view); }

    std::optional<platform::Value> rawResponse;
    int adType = kNoAd;
    std::optional<platform::net::URL> imageContentURL;
    std::optional<platform::net::URL> imageTapThroughURL;
    std::optional<std::string> imageWillOpenApp;
    bool doesImageExpand = false;
    bool isImageInterstitial = false;
    std::optional<std::string> videoId;
    std::optional<platform::net::URL> videoContentURL;
    std::optional<platform::Date> videoExpirationDate;
    float videoSizeInMB = 0;
    std::vector<std::shared_ptr<MMJSONVideoButton>> videoButtons;
    bool showControls = false;
    bool isFullscreen = false;
    float videoHeight = 0;
    float videoWidth = 0;
    std::optional<std::string> videoOreientation;
    bool showCountdownHUD = false;
    bool buttonsHaveBeenDownloaded = false;
    std::optional<platform::Value> startActivity;  // arrays of URL texts
    std::optional<platform::Value> endActivity;
    std::optional<platform::Value> logs;  // array of {"time", "urls"}
    float videoDuration = 0;
    std::optional<platform::Value> onCompletion;
    platform::Value logMetaData{platform::Dictionary{}};

    // Lumina fields nothing fills.
    bool isLuminaIntersticial() const { return false; }

    // --- the overlay's questions ---
    std::string overlayTitle() override { return "Advertisement"; }
    bool shouldShowModal() override { return false; }
    platform::ui::Size modalSize() override { return {}; }
    platform::ui::Point modalLocation() override { return {}; }
    double alphaForModalBorder() override { return 1.0; }
    bool shouldMakeOverlayTransparent() override { return false; }
    bool showTitlebar() override { return false; }
    bool showBottomBar() override { return true; }
    bool isBottomBarEnabled() override { return true; }
    std::optional<std::string> overlayTransition() override { return std::string("SlideUp"); }
    void startCloseOverlayTimer() override {}
    void stopCloseOverlayTimer() override {}
    bool shouldAccelerate() override { return true; }
    double transitionDuration() override { return 0.6; }
    std::optional<platform::ui::Color> titlebarColor() override { return platform::ui::Color::blackColor(); }
    std::optional<platform::ui::Color> modalBorderColor() override { return platform::ui::Color::blackColor(); }
    std::optional<std::string> openURL() override { return std::nullopt; }
    // The movie player's style without controls, whatever showControls says.
    int controlStyle() const { return 0; }
    std::string description() const;

private:
    MMJSONAd() = default;
    std::weak_ptr<MMJSONAdView> adView_;
    const std::uint64_t pixelOwner_ = platform::net::PixelQueue::makeOwner();
};

}  // namespace ads::meridian
