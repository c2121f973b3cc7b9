#pragma once
// The slideshow ad: full screen, its pictures cross-fading one after another,
// each slowly panned and zoomed from a random place to another (MMKBView),
// with a title and a "Skip this ad" control that becomes active after 3 s.
//
// Its resources come from the ad's "otherResources": "images" (pictures as
// image data, or file names in the ad's folder), "titleString" and
// "timeoutInterval" (seconds; when positive the slideshow ends itself that
// long after it was loaded, posting "MMADDidTimeout").
//
// A touch on the pictures or the title (through the touch registry) stops the
// show and clicks through; the skip control unloads the ad.
//
// Main thread only; the movements are view animations on the platform clock.

#include <cstdint>
#include <memory>
#include <vector>

#include "ads/lumina/MMImageAdViewController.h"
#include "platform/ui/ImageView.h"

namespace platform {
class Timer;
}
namespace platform::ui {
class Button;
class Label;
}

namespace lumina {

class MMKBView : public platform::ui::View {
public:
    explicit MMKBView(const platform::ui::Rect& frame);
    std::string className() const override { return "MMKBView"; }

    // One image view per picture, at the picture's own size and alpha 0.2.
    void setImages(const std::vector<std::shared_ptr<platform::ui::Image>>& images);
    void startAnimation();
    // The current picture ends its movement; no next one follows.
    void stopAnimation();
    std::size_t currentImageIndex() const { return currentImageIndex_; }
    bool stopFlag() const { return stopFlag_; }
    const std::vector<std::shared_ptr<platform::ui::ImageView>>& imgViews() const { return imgViews_; }

    // Pan and zoom of one picture over 4 s, then animationDidStop.
    void animateView(const std::shared_ptr<platform::ui::ImageView>& view);
    void animationDidStop(bool finished);
    void transitionDidStop(const std::shared_ptr<platform::ui::ImageView>& current,
                           const std::shared_ptr<platform::ui::ImageView>& next);

    ~MMKBView() override;

    static constexpr double kMoveSeconds = 4.0;
    static constexpr double kFadeSeconds = 0.75;
    static constexpr double kStartScale = 0.8;
    static constexpr double kEndScale = 3.0;

    // Frames of the movements and fades, a second.
    static constexpr double kFramesPerSecond = 30;

private:
    // A change drawn frame by frame over `seconds` (`step` gets the fraction
    // done, 0 to 1), then `done`, exactly `seconds` later on the platform
    // clock. The view animations only time their changes, so the movement a
    // person sees is drawn here.
    void tween(double seconds, std::function<void(double fraction)> step, std::function<void()> done);

    std::size_t currentImageIndex_ = 0;
    bool stopFlag_ = false;
    std::vector<std::shared_ptr<platform::ui::ImageView>> imgViews_;
    // Counts movements, so a movement's end that a restart overtook is ignored.
    std::uint64_t movement_ = 0;
    std::vector<std::shared_ptr<platform::Timer>> timers_;
};

class MMKBViewAdController : public MMAnimatedAdViewController {
public:
    static std::shared_ptr<MMKBViewAdController> create(const platform::Dictionary* resources = nullptr);
    ~MMKBViewAdController() override;
    std::string className() const override { return "MMKBViewAdController"; }

    void loadResourcesFromDict(const platform::Dictionary* dictionary) override;
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation o) override {
        return o == platform::ui::InterfaceOrientation::Portrait;
    }
    void loadAdViewController() override;
    void unloadFormat() override;

    using MMAnimatedAdViewController::startAnimation;
    using MMAnimatedAdViewController::stopAnimation;
    void startAnimation() override;
    void stopAnimation() override;
    void refresh();
    void returnToApp();
    void performTouchAction() override;
    void timerStop();

    const std::shared_ptr<MMKBView>& kbView() const { return kbView_; }
    const std::shared_ptr<platform::ui::Label>& skipLabel() const { return skipLabel_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Button>& cancelButton() const { return cancelButton_; }
    // The pictures, decoded on a worker once the resources are read.
    const std::vector<std::shared_ptr<platform::ui::Image>>& images() const { return images_; }
    bool picturesLoaded() const { return picturesLoaded_; }
    const std::string& titleString() const { return titleString_; }
    double timeoutInterval() const { return timeoutInterval_; }

    static constexpr double kSkipDelay = 3.0;

private:
    void scheduleEnable();
    void cancelEnable();

    std::shared_ptr<MMKBView> kbView_;
    std::shared_ptr<platform::ui::Label> skipLabel_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    // The pictures' and the title's registrations with the touch registry.
    LuminaHold pictureTouches_;
    LuminaHold titleTouches_;
    std::shared_ptr<platform::ui::Button> cancelButton_;
    std::vector<std::shared_ptr<platform::ui::Image>> images_;
    bool picturesLoaded_ = false;
    std::uint64_t pictureLoads_ = 0;
    std::shared_ptr<platform::Timer> runTimer_;
    std::string titleString_;
    double timeoutInterval_ = 0;
    int viewTransition_ = 0;  // kept from the resources, not used
};

}  // namespace lumina
