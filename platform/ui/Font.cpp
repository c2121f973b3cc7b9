/*
 * Measures text with cairo and uses the widths to wrap, size and shorten it. Widths come from
 * widthOf, which selects the font on the calling thread's scratch context and reads the advance.
 * wrapLines breaks text into lines, the wrapping sizeOfText measures those lines, and truncated
 * tries longer and longer pieces until one no longer fits. Valid UTF-8 is cut only between
 * characters.
 */
#include "platform/ui/Font.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/foundation/Text.h"
#include "platform/ui/CairoSupport.h"

namespace platform::ui {

namespace {

// Measuring needs a context; each thread keeps its own tiny one. The font
// machinery's caches behind them are left to the system at exit: a paint
// or a layout on a worker, or a library of its own (the movie player's),
// may still use them as the process ends (the leak checker is told of
// them, cmake/lsan-suppressions.txt).
struct Scratch {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    ~Scratch() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

// All fonts measured on a thread share one context, so the font is selected on every call and
// holds only until the next one.
cairo_t* scratch(const Font& font) {
    thread_local Scratch s;
    cairo_support::selectFont(s.cr, font);
    return s.cr;
}

// Cairo needs a terminated string, which a view does not promise, hence the copy. The advance,
// unlike the ink width, counts trailing spaces.
double widthOf(const Font& font, std::string_view text) {
    if (text.empty()) return 0;
    cairo_t* cr = scratch(font);
    std::string s(text);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, s.c_str(), &ext);
    return ext.x_advance;
}

}  // namespace

void Font::prepareInBackground() {
    // Measuring a word in both weights loads both faces. The thread's own Scratch dies with it;
    // only the process-wide caches remain.
    std::thread([] {
        for (const Font& font : {systemFontOfSize(17), boldSystemFontOfSize(17)}) (void)widthOf(font, "Tavio");
    }).detach();
}

namespace {

// Length of the UTF-8 sequence starting at `c` (1 for stray bytes).
std::size_t charLength(unsigned char c) {
    // The lead byte tells the length: 0xE2 gives 3, 0xC3 gives 2. Continuation bytes (0x80 to
    // 0xBF) count as 1, so characters() still advances.
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        // A sequence cut off by the end of the text is clamped to the bytes left.
        std::size_t n = std::min(charLength(static_cast<unsigned char>(text[i])), text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Breaks one paragraph by characters.
void wrapCharacters(const Font& font, std::string_view text, double width, std::vector<std::string>& lines) {
    std::string line;
    for (std::string_view ch : characters(text)) {
        std::string candidate = line + std::string(ch);
        // The empty check gives a character wider than `width` a line to itself. With 10-point
        // characters and a width of 25, "abcde" becomes "ab", "cd", "e".
        if (!line.empty() && widthOf(font, candidate) > width) {
            lines.push_back(line);
            line = std::string(ch);
        } else {
            line = candidate;
        }
    }
    // Runs even for empty text, so there is at least one line; wrapLines relies on that for
    // pieces.back().
    lines.push_back(line);
}

}  // namespace

void cairo_support::selectFont(cairo_t* cr, const Font& font) {
    cairo_select_font_face(cr, "DejaVu Sans", font.isItalic() ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                           font.isBold() ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font.pointSize());
}

Font Font::systemFontOfSize(double pointSize) { return fontWithName("Helvetica", pointSize); }
Font Font::boldSystemFontOfSize(double pointSize) { return fontWithName("Helvetica-Bold", pointSize); }
Font Font::italicSystemFontOfSize(double pointSize) { return fontWithName("Helvetica-Oblique", pointSize); }

Font Font::fontWithName(std::string_view name, double pointSize) {
    Font f;
    f.name_ = std::string(name);
    f.pointSize_ = pointSize > 0 ? pointSize : 17;
    std::string lower = ToLower(name);
    // The search runs on the lower-cased name, so "Arial-BoldMT" matches "bold".
    f.bold_ = lower.find("bold") != std::string::npos || lower.find("black") != std::string::npos ||
              lower.find("heavy") != std::string::npos;
    f.italic_ = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
    return f;
}

Font Font::fontWithSize(double pointSize) const {
    Font f = *this;
    // A size that is not positive keeps the present one, not 17.
    f.pointSize_ = pointSize > 0 ? pointSize : pointSize_;
    return f;
}

double Font::ascender() const {
    cairo_font_extents_t e;
    cairo_font_extents(scratch(*this), &e);
    return e.ascent;
}

double Font::descender() const {
    cairo_font_extents_t e;
    cairo_font_extents(scratch(*this), &e);
    return -e.descent;
}

double Font::lineHeight() const {
    cairo_font_extents_t e;
    cairo_font_extents(scratch(*this), &e);
    return std::ceil(e.height);
}

Size Font::sizeOfText(std::string_view text) const {
    return Size{std::ceil(widthOf(*this, text)), lineHeight()};
}

std::vector<std::string> Font::wrapLines(std::string_view text, double width, LineBreakMode mode) const {
    std::vector<std::string> lines;
    for (const std::string& paragraph : Split(text, "\n")) {
        // Zero or less means no limit. Modes other than CharacterWrap, the truncating ones
        // included, break at spaces below.
        if (width <= 0 || widthOf(*this, paragraph) <= width) {
            lines.push_back(paragraph);
            continue;
        }
        if (mode == LineBreakMode::CharacterWrap) {
            wrapCharacters(*this, paragraph, width, lines);
            continue;
        }
        std::string line;
        for (const std::string& word : Split(paragraph, " ")) {
            std::string candidate = line.empty() ? word : line + " " + word;
            if (widthOf(*this, candidate) <= width) {
                line = candidate;
                continue;
            }
            if (!line.empty()) lines.push_back(line);
            if (widthOf(*this, word) > width) {
                // A word longer than the line is broken by characters.
                std::vector<std::string> pieces;
                wrapCharacters(*this, word, width, pieces);
                // The last piece stays open so that the following words can join it.
                line = pieces.back();
                pieces.pop_back();
                lines.insert(lines.end(), pieces.begin(), pieces.end());
            } else {
                line = word;
            }
        }
        lines.push_back(line);
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}

Size Font::sizeOfText(std::string_view text, double width, double maxHeight, LineBreakMode mode) const {
    auto lines = wrapLines(text, width, mode);
    double lh = lineHeight();
    std::size_t count = lines.size();
    // Only whole lines count, but at least one: with a line height of 20, a limit of 50 keeps 2
    // lines, and a limit of 10 keeps 1, still 20 high.
    if (maxHeight > 0) count = std::min<std::size_t>(count, std::max<std::size_t>(1, std::size_t(maxHeight / lh)));
    double w = 0;
    for (std::size_t i = 0; i < count; ++i) w = std::max(w, widthOf(*this, lines[i]));
    if (width > 0) w = std::min(w, width);
    return Size{std::ceil(w), lh * double(count)};
}

std::string Font::truncated(std::string_view text, double width, LineBreakMode mode) const {
    if (widthOf(*this, text) <= width) return std::string(text);
    static const std::string kEllipsis = "...";
    auto chars = characters(text);
    auto join = [&](std::size_t from, std::size_t to) {
        std::string s;
        for (std::size_t i = from; i < to; ++i) s += chars[i];
        return s;
    };
    std::string best = kEllipsis;
    // Each round keeps one more character, so `best` is the longest result that fit. When not even
    // one character fits, the bare dots are returned, whether or not they fit.
    for (std::size_t keep = 1; keep <= chars.size(); ++keep) {
        std::string candidate;
        if (mode == LineBreakMode::HeadTruncation) {
            candidate = kEllipsis + join(chars.size() - keep, chars.size());
        } else if (mode == LineBreakMode::MiddleTruncation) {
            // The head takes the odd character: keeping 3 of "abcdef" gives "ab...f".
            std::size_t head = (keep + 1) / 2, tail = keep / 2;
            candidate = join(0, head) + kEllipsis + join(chars.size() - tail, chars.size());
        } else {
            candidate = join(0, keep) + kEllipsis;
        }
        if (widthOf(*this, candidate) > width) break;
        best = candidate;
    }
    return best;
}

}  // namespace platform::ui
