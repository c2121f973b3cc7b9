#pragma once
// One timed visit of a link inside an ad: the link's id (the `id` of its
// MMAdEventURL in the same event), seconds until the next visit (0 for the last),
// and when the visit began as "yyyy-MM-dd'T'HH:mm:ssZ" text.
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include "tracking/WireRecord.h"

namespace tracking {

class MMAdEventBreadcrumb : public WireRecord<MMAdEventBreadcrumb> {
public:
    static constexpr const char* kRecordName = "MMAdEventBreadcrumb";

    TNS_WIRE_FIELD(std::int16_t, urlID, UrlID)
    TNS_WIRE_FIELD(double, duration, Duration)
    TNS_WIRE_FIELD(WireString, viewStart, ViewStart)

    static constexpr auto fields() {
        return std::make_tuple(Field(1, "urlID", &MMAdEventBreadcrumb::urlID_),
                               Field(2, "duration", &MMAdEventBreadcrumb::duration_),
                               Field(3, "viewStart", &MMAdEventBreadcrumb::viewStart_));
    }
};

}  // namespace tracking
