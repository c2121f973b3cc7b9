/*
 * Lays a picture over the screen for the user to rub away: the picture is drawn through a mask
 * bitmap in which each touch clears a disc. create builds the view with a full mask, and
 * showTransparentMask puts it into a parent and starts the timer. Each move then goes through
 * touchesMoved to addCircle, which changes the mask, and redraw, which composes the visible image.
 * A lifted finger, the timer and the engine all end the wipe in showRodiVaDe, where ended_ lets
 * one call through.
 */
#include "ads/vireo/ImageMasking.h"
#include "ads/vireo/VireoNumbers.h"

#include <atomic>

#include "platform/ui/Device.h"
#include "platform/ui/Event.h"

namespace vireo {

namespace ui = platform::ui;

ImageMasking::ImageMasking(const ui::Rect& frame) : View(frame) {}

ImageMasking::~ImageMasking() {
    if (showTimer_) showTimer_->invalidate();
    platform::RunLoop::main().cancelPerforms(this);
}

std::shared_ptr<ImageMasking> ImageMasking::create(const ui::Rect& frame, const platform::Value& maskData,
                                                   const platform::Value& sri, std::shared_ptr<ui::Image> picture,
                                                   std::weak_ptr<ImageMaskingDelegate> delegate) {
    auto view = std::make_shared<ImageMasking>(frame);
    // The brush is this mask's own: a mask without one gets the default,
    // never what an earlier ad named.
    float brush = kDefaultBrush;
    // A radius that is missing or not a number leaves the default. A radius of 100 gives a brush
    // of 100 on a phone and 200 on a tablet.
    if (const auto* radius = maskData.find("radius"); radius && radius->isNumber())
        brush = SaturatingFloat(radius->asDouble());
    view->brush_ = ui::Device::currentDevice().userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad ? 2 * brush
                                                                                                    : brush;
    view->delegate_ = std::move(delegate);
    view->sri_ = sri;
    view->bottomImage_ = std::move(picture);
    view->x_ = static_cast<int>(frame.size.width / 2);
    view->y_ = static_cast<int>(frame.size.height / 2);
    view->prepareMask();
    return view;
}

void ImageMasking::prepareMask() {
    setBackgroundColor(ui::Color::clearColor());
    topImageView_ = std::make_shared<ui::ImageView>(bounds());
    addSubview(topImageView_);
    // The mask starts whole: the picture covers everything.
    const ui::Size size = bottomImage_ ? bottomImage_->size() : bounds().size;
    maskContext_ = ui::GraphicsContext::makeBitmap(size);
    if (maskContext_) {
        maskContext_->setFillColor(ui::Color::whiteColor());
        maskContext_->fillRect({0, 0, size.width, size.height});
        updatedMaskImage_ = maskContext_->makeImage();
    }
    redraw();
    if (auto d = delegate_.lock()) d->imageMaskLoaded(*this);
}

// Erases one disc centred on the touch, after scaling it from points to mask pixels. With a view
// 320 wide, a picture 640 wide and a brush of 220, a touch at x 100 clears from -20 to 420, around
// 200.
void ImageMasking::addCircle(ui::Point at) {
    if (!maskContext_) return;
    // The mask's pixels follow the picture; the touch is in the view's points.
    const ui::Size size = bottomImage_ ? bottomImage_->size() : bounds().size;
    const double sx = bounds().size.width > 0 ? size.width / bounds().size.width : 1;
    const double sy = bounds().size.height > 0 ? size.height / bounds().size.height : 1;
    maskContext_->saveGState();
    maskContext_->setBlendMode(ui::BlendMode::Clear);
    maskContext_->fillEllipseInRect(
        {at.x * sx - brush_ * sx / 2, at.y * sy - brush_ * sy / 2, brush_ * sx, brush_ * sy});
    maskContext_->restoreGState();
    updatedMaskImage_ = maskContext_->makeImage();
}

// Starts from the untouched picture and a new bitmap on each call, so only the mask carries what
// has been rubbed so far.
void ImageMasking::redraw() {
    if (!bottomImage_ || !updatedMaskImage_) return;
    auto context = ui::GraphicsContext::makeBitmap(bottomImage_->size());
    if (!context) return;
    const ui::Rect all{0, 0, bottomImage_->size().width, bottomImage_->size().height};
    context->saveGState();
    context->clipToMask(all, *updatedMaskImage_);
    context->drawImage(all, *bottomImage_);
    context->restoreGState();
    topImageView_->setImage(context->makeImage());
}

void ImageMasking::showTransparentMask(const std::shared_ptr<ui::View>& parent) {
    // A wipe that has ended is not shown again (the countdown asks on every tick).
    if (boMaskShown_ || ended_ || !parent) return;
    boMaskShown_ = true;
    parent->addSubview(shared_from_this());
    std::weak_ptr<View> weak = weak_from_this();
    showTimer_ = platform::Timer::scheduled(kShowSeconds, false, [weak](platform::Timer&) {
        if (auto self = std::static_pointer_cast<ImageMasking>(weak.lock())) self->showRodiVaDe(false);
    });
}

void ImageMasking::abortActiveAction() {
    if (showTimer_) showTimer_->invalidate();
    showTimer_.reset();
}

void ImageMasking::touchesMoved(const std::vector<ui::Touch>& touches, const ui::Event&) {
    if (ended_) return;
    for (const auto& touch : touches) {
        location_ = touch.locationInView(this);
        const bool right = location_.x > x_;
        const bool lower = location_.y > y_;
        // Index 0 is upper left, 1 upper right, 2 lower left and 3 lower right; a point on a
        // border counts as left or upper. In a 320 by 480 view a touch at (200, 100) marks index
        // 1.
        bQuad_[(lower ? 2 : 0) + (right ? 1 : 0)] = true;
        addCircle(location_);
        redraw();
        if (!reportedWipingBegan_) {
            reportedWipingBegan_ = true;
            if (auto d = delegate_.lock()) d->imageWipingBegan(*this);
        }
    }
}

void ImageMasking::touchesEnded(const std::vector<ui::Touch>& touches, const ui::Event&) {
    if (ended_ || touches.empty()) return;
    location_ = touches.front().locationInView(this);
    // Quarters add up over separate strokes, since no flag is ever cleared, but the count is
    // checked only when a finger lifts.
    if (quartersTouched() >= 3) {
        std::weak_ptr<View> weak = weak_from_this();
        platform::RunLoop::main().performAfterDelay(this, "showRodiVaDe", {}, 0.05, [weak] {
            if (auto self = std::static_pointer_cast<ImageMasking>(weak.lock())) self->showRodiVaDe(false);
        });
    }
}

void ImageMasking::showRodiVaDe(bool byEngine) {
    // One end per wipe, however it comes (the user, the timer, the engine).
    if (ended_) return;
    // Set before the delegate is called, so a call back into this method from there returns at
    // once.
    ended_ = true;
    abortActiveAction();
    platform::RunLoop::main().cancelPerforms(this);
    // Leaving the parent may drop the last owner, and boMaskShown_ is written after that.
    auto keep = shared_from_this();
    // The delegate gets true only when the engine ends a wipe the user had already begun.
    if (auto d = delegate_.lock()) d->imageWipedOut(*this, byEngine && reportedWipingBegan_);
    removeFromSuperview();
    boMaskShown_ = false;
}

}  // namespace vireo
