// The progress bar drawn into an image: the track alone, half, full, and a
// bar whose minimum equals its maximum.

#include <gtest/gtest.h>

#include "ads/meridian/MMProgress.h"
#include "platform/ui/Image.h"

namespace ads::meridian {
namespace {

TEST(MeridianProgress, DrawsTheBarUpToItsValue) {
    struct Case {
        const char* name;
        float min, max, value;
        double barEnd;
        // The grey level of the lower (opaque) half at x 40 and x 120.
        int at40, at120;
    };
    // Dark grey bar (85) over a light grey track (170).
    const Case cases[] = {
        {"empty", 0, 1, 0, 0, 170, 170},
        {"half", 0, 1, 0.5f, 80, 85, 170},
        {"full", 0, 1, 1, 160, 85, 85},
        {"beyond the maximum", 0, 1, 3, 480, 85, 85},
        {"minimum only divides", 0.2f, 1, 0.4f, 80, 85, 170},
        {"equal bounds draw no bar", 1, 1, 0.5f, 0, 170, 170},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bar = std::make_shared<MMProgress>(platform::ui::Rect(20, 50, 160, 40));
        bar->setMinValue(c.min);
        bar->setMaxValue(c.max);
        bar->setCurrentValue(c.value);
        EXPECT_NEAR(bar->barEnd(160), c.barEnd, 1e-4);
        auto image = bar->renderToImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelAt(40, 30).r, c.at40);
        EXPECT_EQ(image->pixelAt(40, 30).a, 255);
        EXPECT_EQ(image->pixelAt(120, 30).r, c.at120);
        // The upper halves are translucent; the outline is white; the corners clear.
        EXPECT_LT(image->pixelAt(40, 10).a, 255);
        EXPECT_EQ(image->pixelAt(80, 2).r, 255);
        EXPECT_EQ(image->pixelAt(0, 0).a, 0);
    }
}

}  // namespace
}  // namespace ads::meridian
