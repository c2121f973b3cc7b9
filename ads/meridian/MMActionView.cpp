/*
 * Shows a message bezel over a host view, animates it in, and takes it away at once or after a
 * fade. A function-local weak pointer records the current bezel without owning it, so the record
 * reads as null once the bezel is gone. Layout has to run after the bezel gets its superview,
 * because it centres on that view's bounds.
 */
#include "ads/meridian/MMActionView.h"

#include "platform/ui/Font.h"

namespace ads::meridian {

namespace {

std::weak_ptr<MMActionView>& Shown() {
    static std::weak_ptr<MMActionView> shown;
    return shown;
}

}  // namespace

MMActionView::MMActionView() : View(platform::ui::Rect()) {
    setOpaque(false);
    setBackgroundColor(platform::ui::Color::colorWithWhite(0, 0.75));
    setCornerRadius(10.0);
    setUserInteractionEnabled(false);
    progress_ = std::make_shared<MMProgress>(platform::ui::Rect(20, 50, 160, 40));
    addSubview(progress_);
}

std::shared_ptr<MMActionView> MMActionView::errorViewForView(platform::ui::View& view, const std::string& text) {
    removeShown();
    auto bezel = std::make_shared<MMActionView>();
    Shown() = bezel;
    bezel->textLabel().setText(text);
    bezel->addSubview(bezel->textLabel_);
    view.addSubview(bezel);
    // Laid out before the scale is set, so the frame and centre are worked out with no transform
    // in force.
    bezel->layoutSubviews();
    bezel->setAlpha(0);
    bezel->setTransform(platform::ui::AffineTransform::makeScale(3.0, 3.0));
    std::weak_ptr<MMActionView> weak = bezel;
    View::animateWithDuration(0.3, [weak] {
        if (auto b = weak.lock()) {
            b->setTransform(platform::ui::AffineTransform::identity());
            b->setAlpha(1.0);
        }
    });
    return bezel;
}

std::shared_ptr<MMActionView> MMActionView::shown() {
    return Shown().lock();
}

void MMActionView::removeShown() {
    // The lock gives a strong reference, so the bezel outlives its own removal from the superview.
    if (auto bezel = Shown().lock()) bezel->removeFromSuperview();
    Shown().reset();
}

platform::ui::Label& MMActionView::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<platform::ui::Label>();
        textLabel_->setFont(platform::ui::Font::systemFontOfSize(17));
        textLabel_->setNumberOfLines(0);
        textLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
        textLabel_->setTextColor(platform::ui::Color::whiteColor());
        textLabel_->setBackgroundColor(platform::ui::Color::clearColor());
    }
    return *textLabel_;
}

void MMActionView::removeView() {
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    View::animateWithDuration(
        0.5,
        [weak] {
            if (auto self = weak.lock()) self->setAlpha(0);
        },
        [weak](bool) {
            // Only this bezel: a newer one shown meanwhile stays.
            auto self = weak.lock();
            if (self && Shown().lock() == self) removeShown();
        });
}

void MMActionView::layoutSubviews() {
    View::layoutSubviews();
    View::setFrame(platform::ui::Rect(60, 96, 200, 154));
    // With parent bounds of 320 by 480 at the origin the centre becomes (160, 240), which moves
    // the 200 by 154 frame from (60, 96) to (60, 163).
    if (auto parent = superview()) {
        const auto b = parent->bounds();
        setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
    }
    if (textLabel_) textLabel_->setFrame(platform::ui::Rect(20, 87, 160, 60));
}

}  // namespace ads::meridian
