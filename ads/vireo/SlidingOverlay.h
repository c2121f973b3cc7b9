#pragma once
// A horizontal tray of tappable icons, each with a caption under it, for the
// rows of the after-video overlay. The icons sit on an inner strip that may
// be wider than the tray: a swipe slides the strip by one slot, and a short
// nudge (out, back past the start, settle) shows that it can or cannot move
// further. A tap reports the icon's index and the tray's id to the delegate.
// Main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/vireo/RoundedRectView.h"
#include "platform/ui/Button.h"

namespace vireo {

class SlidingOverlayDelegate {
public:
    virtual ~SlidingOverlayDelegate() = default;
    virtual void interactionDetected() = 0;
    virtual void handleTapAction(int index, int trayId) = 0;
};

class SlidingOverlay : public RoundedRectView {
public:
    // align: 0 packed from the left, 1 one icon centred in each slot, 2
    // packed from the right; any other value puts every icon at x = 0.
    // `icons` must not be empty.
    static std::shared_ptr<SlidingOverlay> create(const platform::ui::Rect& frame, int trayId,
                                                  std::vector<std::shared_ptr<platform::ui::Button>> icons,
                                                  std::vector<std::string> labels, bool stickThem, bool slide,
                                                  int align);
    explicit SlidingOverlay(const platform::ui::Rect& frame);  // use create()

    void setDelegate(std::weak_ptr<SlidingOverlayDelegate> delegate) { delegate_ = std::move(delegate); }
    // The tray's look is its own.
    void setBackgroundColor(std::optional<platform::ui::Color>) override {}

    void animateSlider(bool left);
    void animateFlick(bool left);
    void handleIconTap(const platform::ui::Button* sender);
    void touchesMoved(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;

    // For tests and the overlay.
    const std::shared_ptr<platform::ui::View>& insideView() const { return insideView_; }
    const std::vector<std::shared_ptr<platform::ui::Button>>& icons() const { return icons_; }
    const std::vector<std::shared_ptr<platform::ui::View>>& captions() const { return captions_; }
    double iconWidth() const { return iconWidth_; }
    double iconHeight() const { return iconHeight_; }
    double allocatedWidth() const { return allocatedWidth_; }
    int currentIndex() const { return currentIndex_; }
    bool animationComplete() const { return animationComplete_; }
    int trayId() const { return myId_; }

private:
    void build(std::vector<std::shared_ptr<platform::ui::Button>> icons, std::vector<std::string> labels, int align);
    // Shifts the strip by `dx` over `seconds`, then runs `then`.
    void shift(double dx, double seconds, std::function<void(SlidingOverlay&)> then);
    void animationDone() { animationComplete_ = true; }

    std::weak_ptr<SlidingOverlayDelegate> delegate_;
    bool animationComplete_ = true;
    int myId_ = 0;
    std::vector<std::shared_ptr<platform::ui::Button>> icons_;
    std::vector<std::shared_ptr<platform::ui::View>> captions_;
    std::vector<std::string> labels_;
    std::shared_ptr<platform::ui::View> insideView_;
    double iconWidth_ = 0;
    double iconHeight_ = 0;
    double allocatedWidth_ = 0;
    int currentIndex_ = 0;
    bool stuckIcons_ = false;
};

}  // namespace vireo
