#pragma once
// A custom close button an ad can name (its closeButtonLibID): the images and
// placement for each screen orientation, "horizonal" (landscape; every name
// of that set is spelled so, as the stored columns and descriptors are) and
// vertical (portrait). Its files lie in the close-button cache folder, in the
// folder named after the button.
//
// Built from a dictionary keyed by field name, from a package's descriptor
// (fromDescriptor, whose keys differ), or from a row of
// LuminaCachedCloseButtonDatabase. Reading never fails: a missing or mistyped
// entry gives nothing or 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace lumina {

struct LuminaCachedCloseButton {
    // "MMCloseButtonUpperRight" 0, "MMCloseButtonLowerRight" 1,
    // "MMCloseButtonUpperLeft" 2, any other text 3; none counts as the first.
    static std::int32_t closebuttonCornerPlacement(const std::string* name);

    static LuminaCachedCloseButton initWithDictionary(const platform::Dictionary& dictionary);
    // The descriptor "<name>.plist" of a package.
    static LuminaCachedCloseButton fromDescriptor(std::string name, const platform::Dictionary& descriptor);

    // The cache folder joined with the name; nothing when the name is not a
    // single safe folder name (LuminaCachePath.h).
    std::optional<std::string> path() const;
    bool availableInCacheFolder() const;

    bool operator==(const LuminaCachedCloseButton&) const = default;

    std::optional<std::string> closebuttonName;
    std::optional<std::string> horizonalImageName;
    std::optional<std::string> horizonalHitImageName;
    std::int32_t horizonalCornerPlacement = 0;
    std::int32_t horizonalWidth = 0;
    std::int32_t horizonalHeight = 0;
    std::int32_t horizonalCornerOffsetX = 0;
    std::int32_t horizonalCornerOffsetY = 0;
    std::int32_t horizonalHitX1 = 0;
    std::int32_t horizonalHitY1 = 0;
    std::int32_t horizonalHitX2 = 0;
    std::int32_t horizonalHitY2 = 0;
    std::optional<std::string> verticalImageName;
    std::optional<std::string> verticalHitImageName;
    std::int32_t verticalCornerPlacement = 0;
    std::int32_t verticalWidth = 0;
    std::int32_t verticalHeight = 0;
    std::int32_t verticalCornerOffsetX = 0;
    std::int32_t verticalCornerOffsetY = 0;
    std::int32_t verticalHitX1 = 0;
    std::int32_t verticalHitY1 = 0;
    std::int32_t verticalHitX2 = 0;
    std::int32_t verticalHitY2 = 0;
};

}  // namespace lumina
