// The drawn panels and glossy buttons: radii clamping, the one-button life
// of explicitly set radii, the colour conversion and the gloss, drawn into
// images.

#include <gtest/gtest.h>

#include <cmath>

#include "ads/vireo/RoundedRectView.h"
#include "platform/ui/Image.h"

namespace {

namespace ui = platform::ui;
using vireo::UIRoundedGlossyButton;

// Drawing is what clamps: renderToImage writes the reduced radii back into the view's own fields,
// so they are read only after it. The shorter side decides, so a height of 20 leaves 10 and a
// height of 12 leaves 6.
TEST(PanelTest, CornerRadiiAreClampedToHalfTheSidesForGood) {
    vireo::RoundedRectView tall({0, 0, 100, 20});
    ASSERT_TRUE(tall.renderToImage());
    EXPECT_EQ(tall.lTcornerRadius, 10);
    EXPECT_EQ(tall.rBcornerRadius, 10);

    vireo::RoundedRectView flat({0, 0, 100, 12});
    // Fill and stroke share one blue, so the pixel read at the centre doesn't depend on where the
    // border ends.
    flat.rectColor = ui::Color::colorWithRed(0, 0, 1);
    flat.strokeColor = ui::Color::colorWithRed(0, 0, 1);
    auto image = flat.renderToImage();
    ASSERT_TRUE(image);
    for (float r : {flat.lTcornerRadius, flat.rTcornerRadius, flat.rBcornerRadius, flat.lBcornerRadius})
        EXPECT_EQ(r, 6);
    EXPECT_GT(image->pixelAt(50, 6).b, 200) << "the panel is filled";
    EXPECT_LT(image->pixelAt(0, 0).a, 60) << "the rounded corner is left clear";
}

TEST(PanelTest, ColourConversion) {
    struct Case {
        const char* name;
        float r, g, b;
        float h, s, v;
    };
    // Each row is r, g, b and then the expected h, s, v, with hue as a fraction of a full turn, so
    // green's 120 degrees is 1/3. Grey and black have no spread between channels, and black has no
    // maximum to divide by either; their hue and saturation must come out as 0.
    const Case cases[] = {
        {"red", 1, 0, 0, 0, 1, 1},
        {"green", 0, 1, 0, 1.0f / 3, 1, 1},
        {"blue", 0, 0, 1, 2.0f / 3, 1, 1},
        {"yellow: red wins the tie", 1, 1, 0, 1.0f / 6, 1, 1},
        {"grey", 0.5f, 0.5f, 0.5f, 0, 0, 0.5f},
        {"black", 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float h, s, v;
        vireo::rgb_to_hsv(c.r, c.g, c.b, &h, &s, &v);
        EXPECT_NEAR(h, c.h, 1e-6);
        EXPECT_NEAR(s, c.s, 1e-6);
        EXPECT_NEAR(v, c.v, 1e-6);
    }
}

TEST(PanelTest, AGreyFaceGetsAYellowCausticAndTheGlossRunsFromWhiteToIt) {
    float p[13];
    // Grey has no hue of its own, yet its caustic must come out at 1/6, which is yellow. With a
    // face value of 0.5 the caustic's value is 0.4 * 0.5 + 0.6 = 0.8.
    UIRoundedGlossyButton::glossyParameters(ui::Color::colorWithRed(0.5, 0.5, 0.5), p);
    float h, s, v;
    vireo::rgb_to_hsv(p[4], p[5], p[6], &h, &s, &v);
    EXPECT_NEAR(h, 1.0 / 6, 1e-5);
    EXPECT_NEAR(s, 0.2, 1e-5);
    EXPECT_NEAR(v, 0.4 * 0.5 + 0.6, 1e-5);
    EXPECT_FLOAT_EQ(p[8], 1.2f);
    // This factor scales 1 - exp(-1.2), about 0.699, up to exactly 1, and is about 1.431.
    EXPECT_NEAR(p[10], 1 / (1 - std::exp(-1.2)), 1e-5);

    float out[4];
    const float top = 0, bottom = 1;
    vireo::calc_glossy_color(p, &top, out);
    EXPECT_NEAR(out[0], p[11] + p[0] * (1 - p[11]), 1e-5) << "the top is the colour lightened by the initial white";
    vireo::calc_glossy_color(p, &bottom, out);
    // Blue is the channel that tells this yellow from a grey: 0.8 * (1 - 0.2) = 0.64, against 0.8
    // in red and green.
    EXPECT_NEAR(out[2], p[6], 1e-5) << "the bottom is the caustic colour";
}

TEST(PanelTest, SetRadiiServeOneButtonOnly) {
    // The radii and their set flag are static state shared by all buttons. Making one face uses up
    // the flag but leaves the numbers, so the flag, not a radius of 0, tells the next face whether
    // to use them.
    UIRoundedGlossyButton::setRadius(0, 0, 0, 0);
    auto first = UIRoundedGlossyButton::shinyButtonWithWidth(40, 40, ui::Color::colorWithRed(0.08, 0.7, 0.9));
    float lt, rt, rb, lb;
    bool set;
    UIRoundedGlossyButton::radii(&lt, &rt, &rb, &lb, &set);
    EXPECT_EQ(lt, 0) << "the stored radii stay 0 after the first button";
    EXPECT_FALSE(set);
    auto square = UIRoundedGlossyButton::shinyImage(40, 40, ui::Color::colorWithRed(0.08, 0.7, 0.9));
    UIRoundedGlossyButton::radii(&lt, &rt, &rb, &lb, &set);
    EXPECT_EQ(lt, 9) << "the next face falls back to 10 less the inset";
    ASSERT_TRUE(square);
    EXPECT_LT(square->pixelAt(0, 0).a, 60) << "a rounded corner";
    EXPECT_EQ(first->frame().size.width, 40);

    // The flag was spent by the first button, so square corners have to be asked for again.
    UIRoundedGlossyButton::setRadius(0, 0, 0, 0);
    auto corner = UIRoundedGlossyButton::shinyImage(40, 40, ui::Color::colorWithRed(0.08, 0.7, 0.9));
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->pixelAt(0, 0).a, 255) << "a square corner";

    // An inset of 1 on each side turns the width of 18 into 16, whose half, 8, replaces the 30 in
    // the stored radii.
    UIRoundedGlossyButton::setRadius(30, 30, 30, 30);
    (void)UIRoundedGlossyButton::shinyImage(18, 40, ui::Color::grayColor());
    UIRoundedGlossyButton::radii(&lt, &rt, &rb, &lb, &set);
    EXPECT_EQ(lt, 8) << "a face 16 points wide gets radii of at most 8";
}

}  // namespace
