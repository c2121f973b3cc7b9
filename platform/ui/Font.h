#pragma once
// Fonts and text measurement. Every face is drawn with the system's sans
// family (regular or bold, upright or italic); names like "Helvetica-Bold"
// choose the weight and slant.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

enum class LineBreakMode { WordWrap = 0, CharacterWrap, Clip, HeadTruncation, TailTruncation, MiddleTruncation };
enum class TextAlignment { Left = 0, Center, Right };

class Font {
public:
    Font() = default;
    static Font systemFontOfSize(double pointSize);
    static Font boldSystemFontOfSize(double pointSize);
    static Font italicSystemFontOfSize(double pointSize);
    // "Helvetica", "Helvetica-Bold", "Arial-BoldMT", "Georgia-Italic": the weight
    // and slant are read from the name; every family maps to the sans face.
    static Font fontWithName(std::string_view name, double pointSize);
    // Loads the font machinery (its configuration, the list of fonts, the
    // faces of the system font) on a thread of its own, so the first text a
    // program lays out on its main loop does not wait for that (tens of
    // milliseconds). A program calls it once, as early as it can.
    static void prepareInBackground();

    const std::string& fontName() const { return name_; }
    double pointSize() const { return pointSize_; }
    bool isBold() const { return bold_; }
    bool isItalic() const { return italic_; }
    Font fontWithSize(double pointSize) const;

    // Vertical metrics of the face at this size, in points.
    double ascender() const;
    double descender() const;  // negative: below the base line
    double lineHeight() const;

    // Width of one line of text (no wrapping) and the line height.
    Size sizeOfText(std::string_view text) const;
    // The size of `text` wrapped to `width` (0: no limit) and cut to `maxHeight` (0: no limit).
    Size sizeOfText(std::string_view text, double width, double maxHeight = 0,
                    LineBreakMode mode = LineBreakMode::WordWrap) const;
    // The lines `text` breaks into at `width` (explicit newlines always break).
    std::vector<std::string> wrapLines(std::string_view text, double width,
                                       LineBreakMode mode = LineBreakMode::WordWrap) const;
    // `text` shortened with "..." to fit `width`, by `mode` (tail, head or middle).
    std::string truncated(std::string_view text, double width,
                          LineBreakMode mode = LineBreakMode::TailTruncation) const;

    bool operator==(const Font&) const = default;

private:
    std::string name_ = "Helvetica";
    double pointSize_ = 17;
    bool bold_ = false;
    bool italic_ = false;
};

}  // namespace platform::ui
