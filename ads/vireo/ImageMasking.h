#pragma once
// The wipe effect: a full-screen picture covers the screen during a video ad
// and the user rubs it away with a finger. Every move clears a disc of the
// brush's size from the mask, and the picture is shown through what is left.
// Once three of the four quarters of the view have been rubbed (or 14 s
// after it was shown) the wipe ends: the delegate hears imageWipedOut and the
// view leaves its parent. Built and used on the main thread.

#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace vireo {

class ImageMasking;

class ImageMaskingDelegate {
public:
    virtual ~ImageMaskingDelegate() = default;
    virtual void imageWipingBegan(ImageMasking& mask) = 0;
    virtual void imageMaskLoaded(ImageMasking& mask) = 0;
    // `byEngine`: the wipe was ended by the engine (not by the user or the timer).
    virtual void imageWipedOut(ImageMasking& mask, bool byEngine) = 0;
};

class ImageMasking : public platform::ui::View {
public:
    // The brush diameter of a mask whose data names no "radius".
    static constexpr float kDefaultBrush = 220.0f;
    // After this long on screen the wipe ends by itself.
    static constexpr double kShowSeconds = 14.0;

    // `maskData`'s "radius" (when present, else kDefaultBrush) is this
    // mask's brush, and no other's; a tablet's brush is twice that.
    static std::shared_ptr<ImageMasking> create(const platform::ui::Rect& frame, const platform::Value& maskData,
                                                const platform::Value& sri,
                                                std::shared_ptr<platform::ui::Image> picture,
                                                std::weak_ptr<ImageMaskingDelegate> delegate);
    explicit ImageMasking(const platform::ui::Rect& frame);  // use create()
    ~ImageMasking() override;

    // Once: into `parent`, with the 14 s timer; never after the wipe ended.
    void showTransparentMask(const std::shared_ptr<platform::ui::View>& parent);
    // Ends the wipe; `byEngine` when the engine asks.
    void showRodiVaDe(bool byEngine);
    void abortActiveAction();

    void touchesMoved(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;

    // For tests and the engine.
    float brush() const { return brush_; }
    const std::shared_ptr<platform::ui::Image>& updatedMaskImage() const { return updatedMaskImage_; }
    const std::shared_ptr<platform::ui::ImageView>& topImageView() const { return topImageView_; }
    platform::Timer* timer() const { return showTimer_.get(); }
    int quartersTouched() const { return bQuad_[0] + bQuad_[1] + bQuad_[2] + bQuad_[3]; }
    bool shown() const { return boMaskShown_; }
    bool ended() const { return ended_; }

private:
    void prepareMask();
    void addCircle(platform::ui::Point at);
    void redraw();

    std::weak_ptr<ImageMaskingDelegate> delegate_;
    platform::Value sri_;
    std::shared_ptr<platform::ui::Image> bottomImage_;      // the picture
    std::shared_ptr<platform::ui::Image> updatedMaskImage_;  // opaque where the picture still shows
    std::shared_ptr<platform::ui::GraphicsContext> maskContext_;
    std::shared_ptr<platform::ui::ImageView> topImageView_;
    std::shared_ptr<platform::Timer> showTimer_;
    platform::ui::Point location_{-500, -500};
    float brush_ = kDefaultBrush;
    bool reportedWipingBegan_ = false;
    bool boMaskShown_ = false;
    bool ended_ = false;
    bool bQuad_[4] = {false, false, false, false};
    int x_ = 0;  // half the width and height: the quarters' borders
    int y_ = 0;
};

}  // namespace vireo
