/*
 * Draws a PNG of a record for a requested address, with no stored pictures. The path is hashed to
 * a hue, the hue becomes a base colour, and Picture() shades that colour pixel by pixel,
 * compresses the rows with zlib and wraps them in PNG chunks. Nothing is kept between requests,
 * and the same path gives the same picture.
 */
#include "sim/ArtService.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/Request.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"

namespace sim {

namespace {

// Most significant byte first, as PNG requires: 260 becomes 00 00 01 04.
void Put32(std::string& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(char((v >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers the four type letters as well.
void Chunk(std::string& png, const char* type, const std::string& data) {
    Put32(png, std::uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    Put32(png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// FNV-1a over the path: a stable colour for each address.
std::uint32_t Hash(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

struct Rgb {
    double r, g, b;
};

// A saturated colour from a hue in [0, 1).
Rgb Hue(double hue, double lightness) {
    // A ramp around the colour circle: hue 0 puts x at 0 for red, 4 for green and 2 for blue,
    // giving 1, 0 and 0 before lightness.
    auto channel = [&](double offset) {
        double x = std::fmod(hue + offset, 1.0) * 6;
        double v = std::clamp(std::abs(x - 3) - 1, 0.0, 1.0);
        return v * lightness;
    };
    return {channel(0), channel(2.0 / 3), channel(1.0 / 3)};
}

Response Answer(const Request& request) {
    // The bare prefix names no picture.
    if (request.path.size() <= std::string_view(ArtService::kPrefix).size()) return Response::withStatus(404);
    return Response::text(ArtService::Picture(request.path), "image/png");
}

ServiceRegistration artRegistration{
    "art", "station, banner and song pictures drawn for their address (/art/...)",
    [](Server& server) { server.routePrefix("GET", ArtService::kPrefix, Answer); }};

}  // namespace

std::uint32_t ArtService::Colour(std::string_view path) {
    const Rgb c = Hue((Hash(path) % 360) / 360.0, 0.85);
    // Packed as 0xRRGGBB. Fractions are cut off, so a full channel is 0.85 * 255 = 216.
    return (std::uint32_t(c.r * 255) << 16) | (std::uint32_t(c.g * 255) << 8) | std::uint32_t(c.b * 255);
}

// A record: the address's colour filling the square, darker towards the
// edge, with grooves and a light label in the middle.
std::string ArtService::Picture(std::string_view path) {
    const std::uint32_t colour = Colour(path);
    const double r = ((colour >> 16) & 0xFF) / 255.0, g = ((colour >> 8) & 0xFF) / 255.0, b = (colour & 0xFF) / 255.0;
    const int side = kSide;
    std::string raw;
    raw.reserve(std::size_t(side) * (side * 3 + 1));
    const double centre = (side - 1) / 2.0;
    for (int y = 0; y < side; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < side; ++x) {
            // 0 at the centre, 1 at the middle of an edge and about 1.41 in a corner. Capping it
            // at 1.2 below keeps the shade from falling under 0.46.
            const double d = std::hypot(x - centre, y - centre) / centre;
            double shade = 1.0 - 0.45 * std::min(d, 1.2);
            // Rings are 1/40 of the radius wide and every third is darkened: d = 0.31 gives 12, a
            // groove, and 0.33 gives 13, none.
            if (d > 0.25 && d < 0.95 && int(d * 40) % 3 == 0) shade *= 0.8;  // grooves
            double pr = r * shade, pg = g * shade, pb = b * shade;
            // The label must come before the hole, which lies inside it and overwrites its middle.
            if (d <= 0.22) pr = pg = pb = 0.92;                          // the label
            if (d <= 0.04) pr = pg = pb = 0.1;                           // the hole
            raw.push_back(char(std::lround(std::clamp(pr, 0.0, 1.0) * 255)));
            raw.push_back(char(std::lround(std::clamp(pg, 0.0, 1.0) * 255)));
            raw.push_back(char(std::lround(std::clamp(pb, 0.0, 1.0) * 255)));
        }
    }
    // The buffer is sized for the worst case; compress2() then sets packedSize to the length
    // really used, which the IDAT chunk below relies on.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<Bytef> packed(packedSize);
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    Put32(header, std::uint32_t(side));
    Put32(header, std::uint32_t(side));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    Chunk(png, "IEND", {});
    return png;
}

}  // namespace sim
