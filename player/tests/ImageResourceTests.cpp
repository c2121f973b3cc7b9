// Every image the player asks for by name is shipped in the staged resources,
// decodes, and has the size of the control that shows it; each is also drawn
// at twice the size ("@2x"), which a screen of scale 2 picks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"

namespace player::testing {
namespace {

using platform::ui::Image;

struct NamedImage {
    const char* name;
    int width;
    int height;
};

// The names the player's screens load, with the frames they are shown in.
constexpr NamedImage kImages[] = {
    {"album_tavio.png", 200, 200},  // the now-playing artwork view
    {"c_play.png", 44, 44},         {"c_stop.png", 44, 44},        {"c_pause.png", 44, 44},
    {"c_skip.png", 44, 44},         {"c_buy.png", 44, 44},         {"fav_on.png", 30, 30},
    {"fav_off.png", 30, 30},        {"b_star.png", 24, 24},        {"b_star_z.png", 24, 24},
    {"icon01_small.png", 40, 40},   {"arrow_list.png", 10, 14},    {"i_stations.png", 30, 30},
    {"i_fave.png", 30, 30},         {"i_history.png", 30, 30},     {"i_locals.png", 30, 30},
    {"b_np.png", 64, 30},           {"b_edit.png", 50, 30},        {"b_done.png", 50, 30},
    {"b_clear.png", 50, 30},        {"b_locate.png", 60, 30},
    {"splash.png", 320, 480},       // the whole screen at launch
    {"PZDialog.bundle/images/pzicon.png", 24, 24},  {"PZDialog.bundle/images/close.png", 29, 29},
};

// "a/b.png" at twice the size.
std::string DoubleSized(const std::string& name) { return name.substr(0, name.size() - 4) + "@2x.png"; }

// Pixels that are not fully transparent: the glyph is really drawn.
int OpaquePixels(const Image& image) {
    int opaque = 0;
    for (int y = 0; y < image.pixelHeight(); ++y)
        for (int x = 0; x < image.pixelWidth(); ++x)
            if (image.pixelAt(x, y).a > 0) ++opaque;
    return opaque;
}

TEST(ImageResources, EveryNamedImageIsShippedDecodesAndFitsItsControl) {
    const char* folder = std::getenv("TAVIO_RESOURCES");
    ASSERT_TRUE(folder) << "the tests run against the staged resources";
    for (const auto& expected : kImages) {
        SCOPED_TRACE(expected.name);
        auto file = Image::imageWithContentsOfFile(std::string(folder) + "/" + expected.name);
        ASSERT_TRUE(file) << "missing or not decodable";
        EXPECT_EQ(file->pixelWidth(), expected.width);
        EXPECT_EQ(file->pixelHeight(), expected.height);
        EXPECT_GT(OpaquePixels(*file), 0) << "nothing is drawn";
        EXPECT_TRUE(Image::imageNamed(expected.name)) << "the main bundle finds it by name";

        auto twice = Image::imageWithContentsOfFile(std::string(folder) + "/" + DoubleSized(expected.name));
        ASSERT_TRUE(twice) << "the @2x image is missing or not decodable";
        EXPECT_EQ(twice->pixelWidth(), expected.width * 2);
        EXPECT_EQ(twice->pixelHeight(), expected.height * 2);
    }
}

// On a screen of scale 2 a name gives the image drawn for it: the same size
// in points, twice the pixels; at scale 1 the plain one.
TEST(ImageResources, AScreenOfScaleTwoTakesTheDoubleSizedImage) {
    struct Case {
        const char* name;
        double scale;
        int pixelWidth;
    };
    for (const Case& c : {Case{"c_play.png", 1, 44}, Case{"c_play.png", 2, 88}, Case{"c_play", 2, 88},
                          Case{"PZDialog.bundle/images/close.png", 2, 58}}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(c.scale)));
        platform::ui::Screen::mainScreen().setScale(c.scale);
        auto image = Image::imageNamed(c.name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.pixelWidth);
        EXPECT_EQ(image->scale(), c.scale);
        EXPECT_EQ(image->size().width, c.pixelWidth / c.scale);
    }
    // A stretched bar button keeps its caps in points: drawn into a wide
    // frame at scale 2, the rounded corners stay 7 points wide.
    auto button = Image::imageNamed("b_edit.png")->stretchableImage(7, 0);
    EXPECT_EQ(button->scale(), 2);
    EXPECT_EQ(button->leftCapWidth(), 7);
    EXPECT_EQ(button->size().width, 50);
    auto context = platform::ui::GraphicsContext::makeBitmap(platform::ui::Size{200, 30}, 2);
    platform::ui::GraphicsContext::push(*context);
    button->drawInRect(platform::ui::Rect(0, 0, 200, 30));
    platform::ui::GraphicsContext::pop();
    auto drawn = context->makeImage();
    ASSERT_TRUE(drawn);
    // The right cap is the image's own right columns, pixel for pixel (its
    // rounded corner neither stretched nor squeezed).
    for (int y : {1, 3, 6})
        for (int dx = 0; dx < 24; ++dx) {
            SCOPED_TRACE("row " + std::to_string(y) + ", column " + std::to_string(dx) + " from the right");
            EXPECT_NEAR(drawn->pixelAt(drawn->pixelWidth() - 1 - dx, y).a,
                        button->pixelAt(button->pixelWidth() - 1 - dx, y).a, 40);
        }
    const auto middleDrawn = drawn->pixelAt(drawn->pixelWidth() / 2, drawn->pixelHeight() / 2);
    EXPECT_GT(middleDrawn.a, 200) << "the middle is filled";
    platform::ui::Screen::mainScreen().setScale(1);
    Image::clearNamedCache();
}

}  // namespace
}  // namespace player::testing

namespace player::testing {
namespace {

// A bar button's word lies inside its rim, however long the word ("Now
// Playing" in 64 points), at both sizes: no white glyph pixel within a few
// pixels of the left or right edge.
TEST(ImageResources, ABarButtonsWordStaysInsideTheButton) {
    const char* folder = std::getenv("TAVIO_RESOURCES");
    ASSERT_TRUE(folder);
    for (const char* name : {"b_np.png", "b_edit.png", "b_done.png", "b_clear.png", "b_locate.png"}) {
        for (const std::string& file : {std::string(name), DoubleSized(name)}) {
            SCOPED_TRACE(file);
            auto image = Image::imageWithContentsOfFile(std::string(folder) + "/" + file);
            ASSERT_TRUE(image);
            const int margin = image->pixelWidth() / 16;
            int outside = 0;
            for (int y = 0; y < image->pixelHeight(); ++y)
                for (int x = 0; x < image->pixelWidth(); ++x) {
                    if (x >= margin && x < image->pixelWidth() - margin) continue;
                    const auto p = image->pixelAt(x, y);
                    // Opaque white: a glyph's (the rim is half transparent, or mixed with the fill).
                    if (p.a == 255 && p.r > 230 && p.g > 230 && p.b > 230) ++outside;
                }
            EXPECT_EQ(outside, 0) << "the word reaches the button's edge";
        }
    }
}

}  // namespace
}  // namespace player::testing
