/*
 * Builds close-button records from dictionaries in two layouts and locates a button's item in the
 * close-button cache folder. One layout uses the record's own field names with corners as numbers;
 * the other is a descriptor with its own key spellings and the corner as a name. Both go through
 * the same two lookup helpers, so a missing key leaves an empty string field or a zero instead of
 * failing the build. The button's name is checked only when a path is asked for, so a record can
 * exist whose name yields no path.
 */
#include "ads/lumina/LuminaCachedCloseButton.h"

#include "ads/lumina/LuminaNumbers.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/MMAdServerLink.h"
#include "platform/foundation/FileManager.h"

namespace lumina {

namespace {

// A missing key and a value that is not a string both give nothing, so callers cannot tell them
// apart.
std::optional<std::string> StringOf(const platform::Dictionary& d, std::string_view key) {
    const auto it = d.find(key);
    if (it == d.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

// A missing key gives 0, the same as a stored 0; any value present goes through NarrowedInt32.
std::int32_t IntOf(const platform::Dictionary& d, std::string_view key) {
    const auto it = d.find(key);
    if (it == d.end()) return 0;
    return NarrowedInt32(it->second);
}

}  // namespace

// No name counts as upper right (0), but a name that matches none of the three gives 3, so an
// empty or misspelt string lands there and not on the default.
std::int32_t LuminaCachedCloseButton::closebuttonCornerPlacement(const std::string* name) {
    if (!name || *name == "MMCloseButtonUpperRight") return 0;
    if (*name == "MMCloseButtonLowerRight") return 1;
    if (*name == "MMCloseButtonUpperLeft") return 2;
    return 3;
}

// Corner placements are read here as numbers and kept as they come, with no check that they lie in
// 0 to 3.
LuminaCachedCloseButton LuminaCachedCloseButton::initWithDictionary(const platform::Dictionary& d) {
    LuminaCachedCloseButton b;
    b.closebuttonName = StringOf(d, "closebuttonName");
    b.horizonalImageName = StringOf(d, "horizonalImageName");
    b.horizonalHitImageName = StringOf(d, "horizonalHitImageName");
    b.horizonalCornerPlacement = IntOf(d, "horizonalCornerPlacement");
    b.horizonalWidth = IntOf(d, "horizonalWidth");
    b.horizonalHeight = IntOf(d, "horizonalHeight");
    b.horizonalCornerOffsetX = IntOf(d, "horizonalCornerOffsetX");
    b.horizonalCornerOffsetY = IntOf(d, "horizonalCornerOffsetY");
    b.horizonalHitX1 = IntOf(d, "horizonalHitX1");
    b.horizonalHitY1 = IntOf(d, "horizonalHitY1");
    b.horizonalHitX2 = IntOf(d, "horizonalHitX2");
    b.horizonalHitY2 = IntOf(d, "horizonalHitY2");
    b.verticalImageName = StringOf(d, "verticalImageName");
    b.verticalHitImageName = StringOf(d, "verticalHitImageName");
    b.verticalCornerPlacement = IntOf(d, "verticalCornerPlacement");
    b.verticalWidth = IntOf(d, "verticalWidth");
    b.verticalHeight = IntOf(d, "verticalHeight");
    b.verticalCornerOffsetX = IntOf(d, "verticalCornerOffsetX");
    b.verticalCornerOffsetY = IntOf(d, "verticalCornerOffsetY");
    b.verticalHitX1 = IntOf(d, "verticalHitX1");
    b.verticalHitY1 = IntOf(d, "verticalHitY1");
    b.verticalHitX2 = IntOf(d, "verticalHitX2");
    b.verticalHitY2 = IntOf(d, "verticalHitY2");
    return b;
}

LuminaCachedCloseButton LuminaCachedCloseButton::fromDescriptor(std::string name, const platform::Dictionary& d) {
    LuminaCachedCloseButton b;
    // The name comes from the caller; a "closebuttonName" key in the descriptor is not looked at.
    b.closebuttonName = std::move(name);
    b.horizonalWidth = IntOf(d, "horizonalWidth");
    b.horizonalHeight = IntOf(d, "horizonalHeight");
    b.horizonalCornerOffsetX = IntOf(d, "horizonalCornerOffsetX");
    b.horizonalCornerOffsetY = IntOf(d, "horizonalCornerOffsetY");
    b.horizonalHitX1 = IntOf(d, "horizonalHitX1");
    b.horizonalHitY1 = IntOf(d, "horizonalHitY1");
    b.horizonalHitX2 = IntOf(d, "horizonalHitX2");
    b.horizonalHitY2 = IntOf(d, "horizonalHitY2");
    b.horizonalImageName = StringOf(d, "horizonalAdAsset");
    b.horizonalHitImageName = StringOf(d, "horizonalHitAsset");
    const auto corner = StringOf(d, "horizonalcornerplacement");
    b.horizonalCornerPlacement = closebuttonCornerPlacement(corner ? &*corner : nullptr);
    // One corner serves both orientations, so this must follow the horizontal assignment:
    // "MMCloseButtonLowerRight" sets both to 1.
    b.verticalCornerPlacement = b.horizonalCornerPlacement;
    // The descriptors have always spelled these keys so (the trailing blank, the double "l").
    b.verticalImageName = StringOf(d, "verticalAdAsset ");
    b.verticalHitImageName = StringOf(d, "verticalHitAsset");
    b.verticalWidth = IntOf(d, "verticalWidth");
    b.verticalHeight = IntOf(d, "verticalHeight");
    b.verticalCornerOffsetX = IntOf(d, "verticalCornerOffsetX");
    b.verticalCornerOffsetY = IntOf(d, "verticalCornerOffsetY");
    b.verticalHitX1 = IntOf(d, "verticallHitX1");
    b.verticalHitY1 = IntOf(d, "verticallHitY1");
    b.verticalHitX2 = IntOf(d, "verticallHitX2");
    b.verticalHitY2 = IntOf(d, "verticallHitY2");
    return b;
}

// Nothing when the button has no name or CacheItemPath refuses it. The folder is asked for on each
// call, not stored in the record.
std::optional<std::string> LuminaCachedCloseButton::path() const {
    if (!closebuttonName) return std::nullopt;
    return CacheItemPath(MMAdServerLink::current().cachedCloseButtonsFolderPath(), *closebuttonName);
}

// Without a path the answer is false and the disk is not touched. Only existence is tested, not
// whether the images named by the record are there.
bool LuminaCachedCloseButton::availableInCacheFolder() const {
    const auto folder = path();
    return folder && platform::FileManager::defaultManager().fileExists(*folder);
}

}  // namespace lumina
