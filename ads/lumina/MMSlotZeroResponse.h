#pragma once
// The ad server's answer to the configuration ("slot zero") request: the ads
// the device should hold and the application's settings as property-list
// text. Read from the received bytes with tracking::Decode over the memory
// transport; reading never fails (a cut answer keeps what it had), so the
// caller checks appSettingsIsSet() before using the settings. Contract:
// tracking/WireRecord.h.

#include "ads/lumina/MMAdDownload.h"
#include "tracking/WireRecord.h"

namespace lumina {

class MMSlotZeroResponse : public tracking::WireRecord<MMSlotZeroResponse> {
public:
    static constexpr const char* kRecordName = "MMSlotZeroResponse";

    TNS_WIRE_FIELD(tracking::WireList<MMAdDownload>, adDownloads, AdDownloads)
    TNS_WIRE_FIELD(tracking::WireString, appSettings, AppSettings)

    static constexpr auto fields() {
        using tracking::Field;
        return std::make_tuple(Field(1, "adDownloads", &MMSlotZeroResponse::adDownloads_),
                               Field(2, "appSettings", &MMSlotZeroResponse::appSettings_));
    }
};

}  // namespace lumina
