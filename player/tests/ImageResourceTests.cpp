// Every image the player asks for by name is shipped in the staged resources,
// decodes, and has the size of the control that shows it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui/Image.h"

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
};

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
    }
}

}  // namespace
}  // namespace player::testing
