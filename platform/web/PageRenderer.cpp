#include "platform/web/PageRenderer.h"

#include <litehtml/litehtml.h>
#include <litehtml/el_anchor.h>
#include <litehtml/el_base.h>
#include <litehtml/el_body.h>
#include <litehtml/el_break.h>
#include <litehtml/el_div.h>
#include <litehtml/el_font.h>
#include <litehtml/el_image.h>
#include <litehtml/el_link.h>
#include <litehtml/el_para.h>
#include <litehtml/el_table.h>
#include <litehtml/el_td.h>
#include <litehtml/el_title.h>
#include <litehtml/el_tr.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/web/PageResources.h"
#include "platform/web/PageThread.h"
#include "platform/web/WebPage.h"
#include "platform/web/WebURL.h"

namespace platform::web {

namespace {

// The geometry types are plain aggregates; these take litehtml's integers and
// doubles alike.
ui::Point MakePoint(double x, double y) { return ui::Point{x, y}; }
ui::Size MakeSize(double width, double height) { return ui::Size{width, height}; }


// What every page starts from: the display and spacing of the elements a
// page commonly uses, before its own styles.
constexpr const char* kDefaultStyleSheet = R"CSS(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, nav, section, article, aside, main, figure,
figcaption, details, summary { display: block; }
head, script, style, title, meta, link, base, noscript, template, map, area, param { display: none; }
html { background-color: white; }
body { margin: 8px; color: black; font-family: sans-serif; font-size: 16px; line-height: normal; }
p, dl, blockquote, figure, fieldset, form, ul, ol, menu, dir { margin-top: 1em; margin-bottom: 1em; }
form { margin-top: 0; }
blockquote { margin-left: 40px; margin-right: 40px; }
h1 { font-size: 2em; margin: 0.67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: 0.83em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: 1em 0; font-weight: bold; }
h4 { margin: 1.33em 0; font-weight: bold; }
h5 { font-size: 0.83em; margin: 1.67em 0; font-weight: bold; }
h6 { font-size: 0.67em; margin: 2.33em 0; font-weight: bold; }
b, strong, th { font-weight: bold; }
i, em, cite, var, address, dfn { font-style: italic; }
pre, tt, code, kbd, samp { font-family: monospace; }
pre { white-space: pre; margin: 1em 0; }
big { font-size: 1.17em; }
small, sub, sup { font-size: 0.83em; }
sub { vertical-align: sub; }
sup { vertical-align: super; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
center { text-align: center; }
hr { border: 1px solid #999; margin: 0.5em 0; height: 0; }
ul, ol, menu, dir { padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul { list-style-type: circle; }
li { display: list-item; }
dd { margin-left: 40px; }
a:link, a { color: #0000ee; text-decoration: underline; }
img { display: inline-block; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
caption { display: table-caption; text-align: center; }
table[border] { border: 1px solid #808080; }
table[border] td, table[border] th { border: 1px solid #808080; }
table[border="0"], table[border="0"] td, table[border="0"] th { border-style: none; }
col { display: table-column; }
colgroup { display: table-column-group; }
input, select, textarea, button { display: inline-block; font-size: 13px; }
input, select, textarea { border: 1px solid #767676; background-color: white; width: 150px; height: 18px;
                          margin: 2px; }
input[type="hidden"] { display: none; }
input[type="checkbox"], input[type="radio"] { width: 13px; height: 13px; }
textarea { height: 36px; }
option { display: none; }
option[selected] { display: inline; }
button { border: 1px solid #767676; background-color: #e9e9ed; padding: 2px 6px; margin: 2px; color: black;
         text-align: center; }
)CSS";

ui::Color ColorOf(const litehtml::web_color& c) {
    return ui::Color::colorWithRed(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

ui::Rect RectOf(const litehtml::position& p) { return ui::Rect(p.x, p.y, p.width, p.height); }

// A text field: a box like any other, with its value written inside (a
// password's as bullets). Values cannot be typed in.
class TextField : public litehtml::html_tag {
public:
    explicit TextField(const std::shared_ptr<litehtml::document>& doc) : litehtml::html_tag(doc) {}

    void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
        litehtml::html_tag::draw(hdc, x, y, clip);
        std::string type = ToLower(get_attr("type", ""));
        static constexpr const char* kTextTypes[] = {"", "text", "password", "email", "search", "tel", "url", "number"};
        if (std::find(std::begin(kTextTypes), std::end(kTextTypes), type) == std::end(kTextTypes)) return;
        std::string value = get_attr("value", "");
        if (value.empty() || !is_visible()) return;
        if (type == "password") {
            std::string bullets;
            for (unsigned char ch : value) {
                if ((ch & 0xC0) != 0x80) bullets += "\xE2\x80\xA2";
            }
            value = bullets;
        }
        litehtml::position box = m_pos;
        box.x += x;
        box.y += y;
        litehtml::font_metrics metrics;
        litehtml::uint_ptr font = get_font(&metrics);
        auto doc = get_document();
        if (!font || !doc) return;
        litehtml::position line(box.x + 2, box.y + (box.height - metrics.height) / 2, box.width - 4, metrics.height);
        doc->container()->set_clip(box, litehtml::border_radiuses(), true, true);
        doc->container()->draw_text(hdc, value.c_str(), font, get_color("color", true, litehtml::web_color(0, 0, 0)),
                                    line);
        doc->container()->del_clip();
    }
};

// The matching of stylesheets to the elements of the layout under way on
// this thread (none elsewhere). litehtml matches every selector against
// every element, and tries each step of a selector's combinators against
// every ancestor (or earlier sibling) without keeping what failed, so a
// few steps over deep nesting take combinations of them: a dozen steps
// over a hundred nested blocks, a hundred bytes of style, would take it
// years, on a worker nobody waits for, and nothing in it can be stopped
// from outside. So the elements it matches are our own (Counted): each
// counts the matching done on it, and once a layout has done
// kMaximumStyleMatches of it every match fails at once, the layout ends
// and its page is unloaded as a page over its budget. Our own stylesheet
// (kDefaultStyleSheet, the same for every page, of simple selectors) is
// not counted: what it costs grows with the elements only, which are
// bounded.
struct StyleWork {
    const litehtml::css* ownSheet = nullptr;
    bool applyingOwnSheet = false;
    double units = 0;
    bool exhausted = false;
};
thread_local StyleWork* tStyleWork = nullptr;

// Counts `units` of matching; false once the layout is past its bound.
bool SpendStyleWork(double units) {
    StyleWork* work = tStyleWork;
    if (!work || work->applyingOwnSheet) return true;
    if (work->exhausted) return false;
    work->units += units;
    if (work->units > static_cast<double>(PageRenderer::kMaximumStyleMatches)) work->exhausted = true;
    return !work->exhausted;
}

// Marks the elements that count their own matching (Counted).
struct CountsItsMatching {
    virtual ~CountsItsMatching() = default;
};

// One of litehtml's elements that counts the matching done on it, a unit
// for about what one selector tried on an element costs: a selector (or a
// step of one) tried, with the declarations it applies when it matches
// (parsed again for each element), its attributes looked for along the
// element's classes, an ancestor looked for, and the walk along its
// siblings that a sibling step or a child's place (:nth-child and the
// like) takes. A walk is counted by the element whose siblings are
// walked, so that it is counted whatever its parent. The stylesheets
// applied to its children that litehtml makes of a class of its own (a
// list item), which count nothing, are counted before they are applied.
// Past the bound none matches and no stylesheet is applied further.
template <class Base>
class Counted final : public Base, public CountsItsMatching {
public:
    explicit Counted(const std::shared_ptr<litehtml::document>& doc) : Base(doc) {}

    void apply_stylesheet(const litehtml::css& stylesheet) override {
        StyleWork* work = tStyleWork;
        if (!work) return Base::apply_stylesheet(stylesheet);
        if (work->exhausted) return;
        if (&stylesheet == work->ownSheet && !work->applyingOwnSheet) {
            work->applyingOwnSheet = true;
            Base::apply_stylesheet(stylesheet);
            work->applyingOwnSheet = false;
            return;
        }
        double uncounted = 0;
        for (const auto& child : this->m_children) {
            const bool tag = dynamic_cast<const litehtml::html_tag*>(child.get()) != nullptr;
            if (tag && !dynamic_cast<const CountsItsMatching*>(child.get())) ++uncounted;
        }
        if (!SpendStyleWork(uncounted * static_cast<double>(stylesheet.selectors().size()))) return;
        Base::apply_stylesheet(stylesheet);
    }
    int select(const litehtml::css_selector& selector, bool applyPseudo = true) override {
        const bool siblings = selector.m_left && (selector.m_combinator == litehtml::combinator_adjacent_sibling ||
                                                  selector.m_combinator == litehtml::combinator_general_sibling);
        if (!SpendStyleWork(1 + (siblings ? SiblingWalk() : 0))) return litehtml::select_no_match;
        const int matched = Base::select(selector, applyPseudo);
        if (matched != litehtml::select_no_match) SpendStyleWork(static_cast<double>(selector.m_style.size()) / 32);
        return matched;
    }
    int select(const litehtml::css_element_selector& selector, bool applyPseudo = true) override {
        // Its tag and attributes are part of the selector's unit; each of
        // them is looked for along the element's classes, and a place
        // among the siblings is counted along them.
        const double classes = static_cast<double>(this->m_class_values.size());
        double units = static_cast<double>(selector.m_attrs.size()) * classes / 16;
        for (const auto& attribute : selector.m_attrs) {
            if (attribute.condition == litehtml::select_pseudo_class) units += SiblingWalk();
        }
        if (!SpendStyleWork(units)) return litehtml::select_no_match;
        return Base::select(selector, applyPseudo);
    }
    litehtml::element::ptr find_ancestor(const litehtml::css_selector& selector, bool applyPseudo = true,
                                         bool* isPseudo = nullptr) override {
        if (!SpendStyleWork(1)) return nullptr;
        return Base::find_ancestor(selector, applyPseudo, isPseudo);
    }

private:
    // A walk along this element and its siblings.
    double SiblingWalk() const {
        const litehtml::element::ptr parent = this->parent();
        return parent ? static_cast<double>(parent->get_children_count()) / 16 : 0;
    }
};

// Our counted element for `tag`, of the class litehtml makes for it; none
// for the three it makes itself: a style and a script, which hold text
// only, and a list item, whose class the package does not let us name
// (its parent counts what is applied to it, and a walk past it is counted
// by its children and siblings).
std::shared_ptr<litehtml::element> CountedElement(const std::string& tag,
                                                  const std::shared_ptr<litehtml::document>& doc) {
    if (tag == "style" || tag == "script" || tag == "li") return nullptr;
    if (tag == "input") return std::make_shared<Counted<TextField>>(doc);
    if (tag == "a") return std::make_shared<Counted<litehtml::el_anchor>>(doc);
    if (tag == "base") return std::make_shared<Counted<litehtml::el_base>>(doc);
    if (tag == "body") return std::make_shared<Counted<litehtml::el_body>>(doc);
    if (tag == "br") return std::make_shared<Counted<litehtml::el_break>>(doc);
    if (tag == "div") return std::make_shared<Counted<litehtml::el_div>>(doc);
    if (tag == "font") return std::make_shared<Counted<litehtml::el_font>>(doc);
    if (tag == "img") return std::make_shared<Counted<litehtml::el_image>>(doc);
    if (tag == "link") return std::make_shared<Counted<litehtml::el_link>>(doc);
    if (tag == "p") return std::make_shared<Counted<litehtml::el_para>>(doc);
    if (tag == "table") return std::make_shared<Counted<litehtml::el_table>>(doc);
    if (tag == "td" || tag == "th") return std::make_shared<Counted<litehtml::el_td>>(doc);
    if (tag == "title") return std::make_shared<Counted<litehtml::el_title>>(doc);
    if (tag == "tr") return std::make_shared<Counted<litehtml::el_tr>>(doc);
    return std::make_shared<Counted<litehtml::html_tag>>(doc);
}

struct FontEntry {
    ui::Font font;
    unsigned decoration = 0;
    double ascender = 0;
};

// The document container of one layout: what it reads of its page (the
// base address, and the page's stylesheets and images, shared: each is
// looked up as the layout comes to it) is taken on the main thread before
// the layout starts, so that a layout may run on a worker; what it asked
// for and did not have is fetched by the page after. Used by one thread at
// a time: the worker that lays it out and paints its first frame, then the
// one worker at a time that paints it again (the main loop takes what it
// asked for once that first paint is over).
struct Container final : litehtml::document_container {
    net::URL baseURL;
    std::shared_ptr<const PageResources> resources;
    std::vector<net::URL> wantedStylesheets;
    std::vector<net::URL> wantedImages;
    std::set<std::string> wanted;
    int width = 0;
    int height = 0;
    std::vector<std::unique_ptr<FontEntry>> fonts;
    std::vector<litehtml::position> clips;
    // The stylesheets taken in by the layout under way: each once, and at
    // most kMaximumStylesheets, so that sheets importing each other end.
    std::set<std::string> imported;
    std::size_t importedLength = 0;  // their text together
    static constexpr std::size_t kMaximumStylesheets = 64;
    // The stop flag of the paint under way: once set (its renderer went, or
    // shows something else), every box left draws nothing, so a paint
    // dropped ends at its next box and not at the document's end.
    const std::atomic<bool>* stop = nullptr;
    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }

    static ui::GraphicsContext& Context(litehtml::uint_ptr hdc) { return *reinterpret_cast<ui::GraphicsContext*>(hdc); }
    static FontEntry& Font(litehtml::uint_ptr handle) { return *reinterpret_cast<FontEntry*>(handle); }

    std::optional<net::URL> resolve(const char* text, const char* base) const {
        if (!text) return std::nullopt;
        std::optional<net::URL> against;
        if (base && *base) against = WebURL::resolve(base, baseURL);
        return WebURL::resolve(text, against ? *against : baseURL);
    }

    // Saves the state and clips to the clips litehtml has set; restores on leaving.
    struct Clipped {
        Clipped(Container& impl, ui::GraphicsContext& c) : context(c) {
            context.saveGState();
            for (const auto& clip : impl.clips) context.clipToRect(RectOf(clip));
        }
        ~Clipped() { context.restoreGState(); }
        ui::GraphicsContext& context;
    };

    // --- fonts and text ---
    litehtml::uint_ptr create_font(const char*, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override {
        bool bold = weight >= 600;
        bool slanted = italic == litehtml::fontStyleItalic;
        std::string name = "Helvetica";
        if (bold || slanted) name += std::string("-") + (bold ? "Bold" : "") + (slanted ? "Oblique" : "");
        auto entry = std::make_unique<FontEntry>();
        entry->font = ui::Font::fontWithName(name, std::clamp(size, 1, 512));
        entry->decoration = decoration;
        entry->ascender = entry->font.ascender();
        if (fm) {
            fm->ascent = static_cast<int>(std::ceil(entry->ascender));
            fm->descent = static_cast<int>(std::ceil(-entry->font.descender()));
            fm->height = std::max(static_cast<int>(std::ceil(entry->font.lineHeight())), fm->ascent + fm->descent);
            fm->x_height = static_cast<int>(std::round(entry->ascender * 0.55));
            fm->draw_spaces = slanted || decoration != 0;
        }
        fonts.push_back(std::move(entry));
        return reinterpret_cast<litehtml::uint_ptr>(fonts.back().get());
    }

    void delete_font(litehtml::uint_ptr handle) override {
        auto* entry = reinterpret_cast<FontEntry*>(handle);
        fonts.erase(std::remove_if(fonts.begin(), fonts.end(), [entry](const auto& f) { return f.get() == entry; }),
                    fonts.end());
    }

    int text_width(const char* text, litehtml::uint_ptr handle) override {
        return static_cast<int>(std::ceil(Font(handle).font.sizeOfText(text).width));
    }

    void draw_text(litehtml::uint_ptr hdc, const char* text, litehtml::uint_ptr handle, litehtml::web_color color,
                   const litehtml::position& pos) override {
        if (stopped()) return;
        auto& c = Context(hdc);
        const FontEntry& font = Font(handle);
        Clipped clipped(*this, c);
        c.setFillColor(ColorOf(color));
        ui::Size size = c.drawText(text, MakePoint(pos.x, pos.y), font.font);
        double baseline = pos.y + font.ascender;
        auto line = [&](double y) { c.fillRect(ui::Rect(pos.x, y, size.width, 1)); };
        if (font.decoration & litehtml::font_decoration_underline) line(baseline + 1.5);
        if (font.decoration & litehtml::font_decoration_linethrough) line(baseline - font.ascender * 0.35);
        if (font.decoration & litehtml::font_decoration_overline) line(pos.y);
    }

    int pt_to_px(int pt) const override { return pt * 96 / 72; }
    int get_default_font_size() const override { return 16; }
    const char* get_default_font_name() const override { return "sans-serif"; }

    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override {
        if (stopped()) return;
        auto& c = Context(hdc);
        Clipped clipped(*this, c);
        ui::Rect box = RectOf(marker.pos);
        c.setFillColor(ColorOf(marker.color));
        c.setStrokeColor(ColorOf(marker.color));
        switch (marker.marker_type) {
        case litehtml::list_style_type_none:
            break;
        case litehtml::list_style_type_circle:
            c.setLineWidth(1);
            c.strokeEllipseInRect(box.insetBy(0.5, 0.5));
            break;
        case litehtml::list_style_type_square:
            c.fillRect(box);
            break;
        case litehtml::list_style_type_disc:
            c.fillEllipseInRect(box);
            break;
        default:
            if (marker.font) {
                const FontEntry& font = Font(marker.font);
                std::string text = std::to_string(marker.index) + ".";
                double w = font.font.sizeOfText(text).width;
                c.drawText(text, MakePoint(box.maxX() - w, box.maxY() - font.font.lineHeight()), font.font);
            } else {
                c.fillEllipseInRect(box);
            }
            break;
        }
    }

    // --- images ---
    std::shared_ptr<ui::Image> imageFor(const char* src, const char* base) {
        auto url = resolve(src, base);
        if (!url) return nullptr;
        std::string address = url->absoluteString();
        if (auto image = resources->image(address)) return image;
        if (wanted.insert("image " + address).second) wantedImages.push_back(*url);
        return nullptr;
    }

    void load_image(const char* src, const char* base, bool) override { imageFor(src, base); }

    void get_image_size(const char* src, const char* base, litehtml::size& sz) override {
        auto image = imageFor(src, base);
        ui::Size size = image ? image->size() : ui::Size{};
        sz.width = static_cast<int>(std::lround(size.width));
        sz.height = static_cast<int>(std::lround(size.height));
    }

    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
        if (stopped()) return;
        auto& c = Context(hdc);
        Clipped clipped(*this, c);
        ui::Rect area = RectOf(bg.clip_box);
        if (area.isEmpty()) return;
        c.clipToRect(area);
        if (bg.color.alpha > 0) {
            c.setFillColor(ColorOf(bg.color));
            c.fillRect(area);
        }
        if (bg.image.empty()) return;
        auto image = imageFor(bg.image.c_str(), bg.baseurl.c_str());
        if (!image || bg.image_size.width <= 0 || bg.image_size.height <= 0) return;
        ui::Rect tile(bg.position_x, bg.position_y, bg.image_size.width, bg.image_size.height);
        switch (bg.repeat) {
        case litehtml::background_repeat_no_repeat:
            c.drawImage(tile, *image);
            break;
        case litehtml::background_repeat_repeat_x:
            c.clipToRect(ui::Rect(area.minX(), tile.minY(), area.width(), tile.height()));
            c.drawTiledImage(tile, *image);
            break;
        case litehtml::background_repeat_repeat_y:
            c.clipToRect(ui::Rect(tile.minX(), area.minY(), tile.width(), area.height()));
            c.drawTiledImage(tile, *image);
            break;
        default:
            c.drawTiledImage(tile, *image);
            break;
        }
    }

    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& pos,
                      bool) override {
        if (stopped()) return;
        auto& c = Context(hdc);
        Clipped clipped(*this, c);
        auto side = [&](const litehtml::border& border, const ui::Rect& rect) {
            if (border.width <= 0 || border.style == litehtml::border_style_none ||
                border.style == litehtml::border_style_hidden || border.color.alpha == 0) {
                return;
            }
            c.setFillColor(ColorOf(border.color));
            c.fillRect(rect);
        };
        side(borders.top, ui::Rect(pos.x, pos.y, pos.width, borders.top.width));
        side(borders.bottom, ui::Rect(pos.x, pos.bottom() - borders.bottom.width, pos.width, borders.bottom.width));
        side(borders.left, ui::Rect(pos.x, pos.y, borders.left.width, pos.height));
        side(borders.right, ui::Rect(pos.right() - borders.right.width, pos.y, borders.right.width, pos.height));
    }

    // --- the document and its surroundings ---
    void set_caption(const char*) override {}  // the title comes from the page
    void set_base_url(const char*) override {}  // so does the base address
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const char*, const litehtml::element::ptr&) override {}  // taps go through actionAt()
    void set_cursor(const char*) override {}

    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
        if (tt == litehtml::text_transform_uppercase) {
            for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        } else if (tt == litehtml::text_transform_lowercase) {
            for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        } else if (tt == litehtml::text_transform_capitalize && !text.empty()) {
            text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        }
    }

    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override {
        text.clear();
        auto address = resolve(url.c_str(), baseurl.c_str());
        if (!address) return;
        // Addresses inside the stylesheet resolve against its own.
        baseurl = address->absoluteString();
        if (imported.size() >= kMaximumStylesheets || !imported.insert(baseurl).second) return;
        if (auto sheet = resources->stylesheet(baseurl)) {
            text = *sheet;
            importedLength += sheet->size();
        } else if (wanted.insert("sheet " + baseurl).second) {
            wantedStylesheets.push_back(*address);
        }
    }

    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool validX, bool validY) override {
        litehtml::position clip = pos;
        constexpr int kFar = 1 << 24;
        if (!validX) {
            clip.x = -kFar;
            clip.width = 2 * kFar;
        }
        if (!validY) {
            clip.y = -kFar;
            clip.height = 2 * kFar;
        }
        clips.push_back(clip);
    }

    void del_clip() override {
        if (!clips.empty()) clips.pop_back();
    }

    void get_client_rect(litehtml::position& client) const override {
        client = litehtml::position(0, 0, width, height);
    }

    std::shared_ptr<litehtml::element> create_element(const char* tag, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>& doc) override {
        return tag ? CountedElement(ToLower(tag), doc) : nullptr;
    }

    void get_media_features(litehtml::media_features& media) const override {
        media.type = litehtml::media_type_screen;
        media.width = width;
        media.height = height;
        media.device_width = width;
        media.device_height = height;
        media.color = 8;
        media.monochrome = 0;
        media.color_index = 256;
        media.resolution = 96;
    }

    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture = "";
    }
};

// One laid-out document with its container (which outlives it: the
// document's fonts are deleted through the container).
struct Layout {
    // Tells the frames painted of this layout from those of another.
    std::uint64_t serial = 0;
    std::shared_ptr<litehtml::context> context;
    std::unique_ptr<Container> container;
    std::shared_ptr<litehtml::document> document;
    std::size_t markupLength = 0;
    // How many box layouts litehtml would make of it (LayoutPasses); past
    // kMaximumLayoutPasses the document was parsed but not laid out.
    double passes = 0;
    // Its stylesheets took more matching than kMaximumStyleMatches: it was
    // parsed, its styles cut short, and not laid out.
    bool stylesTooCostly = false;
    bool tooCostly() const {
        return stylesTooCostly || passes > static_cast<double>(PageRenderer::kMaximumLayoutPasses);
    }
    // Whether letting it go costs no more than a small page's: few boxes.
    bool cheapToFree() const {
        return !document || (markupLength <= PageRenderer::kLayoutHereLength &&
                             (!container || container->importedLength <= PageRenderer::kLayoutHereLength) &&
                             passes <= static_cast<double>(PageRenderer::kFreeHerePasses));
    }
    ~Layout() {
        if (!cheapToFree()) platform::AssertOffMainThread("letting a large layout go");
        document.reset();
    }
};

// How many times litehtml lays out what is in `el` each time it lays `el`
// out: a table cell's content is laid out to find the cell's narrowest and
// widest, then at its width (nested cells: 2.6 times the time at each
// level), a table's rows again for its column widths (nested inline
// tables: 1.75 times). Inline blocks, floats and absolute boxes are laid
// out in a time that grows with their nesting only in proportion.
double PassesWithin(const litehtml::element::ptr& el) {
    switch (el->get_display()) {
    case litehtml::display_table_cell:
        return 2.6;
    case litehtml::display_table:
    case litehtml::display_inline_table:
        return 1.75;
    default:
        return 1;
    }
}

// How many box layouts litehtml would make of `el` and what it holds, laid
// out `times` times (an estimate; it stops counting past `limit`). The
// markup is cut at kMaximumDepth levels, so the recursion is bounded.
double LayoutPasses(const litehtml::element::ptr& el, double times, double limit) {
    double sum = times;
    const double within = times * PassesWithin(el);
    const std::size_t count = el->get_children_count();
    for (std::size_t i = 0; i < count && sum <= limit; ++i) {
        if (litehtml::element::ptr child = el->get_child(static_cast<int>(i))) {
            sum += LayoutPasses(child, within, limit - sum);
        }
    }
    return sum;
}

// Parses and lays out `html` (a worker: never the main loop). A document
// that would take more than kMaximumLayoutPasses box layouts is parsed
// only: litehtml cannot be stopped part way, and nesting multiplies its
// time, not the markup's length (15 nested cells, 181 bytes, took seconds).
// The boxes its cells' spans add (`spanCells`, counted as the markup was
// written) are counted before it is parsed, since parsing already makes
// a box for every column a cell spans in every row of its table: past the
// bound it is not parsed at all.
std::shared_ptr<Layout> MakeLayout(std::shared_ptr<litehtml::context> context, std::unique_ptr<Container> container,
                                   const std::string& html, double spanCells, int width) {
    platform::AssertOffMainThread("laying out a page");
    static std::atomic<std::uint64_t> serials{0};
    auto layout = std::make_shared<Layout>();
    layout->serial = ++serials;
    layout->context = std::move(context);
    layout->container = std::move(container);
    layout->markupLength = html.size();
    layout->passes = spanCells;
    if (layout->tooCostly()) return layout;
    {
        // Parsing matches the stylesheets to the elements: counted (StyleWork).
        StyleWork work;
        work.ownSheet = &layout->context->master_css();
        struct Counting {
            explicit Counting(StyleWork& work) { tStyleWork = &work; }
            ~Counting() { tStyleWork = nullptr; }
        } counting(work);
        layout->document = litehtml::document::createFromString(html.c_str(), layout->container.get(),
                                                                layout->context.get());
        layout->stylesTooCostly = work.exhausted;
    }
    if (!layout->document || layout->stylesTooCostly) return layout;
    if (auto root = layout->document->root()) {
        layout->passes += LayoutPasses(root, 1, static_cast<double>(PageRenderer::kMaximumLayoutPasses));
    }
    if (!layout->tooCostly()) layout->document->render(std::max(width, 1));
    return layout;
}

// The size of a laid-out document (at least as wide as the layout width).
ui::Size ContentSizeOf(const Layout& layout, int width) {
    if (!layout.document) return {};
    return MakeSize(std::max(layout.document->width(), width), layout.document->height());
}

std::atomic<std::size_t> gPaintsUnderWay{0};
std::atomic<std::uint64_t> gFramesDelivered{0};
std::atomic<std::uint64_t> gAreasTapped{0};

// Where a frame for a viewport goes: the document in view (its pixels), the
// part around it painted, and the device pixels a document pixel takes.
struct FramePlan {
    ui::Rect visible;
    ui::Rect area;
    double pixelScale = 1;
};

// One painted frame: `area` of one layout's document at `pixelScale`, as a
// picture of whole device pixels (none when there is nothing to paint).
// Made on a worker, shared immutable with the main loop once it is in.
struct Frame {
    std::uint64_t layoutSerial = 0;
    ui::Rect area;
    double pixelScale = 1;
    std::shared_ptr<ui::Image> image;
};

// Plans the frame for `viewport` over a document of `content`: what is in
// view and one viewport on each side of it (the scroll of a flick stays
// within it), within the document and the view (litehtml paints the page's
// background over the view's height), cut to kMaximumFramePixels by its
// sides first, then around what is in view; a view larger than that alone
// is painted at fewer pixels than the device's.
FramePlan PlanFrame(ui::Size content, const PageRenderer::Viewport& viewport) {
    FramePlan plan;
    const double scale = PageRenderer::pageScale(content, viewport);
    if (!(scale > 0)) return plan;
    const ui::Rect paintable(0, 0, std::max(content.width, viewport.size.width / scale),
                             std::max(content.height, viewport.size.height / scale));
    plan.visible = ui::Rect(viewport.offset.x / scale, viewport.offset.y / scale, viewport.size.width / scale,
                            viewport.size.height / scale)
                       .intersection(paintable);
    if (plan.visible.isEmpty()) return plan;
    const double w = plan.visible.width(), h = plan.visible.height();
    double pixels = std::max(viewport.deviceScale, 0.01) * scale;
    pixels = std::min({pixels, PageRenderer::kMaximumFrameSide / w, PageRenderer::kMaximumFrameSide / h,
                       std::sqrt(PageRenderer::kMaximumFramePixels / (w * h))});
    ui::Rect area = plan.visible.insetBy(-w, -h).intersection(paintable);
    const auto fits = [&](const ui::Rect& r) {
        return r.width() * pixels <= PageRenderer::kMaximumFrameSide &&
               r.height() * pixels <= PageRenderer::kMaximumFrameSide &&
               r.width() * r.height() * pixels * pixels <= PageRenderer::kMaximumFramePixels;
    };
    if (!fits(area)) {
        // The sides go first (a page scrolls down far more than sideways),
        // then what is above and below, kept around what is in view.
        area = ui::Rect(plan.visible.minX(), area.minY(), w, area.height());
        const double tallest = std::min(PageRenderer::kMaximumFrameSide / pixels,
                                        PageRenderer::kMaximumFramePixels / (w * pixels * pixels));
        if (area.height() > tallest) {
            const double top = std::clamp(plan.visible.minY() - (tallest - h) / 2, paintable.minY(),
                                          std::max(paintable.minY(), paintable.maxY() - tallest));
            area = ui::Rect(area.minX(), top, w, tallest);
        }
    }
    // Whole device pixels, so that the copy is pixel for pixel.
    const double x0 = std::floor(area.minX() * pixels), y0 = std::floor(area.minY() * pixels);
    const double x1 = std::ceil(area.maxX() * pixels - 1e-6), y1 = std::ceil(area.maxY() * pixels - 1e-6);
    plan.area = ui::Rect(x0 / pixels, y0 / pixels, (x1 - x0) / pixels, (y1 - y0) / pixels);
    plan.pixelScale = pixels;
    return plan;
}

// Whether `frame` shows what `plan` asks for of the layout `serial`.
bool FrameHolds(const Frame& frame, std::uint64_t serial, const FramePlan& plan) {
    if (frame.layoutSerial != serial) return false;
    if (plan.visible.isEmpty()) return true;
    constexpr double kSlack = 1e-6;
    if (std::abs(frame.pixelScale - plan.pixelScale) > kSlack * plan.pixelScale) return false;
    const ui::Rect& a = frame.area;
    const ui::Rect& v = plan.visible;
    return v.minX() >= a.minX() - kSlack && v.minY() >= a.minY() - kSlack && v.maxX() <= a.maxX() + kSlack &&
           v.maxY() <= a.maxY() + kSlack;
}

// Paints `plan`'s area of `layout` into a frame (a worker: never the main
// loop). One paint of a layout at a time: its container keeps the clips of
// the paint under way. Null when `stop` was set meanwhile.
std::shared_ptr<const Frame> PaintFrame(Layout& layout, const FramePlan& plan, const std::atomic<bool>& stop) {
    platform::AssertOffMainThread("painting a page");
    PageRenderer::paintGate().pass();
    if (stop.load()) return nullptr;
    auto frame = std::make_shared<Frame>();
    frame->layoutSerial = layout.serial;
    frame->area = plan.area;
    frame->pixelScale = plan.pixelScale;
    if (!layout.document || plan.area.isEmpty()) return frame;
    const double width = std::round(plan.area.width() * plan.pixelScale);
    const double height = std::round(plan.area.height() * plan.pixelScale);
    auto context = ui::GraphicsContext::makeBitmap(MakeSize(width, height), 1.0);
    if (!context) return frame;
    context->scaleCTM(plan.pixelScale, plan.pixelScale);
    context->translateCTM(-plan.area.minX(), -plan.area.minY());
    Container& container = *layout.container;
    container.clips.clear();
    container.stop = &stop;
    litehtml::position clip(static_cast<int>(std::floor(plan.area.minX())),
                            static_cast<int>(std::floor(plan.area.minY())),
                            static_cast<int>(std::ceil(plan.area.width())) + 1,
                            static_cast<int>(std::ceil(plan.area.height())) + 1);
    layout.document->draw(reinterpret_cast<litehtml::uint_ptr>(context.get()), 0, 0, &clip);
    container.stop = nullptr;
    if (stop.load()) return nullptr;
    frame->image = context->makeImage();
    return frame;
}

// Counts a paint from its start (on the main loop, as its worker is made)
// to its worker's last step.
struct PaintCount {
    PaintCount() { ++gPaintsUnderWay; }
    ~PaintCount() { --gPaintsUnderWay; }
    PaintCount(const PaintCount&) = delete;
    PaintCount& operator=(const PaintCount&) = delete;
};

}  // namespace

struct PageRenderer::Impl {
    std::shared_ptr<litehtml::context> context = std::make_shared<litehtml::context>();
    std::function<void()> changed;
    // Lets go the posted steps and layouts of a renderer that has gone.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    // What is shown: the last frame finished, of the last layout (made
    // together on the layout's worker, or the frame painted again later),
    // and what the layout was made from. The main loop's alone.
    std::shared_ptr<const Frame> frame;
    std::shared_ptr<Layout> layout;
    std::weak_ptr<WebPage> laidOutPage;
    std::uint64_t laidOutVersion = 0;
    std::string laidOutHTML;
    std::uint64_t laidOutResources = 0;
    int laidOutWidth = -1;
    int laidOutHeight = -1;
    bool limitLogged = false;
    // What the shown layout lacked (its stylesheets first, then its
    // pictures) is asked of its page PageThread::kMessagesPerTurn a turn,
    // as the page's own messages are applied: a document names as many
    // pictures as it has elements, and each is a load asked for. A newer
    // layout asks again for what it still lacks, from its start.
    std::vector<net::URL> wantedSheets;
    std::vector<net::URL> wantedPictures;
    std::size_t nextWanted = 0;
    bool askPosted = false;

    // The pass under way: the markup written out in steps, then (a long
    // one) laid out on a worker. One at a time; `pass` tells a stale one.
    std::uint64_t pass = 0;
    bool writing = false;
    bool laying = false;
    std::weak_ptr<WebPage> passPage;
    std::uint64_t passVersion = 0;
    std::uint64_t passResources = 0;
    int passWidth = 0;
    int passHeight = 0;
    // How the view showed the document when it last asked: the first frame
    // of a layout is painted for it.
    Viewport viewport;

    // The frame of the shown layout painted again (a scroll out of it,
    // another scale): one at a time. A new layout, or none, moves
    // `paintGeneration` on, so that the end of one under way changes
    // nothing (a layout is painted by one worker at a time all the same:
    // its first frame before it is shown, then these, one by one).
    bool painting = false;
    std::uint64_t paintGeneration = 0;
    // Set once what the paints under way paint is not wanted (the renderer
    // went, or shows another page or none): they stop at their next box
    // and deliver nothing; the next paints get a flag of their own.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

    // A layout or a paint on a worker: what it made (a layout and its
    // first frame, or a frame), taken by the task it posts to the main loop
    // once it is made.
    struct Pending {
        std::mutex mutex;
        std::shared_ptr<Layout> made;
        std::shared_ptr<const Frame> painted;
        std::shared_ptr<Layout> take() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::move(made);
        }
        std::shared_ptr<const Frame> takeFrame() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::move(painted);
        }
    };
    std::shared_ptr<Pending> pending;  // the layout under way
    std::shared_ptr<std::string> pendingHTML;

    Impl() { context->load_master_stylesheet(kDefaultStyleSheet); }

    ~Impl() {
        stop->store(true);
        release(std::move(layout));
    }

    // Lets a layout go; a long document's thousands of elements, or a short
    // one's many boxes, on a worker.
    static void release(std::shared_ptr<Layout> gone) {
        if (!gone || gone.use_count() > 1 || gone->cheapToFree()) return;
        platform::Thread::detachNew("web layout free", [gone = std::move(gone)](platform::Thread&) mutable {
            gone.reset();
        });
    }

    // What was painted is not wanted: the paints under way stop.
    void dropPaints() {
        stop->store(true);
        stop = std::make_shared<std::atomic<bool>>(false);
        painting = false;
        ++paintGeneration;
    }

    void clear() {
        ++pass;
        writing = laying = false;
        pending.reset();
        pendingHTML.reset();
        dropPaints();
        frame.reset();
        release(std::move(layout));
        layout.reset();
        wantedSheets.clear();
        wantedPictures.clear();
        nextWanted = 0;
        laidOutPage.reset();
        laidOutHTML.clear();
    }

    void update(const std::shared_ptr<WebPage>& page, const Viewport& shown, int width, int height) {
        viewport = shown;
        const bool samePage = laidOutPage.lock() == page;
        if (!samePage) {
            // Another page's layout is not shown for this one.
            if (layout || !laidOutPage.expired()) clear();
            laidOutPage = page;
            limitLogged = false;
        }
        if (layout && page->contentVersion() == laidOutVersion && width == laidOutWidth && height == laidOutHeight)
            return;
        // A pass under way for the page ends on its own; the next update
        // after it (the draw its layout asks for) sees what changed since it
        // started.
        if ((writing || laying) && passPage.lock() == page) return;
        ++pass;
        passPage = page;
        passVersion = page->contentVersion();
        passResources = page->resourceVersion();
        passWidth = width;
        passHeight = height;
        writing = true;
        step(*page, true);
    }

    // Has the page write out its markup (on its own thread); goes on when
    // the page says it is whole.
    void step(WebPage& page, bool restart) {
        std::weak_ptr<int> weak = alive;
        auto next = [this, weak, current = pass] {
            if (!weak.lock() || current != pass || !writing) return;
            auto p = passPage.lock();
            if (!p) {
                writing = false;
                return;
            }
            step(*p, false);
        };
        std::optional<ScriptEngine::Markup> markup =
            page.documentMarkupStep(kMaximumDepth, kMaximumElements, kMaximumText, kLayoutSlice, restart, next);
        if (!markup) return;
        writing = false;
        written(page, std::move(*markup));
    }

    void written(WebPage& page, ScriptEngine::Markup markup) {
        if ((markup.tooDeep || markup.tooMany || markup.tooMuchText) && !limitLogged) {
            limitLogged = true;
            std::string what = markup.tooDeep ? StringWithFormat("nested deeper than %zu elements", kMaximumDepth)
                               : markup.tooMany ? StringWithFormat("longer than %zu elements", kMaximumElements)
                                                : StringWithFormat("longer than %zu characters of text", kMaximumText);
            Logf("WebView page %s is %s; the rest is not shown",
                 ClipForLog(page.documentURL().absoluteString()).c_str(), what.c_str());
        }
        if (layout && markup.html == laidOutHTML && passResources == laidOutResources && passWidth == laidOutWidth &&
            passHeight == laidOutHeight) {
            laidOutVersion = passVersion;
            return;
        }
        auto container = std::make_unique<Container>();
        container->baseURL = page.baseURL();
        container->resources = page.fetched();
        container->width = passWidth;
        container->height = passHeight;
        // Every document is parsed and laid out on a worker: litehtml's
        // time is not bounded by the markup's length (nesting multiplies
        // it), and it cannot be stopped part way. The last layout stays
        // shown meanwhile (nothing before the first): a draw never waits
        // for a layout, the layout asks for a draw when it is in.
        laying = true;
        std::weak_ptr<int> weak = alive;
        auto job = std::make_shared<std::unique_ptr<Container>>(std::move(container));
        auto html = std::make_shared<std::string>(std::move(markup.html));
        const double spanCells = markup.spanCells;
        auto waiting = std::make_shared<Pending>();
        pending = waiting;
        pendingHTML = html;
        // The worker paints the layout's first frame as soon as it is made:
        // the layout is its own until it hands it over, so the frame comes
        // in with it and no draw shows a layout unpainted.
        platform::Thread::detachNew("web layout", [this, weak, current = pass, job, html, waiting, spanCells,
                                                   width = passWidth, shown = viewport,
                                                   flag = stop](platform::Thread&) {
            layoutGate().pass();
            // A context of its own: nothing of litehtml is shared with the
            // main thread while it lays out.
            auto own = std::make_shared<litehtml::context>();
            own->load_master_stylesheet(kDefaultStyleSheet);
            auto made = MakeLayout(std::move(own), std::move(*job), *html, spanCells, width);
            std::shared_ptr<const Frame> painted;
            // A page over its budget is not painted: it is unloaded.
            if (made->document && !made->tooCostly() && !flag->load()) {
                PaintCount counting;
                painted = PaintFrame(*made, PlanFrame(ContentSizeOf(*made, width), shown), *flag);
            }
            {
                std::lock_guard<std::mutex> lock(waiting->mutex);
                waiting->made = std::move(made);
                waiting->painted = std::move(painted);
            }
            RunLoop::main().post([this, weak, current, waiting] {
                if (!weak.lock() || current != pass || !laying || pending != waiting) {
                    release(waiting->take());
                    return;
                }
                finish();
            });
        });
    }

    // Takes the layout the worker made into view, with its first frame.
    void finish() {
        std::shared_ptr<Layout> made = pending->take();
        std::shared_ptr<const Frame> painted = pending->takeFrame();
        std::shared_ptr<std::string> html = std::move(pendingHTML);
        pending.reset();
        laying = false;
        auto p = passPage.lock();
        if (!p || !made) {
            release(std::move(made));
            return;
        }
        install(*p, std::move(made), std::move(*html), std::move(painted));
        if (changed) changed();
    }

    void install(WebPage& page, std::shared_ptr<Layout> made, std::string html, std::shared_ptr<const Frame> painted) {
        if (made->tooCostly()) {
            // Past what a page may cost: nothing of it is shown and it is
            // unloaded, as a page whose scripts go past their budget.
            const std::string reason =
                made->stylesTooCostly
                    ? StringWithFormat("over %zu style matches, so costly are its selectors", kMaximumStyleMatches)
                    : StringWithFormat("over %zu box layouts, so nested are its tables", kMaximumLayoutPasses);
            release(std::move(made));
            dropPaints();
            frame.reset();
            release(std::move(layout));
            layout.reset();
            laidOutHTML.clear();
            page.layoutExceededBudget(reason);
            return;
        }
        // A frame of the last layout still painting is not wanted: it ends
        // on its own, and the draw this one asks for asks for the next.
        painting = false;
        ++paintGeneration;
        release(std::move(layout));
        layout = std::move(made);
        frame = std::move(painted);
        if (frame) ++gFramesDelivered;
        laidOutVersion = passVersion;
        laidOutResources = passResources;
        laidOutHTML = std::move(html);
        laidOutWidth = passWidth;
        laidOutHeight = passHeight;
        // What the layout asked for and did not have is fetched from now
        // on; its arrival lays the page out again.
        // Taken from the container, which a paint of this layout may still
        // add to on its worker.
        wantedSheets = std::move(layout->container->wantedStylesheets);
        wantedPictures = std::move(layout->container->wantedImages);
        nextWanted = 0;
        askWanted(page);
    }

    void askWanted(WebPage& page) {
        // Each is copied before it is asked for: a load that ends at once
        // may have the page shown anew, and these lists with it.
        for (std::size_t taken = 0; nextWanted < wantedSheets.size() + wantedPictures.size(); ++taken) {
            if (taken == PageThread::kMessagesPerTurn) {
                askNextTurn();
                return;
            }
            const std::size_t at = nextWanted++;
            askGate().pass();
            if (at < wantedSheets.size()) {
                const net::URL url = wantedSheets[at];
                page.stylesheet(url);
            } else {
                const net::URL url = wantedPictures[at - wantedSheets.size()];
                page.image(url);
            }
            if (laidOutPage.lock().get() != &page) return;
        }
    }

    void askNextTurn() {
        if (askPosted) return;
        askPosted = true;
        std::weak_ptr<int> weak = alive;
        RunLoop::main().post([this, weak] {
            if (!weak.lock()) return;
            askPosted = false;
            if (auto page = laidOutPage.lock()) askWanted(*page);
        });
    }

    // Has the shown layout painted again for `shown`, unless the last frame
    // holds it or a paint is under way (its frame asks for a draw, and that
    // draw asks again if need be).
    //
    // On a worker of its own, as a layout is, and not on the page's
    // resource thread: that thread decodes the page's pictures one at a
    // time (hundreds of ms for a large one), and a scroll's frame would wait
    // behind them; and the layout is the renderer's, shown while the page
    // goes on, not the page's. The worker ends with its paint.
    void requestPaint(const Viewport& shown) {
        if (painting || !layout || !layout->document || layout->tooCostly() || laidOutPage.expired()) return;
        const FramePlan plan = PlanFrame(ContentSizeOf(*layout, laidOutWidth), shown);
        if (frame && FrameHolds(*frame, layout->serial, plan)) return;
        painting = true;
        std::weak_ptr<int> weak = alive;
        auto waiting = std::make_shared<Pending>();
        auto counting = std::make_shared<PaintCount>();
        platform::Thread::detachNew("web paint", [this, weak, current = paintGeneration, target = layout, plan,
                                                  flag = stop, waiting, counting](platform::Thread&) mutable {
            auto painted = PaintFrame(*target, plan, *flag);
            {
                std::lock_guard<std::mutex> lock(waiting->mutex);
                waiting->painted = std::move(painted);
            }
            // A layout no longer shown is let go here, its thousands of
            // elements off the main loop.
            target.reset();
            counting.reset();
            RunLoop::main().post([this, weak, current, waiting] {
                if (!weak.lock() || current != paintGeneration) return;
                painting = false;
                auto made = waiting->takeFrame();
                if (!made || !layout || made->layoutSerial != layout->serial) return;
                frame = std::move(made);
                ++gFramesDelivered;
                if (changed) changed();
            });
        });
    }
};

PageRenderer::PageRenderer() : impl_(std::make_unique<Impl>()) {}

platform::TestGate& PageRenderer::layoutGate() {
    static platform::TestGate* gate = new platform::TestGate;
    return *gate;
}

PageRenderer::~PageRenderer() = default;

void PageRenderer::setChangedHandler(std::function<void()> changed) { impl_->changed = std::move(changed); }

platform::TestGate& PageRenderer::askGate() {
    static platform::TestGate* gate = new platform::TestGate;
    return *gate;
}

platform::TestGate& PageRenderer::paintGate() {
    static platform::TestGate* gate = new platform::TestGate;
    return *gate;
}

std::size_t PageRenderer::paintsUnderWay() { return gPaintsUnderWay.load(); }

std::uint64_t PageRenderer::framesDelivered() { return gFramesDelivered.load(); }

std::uint64_t PageRenderer::areasReadByTaps() { return gAreasTapped.load(); }

double PageRenderer::pageScale(ui::Size contentSize, const Viewport& viewport) {
    const double width = viewport.size.width;
    if (viewport.fitWidth && contentSize.width > width && width > 0) return width / contentSize.width;
    return 1;
}

void PageRenderer::update(const std::shared_ptr<WebPage>& page, const Viewport& viewport) {
    // An unloaded page shows nothing, whatever pass it had under way: its
    // thread has ended, and the end of a pass it would have told is dropped.
    if (!page || !page->isHTML() || page->isUnloaded()) {
        impl_->clear();
        return;
    }
    impl_->update(page, viewport, static_cast<int>(std::floor(viewport.size.width)),
                  static_cast<int>(std::floor(viewport.size.height)));
}

bool PageRenderer::isCurrent(const std::shared_ptr<WebPage>& page, const Viewport& viewport) const {
    if (!page || !page->isHTML() || page->isUnloaded()) return true;
    const Impl& impl = *impl_;
    if (impl.writing || impl.laying) return false;
    const bool laidOut = impl.layout && impl.laidOutPage.lock() == page &&
                         impl.laidOutVersion == page->contentVersion() &&
                         impl.laidOutWidth == static_cast<int>(std::floor(viewport.size.width)) &&
                         impl.laidOutHeight == static_cast<int>(std::floor(viewport.size.height));
    if (!laidOut) return false;
    if (!impl.layout->document) return true;
    return impl.frame &&
           FrameHolds(*impl.frame, impl.layout->serial, PlanFrame(ContentSizeOf(*impl.layout, impl.laidOutWidth), viewport));
}

ui::Size PageRenderer::contentSize() const {
    const auto& layout = impl_->layout;
    if (!layout) return {};
    return ContentSizeOf(*layout, impl_->laidOutWidth);
}

void PageRenderer::draw(ui::GraphicsContext& context, const Viewport& viewport) {
    Impl& impl = *impl_;
    impl.viewport = viewport;
    if (!impl.layout || !impl.layout->document || impl.laidOutPage.expired()) return;
    // A copy of pixels already painted, whatever the page: the frame of a
    // scale other than the view's is stretched until its own is in.
    const auto& frame = impl.frame;
    if (frame && frame->image && frame->layoutSerial == impl.layout->serial) context.drawImage(frame->area, *frame->image);
    impl.requestPaint(viewport);
}

namespace {

std::string AttributeOf(const litehtml::element::ptr& el, const char* name) {
    const char* value = el->get_attr(name);
    return value ? std::string(value) : std::string();
}

bool HasAttribute(const litehtml::element::ptr& el, const char* name) { return el->get_attr(name) != nullptr; }

std::string TagOf(const litehtml::element::ptr& el) {
    const char* tag = el->get_tagName();
    return tag ? ToLower(tag) : std::string();
}

// The numbers of an area's "coords", read from at most its first
// kMaximumCoordsLength characters and at most `left` (what the tap may
// still read, less what this one read): a tap reads them on the main loop,
// and the page chooses how long they are (a polygon of a thousand corners
// is some 10 KB).
constexpr std::size_t kMaximumCoordsLength = 16u * 1024;
constexpr std::size_t kMaximumTapCoordsLength = 1024u * 1024;

std::vector<double> CoordinatesOf(const char* text, std::size_t& left) {
    std::vector<double> coords;
    if (!text) return coords;
    const std::size_t length = strnlen(text, std::min(kMaximumCoordsLength, left));
    left -= length;
    std::string_view rest(text, length);
    for (;;) {
        const std::size_t cut = rest.find(',');
        std::string_view part = rest.substr(0, cut);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        double value = 0;  // as a number that does not read: 0
        std::from_chars(part.data(), part.data() + part.size(), value);
        coords.push_back(value);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return coords;
}

// Whether `el`'s attribute `attribute` is `value`, read without a copy.
bool AttributeIs(const litehtml::element::ptr& el, const char* attribute, const std::string& value) {
    const char* text = el->get_attr(attribute);
    return text && value == text;
}

// The area of the image map `name` that `point` (relative to the image) is
// in; none past the coordinates a tap may read (kMaximumTapCoordsLength).
// The map is the first of that name: the areas of maps of one name nested
// in each other are the first's too, and were they read again for each of
// them a tap would read a page's areas as many times as it nests maps.
litehtml::element::ptr AreaAt(const litehtml::element::ptr& root, const std::string& name, ui::Point point) {
    std::size_t left = kMaximumTapCoordsLength;
    for (const auto& map : root->select_all("map")) {
        if (!AttributeIs(map, "name", name) && !AttributeIs(map, "id", name)) continue;
        for (const auto& area : map->select_all("area")) {
            if (left == 0) return nullptr;
            ++gAreasTapped;
            const std::vector<double> coords = CoordinatesOf(area->get_attr("coords"), left);
            std::string shape = ToLower(Trim(AttributeOf(area, "shape")));
            bool inside = false;
            if ((shape.empty() || shape == "rect" || shape == "rectangle") && coords.size() >= 4) {
                inside = point.x >= coords[0] && point.y >= coords[1] && point.x < coords[2] && point.y < coords[3];
            } else if ((shape == "circle" || shape == "circ") && coords.size() >= 3) {
                inside = std::hypot(point.x - coords[0], point.y - coords[1]) <= coords[2];
            } else if ((shape == "poly" || shape == "polygon") && coords.size() >= 6) {
                // Even-odd crossings of a ray to the right.
                std::size_t n = coords.size() / 2;
                for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
                    double xi = coords[2 * i], yi = coords[2 * i + 1], xj = coords[2 * j], yj = coords[2 * j + 1];
                    if ((yi > point.y) != (yj > point.y) && point.x < (xj - xi) * (point.y - yi) / (yj - yi) + xi) {
                        inside = !inside;
                    }
                }
            } else if (shape == "default") {
                inside = true;
            }
            if (inside && HasAttribute(area, "href")) return area;
        }
        return nullptr;
    }
    return nullptr;
}

// The fields a form submits, in document order, with the pressed button's own.
std::vector<std::pair<std::string, std::string>> FieldsOf(const litehtml::element::ptr& form,
                                                           const litehtml::element::ptr& pressed) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<litehtml::element::ptr> stack{form};
    while (!stack.empty()) {
        litehtml::element::ptr el = stack.back();
        stack.pop_back();
        for (std::size_t i = el->get_children_count(); i > 0; --i) stack.push_back(el->get_child(static_cast<int>(i - 1)));
        std::string tag = TagOf(el);
        std::string name = AttributeOf(el, "name");
        if (name.empty() || HasAttribute(el, "disabled")) continue;
        if (tag == "input") {
            std::string type = ToLower(AttributeOf(el, "type"));
            if (type == "image" || type == "file" || type == "submit" || type == "reset" || type == "button") continue;
            if ((type == "checkbox" || type == "radio") && !HasAttribute(el, "checked")) continue;
            std::string fallback = type == "checkbox" || type == "radio" ? "on" : "";
            fields.emplace_back(name, HasAttribute(el, "value") ? AttributeOf(el, "value") : fallback);
        } else if (tag == "textarea") {
            litehtml::tstring text;
            el->get_text(text);
            fields.emplace_back(name, text);
        } else if (tag == "select") {
            auto options = el->select_all("option");
            litehtml::element::ptr chosen;
            for (const auto& option : options) {
                if (HasAttribute(option, "selected")) chosen = option;
            }
            if (!chosen && !options.empty()) chosen = options.front();
            if (!chosen) continue;
            std::string value;
            if (HasAttribute(chosen, "value")) {
                value = AttributeOf(chosen, "value");
            } else {
                litehtml::tstring text;
                chosen->get_text(text);
                value = Trim(text);
            }
            fields.emplace_back(name, value);
        } else if (tag == "button" && el == pressed) {
            fields.emplace_back(name, AttributeOf(el, "value"));
        }
    }
    return fields;
}

}  // namespace

PageRenderer::Action PageRenderer::actionAt(ui::Point point) {
    Action action;
    auto layout = impl_->layout;
    if (!layout || !layout->document) return action;
    int x = static_cast<int>(std::floor(point.x));
    int y = static_cast<int>(std::floor(point.y));
    litehtml::element::ptr root = layout->document->root();
    if (!root) return action;
    litehtml::element::ptr hit = root->get_element_by_point(x, y, x, y);
    for (litehtml::element::ptr el = hit; el; el = el->parent()) {
        std::string tag = TagOf(el);
        if (tag == "a" && HasAttribute(el, "href")) {
            action.kind = Action::Kind::Link;
            action.href = AttributeOf(el, "href");
            return action;
        }
        if (tag == "img" && HasAttribute(el, "usemap")) {
            std::string name = AttributeOf(el, "usemap");
            if (!name.empty() && name[0] == '#') name.erase(0, 1);
            litehtml::position place = el->get_placement();
            if (auto area = AreaAt(root, name, MakePoint(point.x - place.x, point.y - place.y))) {
                action.kind = Action::Kind::Link;
                action.href = AttributeOf(area, "href");
                return action;
            }
        }
        std::string type = ToLower(AttributeOf(el, "type"));
        bool submits = (tag == "button" && (type.empty() || type == "submit")) || (tag == "input" && type == "image");
        if (submits) {
            for (litehtml::element::ptr form = el->parent(); form; form = form->parent()) {
                if (TagOf(form) != "form") continue;
                action.kind = Action::Kind::Submit;
                action.action = AttributeOf(form, "action");
                action.method = ToLower(Trim(AttributeOf(form, "method"))) == "post" ? "post" : "get";
                action.fields = FieldsOf(form, el);
                return action;
            }
            return action;
        }
    }
    return action;
}

}  // namespace platform::web
