/*
 * Draws a text as one line or as a wrapped block, centred vertically in the bounds. Each setter
 * stores its value and asks for a redraw; nothing is laid out until drawRect, which takes its font
 * from fittedFont, counts the lines, builds a box of that height and draws the shadow and then the
 * text. sizeThatFits measures with the font as set, not the shrunk one.
 */
#include "platform/ui/Label.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

Label::Label() {
    setBackgroundColor(Color::whiteColor());
    setUserInteractionEnabled(false);
}

Label::Label(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::whiteColor());
    setUserInteractionEnabled(false);
}

void Label::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}
void Label::setFont(const Font& font) {
    font_ = font;
    setNeedsDisplay();
}
void Label::setTextColor(const Color& color) {
    textColor_ = color;
    setNeedsDisplay();
}
void Label::setHighlightedTextColor(std::optional<Color> color) {
    highlightedTextColor_ = color;
    setNeedsDisplay();
}
void Label::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}
void Label::setEnabled(bool enabled) {
    enabled_ = enabled;
    setNeedsDisplay();
}
void Label::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}
void Label::setNumberOfLines(int lines) {
    // A negative count becomes 0, which means no fixed limit.
    numberOfLines_ = std::max(0, lines);
    setNeedsDisplay();
}
void Label::setLineBreakMode(LineBreakMode mode) {
    lineBreakMode_ = mode;
    setNeedsDisplay();
}
void Label::setAdjustsFontSizeToFitWidth(bool v) {
    adjustsFontSize_ = v;
    setNeedsDisplay();
}
void Label::setMinimumFontSize(double size) {
    minimumFontSize_ = std::max(0.0, size);
    setNeedsDisplay();
}
void Label::setShadowColor(std::optional<Color> color) {
    shadowColor_ = color;
    setNeedsDisplay();
}
void Label::setShadowOffset(Size offset) {
    shadowOffset_ = offset;
    setNeedsDisplay();
}

Font Label::fittedFont() const {
    if (!adjustsFontSize_ || numberOfLines_ != 1 || text_.empty()) return font_;
    double width = bounds().width();
    Font f = font_;
    // The size steps down a point at a time and ends exactly on the floor: 12.5 with a minimum of
    // 11 gives 11.5, then 11. The floor of 1 keeps the size positive when no minimum is set.
    double floor = std::max(minimumFontSize_, 1.0);
    while (f.pointSize() > floor && f.sizeOfText(text_).width > width)
        f = f.fontWithSize(std::max(floor, f.pointSize() - 1));
    return f;
}

Size Label::sizeThatFits(Size size) const {
    if (text_.empty()) return Size{0, 0};
    if (numberOfLines_ == 1) return font_.sizeOfText(text_);
    double maxHeight = numberOfLines_ > 0 ? font_.lineHeight() * numberOfLines_ : 0;
    return font_.sizeOfText(text_, size.width > 0 ? size.width : 0, maxHeight, lineBreakMode_);
}

void Label::drawRect(GraphicsContext& ctx, const Rect&) {
    if (text_.empty()) return;
    Font font = fittedFont();
    Rect b = bounds();
    double lh = font.lineHeight();
    // How many lines fit, and the height they take, centred vertically.
    std::size_t lines;
    if (numberOfLines_ == 1) {
        lines = 1;
    } else {
        lines = font.wrapLines(text_, b.width(), lineBreakMode_).size();
        // With height 50 and line height 20 two lines fit, so five wrapped lines under a limit of
        // 3 still give 2. One line is kept even in bounds shorter than it.
        std::size_t fit = std::max<std::size_t>(1, std::size_t(b.height() / lh));
        if (numberOfLines_ > 0) fit = std::min<std::size_t>(fit, std::size_t(numberOfLines_));
        lines = std::min(lines, fit);
    }
    double height = lh * double(lines);
    // Bounds shorter than the line make the offset negative, so the overflow is shared between top
    // and bottom.
    Rect box(b.minX(), b.minY() + (b.height() - height) / 2, b.width(), height);
    LineBreakMode mode = lineBreakMode_;
    // Wrapping would push words past a box one line high.
    if (numberOfLines_ == 1 && (mode == LineBreakMode::WordWrap || mode == LineBreakMode::CharacterWrap))
        mode = LineBreakMode::Clip;
    Color color = textColor_;
    if (highlighted_ && highlightedTextColor_) color = *highlightedTextColor_;
    // Dimming comes after the highlight choice, so it halves whichever colour was picked: alpha
    // 0.8 becomes 0.4.
    if (!enabled_) color = color.colorWithAlphaComponent(color.alpha * 0.5);
    std::string text = text_;
    if (numberOfLines_ == 1) {
        // One line: newlines become spaces, as one line shows them.
        std::replace(text.begin(), text.end(), '\n', ' ');
    }
    if (shadowColor_ && !shadowColor_->isClear()) {
        ctx.setFillColor(*shadowColor_);
        ctx.drawText(text, box.offsetBy(shadowOffset_.width, shadowOffset_.height), font, mode, alignment_);
    }
    // The shadow may have left its own fill colour set.
    ctx.setFillColor(color);
    ctx.drawText(text, box, font, mode, alignment_);
}

}  // namespace platform::ui
