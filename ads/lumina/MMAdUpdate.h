#pragma once
// An update package of a downloaded ad: read from the configuration answer,
// used by nothing yet. The wire-record contract (writing, reading that never
// fails, description, full initializer `withValues`) is tracking/WireRecord.h's.

#include "tracking/WireRecord.h"

namespace lumina {

class MMAdUpdate : public tracking::WireRecord<MMAdUpdate> {
public:
    static constexpr const char* kRecordName = "MMAdUpdate";

    TNS_WIRE_FIELD(std::int16_t, adVersion, AdVersion)
    TNS_WIRE_FIELD(tracking::WireString, updateBundleURL, UpdateBundleURL)

    static constexpr auto fields() {
        using tracking::Field;
        return std::make_tuple(Field(1, "adVersion", &MMAdUpdate::adVersion_),
                               Field(2, "updateBundleURL", &MMAdUpdate::updateBundleURL_));
    }
};

}  // namespace lumina
