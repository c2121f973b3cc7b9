#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Pictures are decoded on workers, as the program decodes them (on the main
// thread the decoder's check fails the test).
std::shared_ptr<platform::ui::Image> DecodedOnWorker(const platform::Data& bytes) {
    return platform::testing::OnWorker([&] { return platform::ui::Image::imageWithData(bytes); });
}

bool near(PixelRGBA a, PixelRGBA b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
}

const PixelRGBA kRed{255, 0, 0, 255};
const PixelRGBA kBlue{0, 0, 255, 255};
const PixelRGBA kWhite{255, 255, 255, 255};
const PixelRGBA kClear{0, 0, 0, 0};

// A panel: rounded corners of radius 12, a blue fill, a 2-point white border.
class Panel : public View {
public:
    using View::View;
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        Rect b = bounds().insetBy(1, 1);
        ctx.beginPath();
        ctx.addRoundedRect(b, 12);
        ctx.setFillColor(Color::blueColor());
        ctx.setStrokeColor(Color::whiteColor());
        ctx.setLineWidth(2);
        ctx.drawPath(PathDrawingMode::FillStroke);
    }
};

}  // namespace

TEST(GraphicsContext, RoundedPanelSurvivesPngWithTheExpectedPixels) {
    auto panel = std::make_shared<Panel>(Rect(0, 0, 120, 80));
    panel->setOpaque(false);
    auto image = panel->renderToImage();
    ASSERT_TRUE(image);
    auto png = image->pngRepresentation();
    ASSERT_TRUE(png);
    auto back = DecodedOnWorker(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (Size{120, 80}));
    // The corners are cut away; the middle is blue; the edge is the white border.
    EXPECT_EQ(back->pixelAt(1, 1), kClear);
    EXPECT_EQ(back->pixelAt(118, 78), kClear);
    EXPECT_TRUE(near(back->pixelAt(60, 40), kBlue));
    EXPECT_TRUE(near(back->pixelAt(60, 1), kWhite, 10));
    EXPECT_TRUE(near(back->pixelAt(1, 40), kWhite, 10));
    // Just inside the rounding the panel is filled again.
    EXPECT_TRUE(near(back->pixelAt(8, 8), kBlue, 10));
}

TEST(GraphicsContext, ArcsThroughCornersMakeRoundedShapes) {
    auto ctx = GraphicsContext::makeBitmap({60, 40});
    ASSERT_TRUE(ctx);
    // A rounded rectangle built from tangent arcs, corner by corner.
    double x = 0, y = 0, w = 60, h = 40, r = 10;
    ctx->beginPath();
    ctx->moveToPoint(x, y + r);
    ctx->addArcToPoint(x, y, x + r, y, r);
    ctx->addLineToPoint(x + w - r, y);
    ctx->addArcToPoint(x + w, y, x + w, y + r, r);
    ctx->addLineToPoint(x + w, y + h - r);
    ctx->addArcToPoint(x + w, y + h, x + w - r, y + h, r);
    ctx->addLineToPoint(x + r, y + h);
    ctx->addArcToPoint(x, y + h, x, y + h - r, r);
    ctx->closePath();
    ctx->setFillColor(Color::redColor());
    ctx->fillPath();
    auto image = ctx->makeImage();
    EXPECT_EQ(image->pixelAt(0, 0), kClear);
    EXPECT_EQ(image->pixelAt(59, 39), kClear);
    EXPECT_EQ(image->pixelAt(30, 0), kRed);
    EXPECT_EQ(image->pixelAt(0, 20), kRed);
    EXPECT_EQ(image->pixelAt(5, 5), kRed);  // inside the quarter circle

    // The largest circle of a wide rectangle: centred, as tall as the rectangle.
    auto c = GraphicsContext::makeBitmap({300, 50});
    c->beginPath();
    c->addEllipseInRect(Rect(125, 0, 50, 50));
    c->setFillColor(Color::redColor());
    c->fillPath();
    auto circle = c->makeImage();
    EXPECT_EQ(circle->pixelAt(150, 25), kRed);
    EXPECT_EQ(circle->pixelAt(127, 2), kClear);
    EXPECT_EQ(circle->pixelAt(100, 25), kClear);
}

TEST(GraphicsContext, ClippingAndImageMasks) {
    auto ctx = GraphicsContext::makeBitmap({40, 20});
    ctx->saveGState();
    ctx->clipToRect(Rect(0, 0, 20, 20));
    ctx->setFillColor(Color::redColor());
    ctx->fillRect(Rect(0, 0, 40, 20));
    ctx->restoreGState();
    auto clipped = ctx->makeImage();
    EXPECT_EQ(clipped->pixelAt(10, 10), kRed);
    EXPECT_EQ(clipped->pixelAt(30, 10), kClear);

    // A mask white on the left and black on the right shows only the left.
    auto maskCtx = GraphicsContext::makeBitmap({4, 4});
    maskCtx->setFillColor(Color::blackColor());
    maskCtx->fillRect(Rect(0, 0, 4, 4));
    maskCtx->setFillColor(Color::whiteColor());
    maskCtx->fillRect(Rect(0, 0, 2, 4));
    auto mask = maskCtx->makeImage();
    auto masked = GraphicsContext::makeBitmap({40, 20});
    masked->saveGState();
    masked->clipToMask(Rect(0, 0, 40, 20), *mask);
    masked->setFillColor(Color::blueColor());
    masked->fillRect(Rect(0, 0, 40, 20));
    masked->restoreGState();
    // Drawing after the restore is not masked.
    masked->setFillColor(Color::redColor());
    masked->fillRect(Rect(36, 0, 4, 4));
    auto out = masked->makeImage();
    EXPECT_EQ(out->pixelAt(5, 10), kBlue);
    EXPECT_EQ(out->pixelAt(30, 10), kClear);
    EXPECT_EQ(out->pixelAt(38, 2), kRed);
}

TEST(GraphicsContext, GradientsStopAtTheirEndsUnlessAskedToExtend) {
    auto gradient = Gradient::withColors({Color::redColor(), Color::blueColor()});
    auto ctx = GraphicsContext::makeBitmap({100, 10});
    ctx->drawLinearGradient(gradient, Point{20, 0}, Point{80, 0});
    auto image = ctx->makeImage();
    EXPECT_EQ(image->pixelAt(10, 5), kClear);
    EXPECT_EQ(image->pixelAt(90, 5), kClear);
    EXPECT_TRUE(near(image->pixelAt(21, 5), kRed, 12));
    EXPECT_TRUE(near(image->pixelAt(79, 5), kBlue, 12));
    PixelRGBA mid = image->pixelAt(50, 5);
    EXPECT_NEAR(mid.r, 128, 12);
    EXPECT_NEAR(mid.b, 128, 12);

    auto both = GraphicsContext::makeBitmap({100, 10});
    both->drawLinearGradient(gradient, Point{20, 0}, Point{80, 0},
                             kGradientDrawsBeforeStartLocation | kGradientDrawsAfterEndLocation);
    auto extended = both->makeImage();
    EXPECT_EQ(extended->pixelAt(5, 5), kRed);
    EXPECT_EQ(extended->pixelAt(95, 5), kBlue);
}

TEST(GraphicsContext, TransparencyLayerComposesOnce) {
    auto ctx = GraphicsContext::makeBitmap({30, 10});
    ctx->beginTransparencyLayer(0.5);
    ctx->setFillColor(Color::redColor());
    ctx->fillRect(Rect(0, 0, 20, 10));
    ctx->fillRect(Rect(10, 0, 20, 10));  // overlaps the first
    ctx->endTransparencyLayer();
    auto image = ctx->makeImage();
    // Where the two rectangles overlap the layer is no darker than elsewhere.
    EXPECT_EQ(image->pixelAt(5, 5), image->pixelAt(15, 5));
    EXPECT_NEAR(image->pixelAt(15, 5).a, 128, 2);
}

TEST(GraphicsContext, TextLandsInsideItsRectangle) {
    auto ctx = GraphicsContext::makeBitmap({200, 40});
    ctx->setFillColor(Color::blackColor());
    Font font = Font::boldSystemFontOfSize(20);
    Size used = ctx->drawText("Stations", Rect(10, 5, 180, 30), font, LineBreakMode::TailTruncation,
                              TextAlignment::Left);
    EXPECT_GT(used.width, 40);
    EXPECT_LE(used.width, 180);
    auto image = ctx->makeImage();
    int inked = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            if (image->pixelAt(x, y).a < 128) continue;
            if (x >= 10 && x < 10 + used.width + 1 && y >= 5 && y < 35) ++inked;
            else ++outside;
        }
    EXPECT_GT(inked, 50);
    EXPECT_EQ(outside, 0);

    // Text too long for its width is cut short with an ellipsis.
    std::string cut = font.truncated("A station name far too long for the row", 100);
    EXPECT_LT(cut.size(), 39u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_LE(font.sizeOfText(cut).width, 100);
    // Wrapping keeps words whole and breaks where needed.
    auto lines = font.wrapLines("one two three four five six", 80);
    EXPECT_GT(lines.size(), 1u);
    for (auto& line : lines) EXPECT_LE(font.sizeOfText(line).width, 80) << line;
}

TEST(GraphicsContext, StretchableImagesKeepTheirCaps) {
    // 5 x 1: a red cap, a blue middle column, three red pixels.
    auto px = Image::Pixels::make(5, 1);
    for (int x = 0; x < 5; ++x) px->row(0)[x] = x == 1 ? 0xFF0000FFu : 0xFFFF0000u;
    auto stretchy = Image(std::move(px)).stretchableImage(1, 0);
    auto ctx = GraphicsContext::makeBitmap({50, 4});
    ctx->drawImage(Rect(0, 0, 50, 4), *stretchy);
    auto out = ctx->makeImage();
    EXPECT_EQ(out->pixelAt(0, 2), kRed);
    EXPECT_TRUE(near(out->pixelAt(25, 2), kBlue, 10));
    EXPECT_EQ(out->pixelAt(49, 2), kRed);
}

TEST(GraphicsContext, StretchableButtonImagesKeepBothCapsWhole) {
    // A bar button's background, 20 x 1: a 7-pixel red left cap, the green
    // column that stretches, a 12-pixel blue right cap.
    const PixelRGBA kGreen{0, 255, 0, 255};
    auto px = Image::Pixels::make(20, 1);
    for (int x = 0; x < 20; ++x) px->row(0)[x] = x < 7 ? 0xFFFF0000u : x == 7 ? 0xFF00FF00u : 0xFF0000FFu;
    auto stretchy = Image(std::move(px)).stretchableImage(7, 0);
    struct Case {
        const char* name;
        double width;
        // Columns of the drawn image and the colour each must have.
        std::vector<std::pair<int, PixelRGBA>> columns;
    } cases[] = {
        {"at its own size: drawn as it is", 20, {{0, kRed}, {6, kRed}, {7, kGreen}, {8, kBlue}, {19, kBlue}}},
        {"wider: only the middle column stretches",
         60,
         {{0, kRed}, {6, kRed}, {8, kGreen}, {46, kGreen}, {48, kBlue}, {59, kBlue}}},
        {"narrower than the caps: they share the width", 10, {{0, kRed}, {2, kRed}, {5, kBlue}, {9, kBlue}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = GraphicsContext::makeBitmap({c.width, 4});
        ctx->drawImage(Rect(0, 0, c.width, 4), *stretchy);
        auto out = ctx->makeImage();
        for (const auto& [x, colour] : c.columns) EXPECT_TRUE(near(out->pixelAt(x, 2), colour, 10)) << "column " << x;
    }
}

TEST(GraphicsContext, ImageContextStackIsPerThreadAndBalanced) {
    EXPECT_EQ(GraphicsContext::current(), nullptr);
    GraphicsContext::beginImageContext({10, 10});
    ASSERT_NE(GraphicsContext::current(), nullptr);
    GraphicsContext::current()->setFillColor(Color::redColor());
    GraphicsContext::current()->fillRect(Rect(0, 0, 10, 10));
    auto image = GraphicsContext::imageFromCurrentImageContext();
    GraphicsContext::endImageContext();
    EXPECT_EQ(GraphicsContext::current(), nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelAt(5, 5), kRed);
    // An unusable size still gives a context to end.
    GraphicsContext::beginImageContext({0, 0});
    EXPECT_NE(GraphicsContext::current(), nullptr);
    GraphicsContext::endImageContext();
    EXPECT_EQ(GraphicsContext::current(), nullptr);
    EXPECT_EQ(GraphicsContext::imageFromCurrentImageContext(), nullptr);
}

// A paint or a layout on a worker may still hold a drawing context, with
// fonts in the drawing library's caches, when the process ends: ending
// must not abort, nor report what those caches hold as leaked.
TEST(GraphicsContextExit, TheProcessEndsCleanlyWhileAnotherThreadStillDraws) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> holdAContext;  // returns with a context still alive on its thread
    };
    const std::vector<Case> cases = {
        {"a thread that measured text keeps its measuring context",
         [] { (void)Font::systemFontOfSize(17).sizeOfText("Tavio"); }},
        {"a paint still holding its bitmap context",
         [] {
             static std::shared_ptr<GraphicsContext> open;
             open = GraphicsContext::makeBitmap(Size{40, 20}, 1, false);
             open->drawText("Tavio", Point{0, 0}, Font::boldSystemFontOfSize(12));
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                std::promise<void> holding;
                std::thread([&c, &holding] {
                    c.holdAContext();
                    holding.set_value();
                    for (;;) pause();
                }).detach();
                holding.get_future().wait();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}
