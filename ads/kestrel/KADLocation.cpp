/*
 * Holds a place given either as coordinates or as free text, and writes it out as one encoded
 * string. isPrecise() decides which of the two forms applies in comparing, describing and
 * encoding. oolongPlainText() builds the readable record, and oolongRepresentation() wraps it:
 * free text becomes "a+" and base64, coordinates are enciphered first and become "e1+" and base64.
 * The timestamp taken at creation goes into the record and also yields the cipher's initial
 * vector.
 */
#include "ads/kestrel/KADLocation.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ads/kestrel/KTKStringEncoding.h"
#include "platform/crypto/Cryptor.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"

namespace ads::kestrel {

namespace {

// About 1.19e-7, used both as "not zero" and as "equal". From 1 upwards neighbouring floats lie at
// least this far apart (about 3.8e-6 near 45), so there the equality test passes only for
// identical values.
constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
constexpr const char* kPrefix = "role: 6 producer: 24 historical_role: 1 historical_producer: 12 timestamp: %.0f";
constexpr std::array<std::uint8_t, 16> kKey = {0xc3, 0xe1, 0x05, 0x8a, 0x7f, 0x2d, 0x94, 0xb6,
                                               0xe0, 0xa8, 0x3f, 0x17, 0xd5, 0xc2, 0x69, 0x4b};

// A double truncated toward zero into a 32-bit integer, clamped at its ends
// (not a number gives 0), so no value out of range is ever converted.
std::int32_t ClampToInt32(double value) { return platform::SaturatingCast<std::int32_t>(value); }

// Writes four bytes, lowest first, whatever the machine's own order: 0x01020304 becomes 04 03 02
// 01.
void PutLittleEndian(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::shared_ptr<KADLocation> KADLocation::initWithLatitude(float latitude, float longitude, float accuracy) {
    auto location = std::make_shared<KADLocation>();
    location->latitude_ = latitude;
    location->longitude_ = longitude;
    location->accuracy_ = accuracy;
    location->timestamp_ = platform::Clock::now();
    // Checked after the fields are filled, since isPrecise() reads them. The accuracy is not part
    // of the check.
    if (!location->isPrecise()) return nullptr;
    return location;
}

std::shared_ptr<KADLocation> KADLocation::initWithDescription(std::string description) {
    if (description.empty()) return nullptr;
    auto location = std::make_shared<KADLocation>();
    location->description_ = std::move(description);
    location->timestamp_ = platform::Clock::now();
    return location;
}

// Both magnitudes must be in range and above the epsilon, so a coordinate of exactly 0 does not
// count as precise. Not a number fails every comparison and is turned down too.
bool KADLocation::isPrecise() const {
    float lat = std::fabs(latitude_), lon = std::fabs(longitude_);
    return lat <= 90 && lon <= 180 && lat > kEpsilon && lon > kEpsilon;
}

// Free text wins over coordinates. Coordinates are printed with six decimals: 48.5 and 2.25 give
// "48.500000,2.250000".
std::string KADLocation::description() const {
    if (!description_.empty()) return description_;
    if (isPrecise()) return platform::StringWithFormat("%f,%f", latitude_, longitude_);
    return {};
}

// The timestamp is left out, so the same place recorded at two moments is equal. A precise
// location never equals a described one.
bool KADLocation::isEqual(const KADLocation& other) const {
    if (isPrecise() != other.isPrecise()) return false;
    if (isPrecise())
        return std::fabs(latitude_ - other.latitude_) < kEpsilon &&
               std::fabs(longitude_ - other.longitude_) < kEpsilon &&
               std::fabs(accuracy_ - other.accuracy_) < kEpsilon;
    return description() == other.description();
}

std::string KADLocation::oolongPlainText() const {
    // Seconds become whole microseconds: 1.5 is written as 1500000.
    std::string text = platform::StringWithFormat(kPrefix, timestamp_ * 1000000.0);
    if (isPrecise()) {
        // |latitude| <= 90 and |longitude| <= 180 keep these inside 32 bits;
        // the accuracy is whatever the caller said, so it is clamped.
        text += platform::StringWithFormat(" latlng <latitude_e7: %ld longitude_e7: %ld> radius: %ld",
                                           long(ClampToInt32(double(latitude_) * 1e7)),
                                           long(ClampToInt32(double(longitude_) * 1e7)),
                                           long(ClampToInt32(double(accuracy_) * 1000.0)));
    } else {
        // Double quotes become single ones, so that a quote in the text does not close the quoted
        // field early.
        text += " loc: \"" + platform::ReplaceAll(description_, "\"", "'") + "\"";
    }
    return text;
}

std::optional<std::string> KADLocation::oolongRepresentation() const {
    auto encoding = KTKStringEncoding::rfc4648Base64WebsafeStringEncoding();
    encoding.setDoPad(false);
    std::string text = oolongPlainText();
    if (!isPrecise()) return "a+" + encoding.encodeString(text);

    // Pad to whole blocks (a full block when already whole), then encipher
    // without further padding.
    std::size_t pad = 16 - text.size() % 16;
    // Each added byte holds the number of bytes added, which tells a reader how many to strip: 100
    // characters get 12 bytes of value 12, and 96 get a full 16.
    text.append(pad, static_cast<char>(pad));

    // The vector is s, 2s, 3s, 4s in 32-bit two's complement, little-endian:
    // the products are taken modulo 2^32 on purpose.
    double seconds = std::floor(timestamp_);
    // A time that is not finite counts as 0. The narrowing from 64 bits keeps the low 32.
    auto s = static_cast<std::uint32_t>(platform::SaturatingCast<std::int64_t>(std::isfinite(seconds) ? seconds : 0));
    std::array<std::uint8_t, 16> iv{};
    for (std::uint32_t k = 1; k <= 4; ++k) PutLittleEndian(iv.data() + 4 * (k - 1), s * k);

    platform::Data key(kKey.data(), kKey.size());
    platform::Data ivData(iv.data(), iv.size());
    auto cipher = platform::crypto::Cryptor::crypt(platform::crypto::Operation::Encrypt, 0, key, &ivData,
                                                   platform::Data::fromString(text));
    if (!cipher) return std::nullopt;
    // The vector goes in front of the cipher text, because deciphering needs it: 112 enciphered
    // bytes make 128 before base64.
    platform::Data out = ivData;
    out.append(*cipher);
    return "e1+" + encoding.encode(out);
}

}  // namespace ads::kestrel
