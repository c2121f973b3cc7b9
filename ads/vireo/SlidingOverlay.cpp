/*
 * Lays out a strip of captioned icon buttons inside a clipping frame and moves it sideways by
 * touch. create() stores the options, lets build() size the cells and place icons and captions on
 * an inner view, and may end with a short nudge. Swipes go from touchesMoved to animateFlick,
 * which moves the strip by one cell or, at an end, bounces it through animateSlider; both use
 * shift to translate the inner view. currentIndex_ counts the cells scrolled off to the left. Taps
 * and swipes are reported to a weakly held delegate.
 */
#include "ads/vireo/SlidingOverlay.h"

#include <algorithm>

#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/Random.h"
#include "platform/ui/Device.h"
#include "platform/ui/Event.h"
#include "platform/ui/Label.h"

namespace vireo {

namespace ui = platform::ui;

namespace {

struct Metrics {
    double margin;       // frame height minus icon height; the strip's extra height
    double captionHeight;
    double captionFont;
    double gap;          // between icons, left and right alignment
};

Metrics MetricsForDevice() {
    if (ui::Device::currentDevice().userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad) return {60, 30, 24, 80};
    return {20, 15, 12, 8};
}

}  // namespace

SlidingOverlay::SlidingOverlay(const ui::Rect& frame) : RoundedRectView(frame) {}

std::shared_ptr<SlidingOverlay> SlidingOverlay::create(const ui::Rect& frame, int trayId,
                                                       std::vector<std::shared_ptr<ui::Button>> icons,
                                                       std::vector<std::string> labels, bool stickThem, bool slide,
                                                       int align) {
    // build() needs weak_from_this(), which works only once a shared_ptr owns the tray, so it
    // cannot run in the constructor. It also reads stuckIcons_, which must be set before.
    auto tray = std::make_shared<SlidingOverlay>(frame);
    tray->myId_ = trayId;
    tray->stuckIcons_ = stickThem;
    tray->build(std::move(icons), std::move(labels), align);
    if (slide) tray->animateSlider(platform::Random::uniform(2) == 0);
    return tray;
}

void SlidingOverlay::build(std::vector<std::shared_ptr<ui::Button>> icons, std::vector<std::string> labels,
                           int align) {
    const Metrics m = MetricsForDevice();
    const ui::Rect f = frame();
    icons_ = std::move(icons);
    labels_ = std::move(labels);
    // Missing captions become blank and surplus ones are dropped, so labels_[k] is valid for each
    // icon.
    labels_.resize(icons_.size());
    const auto n = static_cast<double>(icons_.size());
    iconHeight_ = f.size.height - m.margin;
    if (!icons_.empty()) {
        ui::Rect first = icons_.front()->frame();
        // Only the first icon is measured, and the others take its size below. On a phone a frame
        // 80 high leaves 60, so a 120 by 100 icon becomes 72 by 60. An icon of height 0 is not
        // scaled, which avoids a division by zero.
        if (first.size.height != iconHeight_ && first.size.height > 0) {
            first.size.width = first.size.width * iconHeight_ / first.size.height;
            first.size.height = iconHeight_;
            icons_.front()->setFrame(first);
        }
        iconWidth_ = icons_.front()->frame().size.width;
    }
    // With 60 wide icons in a 320 wide phone frame, three cells of 80 fit, so two icons get 160
    // each and three or more get a third of the frame. In a 200 wide frame they do not fit and
    // each cell is 80. Stuck icons sit 1 apart whatever the frame.
    if (stuckIcons_)
        allocatedWidth_ = iconWidth_ + 1;
    else if (3 * (m.margin + iconWidth_) <= f.size.width)
        allocatedWidth_ = f.size.width / (icons_.size() <= 2 ? std::max(n, 1.0) : 3.0);
    else
        allocatedWidth_ = m.margin + iconWidth_;
    insideView_ = std::make_shared<ui::View>(ui::Rect{0, 0, n * allocatedWidth_, iconHeight_ + m.margin});
    // When align is 1, half the cell's spare width goes on each side, which centres the icon;
    // otherwise half of the device's gap separates neighbours.
    const double gap = align == 1 ? allocatedWidth_ - iconWidth_ : m.gap;
    const double half = gap / 2;
    const std::size_t count = icons_.size();
    std::weak_ptr<ui::View> weak = weak_from_this();
    for (std::size_t i = 0; i < count; ++i) {
        const double di = static_cast<double>(i);
        std::size_t k = i;
        double x = 0;
        ui::Rect captionFrame;
        switch (align) {
            case 0: x = di * (iconWidth_ + half); break;
            case 2:
                // Right alignment places the last icon first and works leftwards, so the icons
                // still read in the caller's order: three 60 wide ones in a 320 wide phone frame
                // land at 260, 196 and 132. captions_ is filled in this placing order, so here it
                // runs opposite to icons_.
                k = count - 1 - i;
                x = (f.size.width - iconWidth_) - di * (iconWidth_ + half);
                break;
            case 1: x = half + di * allocatedWidth_; break;
            default: break;
        }
        captionFrame = align == 1 ? ui::Rect{di * allocatedWidth_, iconHeight_ + 5, allocatedWidth_, m.captionHeight}
                                  : ui::Rect{x, iconHeight_ + 5, iconWidth_, m.captionHeight};
        auto& icon = icons_[k];
        icon->setFrame({x, 0, iconWidth_, iconHeight_});
        auto caption = std::make_shared<ui::Label>(captionFrame);
        caption->setFont(ui::Font::systemFontOfSize(m.captionFont));
        caption->setTextAlignment(ui::TextAlignment::Center);
        caption->setTextColor(ui::Color::whiteColor());
        caption->setBackgroundColor(ui::Color::clearColor());
        caption->setText(labels_[k]);
        // A plain pointer, used only for comparison: a shared one captured in the icon's own
        // handler would make the icon keep itself alive.
        const ui::Button* sender = icon.get();
        // The icons are the caller's and may outlive the tray: each holds it weakly.
        icon->addTarget(this, ui::kControlEventTouchUpInside, [weak, sender] {
            if (auto tray = std::static_pointer_cast<SlidingOverlay>(weak.lock())) tray->handleIconTap(sender);
        });
        insideView_->addSubview(icon);
        insideView_->addSubview(caption);
        captions_.push_back(caption);
    }
    // The strip can be wider than the frame, and the cells beyond it must stay hidden until
    // scrolled in.
    setClipsToBounds(true);
    addSubview(insideView_);
}

// Moves the strip relative to its current transform, so successive shifts add up. `then` runs
// whether or not the animation finished, but not once the tray is gone; it must not be empty.
void SlidingOverlay::shift(double dx, double seconds, std::function<void(SlidingOverlay&)> then) {
    std::weak_ptr<ui::View> weak = weak_from_this();
    auto strip = insideView_;
    ui::View::animateWithDuration(
        seconds, [strip, dx] { strip->setTransform(strip->transform().translated(dx, 0)); },
        [weak, then = std::move(then)](bool) {
            if (auto self = std::static_pointer_cast<SlidingOverlay>(weak.lock())) then(*self);
        });
}

// The three legs, -20, +25 and -5, add up to 0, so the strip ends where it began after about half
// a second. Keep that sum when changing them, or each nudge would leave the strip displaced. Each
// leg starts from the completion of the one before.
void SlidingOverlay::animateSlider(bool left) {
    const double sign = left ? 1 : -1;
    shift(-20 * sign, 0.18, [sign](SlidingOverlay& tray) {
        tray.shift(25 * sign, 0.2,
                   [sign](SlidingOverlay& again) { again.shift(-5 * sign, 0.1, [](SlidingOverlay& t) { t.animationDone(); }); });
    });
}

void SlidingOverlay::animateFlick(bool left) {
    // Counts whole cells only: a 200 wide frame with cells of 80 shows 2, so five icons can be
    // flicked left three times before the strip bounces.
    const int visible = allocatedWidth_ > 0 ? static_cast<int>(frame().size.width / allocatedWidth_) : 0;
    const int n = static_cast<int>(icons_.size());
    if (left && n > currentIndex_ + visible) {
        insideView_->setTransform(insideView_->transform());
        shift(-allocatedWidth_, 0.3, [](SlidingOverlay& t) { t.animationDone(); });
        ++currentIndex_;
    } else if (!left && currentIndex_ != 0) {
        insideView_->setTransform(insideView_->transform());
        shift(allocatedWidth_, 0.3, [](SlidingOverlay& t) { t.animationDone(); });
        --currentIndex_;
    } else {
        animateSlider(left);
    }
}

void SlidingOverlay::touchesMoved(const std::vector<ui::Touch>& touches, const ui::Event&) {
    // Moves that arrive while the strip is animating are dropped, so one drag does not pile up
    // steps.
    if (!animationComplete_) return;
    for (const auto& touch : touches) {
        if (touch.phase != ui::TouchPhase::Moved) continue;
        const ui::Point now = touch.locationInView(this);
        const ui::Point before = touch.previousLocationInView(this);
        // Both points must lie inside the tray, and a purely vertical move is ignored. The first
        // touch that qualifies decides the direction; its length does not matter.
        if (!bounds().contains(now) || !bounds().contains(before) || now.x == before.x) continue;
        animationComplete_ = false;
        animateFlick(now.x < before.x);
        // Sent for a bounce as well, since that too shows the user is active; RodiVaDe answers it
        // by stopping its close timer.
        if (auto d = delegate_.lock()) d->interactionDetected();
        return;
    }
}

// The index reported is the place in the caller's icon list, whatever the alignment or scroll
// position; a button not in the list is ignored.
void SlidingOverlay::handleIconTap(const ui::Button* sender) {
    const auto at = std::find_if(icons_.begin(), icons_.end(), [&](const auto& icon) { return icon.get() == sender; });
    if (at == icons_.end()) return;
    if (auto d = delegate_.lock()) d->handleTapAction(static_cast<int>(at - icons_.begin()), myId_);
}

}  // namespace vireo
