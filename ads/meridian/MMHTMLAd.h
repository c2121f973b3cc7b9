#pragma once
// One loaded HTML ad page and the client's bridge to its script. The page may
// define functions that the client calls by name ("overlayTitle()",
// "shouldShowModal()", ...) to say how the ad wants to be shown; a function
// the page does not define answers "" and the operation falls back to its
// empty-answer value. Without a web view each operation gives its no-page
// value. Some yes/no answers are kept once they are yes.
//
// Three repeating one-second polls run on the main loop: the resize poll
// (from creation: "shouldResizeAdTo()" above 0 posts "MMResizeAdToHeight"),
// the close poll ("shouldCloseOverlay()" true posts "CloseMMOverlay") and the
// show-bar poll ("shouldShowBottomBar()" true posts "MMBottomBarToBeShown").
// Each stops on an empty answer; "MMOverlayWillClose" stops the last two.
// The timers hold the ad weakly: a dropped ad polls no more.
//
// Main thread only; page functions are evaluated synchronously. Make it
// with create().

#include <memory>
#include <string>

#include "ads/meridian/MMBasicAd.h"
#include "platform/ui/Accelerometer.h"

namespace platform {
class Timer;
}
namespace platform::web {
class WebView;
}

namespace ads::meridian {

class MMHTMLAd : public MMBasicAd,
                 public platform::ui::AccelerometerDelegate,
                 public std::enable_shared_from_this<MMHTMLAd> {
public:
    // The style block put before every page, so ads sit flush in the slot.
    static constexpr const char* kPageStyle =
        "<style type=\"text/css\">body{ margin-left:auto; margin-right:auto; margin:0; padding:0; "
        "text-align:left;}</style>";

    // With a page and a web view: loads kPageStyle + page into the web view,
    // starts the resize poll and, with `accelerometerEnabled`, holds the
    // shared accelerometer at 60 readings a second. Without either: an empty
    // ad with no web view.
    static std::shared_ptr<MMHTMLAd> create(const std::string& page,
                                            std::shared_ptr<platform::web::WebView> webView,
                                            bool accelerometerEnabled);
    // kPageStyle + page, made where the page was read (a server's page, of
    // any length, is copied off the main loop); nothing for an empty page.
    static std::shared_ptr<const std::string> StyledPage(std::string_view page);
    // The same as create, with the page already styled (StyledPage): the
    // web view shares it, nothing is copied.
    static std::shared_ptr<MMHTMLAd> createWithStyledPage(std::shared_ptr<const std::string> styledPage,
                                                          std::shared_ptr<platform::web::WebView> webView,
                                                          bool accelerometerEnabled);
    ~MMHTMLAd() override;

    // The page as loaded, kPageStyle first ("" without one).
    const std::string& ad() const;
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    bool htmlHasLoaded() const { return htmlHasLoaded_; }
    void htmlDidLoad() { htmlHasLoaded_ = true; }

    // --- the page bridge ---
    std::string overlayTitle() override;
    bool shouldShowModal() override;
    bool shouldMakeOverlayTransparent() override;
    bool shouldAccelerate() override;
    bool showTitlebar() override;
    bool showBottomBar() override;
    bool isBottomBarEnabled() override;
    platform::ui::Size modalSize() override;
    platform::ui::Point modalLocation() override;
    std::optional<platform::ui::Color> modalBorderColor() override;
    std::optional<platform::ui::Color> titlebarColor() override;
    std::optional<std::string> overlayTransition() override;
    std::optional<std::string> openURL() override;
    double alphaForModalBorder() override;
    // The page's answer in seconds, held to [0, kMaximumTransitionDuration]
    // (an answer that is no number, NaN, counts as empty: 0.8). The ad is
    // counted when its fade begins and seen when it ends: a page must not
    // keep a counted ad out of sight ("1e9", "Infinity").
    double transitionDuration() override;
    static constexpr double kMaximumTransitionDuration = 2.0;
    int orientationLock() override;
    platform::ui::Point pointToMimicTapAt();

    // --- polls ---
    void startCloseOverlayTimer() override;
    void stopCloseOverlayTimer() override;
    void startBottomBarTimer() override;
    void stopShowBottomBarTimer() override;
    bool isResizePolling() const;
    bool isClosePolling() const;
    bool isShowBarPolling() const;
    // One tick of each poll (the timers call these).
    void shouldCloseOverlay();
    void shouldShowBottomBar();
    void shouldResizeAdTo();
    void overlayWasClosed();
    // Stops its polls when that overlay closes ("MMOverlayWillClose" from it).
    void watchOverlay(const void* overlay) override;

    // --- motion ---
    // A reading, smoothed (0.1 new, 0.9 old) and passed to
    // "didAccelerate(%f,%f,%f)" once the page has loaded and asked for it.
    void didAccelerate(const platform::ui::Acceleration& acceleration);
    void didAccelerate(platform::ui::Accelerometer&, const platform::ui::Acceleration& a) override {
        didAccelerate(a);
    }

    // Whether an HTML text's "shouldShowModal()" answers yes, asked at once
    // in a zero-sized web view of its own.
    static bool showModalOverlay(const std::string& html);

    // Text helpers shared with the overlay: the platform's reading of a
    // script answer as yes/no, and the colour rule of the bar and border
    // colours (four or three parts, or "#RRGGBB"; anything else black).
    static bool BoolValue(const std::string& answer);
    static platform::ui::Color ColorFromAnswer(const std::string& answer);

    MMHTMLAd() = default;

private:
    // The page's answer to `call`, or nothing without a web view. A page
    // busy past the call's bound answers "" and sets `busy`.
    std::optional<std::string> ask(const char* call, bool* busy = nullptr);
    std::shared_ptr<platform::Timer> poll(void (MMHTMLAd::*tick)());
    bool cachedAnswer(bool& cache, const char* call, bool noPage, bool emptyAnswer);

    std::shared_ptr<const std::string> ad_;  // shared with the web view
    std::shared_ptr<platform::web::WebView> webView_;
    bool accelerometerIsEnabled_ = false;
    // Its own hold of the shared accelerometer, given back with the ad.
    platform::ui::Accelerometer::Hold accelerometerHold_;
    bool htmlHasLoaded_ = false;
    bool shouldAccelerate_ = false;
    bool shouldShowTitlebar_ = false;
    bool shouldShowModal_ = false;
    bool shouldMakeOverlayTransparent_ = false;
    bool shouldShowBottomBar_ = false;
    double accelX_ = 0, accelY_ = 0, accelZ_ = 0;
    std::shared_ptr<platform::Timer> closeOverlayTimer_;
    std::shared_ptr<platform::Timer> resizeTimer_;
    std::shared_ptr<platform::Timer> showBottomBarTimer_;
};

}  // namespace ads::meridian
