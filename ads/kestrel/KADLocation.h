#pragma once
// Where the user is, as the request states it: a precise point (latitude,
// longitude, accuracy) or a free description, with the moment it was given.
// Its "uule" form enciphers a precise point and encodes a description.
// Immutable value object made through its factories; any thread.

#include <memory>
#include <optional>
#include <string>

namespace ads::kestrel {

class KADLocation {
public:
    // Nothing unless the point is precise: |latitude| <= 90, |longitude| <=
    // 180, and both magnitudes above the single-precision epsilon (so 0,0
    // counts as "no location").
    [[nodiscard]] static std::shared_ptr<KADLocation> initWithLatitude(float latitude, float longitude, float accuracy);
    // Nothing for an empty description.
    [[nodiscard]] static std::shared_ptr<KADLocation> initWithDescription(std::string description);

    bool isPrecise() const;
    float latitude() const { return latitude_; }
    float longitude() const { return longitude_; }
    float accuracy() const { return accuracy_; }
    // Seconds since 1970 (platform clock) when the location was made.
    double timestamp() const { return timestamp_; }

    // The description, else "%f,%f" for a precise point, else "".
    std::string description() const;
    bool isEqual(const KADLocation& other) const;
    std::shared_ptr<KADLocation> copy() const { return std::make_shared<KADLocation>(*this); }

    // "e1+" and the enciphered point, or "a+" and the encoded description;
    // nothing when the cipher fails.
    [[nodiscard]] std::optional<std::string> oolongRepresentation() const;

    // The plain text that is enciphered or encoded (tests read it).
    std::string oolongPlainText() const;

    KADLocation() = default;

private:
    float latitude_ = 0;
    float longitude_ = 0;
    float accuracy_ = 0;
    std::string description_;
    double timestamp_ = 0;
};

}  // namespace ads::kestrel
