/*
 * Keeps a list of segments and the index of the selected one, lays them out in equal widths and
 * draws them. Inserting and removing adjust the index so that the same segment stays selected. A
 * finished touch is matched to a segment and goes through pressSegmentAtIndex, the one path that
 * sends value-changed; changes made from code just redraw.
 */
#include "platform/ui/SegmentedControl.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"

namespace platform::ui {

SegmentedControl::SegmentedControl() : Control(Rect(0, 0, 200, 44)) { setOpaque(false); }

SegmentedControl::SegmentedControl(const std::vector<std::string>& titles) : SegmentedControl() {
    for (const auto& t : titles) segments_.push_back({t, nullptr, true});
}

void SegmentedControl::insertSegmentWithTitle(std::string title, std::size_t index, bool) {
    // An index past the end appends.
    index = std::min(index, segments_.size());
    segments_.insert(segments_.begin() + std::ptrdiff_t(index), Segment{std::move(title), nullptr, true});
    // Inserting at or before the selected segment pushes it right: with 1 selected, an insert at 1
    // makes it 2, an insert at 2 leaves it. The value for no selection is -1, so it never shifts.
    if (selected_ >= int(index)) ++selected_;
    setNeedsDisplay();
}

void SegmentedControl::insertSegmentWithImage(std::shared_ptr<Image> image, std::size_t index, bool) {
    index = std::min(index, segments_.size());
    segments_.insert(segments_.begin() + std::ptrdiff_t(index), Segment{{}, std::move(image), true});
    if (selected_ >= int(index)) ++selected_;
    setNeedsDisplay();
}

void SegmentedControl::removeSegmentAtIndex(std::size_t index, bool) {
    if (index >= segments_.size()) return;
    segments_.erase(segments_.begin() + std::ptrdiff_t(index));
    // Removing the selected segment leaves none selected rather than picking a neighbour; removing
    // an earlier one moves the index down, so 2 becomes 1.
    if (selected_ == int(index)) selected_ = kNoSegment;
    else if (selected_ > int(index)) --selected_;
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = kNoSegment;
    setNeedsDisplay();
}

void SegmentedControl::setTitle(std::string title, std::size_t index) {
    if (index >= segments_.size()) return;
    segments_[index].title = std::move(title);
    // A segment shows either an image or a title. drawRect and titleForSegmentAtIndex look at the
    // image first, so an old one would hide the new title.
    segments_[index].image.reset();
    setNeedsDisplay();
}

std::optional<std::string> SegmentedControl::titleForSegmentAtIndex(std::size_t index) const {
    if (index >= segments_.size() || segments_[index].image) return std::nullopt;
    return segments_[index].title;
}

void SegmentedControl::setImage(std::shared_ptr<Image> image, std::size_t index) {
    if (index >= segments_.size()) return;
    segments_[index].image = std::move(image);
    // With a null image the segment is left with an empty title.
    segments_[index].title.clear();
    setNeedsDisplay();
}

std::shared_ptr<Image> SegmentedControl::imageForSegmentAtIndex(std::size_t index) const {
    return index < segments_.size() ? segments_[index].image : nullptr;
}

void SegmentedControl::setEnabled(bool enabled, std::size_t index) {
    if (index < segments_.size()) segments_[index].enabled = enabled;
    setNeedsDisplay();
}

bool SegmentedControl::isEnabledForSegmentAtIndex(std::size_t index) const {
    return index < segments_.size() && segments_[index].enabled;
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    // An index outside the list, negative ones included, clears the selection.
    selected_ = (index >= 0 && std::size_t(index) < segments_.size()) ? index : kNoSegment;
    setNeedsDisplay();
}

bool SegmentedControl::pressSegmentAtIndex(std::size_t index) {
    // Both the whole control and the segment must be enabled; false means the press was refused.
    if (!isEnabled() || index >= segments_.size() || !segments_[index].enabled) return false;
    // Keeps a shared control alive while the action handlers run, since one of them may release
    // it.
    auto keep = weak_from_this().lock();
    if (momentary_) {
        sendActionsForControlEvents(kControlEventValueChanged);
        return true;
    }
    // Pressing the selected segment again counts as accepted but sends no event.
    if (selected_ == int(index)) return true;
    selected_ = int(index);
    // Selection is stored before the event goes out, so handlers read the new index.
    setNeedsDisplay();
    sendActionsForControlEvents(kControlEventValueChanged);
    return true;
}

Rect SegmentedControl::rectForSegmentAtIndex(std::size_t index) const {
    if (segments_.empty() || index >= segments_.size()) return Rect::null();
    Rect b = bounds();
    // Widths are fractional and follow the bounds: 200 points over 3 segments gives about 66.7
    // each.
    double w = b.width() / double(segments_.size());
    return Rect(b.minX() + w * double(index), b.minY(), w, b.height());
}

void SegmentedControl::trackingEnded(Point p, bool) {
    // The segment under the point where the touch ended is pressed, wherever it began. A point
    // outside every segment presses nothing, so the inside flag is not needed.
    for (std::size_t i = 0; i < segments_.size(); ++i)
        if (rectForSegmentAtIndex(i).contains(p)) {
            pressSegmentAtIndex(i);
            return;
        }
}

void SegmentedControl::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds().insetBy(0.5, 0.5);
    Color tint = tint_.value_or(Color::colorWithRed(0.16, 0.45, 0.9));
    ctx.beginPath();
    ctx.addRoundedRect(b, 7);
    ctx.setFillColor(Color::whiteColor());
    ctx.fillPath();
    Font font = Font::boldSystemFontOfSize(13);
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        Rect r = rectForSegmentAtIndex(i);
        bool on = int(i) == selected_;
        if (on) {
            // The highlight is a plain rectangle; clipping it to the rounded outline keeps the
            // first and last segments from painting over the corners. The saved state is restored
            // so that the clip does not affect later segments.
            ctx.saveGState();
            ctx.beginPath();
            ctx.addRoundedRect(b, 7);
            ctx.clip();
            ctx.setFillColor(tint);
            ctx.fillRect(r);
            ctx.restoreGState();
        }
        // A one-point divider on the left edge of each segment but the first, drawn after the
        // highlight so it stays visible.
        if (i > 0) {
            ctx.setFillColor(Color::colorWithWhite(0.6));
            ctx.fillRect(Rect(r.minX(), b.minY(), 1, b.height()));
        }
        const Segment& s = segments_[i];
        if (s.image) {
            ctx.drawImage(rectForContentMode(ContentMode::Center, r, s.image->size()), *s.image);
        } else {
            Color c = on ? Color::whiteColor() : Color::colorWithWhite(0.3);
            if (!s.enabled || !isEnabled()) c = c.colorWithAlphaComponent(0.4);
            ctx.setFillColor(c);
            // One line of text centred vertically, with 4 points free on each side; longer titles
            // are cut at the tail.
            Rect line(r.minX() + 4, r.midY() - font.lineHeight() / 2, r.width() - 8, font.lineHeight());
            ctx.drawText(s.title, line, font, LineBreakMode::TailTruncation, TextAlignment::Center);
        }
    }
    // The outline comes last so that highlights and dividers do not cover it.
    ctx.setStrokeColor(Color::colorWithWhite(0.55));
    ctx.setLineWidth(1);
    ctx.beginPath();
    ctx.addRoundedRect(b, 7);
    ctx.strokePath();
}

}  // namespace platform::ui
