// Clip shapes drawn into images, and the clipped image view's hit test and
// taps; the web-view container's portal hit testing.

#include <gtest/gtest.h>

#include "ads/lumina/MMClippedImageView.h"
#include "ads/lumina/MMWebViewContainer.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/web/WebView.h"

namespace lumina {
namespace {

using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

// Painted and Clear are not opposites: an alpha from 30 to 200 satisfies neither. A half-covered
// pixel on a curved edge therefore fails both checks, so the points tested must lie clearly on one
// side of the outline.
bool Painted(const platform::ui::Image& image, int x, int y) { return image.pixelAt(x, y).a > 200; }
bool Clear(const platform::ui::Image& image, int x, int y) { return image.pixelAt(x, y).a < 30; }

// The view drawn on its own: red where the shape lets the picture through.
std::shared_ptr<platform::ui::Image> Draw(int clipType, Rect frame) {
    auto view = std::make_shared<MMClippedImageView>(frame);
    // The picture has the size of the frame and is solid, so a clear pixel in the result can only
    // come from the clip shape.
    view->setImage(testing::SolidImage(frame.size, Color::redColor()));
    view->setClipType(clipType);
    return view->renderToImage();
}

TEST(ClipShapes, EachShapeLetsThePictureThroughOnlyInside) {
    // 300 x 50: the circle is 50 across, centred at x = 150 (its square from 125).
    const auto circle = Draw(kMMClipCircle, {0, 0, 300, 50});
    EXPECT_TRUE(Painted(*circle, 150, 25));
    // The circle spans x = 125 to 175 on this row, so 127 is two points inside its left edge,
    // while 122 and 178 are each three points outside.
    EXPECT_TRUE(Painted(*circle, 127, 25));
    EXPECT_TRUE(Clear(*circle, 122, 25));
    EXPECT_TRUE(Clear(*circle, 178, 25));
    EXPECT_TRUE(Clear(*circle, 2, 2));
    // From the centre (150, 25) this is 20 across and 22 up, about 29.7 away and so beyond the
    // radius of 25, though still within the square.
    EXPECT_TRUE(Clear(*circle, 130, 3));  // the square's corner
    // A tall view: the circle across its width, centred vertically.
    const auto tall = Draw(kMMClipCircle, {0, 0, 50, 300});
    EXPECT_TRUE(Painted(*tall, 25, 150));
    // The circle runs from y = 125 to 175 here, so 122 is just above it.
    EXPECT_TRUE(Clear(*tall, 25, 122));

    const auto rounded = Draw(kMMClipRoundedRect, {0, 0, 300, 50});
    EXPECT_TRUE(Clear(*rounded, 0, 0));
    EXPECT_TRUE(Clear(*rounded, 299, 49));
    // The cut at the corners is small: points near a corner and on the straight top edge keep the
    // picture.
    EXPECT_TRUE(Painted(*rounded, 10, 1));
    EXPECT_TRUE(Painted(*rounded, 150, 0));
    EXPECT_TRUE(Painted(*rounded, 5, 5));

    // A type that names no shape must behave like no clipping, which the two opposite corner
    // pixels show.
    for (int type : {int(kMMClipNone), 3, -1}) {
        SCOPED_TRACE(type);
        const auto full = Draw(type, {0, 0, 300, 50});
        EXPECT_TRUE(Painted(*full, 0, 0));
        EXPECT_TRUE(Painted(*full, 299, 49));
    }
}

TEST(ClipShapes, RoundedCornersSnapToWholePoints) {
    auto at = [](Rect rect) {
        // A fresh context for each call keeps earlier rectangles out of the path, whose bounding
        // box would otherwise cover them too.
        auto context = platform::ui::GraphicsContext::makeBitmap({40, 40});
        CGContextAddRoundedRect(*context, rect, 5);
        return context->pathBoundingBox();
    };
    // The edges are snapped, not the size: the width is 23 - 2 = 21, where cutting 20.6 down would
    // give 20.
    EXPECT_EQ(at({2.7, 3.9, 20.6, 10.2}), at({2, 3, 21, 11}));  // maxX 23.3 -> 23, maxY 14.1 -> 14
    // The line above compares two results of the same function; this one ties them to actual
    // numbers.
    EXPECT_EQ(at({2, 3, 21, 11}), Rect(2, 3, 21, 11));
}

TEST(ClippedImageView, TouchesCountOnlyInsideTheShape) {
    struct Case {
        const char* name;
        int clipType;
        Point point;
        bool inside;
    };
    const Case cases[] = {
        {"circle: its centre", kMMClipCircle, {150, 25}, true},
        {"circle: a corner of the rectangle", kMMClipCircle, {2, 2}, false},
        {"circle: the zero point", kMMClipCircle, {0, 0}, false},
        {"circle: just beside it", kMMClipCircle, {124, 25}, false},
        {"rounded: the zero point", kMMClipRoundedRect, {0, 0}, false},
        {"rounded: inside", kMMClipRoundedRect, {1, 1}, true},
        {"none: the zero point", kMMClipNone, {0, 0}, true},
        {"none: past the right edge", kMMClipNone, {300, 10}, false},
        {"unknown type: a corner", 3, {2, 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMClippedImageView view(Rect{0, 0, 300, 50});
        view.setClipType(c.clipType);
        // Both methods must agree on every point, and neither may need an event to answer.
        EXPECT_EQ(view.clipPointInside(c.point, nullptr), c.inside);
        EXPECT_EQ(view.pointInside(c.point, nullptr), c.inside);
    }
}

class ClippedImageViewInWindow : public testing::LuminaViewTest {};

TEST_F(ClippedImageViewInWindow, ATapSendsTheActionOnceAndADoubleTapOnlyForItsFirstTap) {
    // It has the same frame as the clipped view and is added first, so a touch the circle refuses
    // has a view to land on.
    auto below = std::make_shared<View>(Rect{0, 100, 300, 50});
    window_->addSubview(below);
    auto view = std::make_shared<MMClippedImageView>(Rect{0, 100, 300, 50});
    view->setClipType(kMMClipCircle);
    window_->addSubview(view);
    // Without an action taps do nothing.
    window_->tap({150, 125});
    int taps = 0;
    // The view is captured by reference; a copied shared pointer held in its own action would keep
    // the view alive.
    view->setAction([&](MMClippedImageView& sender) {
        EXPECT_EQ(&sender, view.get());
        ++taps;
    });
    // The view starts at y = 100, so this window point is (150, 25) in the view, the circle's
    // centre.
    window_->tap({150, 125});
    EXPECT_EQ(taps, 1);
    window_->tap({150, 125}, 2);  // the second tap of a double tap
    EXPECT_EQ(taps, 1);
    // The corner passes through to the view below.
    EXPECT_EQ(window_->hitTest({2, 102}, nullptr), below);
    EXPECT_EQ(window_->hitTest({150, 125}, nullptr), view);
}

TEST_F(ClippedImageViewInWindow, PortalsBelowTheWebViewTakeTheirTouchesFirst) {
    auto container = std::make_shared<MMWebViewContainer>(Rect{0, 0, 320, 480});
    window_->addSubview(container);
    // The first portal covers 10 up to 110 both ways and the second 50 up to 150, so (60, 60) lies
    // in both and (120, 120) only in the second.
    auto first = std::make_shared<View>(Rect{10, 10, 100, 100});
    auto second = std::make_shared<View>(Rect{50, 50, 100, 100});  // overlaps the first
    container->addPortalView(first);
    container->addPortalView(second);
    container->addPortalView(first);  // once only
    EXPECT_EQ(container->portalViews(), (std::vector<std::shared_ptr<View>>{first, second}));
    // Two portals and the web view: the repeated add put in no further subview.
    EXPECT_EQ(container->subviews().size(), 3u);
    EXPECT_EQ(container->subviews().back(), container->webView());  // the web view lies on top
    EXPECT_FALSE(container->webView()->isOpaque());

    struct Case {
        const char* name;
        Point point;
        std::shared_ptr<View> hit;
    } cases[] = {
        {"the first portal", {20, 20}, first},
        {"where they overlap, the later one", {60, 60}, second},
        {"the right edge of the first is not on it", {110, 20}, container->webView()},
        {"elsewhere the web view", {300, 400}, container->webView()},
    };
    // The web view answers with the view of its page inside it.
    auto onWebView = [&](Point p) {
        // The hit test may find nothing, so the result is checked before it is used.
        auto hit = container->hitTest(p, nullptr);
        return hit && hit->isDescendantOfView(container->webView().get());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hit == container->webView()) {
            EXPECT_TRUE(onWebView(c.point));
        } else {
            EXPECT_EQ(container->hitTest(c.point, nullptr), c.hit);
        }
    }
    // The point (20, 20) is on the first portal but also inside this rectangle, so the web view
    // gets the touch until the rectangles are cleared.
    container->ignoreRect({0, 0, 40, 40});
    EXPECT_TRUE(onWebView({20, 20}));
    container->clearIgnoredRects();
    EXPECT_EQ(container->hitTest({20, 20}, nullptr), first);
    // The portal is removed through the view itself, not through the container, whose list must
    // still drop it; its former area then falls to the web view.
    second->removeFromSuperview();
    EXPECT_EQ(container->portalViews(), std::vector<std::shared_ptr<View>>{first});
    EXPECT_TRUE(onWebView({120, 120}));
}

}  // namespace
}  // namespace lumina
