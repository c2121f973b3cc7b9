#pragma once
// One ad the device should hold: its id and version, where its package is,
// and its control settings as property-list text. The ad id becomes a folder
// name in the ad cache: callers check it with lumina::IsSafePathComponent
// before using it as one. Contract: tracking/WireRecord.h (a field with
// another ID, or of another type than declared, is skipped).

#include "ads/lumina/MMAdControl.h"
#include "ads/lumina/MMAdUpdate.h"
#include "tracking/WireRecord.h"

namespace lumina {

class MMAdDownload : public tracking::WireRecord<MMAdDownload> {
public:
    static constexpr const char* kRecordName = "MMAdDownload";

    TNS_WIRE_FIELD(tracking::WireString, adID, AdID)
    TNS_WIRE_FIELD(std::int16_t, adVersion, AdVersion)
    TNS_WIRE_FIELD(tracking::WireString, bundleURL, BundleURL)
    TNS_WIRE_FIELD(tracking::WireList<MMAdUpdate>, updates, Updates)
    TNS_WIRE_FIELD(tracking::WireString, adControlPlist, AdControlPlist)
    TNS_WIRE_FIELD(std::optional<MMAdControl>, adControl, AdControl)

    static constexpr auto fields() {
        using tracking::Field;
        return std::make_tuple(Field(1, "adID", &MMAdDownload::adID_),
                               Field(2, "adVersion", &MMAdDownload::adVersion_),
                               Field(3, "bundleURL", &MMAdDownload::bundleURL_),
                               Field(4, "updates", &MMAdDownload::updates_),
                               Field(5, "adControlPlist", &MMAdDownload::adControlPlist_),
                               Field(6, "adControl", &MMAdDownload::adControl_));
    }
};

}  // namespace lumina
