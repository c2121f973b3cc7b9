/*
 * Checks how pictures are decoded, encoded, scaled, fitted to a view and looked up by name. The
 * helpers at the top build the inputs in memory: pixel images from a paint function, damaged
 * copies of valid PNG and JPEG bytes, and JPEG and GIF streams written directly with libjpeg and
 * giflib. The tests then pass those bytes through a worker to the decoder and compare single
 * pixels, sizes or a null result. Lossless paths are compared exactly, lossy ones within a
 * tolerance. The test of named images also changes an environment variable and two process-wide
 * caches, which it puts back at its end.
 */
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::ui;

namespace {

// Pictures are decoded on workers, as the program decodes them (on the main
// thread the decoder's check fails the test).
std::shared_ptr<platform::ui::Image> DecodedImageOnWorker(const platform::Data& bytes) {
    // The lambda borrows `bytes` by reference; that holds because the decoded result is returned
    // from this very call, so the work is over before the reference can end.
    return platform::testing::OnWorker([&] { return platform::ui::Image::imageWithData(bytes); });
}
bool DecodableOnWorker(const platform::Data& bytes) {
    return platform::testing::OnWorker([&] { return platform::ui::Image::isDecodable(bytes); });
}

// An image of whole pixels painted by `paint(x, y)`.
std::shared_ptr<Image> makeImage(int w, int h, const std::function<PixelRGBA(int, int)>& paint) {
    // Pixels are stored as 0xAARRGGBB with the colours already multiplied by alpha, rounding down.
    // With r = 100 and a = 128 the stored red is 100 * 128 / 255 = 50; with a = 0 every colour
    // becomes 0, whatever `paint` gave.
    auto px = Image::Pixels::make(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PixelRGBA p = paint(x, y);
            std::uint32_t a = p.a;
            px->row(y)[x] = (a << 24) | ((p.r * a / 255) << 16) | ((p.g * a / 255) << 8) | (p.b * a / 255);
        }
    return std::make_shared<Image>(std::move(px));
}

// Left half red, right half blue, opaque.
std::shared_ptr<Image> halves(int w, int h) {
    // The split is at w / 2 in whole pixels: for w = 64, columns 0 to 31 are red and 32 to 63
    // blue.
    return makeImage(w, h, [w](int x, int) { return x < w / 2 ? PixelRGBA{255, 0, 0, 255} : PixelRGBA{0, 0, 255, 255}; });
}

// A copy of a PNG whose first data chunk claims `length` bytes.
Data withPngChunkLength(const Data& png, std::uint32_t length) {
    // The search starts after the 8-byte PNG signature. A chunk is a 4-byte big-endian length and
    // then its 4-byte type, so a match at i + 4 puts the length at i. A length of 0x7FFFFFF0 is
    // written as 7F FF FF F0; the file itself keeps its real size. Without an IDAT chunk the copy
    // comes back unchanged.
    Data out = png;
    std::uint8_t* b = out.mutableBytes();
    for (std::size_t i = 8; i + 8 < out.length(); ++i) {
        if (std::memcmp(b + i + 4, "IDAT", 4) == 0) {
            for (int k = 0; k < 4; ++k) b[i + k] = std::uint8_t(length >> (24 - 8 * k));
            break;
        }
    }
    return out;
}

// A copy of a baseline JPEG whose frame header claims another size.
Data withDeclaredJpegSize(const Data& jpeg, int width, int height) {
    // FF C0 opens a baseline frame header: two bytes of segment length, one of precision, then
    // height and width, both big-endian. Height therefore sits at i + 5 and width at i + 7, height
    // first. A progressive file uses another marker and would come back unchanged.
    Data out = jpeg;
    std::uint8_t* b = out.mutableBytes();
    for (std::size_t i = 2; i + 9 < out.length(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = std::uint8_t(height >> 8), b[i + 6] = std::uint8_t(height);
            b[i + 7] = std::uint8_t(width >> 8), b[i + 8] = std::uint8_t(width);
            break;
        }
    }
    return out;
}

// A 2 x 1 JPEG as other encoders write them: grayscale, CMYK (stored
// inverted), progressive. `pixels` holds `components` bytes per pixel.
Data encodeJpeg(J_COLOR_SPACE space, int components, bool progressive, std::vector<unsigned char> pixels) {
    // libjpeg needs this order: the error handler before the create call, the input colour space
    // before jpeg_set_defaults, which picks the file's colour space from it, and quality and
    // progression after the defaults, which would overwrite them.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 2;
    cinfo.image_height = 1;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // The single scanline is read straight from `pixels`, so the vector must hold 2 * components
    // bytes, such as 8 for CMYK.
    JSAMPROW row = pixels.data();
    jpeg_write_scanlines(&cinfo, &row, 1);
    // Finishing flushes the last bytes and sets `out` and `size` to their final values, so they
    // are read only afterwards. The buffer was allocated by jpeg_mem_dest with malloc and belongs
    // to the caller, hence the free.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Data data(out, size);
    std::free(out);
    return data;
}

// The channels are promoted to int before subtracting, so 0 - 5 is -5 and not a wrapped byte. A
// difference equal to the tolerance still passes.
bool pixelsClose(PixelRGBA a, PixelRGBA b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
}

// giflib's output callback. UserData is the pointer given to EGifOpen, here the Data being filled,
// and the return value must equal `length`, or giflib takes the write as failed.
int gifWrite(GifFileType* gif, const GifByteType* bytes, int length) {
    static_cast<Data*>(gif->UserData)->append(bytes, std::size_t(length));
    return length;
}

// A 4 x 2 GIF: the top row green, the bottom row white, then a second frame all black.
Data makeGif() {
    // giflib writes as it is called, so the order is the file's order: screen, then for each frame
    // its descriptor followed by exactly its two lines of four pixels. The pixels are indexes into
    // `colors`: 1 is green, 2 white, 0 black. Both frames pass no map of their own and so use the
    // screen's.
    Data out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    GifColorType colors[4] = {{0, 0, 0}, {0, 255, 0}, {255, 255, 255}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(gif, 4, 2, 2, 0, map);
    GifPixelType rows[2][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}};
    EGifPutImageDesc(gif, 0, 0, 4, 2, false, nullptr);
    for (auto& row : rows) EGifPutLine(gif, row, 4);
    GifPixelType black[4] = {0, 0, 0, 0};
    EGifPutImageDesc(gif, 0, 0, 4, 2, false, nullptr);
    for (int i = 0; i < 2; ++i) EGifPutLine(gif, black, 4);
    // Closing writes the trailer, so `out` is a complete GIF only from here on. The screen keeps
    // its own copy of the colour map, which is why `map` is freed separately.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

}  // namespace

TEST(Image, PngRoundTripKeepsEveryPixelAndAlpha) {
    // Alpha is only 0 or 255, which keeps the comparison exact: a partial alpha would lose colour
    // bits when multiplied in and divided out again. The first column is clear; the largest colour
    // values, 4 * 50 and 2 * 100, still fit a byte.
    auto image = makeImage(5, 3, [](int x, int y) {
        return PixelRGBA{std::uint8_t(x * 50), std::uint8_t(y * 100), 200, std::uint8_t(x == 0 ? 0 : 255)};
    });
    auto png = image->pngRepresentation();
    ASSERT_TRUE(png);
    ASSERT_GT(png->length(), 8u);
    EXPECT_EQ(std::memcmp(png->bytes(), "\x89PNG", 4), 0);
    auto back = DecodedImageOnWorker(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (Size{5, 3}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(back->pixelAt(x, y), image->pixelAt(x, y)) << x << "," << y;
    EXPECT_EQ(back->pixelAt(0, 0).a, 0);
}

TEST(Image, JpegRoundTripIsCloseAndQualityChangesSize) {
    // The samples at columns 8 and 56 are far from the edge at column 32, where JPEG blurs red
    // into blue.
    auto image = halves(64, 32);
    auto best = ImageJPEGRepresentation(*image, 1.0);
    auto worst = ImageJPEGRepresentation(*image, 0.0);
    ASSERT_TRUE(best && worst);
    // FF D8 is the marker that begins a JPEG stream.
    EXPECT_EQ(best->bytes()[0], 0xFF);
    EXPECT_EQ(best->bytes()[1], 0xD8);
    EXPECT_LT(worst->length(), best->length());
    auto back = DecodedImageOnWorker(*best);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (Size{64, 32}));
    EXPECT_TRUE(pixelsClose(back->pixelAt(8, 16), PixelRGBA{255, 0, 0, 255}, 12));
    EXPECT_TRUE(pixelsClose(back->pixelAt(56, 16), PixelRGBA{0, 0, 255, 255}, 12));
}

TEST(Image, JpegsOfOtherEncodersDecode) {
    // In the inverted CMYK row 255 means no ink: {255, 0, 0, 255} is no cyan, full magenta, full
    // yellow and no black, which shows as red, and {0, 0, 0, 255} is full cyan, magenta and
    // yellow, which shows as black. The tolerance is wide because colour conversion and
    // compression both shift the values.
    struct Case {
        const char* name;
        Data jpeg;
        PixelRGBA left, right;
    } cases[] = {
        {"grayscale", encodeJpeg(JCS_GRAYSCALE, 1, false, {0, 255}), {0, 0, 0, 255}, {255, 255, 255, 255}},
        {"cmyk", encodeJpeg(JCS_CMYK, 4, false, {255, 0, 0, 255, 0, 0, 0, 255}), {255, 0, 0, 255}, {0, 0, 0, 255}},
        {"progressive", encodeJpeg(JCS_RGB, 3, true, {255, 0, 0, 255, 0, 0}), {255, 0, 0, 255}, {255, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = DecodedImageOnWorker(c.jpeg);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), (Size{2, 1}));
        EXPECT_TRUE(pixelsClose(image->pixelAt(0, 0), c.left, 40));
        EXPECT_TRUE(pixelsClose(image->pixelAt(1, 0), c.right, 40));
    }
}

TEST(Image, JpegOfTransparentImageIsBlackWithoutAlpha) {
    // White at alpha 0 is stored as 0, 0, 0, 0. JPEG has no alpha, so what is left is the black,
    // decoded as opaque.
    auto clear = makeImage(8, 8, [](int, int) { return PixelRGBA{255, 255, 255, 0}; });
    auto jpeg = clear->jpegRepresentation(0.9);
    ASSERT_TRUE(jpeg);
    auto back = DecodedImageOnWorker(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_TRUE(pixelsClose(back->pixelAt(4, 4), PixelRGBA{0, 0, 0, 255}, 4));
}

TEST(Image, GifDecodesItsFirstFrame) {
    Data gif = makeGif();
    ASSERT_GT(gif.length(), 6u);
    auto image = DecodedImageOnWorker(gif);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{4, 2}));
    EXPECT_EQ(image->pixelAt(1, 0), (PixelRGBA{0, 255, 0, 255}));
    // The second frame is all black, so white here also shows that it was not painted over the
    // first.
    EXPECT_EQ(image->pixelAt(3, 1), (PixelRGBA{255, 255, 255, 255}));
    EXPECT_TRUE(DecodableOnWorker(gif));
}

TEST(Image, ScalingDrawsTheWholeImageIntoTheNewSize) {
    auto image = halves(4, 2);
    auto big = image->scaledToSize({40, 20});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), (Size{40, 20}));
    // Each source pixel becomes 10 wide and the colours meet at column 20; columns 2 and 37 are
    // clear of the blended part.
    EXPECT_TRUE(pixelsClose(big->pixelAt(2, 10), PixelRGBA{255, 0, 0, 255}, 2));
    EXPECT_TRUE(pixelsClose(big->pixelAt(37, 10), PixelRGBA{0, 0, 255, 255}, 2));
    // Edges keep their colour (no fading into transparency at the border).
    EXPECT_EQ(big->pixelAt(0, 0).a, 255);
    EXPECT_EQ(big->pixelAt(39, 19).a, 255);

    auto small = big->scaledToSize({10.4, 4.6});
    ASSERT_TRUE(small);
    // Sizes go to the nearest whole pixel: 10.4 gives 10 and 4.6 gives 5. A side of zero or less
    // gives no image.
    EXPECT_EQ(small->size(), (Size{10, 5}));
    EXPECT_EQ(image->scaledToSize({0, 10}), nullptr);
    EXPECT_EQ(image->scaledToSize({-3, 10}), nullptr);
}

// A picture is kept at the size its view draws it when that holds fewer
// pixels, by the view's content mode; never made larger, and a picture a
// mode draws at its own size stays as it is. Each draw then reads about the
// view's pixels whatever the picture's size.
TEST(Image, APictureIsFittedToTheSizeItsViewDrawsIt) {
    // Fitting takes the smaller ratio and filling the larger. For 1000 x 1000 in 320 x 50 the
    // ratios are 0.32 and 0.05, so fitting keeps 50 x 50; for 1000 x 500 they are 0.32 and 0.1, so
    // filling keeps 320 x 160, taller than the view.
    struct Case {
        const char* name;
        int width, height;
        ContentMode mode;
        Size view;
        Size kept;
    };
    const Case cases[] = {
        {"stretched down to the view", 3200, 500, ContentMode::ScaleToFill, {320, 50}, {320, 50}},
        {"fitted inside, keeping its shape", 1000, 1000, ContentMode::ScaleAspectFit, {320, 50}, {50, 50}},
        {"filling the view, keeping its shape", 1000, 500, ContentMode::ScaleAspectFill, {320, 50}, {320, 160}},
        {"smaller than the view: as it came", 100, 20, ContentMode::ScaleToFill, {320, 50}, {100, 20}},
        {"drawn at its own size: as it came", 1000, 1000, ContentMode::Center, {320, 50}, {1000, 1000}},
        {"no view size: as it came", 1000, 1000, ContentMode::ScaleToFill, {0, 0}, {1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = Image::blank(c.width, c.height);
        auto kept = ImageView::fittedToView(picture, c.mode, c.view);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->size(), c.kept);
        // Comparing the pointers shows that an image which needs no fitting is handed back itself.
        if (c.kept == Size{double(c.width), double(c.height)}) EXPECT_EQ(kept, picture) << "the same image, uncopied";
        // The counter is a running total over the process, so only its growth across this one
        // render is measured.
        const std::uint64_t before = GraphicsContext::imagePixelsDrawn();
        auto view = std::make_shared<ImageView>(Rect(0, 0, c.view.width, c.view.height));
        view->setContentMode(c.mode);
        view->setImage(kept);
        view->renderToImage();
        EXPECT_LE(GraphicsContext::imagePixelsDrawn() - before, std::uint64_t(c.kept.width * c.kept.height));
    }
    EXPECT_EQ(ImageView::fittedToView(nullptr, ContentMode::ScaleToFill, {320, 50}), nullptr);
}

TEST(Image, CorruptOrForeignBytesAreRefused) {
    auto png = halves(16, 16)->pngRepresentation();
    auto jpeg = halves(16, 16)->jpegRepresentation(0.8);
    ASSERT_TRUE(png && jpeg);
    // A PNG whose header claims a 100000 x 100000 image.
    Data huge = *png;
    // 0x000186A0 is 100000. In a PNG the first chunk's data begins at byte 16, after the
    // signature, length and type: width at 16, height at 20.
    const std::uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    std::memcpy(huge.mutableBytes() + 16, side, 4);
    std::memcpy(huge.mutableBytes() + 20, side, 4);
    struct Case {
        const char* name;
        Data bytes;
    } cases[] = {
        {"empty", Data()},
        {"text", Data::fromString("<html>not an image</html>")},
        {"png signature only", png->subdata(0, 8)},
        {"png cut in half", png->subdata(0, png->length() / 2)},
        {"png chunk longer than the file", withPngChunkLength(*png, 0x7FFFFFF0)},
        {"jpeg header only", jpeg->subdata(0, 20)},
        {"huge dimensions", huge},
        {"gif signature only", Data::fromString("GIF89a")},
        {"jpeg cut in half", jpeg->subdata(0, jpeg->length() / 2)},
        {"jpeg of 65535 x 65535", withDeclaredJpegSize(*jpeg, 0xFFFF, 0xFFFF)},
        {"jpeg of 0 x 16", withDeclaredJpegSize(*jpeg, 0, 16)},
        // Formats the API does not promise, which a general decoder takes
        // from a bare header: 20 bytes of TGA made a 2563 x 11008 image.
        {"tga header", Data(std::vector<std::uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x0A, 0x00, 0x2B,
                                                      24, 0, 0, 0})},
        {"bmp", Data(std::vector<std::uint8_t>{'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0,
                                               0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0})},
        {"pnm", Data::fromString("P6\n1 1\n255\n\xff\x00\x00")},
    };
    // Both entry points are asked about the same bytes, so that the quick check and the real
    // decode cannot come to disagree. The intact PNG after the loop guards against a decoder that
    // refuses everything.
    for (const auto& c : cases) {
        EXPECT_EQ(DecodedImageOnWorker(c.bytes), nullptr) << c.name;
        EXPECT_FALSE(DecodableOnWorker(c.bytes)) << c.name;
    }
    EXPECT_TRUE(DecodableOnWorker(*png));
    EXPECT_EQ(platform::testing::OnWorker([] { return Image::imageWithContentsOfFile("/nonexistent/file.png"); }), nullptr);
}

TEST(Image, NamedImagesComeFromTheBundleAndAreKept) {
    const char* old = std::getenv("TAVIO_RESOURCES");
    // The value is copied because the pointer from getenv may not survive the setenv below. `old`
    // itself is later used only to tell an unset variable from a set one.
    std::string saved = old ? old : "";
    std::string dir = Paths::join(Paths::home(), "res");
    ASSERT_TRUE(FileManager::defaultManager().createDirectory(dir, true));
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(Paths::join(dir, "star.png"),
                                                              *halves(6, 4)->pngRepresentation()));
    // The variable is changed first, then the bundle and the cache of named images are dropped, so
    // that neither answers from the earlier folder.
    setenv("TAVIO_RESOURCES", dir.c_str(), 1);
    Bundle::resetMain();
    Image::clearNamedCache();

    auto a = Image::imageNamed("star.png");
    auto b = Image::imageNamed("star");
    ASSERT_TRUE(a);
    // The name with and without its extension gives the same object, not merely an equal picture.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->size(), (Size{6, 4}));
    EXPECT_EQ(Image::imageNamed("missing.png"), nullptr);
    EXPECT_EQ(Image::imageNamed(""), nullptr);

    // An unset variable is removed again instead of being set to an empty string, and both caches
    // are dropped once more so later tests do not see the temporary folder.
    if (old) setenv("TAVIO_RESOURCES", saved.c_str(), 1); else unsetenv("TAVIO_RESOURCES");
    Bundle::resetMain();
    Image::clearNamedCache();
}

TEST(Image, WorkerThreadsDecodeScaleAndEncodeSideBySide) {
    // Artwork is fetched and prepared on worker threads while others do the same.
    Data png = *halves(32, 16)->pngRepresentation();
    Data jpeg = *halves(32, 16)->jpegRepresentation(0.9);
    // One int per thread, each written by its own thread only. A vector<bool> would pack the flags
    // into shared bytes, and the writes would race.
    std::vector<int> ok(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Odd threads decode the PNG and even ones the JPEG. A failed step returns early and
            // leaves the thread's flag at 0, so the comparison after the joins shows which thread
            // failed. `t` is captured by value because the loop goes on changing it.
            for (int i = 0; i < 20; ++i) {
                auto image = DecodedImageOnWorker(t % 2 ? png : jpeg);
                if (!image) return;
                auto scaled = image->scaledToSize({64, 64});
                auto again = scaled ? scaled->pngRepresentation() : std::nullopt;
                if (!again || Font::systemFontOfSize(12).sizeOfText("Now playing").width <= 0) return;
            }
            ok[std::size_t(t)] = 1;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, std::vector<int>(8, 1));
}
