// Pictures decoded at a bound: the size the caller draws them at decides the
// pixels made, whatever size the picture declares, and the pixels are those of
// the whole picture scaled down.

#include <gtest/gtest.h>


#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/HeapWatch.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"

namespace decode_at_size {

using platform::Data;
using platform::ui::ContentMode;
using platform::ui::Image;
using platform::ui::ImageView;
using platform::ui::PixelRGBA;
using platform::ui::Size;
using Fit = Image::DecodeFit;
using Paint = std::function<PixelRGBA(int, int)>;

// Eight blocks, four across and two down, of colours and alphas a scaled-down
// picture must keep: the centre of each block stays its colour at any size.
const PixelRGBA kBlocks[8] = {
    {255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},     {255, 255, 255, 255},
    {0, 0, 0, 255},     {255, 255, 0, 128}, {0, 255, 255, 64},    {0, 0, 0, 0},
};
// The same blocks as shades of grey (what a grey file can hold), opaque or not.
PixelRGBA greyOf(PixelRGBA p, bool keepAlpha) {
    const auto v = std::uint8_t((p.r * 3 + p.g * 5 + p.b * 2) / 10);
    return {v, v, v, keepAlpha ? p.a : std::uint8_t(255)};
}

int blockAt(int x, int y, int w, int h) { return (y * 2 / h) * 4 + (x * 4 / w); }

Paint blocks(int w, int h, bool grey, bool alpha) {
    return [=](int x, int y) {
        PixelRGBA p = kBlocks[blockAt(x, y, w, h)];
        if (!alpha) p.a = 255;
        return grey ? greyOf(p, alpha) : p;
    };
}

// --- writing pictures of every kind ---

void appendPng(png_structp png, png_bytep bytes, std::size_t length) {
    static_cast<Data*>(png_get_io_ptr(png))->append(bytes, length);
}
void flushPng(png_structp) {}

// A PNG of the given colour type and depth, painted by `paint`, its data in
// chunks of at most 512 bytes (so that a file can lose its last one). Most
// pictures here are two rows of blocks: a row is painted once for its block
// row and copied down it, unless each row is to be painted.
Data writePng(int w, int h, int type, int depth, bool interlaced, const Paint& paint, bool paintEveryRow = false) {
    Data out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendPng, flushPng);
    png_set_compression_buffer_size(png, 512);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::map<std::uint32_t, int> palette;  // colour as RGBA word to index
    if (type == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> colours;
        std::vector<png_byte> alphas;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const PixelRGBA p = paint(x, y);
                const std::uint32_t key = (std::uint32_t(p.r) << 24) | (p.g << 16) | (p.b << 8) | p.a;
                if (palette.emplace(key, int(colours.size())).second) {
                    colours.push_back({p.r, p.g, p.b});
                    alphas.push_back(p.a);
                }
            }
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
        png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
    }
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    std::vector<std::vector<png_byte>> rows(std::size_t(h), std::vector<png_byte>(png_get_rowbytes(png, info), 0));
    for (int y = 0; y < h; ++y) {
        png_byte* row = rows[std::size_t(y)].data();
        if (!paintEveryRow && y > 0 && y * 2 / h == (y - 1) * 2 / h) {
            rows[std::size_t(y)] = rows[std::size_t(y) - 1];
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const PixelRGBA p = paint(x, y);
            if (type == PNG_COLOR_TYPE_PALETTE) {
                const std::uint32_t key = (std::uint32_t(p.r) << 24) | (p.g << 16) | (p.b << 8) | p.a;
                row[x] = png_byte(palette[key]);
                continue;
            }
            if (depth == 1) {  // grey, one bit a pixel, most significant first
                if (p.r >= 128) row[x / 8] |= png_byte(0x80 >> (x % 8));
                continue;
            }
            const std::uint8_t values[4] = {p.r, p.g, p.b, p.a};
            const std::uint8_t grey[2] = {p.r, p.a};
            const std::uint8_t* from = channels <= 2 ? grey : values;
            for (int c = 0; c < channels; ++c) {
                if (depth == 16) {
                    // The low byte differs from the high one, as in a true 16-bit file.
                    row[(x * channels + c) * 2] = from[c];
                    row[(x * channels + c) * 2 + 1] = png_byte(255 - from[c]);
                } else {
                    row[x * channels + c] = from[c];
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The same for JPEG (a row painted once for its block row).
Data writeJpeg(int w, int h, J_COLOR_SPACE space, bool progressive, const Paint& paint) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &bytes, &size);
    const int components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t(w) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < w && (y == 0 || y * 2 / h != (y - 1) * 2 / h); ++x) {  // once a block row
            const PixelRGBA p = paint(x, y);
            unsigned char* out = &row[std::size_t(x) * components];
            if (space == JCS_GRAYSCALE) {
                out[0] = p.r;
            } else if (space == JCS_CMYK) {
                // Stored inverted, as the writers of CMYK files do: full ink is 0.
                out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = 255;
            } else {
                out[0] = p.r, out[1] = p.g, out[2] = p.b;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Data data(bytes, size);
    std::free(bytes);
    return data;
}

int appendGif(GifFileType* gif, const GifByteType* bytes, int length) {
    static_cast<Data*>(gif->UserData)->append(bytes, std::size_t(length));
    return length;
}

// How a GIF is written: the screen it declares, its first frame's place on
// the screen and how the frame is stored. The frame's pixels are the blocks
// of the whole screen where it lies, one table entry a block.
struct GifLayout {
    int width = 0, height = 0;                               // the screen
    int left = 0, top = 0, frameWidth = 0, frameHeight = 0;  // the frame; without a size, the whole screen
    bool interlaced = false;
    bool localColours = false;  // the frame's own table; the file's then holds the colours in reverse
    int transparent = -1;       // the index a graphic control block makes clear
    int background = 0;         // the screen's background index
};

// The frame's lines in the order the file stores them: an interlaced frame's
// in its four passes.
std::vector<int> gifLineOrder(int height, bool interlaced) {
    std::vector<int> order;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass]) order.push_back(y);
    return order;
}

Data writeGif(const GifLayout& g) {
    const int fw = g.frameWidth ? g.frameWidth : g.width, fh = g.frameHeight ? g.frameHeight : g.height;
    Data out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendGif, &error);
    GifColorType colours[8], reversed[8];
    for (int i = 0; i < 8; ++i) {
        colours[i] = {kBlocks[i].r, kBlocks[i].g, kBlocks[i].b};
        reversed[7 - i] = colours[i];
    }
    ColorMapObject* global = GifMakeMapObject(8, g.localColours ? reversed : colours);
    ColorMapObject* local = g.localColours ? GifMakeMapObject(8, colours) : nullptr;
    EGifPutScreenDesc(gif, g.width, g.height, 8, g.background, global);
    if (g.transparent >= 0) {
        GraphicsControlBlock control{};
        control.TransparentColor = g.transparent;
        GifByteType block[4];
        const std::size_t length = EGifGCBToExtension(&control, block);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), block);
    }
    EGifPutImageDesc(gif, g.left, g.top, fw, fh, g.interlaced, local);
    std::vector<GifPixelType> row(static_cast<std::size_t>(fw));
    int painted = -1;  // the block row `row` holds
    for (int fy : gifLineOrder(fh, g.interlaced)) {
        const int y = g.top + fy;
        if (y * 2 / g.height != painted) {  // once a block row
            painted = y * 2 / g.height;
            for (int x = 0; x < fw; ++x) row[std::size_t(x)] = GifPixelType(blockAt(g.left + x, y, g.width, g.height));
        }
        EGifPutLine(gif, row.data(), fw);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    if (local) GifFreeMapObject(local);
    return out;
}

// What such a GIF shows: the blocks, opaque, within the frame except at the
// clear index; clear everywhere else.
Paint gifPaint(const GifLayout& g) {
    const int fw = g.frameWidth ? g.frameWidth : g.width, fh = g.frameHeight ? g.frameHeight : g.height;
    return [=](int x, int y) {
        if (x < g.left || y < g.top || x >= g.left + fw || y >= g.top + fh) return PixelRGBA{};
        const int block = blockAt(x, y, g.width, g.height);
        if (block == g.transparent) return PixelRGBA{};
        PixelRGBA p = kBlocks[block];
        p.a = 255;
        return p;
    };
}

// Opaque blocks over the whole screen, one table entry each.
Data writeGif(int w, int h) { return writeGif(GifLayout{.width = w, .height = h}); }

// --- damaging them ---

// Where each chunk of a PNG starts, in order.
std::vector<std::size_t> pngChunks(const Data& png) {
    std::vector<std::size_t> at;
    const std::uint8_t* b = png.bytes();
    for (std::size_t i = 8; i + 12 <= png.length();) {
        at.push_back(i);
        const std::size_t length = (std::size_t(b[i]) << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3];
        i += 12 + length;
    }
    return at;
}

// Without its last data chunk: every chunk whole and in place, but the
// picture's data ends early.
Data withoutLastDataChunk(const Data& png) {
    const auto chunks = pngChunks(png);
    std::size_t last = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (std::memcmp(png.bytes() + chunks[i] + 4, "IDAT", 4) == 0) last = i;
    Data out = png.subdata(0, chunks[last]);
    out.append(png.bytes() + chunks[last + 1], png.length() - chunks[last + 1]);
    return out;
}

// Claiming another size in a header whose checksum is made right again, so
// that only the size lies.
Data withPngSize(const Data& png, std::uint32_t w, std::uint32_t h) {
    Data out = png;
    std::uint8_t* b = out.mutableBytes();
    for (int k = 0; k < 4; ++k) {
        b[16 + k] = std::uint8_t(w >> (24 - 8 * k));
        b[20 + k] = std::uint8_t(h >> (24 - 8 * k));
    }
    const uLong crc = crc32(0, b + 12, 17);
    for (int k = 0; k < 4; ++k) b[29 + k] = std::uint8_t(crc >> (24 - 8 * k));
    return out;
}

Data withJpegSize(const Data& jpeg, int w, int h) {
    Data out = jpeg;
    std::uint8_t* b = out.mutableBytes();
    for (std::size_t i = 2; i + 9 < out.length(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            b[i + 5] = std::uint8_t(h >> 8), b[i + 6] = std::uint8_t(h);
            b[i + 7] = std::uint8_t(w >> 8), b[i + 8] = std::uint8_t(w);
            break;
        }
    }
    return out;
}

// Where the frame's descriptor starts in a GIF of writeGif(w, h): after the
// header, the screen's descriptor and its table of eight colours.
constexpr std::size_t kGifFrameAt = 6 + 7 + 8 * 3;

// With the screen declaring another size.
Data withGifScreen(const Data& gif, int w, int h) {
    Data out = gif;
    std::uint8_t* b = out.mutableBytes();
    b[6] = std::uint8_t(w), b[7] = std::uint8_t(w >> 8), b[8] = std::uint8_t(h), b[9] = std::uint8_t(h >> 8);
    return out;
}

// With the frame moved on the screen.
Data withGifFrameAt(const Data& gif, int left, int top) {
    Data out = gif;
    std::uint8_t* b = out.mutableBytes() + kGifFrameAt;
    b[1] = std::uint8_t(left), b[2] = std::uint8_t(left >> 8), b[3] = std::uint8_t(top), b[4] = std::uint8_t(top >> 8);
    return out;
}

// Without the screen's colour table, which the frame has not either.
Data withoutGifColours(const Data& gif) {
    Data out = gif.subdata(0, 13);
    out.mutableBytes()[10] &= 0x7F;
    out.append(gif.bytes() + kGifFrameAt, gif.length() - kGifFrameAt);
    return out;
}

// --- checking ---


std::shared_ptr<Image> DecodedOnWorker(const Data& bytes, Size bound, Fit fit) {
    return platform::testing::OnWorker([&] { return Image::imageWithData(bytes, bound, fit); });
}
std::shared_ptr<Image> DecodedWholeOnWorker(const Data& bytes) {
    return platform::testing::OnWorker([&] { return Image::imageWithData(bytes); });
}

bool nearPixel(PixelRGBA a, PixelRGBA b, int tolerance) {
    // A transparent pixel has no colour to compare.
    if (a.a == 0 && b.a == 0) return true;
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

std::string describe(PixelRGBA p) {
    return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
           std::to_string(p.a) + ")";
}

// The size a picture of `w` x `h` is decoded at for `bound`: its shape kept,
// inside the bound or just covering it, never larger than itself.
void ExpectSizeFor(const Image& image, int w, int h, Size bound, Fit fit) {
    const int iw = image.pixelWidth(), ih = image.pixelHeight();
    if (w <= bound.width && h <= bound.height) {
        EXPECT_EQ(iw, w);
        EXPECT_EQ(ih, h);
        return;
    }
    EXPECT_LE(iw, w);
    EXPECT_LE(ih, h);
    if (fit == Fit::Inside) {
        EXPECT_LE(iw, bound.width);
        EXPECT_LE(ih, bound.height);
        EXPECT_TRUE(iw == bound.width || ih == bound.height) << iw << " x " << ih;
    } else {
        EXPECT_TRUE(iw >= bound.width || iw == w) << iw;
        EXPECT_TRUE(ih >= bound.height || ih == h) << ih;
        EXPECT_TRUE(iw == bound.width || ih == bound.height) << iw << " x " << ih;
    }
    // The shape is kept, to within the rounding of a side.
    EXPECT_NEAR(double(iw) / ih, double(w) / h, double(w) / h * (1.0 / iw + 1.0 / ih) + 1e-9);
    // The picture's own size, in points: layout does not change.
    EXPECT_EQ(image.size(), (Size{double(w), double(h)}));
}

// Each block's centre holds the block's colour.
void ExpectBlocks(const Image& image, const Paint& paint, int w, int h, int tolerance) {
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            const PixelRGBA want = paint(w * (2 * bx + 1) / 8, h * (2 * by + 1) / 4);
            const PixelRGBA got =
                image.pixelAt(image.pixelWidth() * (2 * bx + 1) / 8, image.pixelHeight() * (2 * by + 1) / 4);
            EXPECT_TRUE(nearPixel(got, want, tolerance))
                << "block " << bx << "," << by << ": " << describe(got) << " for " << describe(want);
        }
}

// A few pixels, block centres and points across block edges, as the picture
// decoded whole and then scaled to the same size shows them.
void ExpectAsScaled(const Image& image, const Image& whole, int tolerance) {
    auto scaled = whole.scaledToSize({double(image.pixelWidth()), double(image.pixelHeight())});
    ASSERT_TRUE(scaled);
    const int w = image.pixelWidth(), h = image.pixelHeight();
    const std::pair<int, int> points[] = {{w / 8, h / 4},         {3 * w / 8, 3 * h / 4}, {5 * w / 8, h / 4},
                                          {7 * w / 8, 3 * h / 4}, {w / 2, h / 8},         {w / 3, h / 2},
                                          {0, 0},                 {w - 1, h - 1}};
    for (auto [x, y] : points) {
        // Next to an edge between blocks the two filters weigh the blocks
        // differently: only points a few pixels from any edge are compared.
        const bool byEdge = std::abs(x - w / 4) < 3 || std::abs(x - w / 2) < 3 || std::abs(x - 3 * w / 4) < 3 ||
                            std::abs(y - h / 2) < 3;
        if (byEdge) continue;
        EXPECT_TRUE(nearPixel(image.pixelAt(x, y), scaled->pixelAt(x, y), tolerance))
            << x << "," << y << ": " << describe(image.pixelAt(x, y)) << " beside "
            << describe(scaled->pixelAt(x, y));
    }
}

// Every pixel the same (the first few that differ are told).
void ExpectSamePixels(const Image& image, const Image& twin) {
    ASSERT_EQ(image.pixelWidth(), twin.pixelWidth());
    ASSERT_EQ(image.pixelHeight(), twin.pixelHeight());
    int differing = 0;
    for (int y = 0; y < image.pixelHeight(); ++y)
        for (int x = 0; x < image.pixelWidth(); ++x) {
            const PixelRGBA a = image.pixelAt(x, y), b = twin.pixelAt(x, y);
            if (a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) continue;
            if (++differing <= 3) ADD_FAILURE() << x << "," << y << ": " << describe(a) << " beside " << describe(b);
        }
    EXPECT_EQ(differing, 0);
}

constexpr int kW = 601, kH = 399;  // sides that divide by neither 8 nor the bound

struct Picture {
    const char* name;
    Data bytes;
    Paint paint;
    int width, height;
    int tolerance;  // lossy formats come back nearPixel, not equal
    // A PNG of the same pixels, stored the same way (in order or
    // interlaced): decoded at any bound, the picture must come out as it
    // does, pixel for pixel.
    Data twin = {};
};

std::vector<Picture> EveryKind() {
    auto png = [](const char* name, int type, int depth, bool interlaced, bool grey, bool alpha) {
        const Paint paint = blocks(kW, kH, grey, alpha);
        // Sixteen bits come to eight scaled and rounded, and a colour at
        // partial alpha comes back from premultiplied pixels: a step or two.
        return Picture{name, writePng(kW, kH, type, depth, interlaced, paint), paint, kW, kH, depth == 16 ? 3 : 1};
    };
    auto jpeg = [](const char* name, J_COLOR_SPACE space, bool progressive) {
        const Paint paint = blocks(kW, kH, space == JCS_GRAYSCALE, false);
        return Picture{name, writeJpeg(kW, kH, space, progressive, paint), paint, kW, kH, 10};
    };
    auto gif = [](const char* name, const GifLayout& layout) {
        const Paint paint = gifPaint(layout);
        const Data twin =
            writePng(layout.width, layout.height, PNG_COLOR_TYPE_RGB_ALPHA, 8, layout.interlaced, paint, true);
        return Picture{name, writeGif(layout), paint, layout.width, layout.height, 1, twin};
    };
    return {
        png("png rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, true),
        png("png rgb", PNG_COLOR_TYPE_RGB, 8, false, false, false),
        png("png rgba 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, true),
        png("png grey", PNG_COLOR_TYPE_GRAY, 8, false, true, false),
        png("png grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, false, true, false),
        png("png grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, true, true),
        png("png palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, false, false, true),
        png("png interlaced rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, true),
        png("png interlaced palette", PNG_COLOR_TYPE_PALETTE, 8, true, false, true),
        png("png interlaced grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, true, true, false),
        jpeg("jpeg", JCS_RGB, false),
        jpeg("jpeg progressive", JCS_RGB, true),
        jpeg("jpeg grey", JCS_GRAYSCALE, false),
        jpeg("jpeg cmyk", JCS_CMYK, false),
        gif("gif", {.width = kW, .height = kH}),
        gif("gif interlaced", {.width = kW, .height = kH, .interlaced = true}),
        gif("gif with the frame's own colours", {.width = kW, .height = kH, .localColours = true}),
        gif("gif with a clear colour", {.width = kW, .height = kH, .transparent = 1}),
        // Two blocks' centres fall within the frame, the other six outside,
        // which stay clear although the screen names a white background.
        gif("gif whose frame is smaller than its screen and off its corner",
            {.width = kW,
             .height = kH,
             .left = 150,
             .top = 20,
             .frameWidth = 300,
             .frameHeight = 180,
             .background = 3}),
        gif("gif interlaced, its own colours, a clear colour, off the corner",
            {.width = kW,
             .height = kH,
             .left = 150,
             .top = 20,
             .frameWidth = 300,
             .frameHeight = 180,
             .interlaced = true,
             .localColours = true,
             .transparent = 2}),
        // At a small bound no column of the grid falls in the frame, which
        // lies on the edge between two blocks (where scaling blurs it).
        gif("gif interlaced, its frame one column wide",
            {.width = kW, .height = kH, .left = 301, .frameWidth = 1, .interlaced = true}),
    };
}

}  // namespace decode_at_size

using namespace decode_at_size;

// Every kind of file, at bounds that take it to a fraction of its size (an
// eighth and beyond; between a half and a quarter), just under its size, and
// over it: the pixels made are the bound's, the picture's shape is kept, and
// they show what the whole picture scaled down shows.
TEST(DecodeAtSize, EveryKindOfPictureComesAtTheBoundWithItsOwnPixels) {
    struct Bound {
        const char* name;
        Size size;
        Fit fit;
    };
    const Bound bounds[] = {
        {"banner, inside", {320, 50}, Fit::Inside},
        {"banner, covering", {320, 50}, Fit::Covering},
        {"a third, inside", {200, 200}, Fit::Inside},
        {"just under, covering", {600, 398}, Fit::Covering},
        {"larger than the picture", {1000, 1000}, Fit::Inside},
    };
    for (const Picture& picture : EveryKind()) {
        SCOPED_TRACE(picture.name);
        auto whole = DecodedWholeOnWorker(picture.bytes);
        ASSERT_TRUE(whole);
        ExpectBlocks(*whole, picture.paint, picture.width, picture.height, picture.tolerance);
        if (!picture.twin.empty()) ExpectSamePixels(*whole, *DecodedWholeOnWorker(picture.twin));
        for (const Bound& bound : bounds) {
            SCOPED_TRACE(bound.name);
            auto image = DecodedOnWorker(picture.bytes, bound.size, bound.fit);
            ASSERT_TRUE(image);
            ExpectSizeFor(*image, picture.width, picture.height, bound.size, bound.fit);
            ExpectBlocks(*image, picture.paint, picture.width, picture.height, picture.tolerance);
            ExpectAsScaled(*image, *whole, picture.tolerance + 6);
            if (!picture.twin.empty()) ExpectSamePixels(*image, *DecodedOnWorker(picture.twin, bound.size, bound.fit));
        }
    }
}

// A few kilobytes may declare the largest picture the platform takes, and a
// GIF of a few hundred bytes a screen nearly as large around a small frame:
// at a banner's bound, or a square's, it comes at that size, its blocks in
// place, and the decoding never holds as much as a byte for each pixel the
// file declares (a quarter of its whole bitmap).
TEST(DecodeAtSize, TheLargestDeclaredPictureComesAtTheBound) {
    const int w = 16384, h = 2048;
    const Paint bits = [&](int x, int y) {
        const bool on = (blockAt(x, y, w, h) % 2) == 0;
        const std::uint8_t v = on ? 255 : 0;
        return PixelRGBA{v, v, v, 255};
    };
    const Paint paint = blocks(8192, 2048, false, false);
    const GifLayout gif{.width = w, .height = h};
    const GifLayout interlacedGif{.width = w, .height = h, .interlaced = true};
    // The frame holds the second block's centre; the rest of the screen is clear.
    const GifLayout smallFrame{
        .width = 8000, .height = 4000, .left = 2900, .top = 900, .frameWidth = 200, .frameHeight = 200};
    const Data smallFrameBytes = writeGif(smallFrame);
    ASSERT_LT(smallFrameBytes.length(), 1024u) << "a few hundred bytes";
    const Picture pictures[] = {
        {"png of one bit a pixel", writePng(w, h, PNG_COLOR_TYPE_GRAY, 1, false, bits), bits, w, h, 1},
        {"png of one bit a pixel, interlaced", writePng(w, h, PNG_COLOR_TYPE_GRAY, 1, true, bits), bits, w, h, 1},
        {"jpeg", writeJpeg(8192, 2048, JCS_RGB, false, paint), paint, 8192, 2048, 10},
        {"gif", writeGif(gif), gifPaint(gif), w, h, 1},
        {"gif, interlaced", writeGif(interlacedGif), gifPaint(interlacedGif), w, h, 1},
        {"gif of 8000 x 4000 around a frame of 200 x 200", smallFrameBytes, gifPaint(smallFrame), 8000, 4000, 1},
    };
    struct Bound {
        const char* name;
        Size size;
        Fit fit;
    };
    const Bound bounds[] = {
        {"banner, inside", {320, 50}, Fit::Inside},
        {"banner, covering", {320, 50}, Fit::Covering},
        {"a square of 100, inside", {100, 100}, Fit::Inside},
    };
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        for (const Bound& bound : bounds) {
            SCOPED_TRACE(bound.name);
            std::shared_ptr<Image> image;
            const auto heap =
                platform::testing::WatchHeapDuring([&] { image = DecodedOnWorker(picture.bytes, bound.size, bound.fit); });
            ASSERT_TRUE(image);
            ExpectSizeFor(*image, picture.width, picture.height, bound.size, bound.fit);
            ExpectBlocks(*image, picture.paint, picture.width, picture.height, picture.tolerance);
            if (heap) {
                EXPECT_LT(heap->peak, std::int64_t(picture.width) * picture.height);
            }
        }
    }
    // For contrast, where the watch is kept: decoded whole, the small file
    // does make its whole bitmap, and the watch sees it.
    std::shared_ptr<Image> whole;
    const auto heap = platform::testing::WatchHeapDuring([&] { whole = DecodedWholeOnWorker(smallFrameBytes); });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->pixelWidth(), 8000);
    if (heap) {
        EXPECT_GE(heap->peak, std::int64_t(8000) * 4000 * 4);
    }
}

// Damaged and lying files fail at any bound as they fail whole, and so does a
// bound that asks for nothing.
TEST(DecodeAtSize, DamagedFilesAndEmptyBoundsGiveNoPicture) {
    const Paint paint = blocks(kW, kH, false, true);
    const Data png = writePng(kW, kH, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, paint);
    const Data interlaced = writePng(kW, kH, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, paint);
    const Data jpeg = writeJpeg(kW, kH, JCS_RGB, false, paint);
    const Data progressive = writeJpeg(kW, kH, JCS_RGB, true, paint);
    const Data gif = writeGif(kW, kH);
    const Data interlacedGif = writeGif({.width = kW, .height = kH, .interlaced = true});
    ASSERT_GT(pngChunks(png).size(), 4u) << "the data in several chunks";
    struct Case {
        const char* name;
        Data bytes;
    } cases[] = {
        {"png cut in half", png.subdata(0, png.length() / 2)},
        {"png without its last data chunk", withoutLastDataChunk(png)},
        // The rows a small bound keeps come in the first passes: the last
        // pass, missing here, is still owed.
        {"interlaced png without its last data chunk", withoutLastDataChunk(interlaced)},
        {"interlaced png cut in half", interlaced.subdata(0, interlaced.length() / 2)},
        {"png taller than its data", withPngSize(png, kW, 4000)},
        {"png wider than its data", withPngSize(png, 4000, kH)},
        {"png of 100000 x 100000", withPngSize(png, 100000, 100000)},
        {"png of 16385 x 1", withPngSize(png, 16385, 1)},
        {"png of 0 x 0", withPngSize(png, 0, 0)},
        {"jpeg cut in half", jpeg.subdata(0, jpeg.length() / 2)},
        {"progressive jpeg cut in half", progressive.subdata(0, progressive.length() / 2)},
        {"jpeg of 65535 x 65535", withJpegSize(jpeg, 0xFFFF, 0xFFFF)},
        {"jpeg of 0 x 16", withJpegSize(jpeg, 0, 16)},
        {"gif cut in half", gif.subdata(0, gif.length() / 2)},
        // Every pixel's code is there; the end of the picture's data is not.
        {"gif without the end of its picture's data", gif.subdata(0, gif.length() - 2)},
        {"interlaced gif cut in its last pass", interlacedGif.subdata(0, interlacedGif.length() * 3 / 4)},
        {"gif whose frame reaches past the screen's right", withGifFrameAt(gif, 1, 0)},
        {"gif whose frame reaches past the screen's foot", withGifFrameAt(gif, 0, 1)},
        {"gif without a colour table", withoutGifColours(gif)},
        {"gif of 20000 x 400", withGifScreen(gif, 20000, 400)},
        {"gif of 16384 x 4096", withGifScreen(gif, 16384, 4096)},
        {"gif of 0 x 0", withGifScreen(gif, 0, 0)},
        {"gif whose trailer comes before any frame",
         [&] {
             Data cut = gif.subdata(0, kGifFrameAt);
             cut.append(std::string_view(";"));
             return cut;
         }()},
        {"gif signature only", Data::fromString("GIF89a")},
        {"text", Data::fromString("<html>not a picture</html>")},
        {"empty", Data()},
    };
    const std::pair<const char*, Size> bounds[] = {
        {"banner", {320, 50}}, {"one pixel", {1, 1}}, {"larger than the picture", {4096, 4096}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodedWholeOnWorker(c.bytes), nullptr);
        EXPECT_FALSE(platform::testing::OnWorker([&] { return Image::isDecodable(c.bytes); }));
        for (const auto& [name, bound] : bounds) {
            SCOPED_TRACE(name);
            EXPECT_EQ(DecodedOnWorker(c.bytes, bound, Fit::Inside), nullptr);
            EXPECT_EQ(DecodedOnWorker(c.bytes, bound, Fit::Covering), nullptr);
        }
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<const char*, Size> empty[] = {
        {"no width", {0, 50}}, {"no height", {320, 0}}, {"negative", {-320, -50}}, {"not a number", {nan, 50}}};
    for (const auto& [name, bound] : empty) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DecodedOnWorker(png, bound, Fit::Inside), nullptr);
        EXPECT_EQ(DecodedOnWorker(jpeg, bound, Fit::Covering), nullptr);
    }
    EXPECT_TRUE(DecodedOnWorker(png, {320, 50}, Fit::Inside)) << "the undamaged file, for contrast";
    EXPECT_TRUE(DecodedOnWorker(interlaced, {320, 50}, Fit::Inside));
    // A GIF's first frame is whole without the trailer that ends the file.
    EXPECT_TRUE(DecodedOnWorker(gif.subdata(0, gif.length() - 1), {320, 50}, Fit::Inside));
    EXPECT_TRUE(DecodedOnWorker(interlacedGif, {320, 50}, Fit::Inside));
}

// A picture decoded for a view comes as the whole picture fitted to the view
// would, by the view's content mode, without the whole picture being made; a
// view not laid out yet takes the screen's pixels as the bound.
TEST(DecodeAtSize, APictureDecodedForAViewIsFittedAsTheWholePictureWouldBe) {
    struct Case {
        const char* name;
        int width, height;
        ContentMode mode;
        Size view;
        int keptWidth, keptHeight;  // pixels
    };
    const Case cases[] = {
        {"stretched down to the view", 3200, 500, ContentMode::ScaleToFill, {320, 50}, 320, 50},
        {"stretched, of another shape", 800, 800, ContentMode::ScaleToFill, {320, 50}, 320, 50},
        {"fitted inside, keeping its shape", 1000, 1000, ContentMode::ScaleAspectFit, {320, 50}, 50, 50},
        {"filling the view, keeping its shape", 1000, 500, ContentMode::ScaleAspectFill, {320, 50}, 320, 160},
        {"smaller than the view: as it came", 100, 20, ContentMode::ScaleToFill, {320, 50}, 100, 20},
        {"drawn at its own size: as it came", 1000, 1000, ContentMode::Center, {320, 50}, 1000, 1000},
        {"no view size, within the screen: as it came", 600, 400, ContentMode::ScaleToFill, {0, 0}, 600, 400},
        // A 320 x 480 screen, covered.
        {"no view size, larger than the screen", 2000, 1000, ContentMode::ScaleToFill, {0, 0}, 960, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Paint paint = blocks(c.width, c.height, false, true);
        const Data png = writePng(c.width, c.height, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, paint);
        auto expected = platform::testing::OnWorker(
            [&] { return ImageView::fittedToView(Image::imageWithData(png), c.mode, c.view); });
        auto got = platform::testing::OnWorker([&] { return ImageView::decodedForView(png, c.mode, c.view); });
        ASSERT_TRUE(expected && got);
        EXPECT_EQ(got->pixelWidth(), c.keptWidth);
        EXPECT_EQ(got->pixelHeight(), c.keptHeight);
        // In points it may keep the picture's own size (drawn by the view's
        // mode, only its shape counts): the shape is the whole picture's.
        EXPECT_NEAR(got->size().width / got->size().height, expected->size().width / expected->size().height,
                    0.01);
        ExpectBlocks(*got, paint, c.width, c.height, 1);
        if (c.view.width > 0) ExpectAsScaled(*got, *expected, 7);
    }
    EXPECT_EQ(platform::testing::OnWorker([] {
                  return ImageView::decodedForView(Data::fromString("no picture"), ContentMode::ScaleToFill, {320, 50});
              }),
              nullptr);
}

// Pictures decoded at bounds, and stretchable copies of them, draw where and
// as large as the whole picture would: only the pixels per point differ.
TEST(DecodeAtSize, APictureDecodedSmallerKeepsItsPlaceWhenDrawn) {
    const Paint paint = blocks(800, 400, false, false);
    const Data png = writePng(800, 400, PNG_COLOR_TYPE_RGB, 8, false, paint);
    auto image = DecodedOnWorker(png, {200, 200}, Fit::Inside);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 200);
    EXPECT_EQ(image->pixelHeight(), 100);
    EXPECT_EQ(image->size(), (Size{800, 400}));
    EXPECT_DOUBLE_EQ(image->scale(), 0.25);
    auto stretchable = image->stretchableImage(40, 20);
    EXPECT_EQ(stretchable->size(), (Size{800, 400}));
    EXPECT_EQ(stretchable->leftCapWidth(), 40);
    EXPECT_EQ(stretchable->topCapHeight(), 20);

    // Drawn into a view of the picture's own size, each block lands where the
    // whole picture puts it.
    auto view = std::make_shared<platform::ui::ImageView>(image);
    EXPECT_EQ(view->frame().size, (Size{800, 400}));
    auto drawn = view->renderToImage();
    ASSERT_TRUE(drawn);
    ExpectBlocks(*drawn, paint, 800, 400, 2);
}

// Decodings at bounds run side by side on workers, as ads decode their
// pictures while artwork is decoded.
TEST(DecodeAtSize, DecodingsAtBoundsRunSideBySide) {
    const auto pictures = EveryKind();
    std::vector<int> ok(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < pictures.size(); ++i) {
                const Picture& picture = pictures[(i + std::size_t(t)) % pictures.size()];
                auto image = Image::imageWithData(picture.bytes, {64, 64}, t % 2 ? Fit::Inside : Fit::Covering);
                if (!image || image->size() != Size{double(kW), double(kH)}) return;
            }
            ok[std::size_t(t)] = 1;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok, std::vector<int>(6, 1));
}

// A picture whose view is not known yet is decoded for the screen: at the
// screen's pixels, covered, so that however the screen shows it (fitted,
// filling, stretched) it has the pixels it needs, and no more.
TEST(DecodeAtSize, APictureForTheScreenCoversTheScreensPixels) {
    struct Case {
        const char* name;
        Size screen;
        double scale;
        int width, height;  // decoded at
    };
    const Case cases[] = {
        {"a phone's screen", {320, 480}, 1, 960, 480},
        {"at twice the pixels: the whole picture", {320, 480}, 2, 1200, 600},
        {"a screen of the picture's shape", {100, 50}, 1, 100, 50},
    };
    const Paint paint = blocks(1200, 600, false, true);
    const Data png = writePng(1200, 600, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, paint);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ui::Screen::mainScreen().setBounds({0, 0, c.screen.width, c.screen.height});
        platform::ui::Screen::mainScreen().setScale(c.scale);
        auto image = platform::testing::OnWorker([&] { return Image::imageWithDataForScreen(png); });
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.width);
        EXPECT_EQ(image->pixelHeight(), c.height);
        EXPECT_EQ(image->size(), (Size{1200, 600}));
        ExpectBlocks(*image, paint, 1200, 600, 1);
    }
    platform::ui::Screen::resetMain();
}

