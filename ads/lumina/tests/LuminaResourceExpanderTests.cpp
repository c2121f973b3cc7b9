// The built-in images: every name gives an image of its format and size,
// decoded once per expander, and the forgiving Base64 decoder they use.

#include <gtest/gtest.h>

#include "ads/lumina/LuminaResourceExpander.h"
#include "ads/lumina/MMBase64.h"
#include "platform/ui/Image.h"

namespace lumina {
namespace {

TEST(LuminaResourceExpanderTest, EveryBuiltInImageHasItsFormatAndSize) {
    struct Case {
        const char* name;
        // True for a PNG, false for a JPEG; it picks which signature the data must start with.
        bool png;
        int width, height;
    };
    const Case cases[] = {
        {"back.png", true, 20, 20},           {"back_disabled.png", true, 20, 20},
        {"back_iPad.png", true, 17, 20},      {"back_disabled_iPad.png", true, 17, 20},
        {"forward.png", true, 20, 20},        {"forward_disabled.png", true, 20, 20},
        {"forward_iPad.png", true, 17, 20},   {"forward_disabled_iPad.png", true, 17, 20},
        {"close.png", true, 20, 20},          {"close_iPad.png", true, 19, 19},
        {"toolbar_slice.png", true, 1, 30},   {"toolbar_slice_iPad.png", true, 1, 49},
        {"closebtn.png", true, 52, 52},       {"More.png", true, 36, 110},
        {"Skip.png", true, 36, 130},          {"AdsByLuminaOverlay.png", true, 499, 41},
        {"ml_logo_a.png", true, 125, 48},     {"ml_logo_b.png", true, 125, 48},
        {"bg_a.jpg", false, 480, 106},        {"bg_b.jpg", false, 480, 106},
        {"bg_c.jpg", false, 480, 106},
    };
    // The table has 21 rows and the counts must agree, so a built-in image added or removed
    // without its row here fails even though the loop below would not notice it.
    EXPECT_EQ(LuminaResourceExpander::builtInImages().size(), std::size(cases));
    LuminaResourceExpander expander;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = expander.dataForKey(c.name);
        // A failed ASSERT leaves the whole test, so the rows after a missing image go unchecked in
        // that run.
        ASSERT_TRUE(data);
        // The signature below reads four bytes straight from the buffer, so the length has to be
        // checked first.
        ASSERT_GT(data->length(), 4u);
        const std::string magic(reinterpret_cast<const char*>(data->bytes()), 4);
        // A PNG must match on all four bytes. A JPEG is held only to its first three, FF D8 FF:
        // the fourth varies with the segment that follows, so it is copied from the data itself
        // and always matches.
        EXPECT_EQ(magic, c.png ? std::string("\x89PNG") : std::string("\xFF\xD8\xFF", 3) + magic[3]);
        const auto image = platform::ui::Image::imageWithData(*data);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.width);
        EXPECT_EQ(image->pixelHeight(), c.height);
    }
    // Names are looked up exactly: a scale suffix does not fall back to closebtn.png, and an
    // unknown or empty name gives no value instead of empty data.
    EXPECT_EQ(expander.dataForKey("closebtn@2x.png"), std::nullopt);
    EXPECT_EQ(expander.dataForKey(""), std::nullopt);
    // Asked twice, the same bytes.
    EXPECT_EQ(expander.dataForKey("close.png"), expander.dataForKey("close.png"));
}

TEST(LuminaResourceExpanderTest, TheDecoderSkipsBreaksAndPadding) {
    struct Case {
        const char* name;
        std::string text;
        // No value means the text is refused as a whole; an empty string is a successful decoding
        // to no bytes.
        std::optional<std::string> bytes;
    };
    // Four characters carry three bytes, and a shorter last group of two or three carries one or
    // two. With its breaks and padding skipped, the line break row leaves TWFuTWE, seven
    // characters, read as TWFu and TWE, hence Man and Ma. TWFuT leaves a single character over,
    // six bits, too few for a byte, so it is refused.
    const Case cases[] = {
        {"plain", "TWFu", "Man"},
        {"padded two bytes", "TWE=", "Ma"},
        {"padded one byte", "TQ==", "M"},
        {"unpadded two bytes", "TWE", "Ma"},
        {"a line break", "TW\nFu\r\nTWE=", "ManMa"},
        {"padding in the middle is skipped", "TW=Fu", "Man"},
        {"a last group of one character", "TWFuT", std::nullopt},
        {"a character outside the alphabet", "TW-u", std::nullopt},
        {"not ASCII", "TW\xC3\xA9u", std::nullopt},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = dataWithBase64EncodedString(c.text);
        if (!c.bytes) {
            EXPECT_EQ(decoded, std::nullopt);
        } else {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->toString(), *c.bytes);
        }
    }
    // Sixteen bytes are five groups of three and one byte over, so the round trip also covers a
    // short last group.
    const platform::Data bytes = platform::Data::fromString("any carnal pleas");
    EXPECT_EQ(dataWithBase64EncodedString(base64Encoding(bytes)), bytes);
}

}  // namespace
}  // namespace lumina
