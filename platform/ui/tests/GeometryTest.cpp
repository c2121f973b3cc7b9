#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/Geometry.h"

using namespace platform::ui;

namespace {

void expectNear(Point a, Point b) {
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
}

}  // namespace

TEST(Geometry, TransformsComposeInOrderAndInvert) {
    auto scale = AffineTransform::makeScale(2, 3);
    auto move = AffineTransform::makeTranslation(10, 20);
    // Scale first, then move.
    expectNear(scale.concat(move).apply(Point{1, 1}), Point{12, 23});
    // Move first, then scale.
    expectNear(move.concat(scale).apply(Point{1, 1}), Point{22, 63});
    // translated() puts the translation before the transform.
    expectNear(scale.translated(1, 1).apply(Point{0, 0}), Point{2, 3});

    // A quarter turn takes +x to +y (clockwise on a y-down screen).
    auto turn = AffineTransform::makeRotation(M_PI / 2);
    expectNear(turn.apply(Point{1, 0}), Point{0, 1});

    auto t = turn.concat(scale).concat(move);
    expectNear(t.inverted().apply(t.apply(Point{7, -4})), Point{7, -4});
    EXPECT_TRUE(AffineTransform::identity().isIdentity());
    // A degenerate transform cannot be inverted and is answered unchanged.
    auto flat = AffineTransform::makeScale(0, 1);
    EXPECT_FALSE(flat.isInvertible());
    EXPECT_EQ(flat.inverted(), flat);
}

TEST(Geometry, TransformedRectIsTheBoundingBox) {
    Rect r(0, 0, 10, 20);
    Rect turned = AffineTransform::makeRotation(M_PI / 2).apply(r);
    EXPECT_NEAR(turned.minX(), -20, 1e-9);
    EXPECT_NEAR(turned.maxX(), 0, 1e-9);
    EXPECT_NEAR(turned.height(), 10, 1e-9);
    Rect half = AffineTransform::makeRotation(M_PI / 4).apply(Rect(-1, -1, 2, 2));
    EXPECT_NEAR(half.width(), 2 * std::sqrt(2.0), 1e-9);
}

TEST(Geometry, RectangleOperations) {
    Rect a(0, 0, 100, 50), b(50, 25, 100, 100);
    EXPECT_EQ(a.intersection(b), Rect(50, 25, 50, 25));
    EXPECT_TRUE(a.intersects(b));
    EXPECT_EQ(a.unionWith(b), Rect(0, 0, 150, 125));
    // Disjoint rectangles meet in the null rectangle, which nothing intersects.
    Rect none = a.intersection(Rect(200, 200, 5, 5));
    EXPECT_TRUE(none.isNull());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.unionWith(a), a);
    // Negative sizes are read as their positive equivalents.
    EXPECT_EQ(Rect(10, 10, -10, -10).standardized(), Rect(0, 0, 10, 10));
    // Insets shrink both sides; too much leaves nothing.
    EXPECT_EQ(a.insetBy(10, 5), Rect(10, 5, 80, 40));
    EXPECT_TRUE(a.insetBy(60, 0).isNull());
    EXPECT_EQ(a.inset(EdgeInsets{1, 2, 3, 4}), Rect(2, 1, 94, 46));
    EXPECT_EQ(Rect(0.5, 0.2, 10.2, 3).integral(), Rect(0, 0, 11, 4));
    // Half open: the far edges are outside.
    EXPECT_TRUE(a.contains(Point{0, 0}));
    EXPECT_FALSE(a.contains(Point{100, 10}));
    EXPECT_FALSE(a.contains(Point{10, 50}));
    EXPECT_TRUE(a.contains(Rect(10, 10, 90, 40)));
    EXPECT_FALSE(a.contains(b));
    EXPECT_EQ(a.description(), "{{0, 0}, {100, 50}}");
}
