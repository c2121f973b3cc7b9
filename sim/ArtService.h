#pragma once
// Pictures (service "art"): every address under "/art/" that the guide and the
// streams name (station pictures "/art/stations/<call sign>.png", banners
// "/art/banners/...", live songs "/art/live/song<n>.jpg", interactive albums
// "/art/albums/<track>.png") is answered with a small PNG drawn for that
// address: the same address always gives the same picture, two addresses
// (almost always) different colours. The player tells images by their first
// bytes, so a ".jpg" address may well carry a PNG.
//
//   GET /art/<anything>   200, image/png, kSide x kSide pixels
//   GET /art/             404 (no name)

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

class ArtService {
public:
    static constexpr int kSide = 120;
    static constexpr const char* kPrefix = "/art/";

    // The PNG answered for `path` (the whole path, "/art/...").
    static std::string Picture(std::string_view path);
    // The main colour of that picture, 0xRRGGBB (tests check a picture by it).
    static std::uint32_t Colour(std::string_view path);
};

}  // namespace sim
