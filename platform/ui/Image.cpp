#include "platform/ui/Image.h"

#include <jpeglib.h>
#include <jerror.h>
#include <stb_image.h>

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

namespace {

// Straight RGBA rows to premultiplied ARGB32.
void storeRGBA(const unsigned char* in, std::uint32_t* out, int width) {
    for (int x = 0; x < width; ++x, in += 4) {
        std::uint32_t a = in[3];
        std::uint32_t r = (in[0] * a + 127) / 255, g = (in[1] * a + 127) / 255, b = (in[2] * a + 127) / 255;
        out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

// PNG and GIF go to stb_image, which is not trusted with anything else (its
// JPEG decoder has memory errors on hostile files, and it would take formats
// we do not promise, from bare headers up).
std::unique_ptr<Image::Pixels> decodeWithStb(const Data& data) {
    const auto* bytes = data.bytes();
    int len = static_cast<int>(data.length());
    int w = 0, h = 0, channels = 0;
    // The header check first, so a hostile header cannot make us allocate a huge bitmap.
    if (!stbi_info_from_memory(bytes, len, &w, &h, &channels)) return nullptr;
    if (!acceptableSize(w, h)) return nullptr;
    unsigned char* rgba = stbi_load_from_memory(bytes, len, &w, &h, &channels, 4);
    if (!rgba) return nullptr;
    auto px = acceptableSize(w, h) ? Image::Pixels::make(w, h) : nullptr;
    if (px) {
        for (int y = 0; y < h; ++y) storeRGBA(rgba + std::size_t(y) * w * 4, px->row(y), w);
    }
    stbi_image_free(rgba);
    return px;
}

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
};

bool decodeJpegInto(const Data& data, JpegDecoding& d) {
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
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&d.cinfo);
    const int w = static_cast<int>(d.cinfo.output_width), h = static_cast<int>(d.cinfo.output_height);
    const int components = d.cinfo.output_components;
    d.px = Image::Pixels::make(w, h);
    if (!d.px || components != (cmyk ? 4 : 3)) {
        jpeg_destroy_decompress(&d.cinfo);
        d.px.reset();
        return false;
    }
    d.row.assign(std::size_t(w) * components, 0);
    d.rgba.assign(std::size_t(w) * 4, 255);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        const int y = static_cast<int>(d.cinfo.output_scanline);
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
        storeRGBA(d.rgba.data(), d.px->row(y), w);
    }
    jpeg_finish_decompress(&d.cinfo);
    jpeg_destroy_decompress(&d.cinfo);
    return true;
}

std::unique_ptr<Image::Pixels> decodeJpeg(const Data& data) {
    auto d = std::make_unique<JpegDecoding>();
    if (!decodeJpegInto(data, *d)) return nullptr;
    return std::move(d->px);
}

bool hasPrefix(const Data& data, std::string_view magic) {
    return data.length() >= magic.size() && std::memcmp(data.bytes(), magic.data(), magic.size()) == 0;
}

// A PNG's chunks, each within the file, up to its IEND chunk. stb_image sizes
// its buffers by the lengths the chunks claim, so a few hostile bytes could
// otherwise make it allocate gigabytes.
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

// Only the formats the API promises, told apart by their first bytes.
std::unique_ptr<Image::Pixels> decode(const Data& data) {
    if (data.empty() || data.length() > std::size_t(INT32_MAX)) return nullptr;
    if (hasPrefix(data, "\xFF\xD8\xFF")) return decodeJpeg(data);
    if (hasPrefix(data, "\x89PNG\r\n\x1A\n")) return pngChunksWithinFile(data) ? decodeWithStb(data) : nullptr;
    if (hasPrefix(data, "GIF87a") || hasPrefix(data, "GIF89a")) return decodeWithStb(data);
    return nullptr;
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
    auto px = decode(*data);
    if (!px) return nullptr;
    return std::make_shared<Image>(std::move(px));
}

}  // namespace

// Pictures come from servers and files whose size is not ours: decoded on a
// worker, whatever the size.
std::shared_ptr<Image> Image::imageWithData(const Data& data) {
    AssertOffMainLoop("picture decoding");
    auto px = decode(data);
    if (!px) return nullptr;
    return std::make_shared<Image>(std::move(px));
}

bool Image::isDecodable(const Data& data) {
    AssertOffMainLoop("picture decoding");
    return decode(data) != nullptr;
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

Size Image::size() const { return Size{pixels_->width / scale_, pixels_->height / scale_}; }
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
    // The caps are in points; the middle keeps at least one pixel.
    image->leftCap_ = std::clamp(leftCap, 0, std::max(0, int((pixels_->width - 1) / scale_)));
    image->topCap_ = std::clamp(topCap, 0, std::max(0, int((pixels_->height - 1) / scale_)));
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
