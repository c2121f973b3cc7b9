#include "platform/ui/Image.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/ui/CairoSupport.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

// --- bridges to the drawing library (CairoSupport.h) ---

namespace cairo_support {

bool acceptableSize(long long width, long long height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

cairo_surface_t* surfaceReading(const Image& image) {
    auto& px = const_cast<Image::Pixels&>(image.pixels());
    return surfaceWriting(px);
}

cairo_surface_t* surfaceWriting(Image::Pixels& px) {
    return cairo_image_surface_create_for_data(px.bytes.data(), CAIRO_FORMAT_ARGB32, px.width, px.height,
                                               px.stride);
}

std::shared_ptr<Image> imageFromSurface(cairo_surface_t* surface) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    auto px = Image::Pixels::make(w, h);
    if (!px) return nullptr;
    const unsigned char* src = cairo_image_surface_get_data(surface);
    int srcStride = cairo_image_surface_get_stride(surface);
    cairo_format_t format = cairo_image_surface_get_format(surface);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = src + std::size_t(y) * srcStride;
        if (format == CAIRO_FORMAT_ARGB32) {
            std::memcpy(px->row(y), row, std::size_t(w) * 4);
        } else if (format == CAIRO_FORMAT_RGB24) {
            auto* out = px->row(y);
            auto* in = reinterpret_cast<const std::uint32_t*>(row);
            for (int x = 0; x < w; ++x) out[x] = in[x] | 0xFF000000u;
        } else if (format == CAIRO_FORMAT_A8) {
            auto* out = px->row(y);
            for (int x = 0; x < w; ++x) out[x] = std::uint32_t(row[x]) << 24;
        } else {
            return nullptr;
        }
    }
    return std::make_shared<Image>(std::move(px));
}

}  // namespace cairo_support

using namespace cairo_support;

// --- pixels ---

std::unique_ptr<Image::Pixels> Image::Pixels::make(int width, int height) {
    if (!acceptableSize(width, height)) return nullptr;
    auto px = std::make_unique<Pixels>();
    px->width = width;
    px->height = height;
    px->stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    px->bytes.assign(std::size_t(px->stride) * height, 0);
    return px;
}

Image::Image(std::unique_ptr<Pixels> pixels) : pixels_(std::move(pixels)) {
    if (!pixels_) pixels_ = std::make_unique<Pixels>();
}

Image::~Image() = default;

// --- decoding ---
//
// Every decoder hands its rows, one at a time and top first, to a RowShrinker,
// which averages them down to the size the caller asked for as they come: a
// picture's whole bitmap exists only when it is wanted at its own size. JPEG
// first lets the library decode at a fraction of the size (its DCT scaling,
// in eighths) and shrinks only what is left; PNG is read a row at a time with
// libpng (an interlaced one into a grid of every 2nd, 4th or 8th pixel, the
// coarsest that still holds the size asked for). GIF's first frame is read a
// line at a time with giflib: one stored top to bottom streams as the others
// do; an interlaced one, whose lines come in four passes, keeps only the
// colour indices of such a grid (or, at its own size, writes each line into
// its row of the picture), never a bitmap of the size the file declares.

namespace {

// What a decoding is asked for.
struct Want {
    bool bounded = false;
    double width = 0, height = 0;  // pixels; positive when bounded
    Image::DecodeFit fit = Image::DecodeFit::Inside;

    // The size to decode a picture of `w` x `h` pixels at: its own, or
    // smaller with its shape kept (each side at least 1).
    std::pair<int, int> sizeFor(int w, int h) const {
        if (!bounded) return {w, h};
        const double across = width / w, down = height / h;
        double k = fit == Image::DecodeFit::Inside ? std::min(across, down) : std::max(across, down);
        if (!(k < 1)) return {w, h};
        // Inside rounds down, so the bound holds; Covering rounds up, so the
        // picture still covers it. The slack absorbs the division's error.
        auto side = [&](int n) {
            const double exact = n * k;
            const double rounded = fit == Image::DecodeFit::Inside ? std::floor(exact + 1e-6) : std::ceil(exact - 1e-6);
            return std::clamp(int(rounded), 1, n);
        };
        return {side(w), side(h)};
    }
};

// Straight RGBA rows to premultiplied ARGB32.
void storeRGBA(const unsigned char* in, std::uint32_t* out, int width) {
    for (int x = 0; x < width; ++x, in += 4) {
        std::uint32_t a = in[3];
        std::uint32_t r = (in[0] * a + 127) / 255, g = (in[1] * a + 127) / 255, b = (in[2] * a + 127) / 255;
        out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

// Takes a picture's straight RGBA rows in order and writes them, each output
// pixel the average of the input pixels it covers (in premultiplied terms,
// so transparent pixels lend no colour), into pixels no larger than the
// input. Holds one output row of sums: its memory follows the output.
class RowShrinker {
public:
    RowShrinker(int inWidth, int inHeight, Image::Pixels& out)
        : inWidth_(inWidth), inHeight_(inHeight), out_(out) {
        if (identity()) return;
        column_.resize(std::size_t(inWidth));
        perColumn_.assign(std::size_t(out.width), 0);
        for (int x = 0; x < inWidth; ++x) {
            column_[std::size_t(x)] = int(std::int64_t(x) * out.width / inWidth);
            ++perColumn_[std::size_t(column_[std::size_t(x)])];
        }
        sums_.assign(std::size_t(out.width) * 4, 0);
    }

    // The next row, `inWidth` pixels; rows past the last are ignored.
    void add(const unsigned char* rgba) {
        if (y_ >= inHeight_) return;
        if (identity()) {
            storeRGBA(rgba, out_.row(y_++), inWidth_);
            return;
        }
        for (int x = 0; x < inWidth_; ++x, rgba += 4) {
            std::uint64_t* sum = &sums_[std::size_t(column_[std::size_t(x)]) * 4];
            const std::uint32_t a = rgba[3];
            sum[0] += rgba[0] * a, sum[1] += rgba[1] * a, sum[2] += rgba[2] * a, sum[3] += a;
        }
        ++rows_;
        const int outY = outRow(y_);
        ++y_;
        if (y_ == inHeight_ || outRow(y_) != outY) emit(outY);
    }

private:
    bool identity() const { return inWidth_ == out_.width && inHeight_ == out_.height; }
    int outRow(int y) const { return int(std::int64_t(y) * out_.height / inHeight_); }

    void emit(int outY) {
        std::uint32_t* out = out_.row(outY);
        for (int x = 0; x < out_.width; ++x) {
            std::uint64_t* sum = &sums_[std::size_t(x) * 4];
            const std::uint64_t n = std::uint64_t(perColumn_[std::size_t(x)]) * std::uint64_t(rows_);
            const std::uint64_t a = (sum[3] + n / 2) / n;
            auto colour = [&](std::uint64_t v) { return std::min<std::uint64_t>(a, (v + 255 * n / 2) / (255 * n)); };
            out[x] = std::uint32_t((a << 24) | (colour(sum[0]) << 16) | (colour(sum[1]) << 8) | colour(sum[2]));
            sum[0] = sum[1] = sum[2] = sum[3] = 0;
        }
        rows_ = 0;
    }

    const int inWidth_, inHeight_;
    Image::Pixels& out_;
    std::vector<int> column_;         // the output column of each input column
    std::vector<int> perColumn_;      // input columns per output column
    std::vector<std::uint64_t> sums_;  // r*a, g*a, b*a, a per output pixel of the row being made
    int rows_ = 0;                    // input rows in those sums
    int y_ = 0;                       // next input row
};

// A decoded picture and the size it declared.
struct Decoded {
    std::unique_ptr<Image::Pixels> px;
    int width = 0, height = 0;
};

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(err->jump, 1);
}
void jpegSilence(j_common_ptr) {}

// Warnings are corrupt data the library works around; a file that ends early
// is refused (the whole image must be there), other warnings are tolerated.
void jpegDecodeMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(cinfo);
}

// A progressive file can hold any number of scans, each a pass over the
// whole image: past this many it is refused rather than decoded for minutes.
constexpr int kMaxJpegScans = 256;

void jpegProgress(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > kMaxJpegScans) jpegErrorExit(common);
}

// What the JPEG decoder fills in; kept outside the function that calls
// setjmp, so no local of that function changes after it and an error's
// longjmp skips no destructor.
struct JpegDecoding {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    std::vector<unsigned char> row;   // as decoded
    std::vector<unsigned char> rgba;  // as stored
    std::unique_ptr<Image::Pixels> px;
    std::unique_ptr<RowShrinker> shrink;
    int width = 0, height = 0;  // as declared
};

bool decodeJpegInto(const Data& data, const Want& want, JpegDecoding& d) {
    d.cinfo.err = jpeg_std_error(&d.err.mgr);
    d.err.mgr.error_exit = jpegErrorExit;
    d.err.mgr.output_message = jpegSilence;
    d.err.mgr.emit_message = jpegDecodeMessage;
    if (setjmp(d.err.jump)) {
        jpeg_destroy_decompress(&d.cinfo);
        d.px.reset();
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.progress.progress_monitor = jpegProgress;
    d.cinfo.progress = &d.progress;
    jpeg_mem_src(&d.cinfo, data.bytes(), static_cast<unsigned long>(data.length()));
    if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK ||
        !acceptableSize(d.cinfo.image_width, d.cinfo.image_height)) {
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    d.width = static_cast<int>(d.cinfo.image_width), d.height = static_cast<int>(d.cinfo.image_height);
    const auto [tw, th] = want.sizeFor(d.width, d.height);
    // The library decodes at n/8 of the size: the smallest n that still
    // holds the size asked for, the rest is averaged down below. Exactly,
    // not as the library rounds the result up: a picture of 2 pixels at 5/8
    // would come as 2 pixels blurred into each other.
    d.cinfo.scale_denom = 8;
    d.cinfo.scale_num = 8;
    for (unsigned n = 1; n < 8; ++n) {
        if (std::int64_t(d.width) * n >= std::int64_t(tw) * 8 && std::int64_t(d.height) * n >= std::int64_t(th) * 8) {
            d.cinfo.scale_num = n;
            break;
        }
    }
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&d.cinfo);
    const int w = static_cast<int>(d.cinfo.output_width), h = static_cast<int>(d.cinfo.output_height);
    const int components = d.cinfo.output_components;
    d.px = Image::Pixels::make(std::min(tw, w), std::min(th, h));
    if (!d.px || components != (cmyk ? 4 : 3)) {
        jpeg_destroy_decompress(&d.cinfo);
        d.px.reset();
        return false;
    }
    d.shrink = std::make_unique<RowShrinker>(w, h, *d.px);
    d.row.assign(std::size_t(w) * components, 0);
    d.rgba.assign(std::size_t(w) * 4, 255);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        unsigned char* row = d.row.data();
        jpeg_read_scanlines(&d.cinfo, &row, 1);
        for (int x = 0; x < w; ++x) {
            const unsigned char* in = row + std::size_t(x) * components;
            unsigned char* out = &d.rgba[std::size_t(x) * 4];
            if (cmyk) {
                // Stored inverted by the writers that make CMYK files.
                for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(in[c] * in[3] / 255);
            } else {
                out[0] = in[0], out[1] = in[1], out[2] = in[2];
            }
        }
        d.shrink->add(d.rgba.data());
    }
    jpeg_finish_decompress(&d.cinfo);
    jpeg_destroy_decompress(&d.cinfo);
    return true;
}

Decoded decodeJpeg(const Data& data, const Want& want) {
    auto d = std::make_unique<JpegDecoding>();
    if (!decodeJpegInto(data, want, *d)) return {};
    d->shrink.reset();
    return Decoded{std::move(d->px), d->width, d->height};
}

// What libpng fills in, kept outside the function that calls setjmp (as for
// JPEG above). Released with the decoding, however it ended.
struct PngDecoding {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0, at = 0;
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0;
    std::vector<unsigned char> row;   // one row as read, RGBA
    std::vector<unsigned char> grid;  // interlaced: every step-th pixel of every step-th row
    std::unique_ptr<Image::Pixels> px;
    std::unique_ptr<RowShrinker> shrink;

    ~PngDecoding() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void pngRead(png_structp png, png_bytep out, std::size_t length) {
    auto* d = static_cast<PngDecoding*>(png_get_io_ptr(png));
    if (length > d->length - d->at) png_error(png, "cut short");
    std::memcpy(out, d->bytes + d->at, length);
    d->at += length;
}

// Errors end the decoding (at its setjmp) without a word on stderr; warnings
// are damage the library works around.
[[noreturn]] void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarn(png_structp, png_const_charp) {}

bool decodePngInto(const Data& data, const Want& want, PngDecoding& d) {
    d.bytes = data.bytes(), d.length = data.length();
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, pngFail, pngWarn);
    if (!d.png) return false;
    d.info = png_create_info_struct(d.png);
    if (!d.info) return false;
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_set_read_fn(d.png, &d, pngRead);
    png_set_user_limits(d.png, kMaxSide, kMaxSide);
    png_read_info(d.png, d.info);
    png_get_IHDR(d.png, d.info, &d.width, &d.height, &d.depth, &d.type, &d.interlace, nullptr, nullptr);
    if (!acceptableSize(d.width, d.height)) return false;
    // Every kind to 8-bit RGBA: palette and grey expanded, a transparent
    // colour made alpha, 16 bits scaled to 8, opaque alpha added.
    const bool keyed = png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;
    if (d.type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
    if (d.type == PNG_COLOR_TYPE_GRAY && d.depth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
    if (keyed) png_set_tRNS_to_alpha(d.png);
    if (d.depth == 16) png_set_scale_16(d.png);
    if (d.type == PNG_COLOR_TYPE_GRAY || d.type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(d.png);
    if ((d.type & PNG_COLOR_MASK_ALPHA) == 0 && !keyed) png_set_add_alpha(d.png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    const int w = int(d.width), h = int(d.height);
    if (png_get_rowbytes(d.png, d.info) != std::size_t(w) * 4) return false;
    const auto [tw, th] = want.sizeFor(w, h);
    d.row.assign(std::size_t(w) * 4, 0);
    if (passes == 1) {
        d.px = Image::Pixels::make(tw, th);
        if (!d.px) return false;
        d.shrink = std::make_unique<RowShrinker>(w, h, *d.px);
        for (int y = 0; y < h; ++y) {
            png_read_row(d.png, d.row.data(), nullptr);
            d.shrink->add(d.row.data());
        }
    } else {
        // Each pass brings its own pixels of its rows; those on the grid are
        // kept. The passes past the grid's are still read, so that a file
        // cut short there is refused as it would be at full size.
        int step = 8;
        while (step > 1 && ((w + step - 1) / step < tw || (h + step - 1) / step < th)) step /= 2;
        const int gw = (w + step - 1) / step, gh = (h + step - 1) / step;
        d.grid.assign(std::size_t(gw) * gh * 4, 0);
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < h; ++y) {
                png_read_row(d.png, d.row.data(), nullptr);
                if (y % step != 0 || !PNG_ROW_IN_INTERLACE_PASS(y, pass)) continue;
                unsigned char* to = &d.grid[std::size_t(y / step) * gw * 4];
                for (int gx = 0; gx < gw; ++gx) {
                    const int x = gx * step;
                    if (PNG_COL_IN_INTERLACE_PASS(x, pass)) std::memcpy(to + gx * 4, &d.row[std::size_t(x) * 4], 4);
                }
            }
        }
        d.px = Image::Pixels::make(std::min(tw, gw), std::min(th, gh));
        if (!d.px) return false;
        d.shrink = std::make_unique<RowShrinker>(gw, gh, *d.px);
        for (int gy = 0; gy < gh; ++gy) d.shrink->add(&d.grid[std::size_t(gy) * gw * 4]);
    }
    png_read_end(d.png, nullptr);
    return true;
}

Decoded decodePng(const Data& data, const Want& want) {
    auto d = std::make_unique<PngDecoding>();
    if (!decodePngInto(data, want, *d)) return {};
    d->shrink.reset();
    return Decoded{std::move(d->px), int(d->width), int(d->height)};
}

bool hasPrefix(const Data& data, std::string_view magic) {
    return data.length() >= magic.size() && std::memcmp(data.bytes(), magic.data(), magic.size()) == 0;
}

// A PNG's chunks, each within the file, up to its IEND chunk: a file cut
// short or with a chunk claiming more than the file holds is refused before
// any decoding starts.
bool pngChunksWithinFile(const Data& data) {
    const std::uint8_t* p = data.bytes();
    const std::size_t size = data.length();
    std::size_t at = 8;  // after the signature
    while (size - at >= 12) {
        const std::size_t length = (std::size_t(p[at]) << 24) | (std::size_t(p[at + 1]) << 16) |
                                   (std::size_t(p[at + 2]) << 8) | p[at + 3];
        if (length > size - at - 12) return false;
        if (std::memcmp(p + at + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    return false;  // no IEND: cut short
}

// What giflib reads from: the file's bytes. A read past their end gives fewer
// bytes than asked, which giflib takes as an error, so a file cut short is
// refused wherever it ends (in a block, in the picture's data or before the
// end of its data).
struct GifSource {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0, at = 0;
};

int gifRead(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t n = std::min(std::size_t(std::max(length, 0)), source->length - source->at);
    if (n > 0) std::memcpy(out, source->bytes + source->at, n);
    source->at += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// Each index's colour as straight RGBA, the bytes in the order the rows are
// handed on: the frame's own table if it has one, else the file's; the
// transparent index, and any past the table, clear (transparent black).
using GifColours = std::array<std::array<unsigned char, 4>, 256>;

void colourGifRow(const GifColours& colours, const GifPixelType* indices, int count, unsigned char* rgba) {
    for (int x = 0; x < count; ++x) std::memcpy(rgba + std::size_t(x) * 4, colours[indices[x]].data(), 4);
}

// An interlaced frame's rows come in four passes: every 8th row from the
// first, every 8th from the 5th, every 4th from the 3rd, every 2nd from the 2nd.
constexpr int kGifPassStart[4] = {0, 4, 2, 1};
constexpr int kGifPassStep[4] = {8, 8, 4, 2};

// The first frame, read a line at a time, on a picture of the screen's size
// (the size the file declares). Pixels outside the frame are clear, whatever
// background colour the screen names. A frame that reaches outside the
// screen, has no colours or has no pixels is refused as damage, as is a file
// that ends before the frame's data does.
Decoded decodeGif(const Data& data, const Want& want) {
    GifSource source{data.bytes(), data.length()};
    int error = 0;
    GifFile gif(DGifOpen(&source, gifRead, &error));
    if (!gif) return {};
    // The size from the screen's descriptor, refused before anything of it
    // is allocated.
    const int w = gif->SWidth, h = gif->SHeight;
    if (!acceptableSize(w, h)) return {};
    // Up to the first frame: extensions are skipped, but the last graphic
    // control block before the frame says which of its colours is clear.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return {};
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) return {};  // the trailer before any frame
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return {};
        GraphicsControlBlock control{};
        // One of another length is not understood, and left as if absent.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            transparent = control.TransparentColor;
        while (block)
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return {};
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return {};
    const GifImageDesc frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 || frame.Left + frame.Width > w ||
        frame.Top + frame.Height > h)
        return {};
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return {};
    GifColours colours{};
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
        if (i == transparent) continue;
        const GifColorType& c = map->Colors[i];
        colours[std::size_t(i)] = {c.Red, c.Green, c.Blue, 255};
    }

    Decoded out;
    out.width = w, out.height = h;
    const auto [tw, th] = want.sizeFor(w, h);
    std::vector<GifPixelType> line(std::size_t(frame.Width));
    auto readLine = [&] { return DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_ERROR; };
    if (!frame.Interlace) {
        // Streamed: a row of the screen at a time, the frame's line in its place.
        out.px = Image::Pixels::make(tw, th);
        if (!out.px) return {};
        RowShrinker shrink(w, h, *out.px);
        std::vector<unsigned char> row(std::size_t(w) * 4, 0);
        unsigned char* inFrame = row.data() + std::size_t(frame.Left) * 4;
        for (int y = 0; y < h; ++y) {
            if (y < frame.Top || y >= frame.Top + frame.Height) {
                std::memset(inFrame, 0, std::size_t(frame.Width) * 4);
            } else {
                if (!readLine()) return {};
                colourGifRow(colours, line.data(), frame.Width, inFrame);
            }
            shrink.add(row.data());
        }
        return out;
    }
    if (tw == w && th == h) {
        // Interlaced, at its own size: each line goes straight to its row.
        out.px = Image::Pixels::make(w, h);
        if (!out.px) return {};
        std::vector<unsigned char> rgba(std::size_t(frame.Width) * 4);
        for (int pass = 0; pass < 4; ++pass)
            for (int fy = kGifPassStart[pass]; fy < frame.Height; fy += kGifPassStep[pass]) {
                if (!readLine()) return {};
                colourGifRow(colours, line.data(), frame.Width, rgba.data());
                storeRGBA(rgba.data(), out.px->row(frame.Top + fy) + frame.Left, frame.Width);
            }
        return out;
    }
    // Interlaced, smaller: the colour indices of a grid of every 2nd, 4th or
    // 8th pixel of every such row (the coarsest that still holds the size
    // asked for, as for PNG) are kept as the lines come, then shrunk. Every
    // line is still read, so that a file cut short is refused.
    int step = 8;
    while (step > 1 && ((w + step - 1) / step < tw || (h + step - 1) / step < th)) step /= 2;
    const int gw = (w + step - 1) / step, gh = (h + step - 1) / step;
    // The grid's columns and rows that fall in the frame: [gx0, gx1) x [gy0, gy1),
    // none when the frame lies between two of them.
    auto onGrid = [step](int at) { return (at + step - 1) / step; };
    const int gx0 = onGrid(frame.Left), gx1 = onGrid(frame.Left + frame.Width);
    const int gy0 = onGrid(frame.Top), gy1 = onGrid(frame.Top + frame.Height);
    const std::size_t across = std::size_t(gx1 - gx0);
    std::vector<GifPixelType> grid(across * std::size_t(gy1 - gy0));
    for (int pass = 0; pass < 4; ++pass)
        for (int fy = kGifPassStart[pass]; fy < frame.Height; fy += kGifPassStep[pass]) {
            if (!readLine()) return {};
            const int y = frame.Top + fy;
            if (y % step != 0) continue;
            GifPixelType* to = grid.data() + std::size_t(y / step - gy0) * across;
            for (int gx = gx0; gx < gx1; ++gx) to[gx - gx0] = line[std::size_t(gx * step - frame.Left)];
        }
    out.px = Image::Pixels::make(std::min(tw, gw), std::min(th, gh));
    if (!out.px) return {};
    RowShrinker shrink(gw, gh, *out.px);
    std::vector<unsigned char> row(std::size_t(gw) * 4, 0);
    unsigned char* inFrame = row.data() + std::size_t(gx0) * 4;
    for (int gy = 0; gy < gh; ++gy) {
        if (gy < gy0 || gy >= gy1)
            std::memset(inFrame, 0, across * 4);
        else
            colourGifRow(colours, grid.data() + std::size_t(gy - gy0) * across, int(across), inFrame);
        shrink.add(row.data());
    }
    return out;
}

// Only the formats the API promises, told apart by their first bytes.
Decoded decode(const Data& data, const Want& want) {
    if (data.empty() || data.length() > std::size_t(INT32_MAX)) return {};
    if (hasPrefix(data, "\xFF\xD8\xFF")) return decodeJpeg(data, want);
    if (hasPrefix(data, "\x89PNG\r\n\x1A\n")) return pngChunksWithinFile(data) ? decodePng(data, want) : Decoded{};
    if (hasPrefix(data, "GIF87a") || hasPrefix(data, "GIF89a")) return decodeGif(data, want);
    return {};
}

std::mutex& namedMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::shared_ptr<Image>, std::less<>>& namedCache() {
    static std::map<std::string, std::shared_ptr<Image>, std::less<>> cache;
    return cache;
}

}  // namespace

namespace {

std::shared_ptr<Image> imageFromFile(const std::string& path) {
    auto data = FileManager::defaultManager().contentsAtPath(path);
    if (!data) return nullptr;
    auto decoded = decode(*data, Want{});
    if (!decoded.px) return nullptr;
    return std::make_shared<Image>(std::move(decoded.px));
}

}  // namespace

// Pictures come from servers and files whose size is not ours: decoded on a
// worker, whatever the size.
std::shared_ptr<Image> Image::imageWithData(const Data& data) {
    AssertOffMainLoop("picture decoding");
    auto decoded = decode(data, Want{});
    if (!decoded.px) return nullptr;
    return std::make_shared<Image>(std::move(decoded.px));
}

std::shared_ptr<Image> Image::imageWithData(const Data& data, Size bound, DecodeFit fit) {
    AssertOffMainLoop("picture decoding");
    if (!(bound.width > 0) || !(bound.height > 0)) return nullptr;  // also NaN
    auto decoded = decode(data, Want{true, bound.width, bound.height, fit});
    if (!decoded.px) return nullptr;
    const bool smaller = decoded.px->width != decoded.width || decoded.px->height != decoded.height;
    auto image = std::make_shared<Image>(std::move(decoded.px));
    if (smaller) image->decodedFrom_ = Size{double(decoded.width), double(decoded.height)};
    return image;
}

std::shared_ptr<Image> Image::imageWithDataForScreen(const Data& data) {
    return imageWithData(data, Screen::mainPixelSize(), DecodeFit::Covering);
}

// Decoded at a single pixel: the whole file is still read and checked, but
// nothing of the picture's size is kept.
bool Image::isDecodable(const Data& data) {
    AssertOffMainLoop("picture decoding");
    return decode(data, Want{true, 1, 1, DecodeFit::Inside}).px != nullptr;
}

std::shared_ptr<Image> Image::imageWithContentsOfFile(const std::string& path) {
    AssertOffMainLoop("picture decoding");
    return imageFromFile(path);
}

namespace {

// "a/b.png" or "a/b" drawn at twice the size: "a/b@2x.png".
std::string DoubleSizeName(std::string_view name) {
    std::string base(name);
    std::string extension = ".png";
    const auto dot = base.rfind('.');
    const auto slash = base.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        extension = base.substr(dot);
        base.resize(dot);
    }
    return base + "@2x" + extension;
}

}  // namespace

std::shared_ptr<Image> Image::imageNamed(std::string_view name) {
    if (name.empty()) return nullptr;
    std::optional<std::string> path;
    double scale = 1;
    if (Screen::mainScreen().scale() >= 2) {
        path = Bundle::main().pathForResource(DoubleSizeName(name), "");
        if (path) scale = 2;
    }
    if (!path) path = Bundle::main().pathForResource(name, "");
    if (!path && name.find('.') == std::string_view::npos) path = Bundle::main().pathForResource(name, "png");
    if (!path) return nullptr;
    {
        std::lock_guard<std::mutex> lock(namedMutex());
        auto it = namedCache().find(*path);
        if (it != namedCache().end()) return it->second;
    }
    // The program's own resources, small and decoded once each: the screens
    // ask for them as they are built.
    const ScopedOwnResourceRead own;
    auto image = imageFromFile(*path);
    if (image) {
        image->scale_ = scale;
        std::lock_guard<std::mutex> lock(namedMutex());
        namedCache().emplace(*path, image);
    }
    return image;
}

void Image::clearNamedCache() {
    std::lock_guard<std::mutex> lock(namedMutex());
    namedCache().clear();
}

std::shared_ptr<Image> Image::blank(int pixelWidth, int pixelHeight) {
    auto px = Pixels::make(pixelWidth, pixelHeight);
    if (!px) return nullptr;
    return std::make_shared<Image>(std::move(px));
}

// --- facts ---

Size Image::size() const {
    if (decodedFrom_.width > 0) return decodedFrom_;
    return Size{pixels_->width / scale_, pixels_->height / scale_};
}
double Image::scale() const { return decodedFrom_.width > 0 ? pixels_->width / decodedFrom_.width : scale_; }
int Image::pixelWidth() const { return pixels_->width; }
int Image::pixelHeight() const { return pixels_->height; }

PixelRGBA Image::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixels_->width || y >= pixels_->height) return {};
    std::uint32_t v = pixels_->row(y)[x];
    std::uint32_t a = v >> 24;
    if (a == 0) return {};
    auto un = [a](std::uint32_t c) { return std::uint8_t(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a)); };
    return PixelRGBA{un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF), std::uint8_t(a)};
}

void Image::drawInRect(const Rect& rect) const {
    if (GraphicsContext* context = GraphicsContext::current()) context->drawImage(rect, *this);
}

void Image::drawAtPoint(Point point) const { drawInRect(Rect(point, size())); }

std::shared_ptr<Image> Image::stretchableImage(int leftCap, int topCap) const {
    auto copy = std::make_unique<Pixels>(*pixels_);
    auto image = std::make_shared<Image>(std::move(copy));
    image->scale_ = scale_;
    image->decodedFrom_ = decodedFrom_;
    // The caps are in points; the middle keeps at least one pixel.
    const Size points = size();
    auto room = [](int pixels, double inPoints) { return pixels > 0 ? int((pixels - 1) * inPoints / pixels) : 0; };
    image->leftCap_ = std::clamp(leftCap, 0, room(pixels_->width, points.width));
    image->topCap_ = std::clamp(topCap, 0, room(pixels_->height, points.height));
    return image;
}

// --- scaling ---

std::shared_ptr<Image> Image::scaledToSize(Size size) const {
    if (!(size.width > 0) || !(size.height > 0) || pixels_->width == 0) return nullptr;
    int w = std::max(1, int(std::lround(size.width))), h = std::max(1, int(std::lround(size.height)));
    auto out = Pixels::make(w, h);
    if (!out) return nullptr;
    cairo_surface_t* src = surfaceReading(*this);
    cairo_surface_t* dst = surfaceWriting(*out);
    cairo_t* cr = cairo_create(dst);
    cairo_scale(cr, double(w) / pixels_->width, double(h) / pixels_->height);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // Pad: edge pixels keep their colour instead of fading into transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(dst);
    cairo_surface_destroy(dst);
    cairo_surface_destroy(src);
    if (!ok) return nullptr;
    return std::make_shared<Image>(std::move(out));
}

// --- encoding ---

namespace {

cairo_status_t appendToData(void* closure, const unsigned char* bytes, unsigned int length) {
    static_cast<Data*>(closure)->append(bytes, length);
    return CAIRO_STATUS_SUCCESS;
}

// Kept outside the function that calls setjmp, so no local changes after it.
bool encodeJpeg(const Image::Pixels& px, int quality, unsigned char** out, unsigned long* outSize,
                std::vector<unsigned char>& rowBuffer) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegSilence;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = px.width;
    cinfo.image_height = px.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint32_t* in = px.row(int(cinfo.next_scanline));
        for (int x = 0; x < px.width; ++x) {
            // Premultiplied colour without its alpha: the image over black.
            rowBuffer[std::size_t(x) * 3 + 0] = (in[x] >> 16) & 0xFF;
            rowBuffer[std::size_t(x) * 3 + 1] = (in[x] >> 8) & 0xFF;
            rowBuffer[std::size_t(x) * 3 + 2] = in[x] & 0xFF;
        }
        JSAMPROW row = rowBuffer.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::optional<Data> Image::jpegRepresentation(double quality) const {
    if (pixels_->width <= 0 || pixels_->height <= 0) return std::nullopt;
    if (!(quality >= 0)) quality = 0;  // also NaN
    int q = std::clamp(int(std::lround(std::min(quality, 1.0) * 100)), 1, 100);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    std::vector<unsigned char> rowBuffer(std::size_t(pixels_->width) * 3);
    bool ok = encodeJpeg(*pixels_, q, &out, &outSize, rowBuffer);
    // After a failure the library may already have released or replaced the
    // buffer it handed out, so it is only ours to free on success.
    if (!ok) return std::nullopt;
    std::optional<Data> result;
    if (out && outSize > 0) result = Data(out, outSize);
    std::free(out);
    return result;
}

std::optional<Data> Image::pngRepresentation() const {
    if (pixels_->width <= 0 || pixels_->height <= 0) return std::nullopt;
    cairo_surface_t* surface = surfaceReading(*this);
    Data data;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendToData, &data);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS || data.empty()) return std::nullopt;
    return data;
}

}  // namespace platform::ui
