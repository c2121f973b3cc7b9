/*
 * Holds a label's text and styling and declares how it measures and draws itself. The setters
 * record state and ask for a redraw; the shrunk font, the line count and the final colour are
 * worked out from that state at draw time, so the setters can be called in any order.
 */
#pragma once
// A read-only text: one line (truncated) or several (wrapped), vertically centred.

#include <optional>
#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/View.h"

namespace platform::ui {

class Label : public View {
public:
    // White, opaque, black 17-point text, one line, tail truncation.
    Label();
    explicit Label(const Rect& frame);

    std::string className() const override { return "UILabel"; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    const std::optional<Color>& highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> color);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    // 0: as many lines as the height holds.
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    // Takes effect only while numberOfLines is 1; wrapped text keeps its font size.
    void setAdjustsFontSizeToFitWidth(bool v);
    double minimumFontSize() const { return minimumFontSize_; }
    // A negative size is stored as 0; shrinking stops at 1 point at the lowest.
    void setMinimumFontSize(double size);
    const std::optional<Color>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> color);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size offset);

    // The font actually drawn: smaller when the text is shrunk to fit one line.
    Font fittedFont() const;

    // One line ignores the offered width and answers the text's full width; several lines wrap to
    // it. Empty text gives a zero size.
    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    std::string text_;
    Font font_ = Font::systemFontOfSize(17);
    Color textColor_ = Color::blackColor();
    // While this is unset, a highlighted label keeps textColor_.
    std::optional<Color> highlightedTextColor_;
    bool highlighted_ = false;
    bool enabled_ = true;
    TextAlignment alignment_ = TextAlignment::Left;
    int numberOfLines_ = 1;
    LineBreakMode lineBreakMode_ = LineBreakMode::TailTruncation;
    bool adjustsFontSize_ = false;
    double minimumFontSize_ = 0;
    std::optional<Color> shadowColor_;
    // Used only when a shadow colour is set; by default the shadow falls one point above the text.
    Size shadowOffset_{0, -1};
};

}  // namespace platform::ui
