#pragma once
// Lays out and paints a page's document as its scripts left it: the script
// engine's document, written out as HTML, laid out by litehtml through a
// document container of our own that draws with the UI layer (its fonts,
// colours and images). Stylesheets and images come through the page, fetched
// with its loader and cookies; until one arrives the page is laid out
// without it, and again once it has.
//
// Bounds: the document is cut at kMaximumDepth nested elements, at
// kMaximumElements elements and at kMaximumText characters of text (logged
// once a page), so that no page can make layout run without end, exhaust
// the stack or make one frame's drawing long.
//
// No page's size sets how long one turn of the main loop works: the
// document is written out on the page's own thread (never waited for: the
// page says when it is written), and parsed, laid out and painted on a
// worker (never on the main loop) while the last frame stays shown
// (nothing before the first). A frame is the part of the document in view
// and a viewport's margin around it (at most kMaximumFramePixels), painted
// at the device's pixels into a picture: the worker that made a layout
// paints its first frame; a view that scrolls out of the painted part, or
// draws at another scale, has the frame painted again on a worker of its
// own. The changed handler is told when a frame is in (with its layout or
// without). A draw never waits for a layout or a paint: it copies the
// last frame finished. A document that would take more than
// kMaximumLayoutPasses box layouts, or whose stylesheets take more than
// kMaximumStyleMatches to match to it, is not laid out nor painted: its page
// is unloaded (WebPage::layoutExceededBudget), so no worker works on without
// end. A renderer that goes, or shows another page or none, drops the paint
// under way (it stops at its next box, its frame never delivered) and the
// worker ends there.
//
// A layout is not changed once made: a paint reads it on its worker (one
// paint of a layout at a time, as its container keeps the clips of the
// paint under way) while the main loop reads it for taps and for its size.
//
// Called on the main loop, but for the gates and the counts, which any
// thread may use. Coordinates are the document's CSS pixels, one pixel a
// point, unless said otherwise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform {
class TestGate;
}

namespace platform::ui {
class GraphicsContext;
}

namespace platform::web {

class WebPage;

class PageRenderer {
public:
    static constexpr std::size_t kMaximumDepth = 128;
    static constexpr std::size_t kMaximumElements = 20000;
    static constexpr std::size_t kMaximumText = 64u * 1024;
    // Kept for the markup's callers; the page's thread writes it whole.
    static constexpr double kLayoutSlice = 0.008;
    // A layout of a longer document than this, or of longer stylesheets,
    // or of more box layouts than kFreeHerePasses, is let go on a worker
    // (its thousands of elements or rules, or the boxes a short table's
    // spans make: 2 KB of cells spanning 1000 columns is some 60,000 of
    // them).
    static constexpr std::size_t kLayoutHereLength = 4u * 1024;
    static constexpr std::size_t kFreeHerePasses = 2000;
    // litehtml lays a table cell's content out more than once each time it
    // lays the cell out, so nested tables multiply its time at every level
    // (2.6 times a level of cells; 15 levels, 181 bytes, took seconds), and
    // it cannot be stopped part way. A document is first counted: one that
    // would take more box layouts than this (five times the most elements
    // a document shows, each laid out once) is not laid out, and its page
    // is unloaded as a page whose scripts went past their budget.
    static constexpr std::size_t kMaximumLayoutPasses = 5 * kMaximumElements;
    // litehtml matches every selector against every element, and each step
    // of a selector's combinators against every ancestor or earlier
    // sibling without keeping what failed: a dozen steps over a hundred
    // nested blocks would take it years, and it cannot be stopped part way.
    // So the matching a layout does is counted as it goes (a selector or
    // a part of one tried, an ancestor or sibling looked for, a child's
    // place counted, a rule's declarations applied; our own stylesheet's
    // simple selectors are not), and past this much (five hundred for each
    // element a document shows: a thousand simple rules over the four
    // thousand elements a page's document builds are within it) no more matches, and the page is
    // unloaded as one over its budget, its document not laid out.
    static constexpr std::size_t kMaximumStyleMatches = 500 * kMaximumElements;
    // A frame has at most this many device pixels (16 MB), and this many a
    // side: a tall page is painted a viewport around what is in view, never
    // whole; a view larger than that is painted at fewer pixels.
    static constexpr double kMaximumFramePixels = 4.0 * 1024 * 1024;
    static constexpr double kMaximumFrameSide = 4096;

    // How the view shows the document: its size and scroll offset (points,
    // the offset in the scaled document), whether a page wider than the view
    // is scaled down to its width, and the device pixels of a point where it
    // is drawn.
    struct Viewport {
        ui::Size size;
        ui::Point offset;
        bool fitWidth = false;
        double deviceScale = 1;
    };
    // Points of the view a document pixel takes: 1, or less for a page
    // wider than the view that is scaled to fit.
    static double pageScale(ui::Size contentSize, const Viewport& viewport);

    // What a tap on the page does.
    struct Action {
        enum class Kind { None, Link, Submit };
        Kind kind = Kind::None;
        std::string href;  // a link's address as written
        // A form's submission: its action as written, its method, its fields.
        std::string action;
        std::string method;
        std::vector<std::pair<std::string, std::string>> fields;
    };

    PageRenderer();
    ~PageRenderer();
    // Every layout passes it on its worker just before it lays out (tests
    // hold a layout there to see what a draw paints meanwhile).
    static platform::TestGate& layoutGate();
    // Every stylesheet or picture a layout lacked passes it on the main
    // loop just before it is asked of the page (tests count them a turn).
    static platform::TestGate& askGate();
    // Every paint passes it on its worker just before it paints.
    static platform::TestGate& paintGate();
    // Paints started and not yet ended, of every renderer (the worker of
    // one ends right after it): tests see a paint dropped end.
    static std::size_t paintsUnderWay();
    // Frames that reached their renderer on the main loop, of every
    // renderer: tests see that a dropped paint delivers nothing.
    static std::uint64_t framesDelivered();
    // Image-map areas that taps read on the main loop, of every renderer:
    // tests see that a tap reads each of a page's areas at most once.
    static std::uint64_t areasReadByTaps();
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    // Called on the main loop when a frame is in, with a new layout or
    // without (the view draws again and takes the new size); only then.
    void setChangedHandler(std::function<void()> changed);
    // Lays `page` out at the viewport's width (and height) when its content
    // or the size changed since the last time, and paints its first frame
    // for `viewport`; a null page shows nothing. The last frame stays shown
    // until the new one is in.
    void update(const std::shared_ptr<WebPage>& page, const Viewport& viewport);
    // Whether the last frame finished shows `page` as it is now in
    // `viewport`: no layout of a change is under way, and the frame is of
    // the last layout, at the viewport's scale, and holds all of the
    // document in view (a page that shows nothing, unloaded or not HTML, is
    // current).
    bool isCurrent(const std::shared_ptr<WebPage>& page, const Viewport& viewport) const;
    // The laid-out document's size (at least as wide as the layout width).
    ui::Size contentSize() const;
    // Copies the last frame finished into `context`, whose user space is
    // the document's pixels (nothing before the first frame), and asks for
    // a frame painted for `viewport` when the last one does not hold what
    // is in view or is of another scale. Never paints the document itself.
    void draw(ui::GraphicsContext& context, const Viewport& viewport);
    // What a tap at `point` does: the link, area or image link under it, or
    // the form that the button under it submits. Read from the last layout
    // finished (a frame shows a layout, so what is tapped is what is shown).
    Action actionAt(ui::Point point);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::web
