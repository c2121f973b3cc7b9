#pragma once
// The control text of a downloaded ad, as a record: read from the
// configuration answer, used by nothing (the ad's control property list
// travels as text in MMAdDownload). Contract: tracking/WireRecord.h.

#include "tracking/WireRecord.h"

namespace lumina {

class MMAdControl : public tracking::WireRecord<MMAdControl> {
public:
    static constexpr const char* kRecordName = "MMAdControl";

    TNS_WIRE_FIELD(tracking::WireString, adControl, AdControl)

    static constexpr auto fields() {
        using tracking::Field;
        return std::make_tuple(Field(1, "adControl", &MMAdControl::adControl_));
    }
};

}  // namespace lumina
