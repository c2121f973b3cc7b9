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
// page says when it is written), and parsed and laid out on a worker
// (never on the main loop) while the last
// layout stays shown (nothing before the first); the changed handler is
// told when a layout made so is in. A draw never waits for a layout: it
// paints the last one finished. A document that would take more than
// kMaximumLayoutPasses box layouts is not laid out: its page is unloaded
// (WebPage::layoutExceededBudget), so no worker works on without end.
//
// Coordinates are the document's CSS pixels, one pixel a point.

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
    // A layout of a longer document than this is let go on a worker (its
    // thousands of elements).
    static constexpr std::size_t kLayoutHereLength = 4u * 1024;
    // litehtml lays a table cell's content out more than once each time it
    // lays the cell out, so nested tables multiply its time at every level
    // (2.6 times a level of cells; 15 levels, 181 bytes, took seconds), and
    // it cannot be stopped part way. A document is first counted: one that
    // would take more box layouts than this (five times the most elements
    // a document shows, each laid out once) is not laid out, and its page
    // is unloaded as a page whose scripts went past their budget.
    static constexpr std::size_t kMaximumLayoutPasses = 5 * kMaximumElements;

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
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    // Called on the main loop when a layout is in (the view draws again and
    // takes the new size).
    void setChangedHandler(std::function<void()> changed);
    // Lays `page` out at `width` (and a viewport of `height`) when its content
    // or the width changed since the last time; a null page shows nothing.
    // A long page keeps its last layout (or none) until the new one is in.
    void update(const std::shared_ptr<WebPage>& page, double width, double height);
    // Whether the last layout finished shows `page` as it is now at `width`
    // and `height` (no layout of a change is under way; a page that shows
    // nothing, unloaded or not HTML, is current).
    bool isCurrent(const std::shared_ptr<WebPage>& page, double width, double height) const;
    // The laid-out document's size (at least as wide as the layout width).
    ui::Size contentSize() const;
    // Paints the part of the document within `clip` at its own coordinates.
    void draw(ui::GraphicsContext& context, const ui::Rect& clip);
    // What a tap at `point` does: the link, area or image link under it, or
    // the form that the button under it submits.
    Action actionAt(ui::Point point);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::web
