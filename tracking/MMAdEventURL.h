#pragma once
// One visited link of an ad, with its id within the event and its visit count.
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include "tracking/WireRecord.h"

namespace tracking {

class MMAdEventURL : public WireRecord<MMAdEventURL> {
public:
    static constexpr const char* kRecordName = "MMAdEventURL";

    TNS_WIRE_FIELD(std::int16_t, id, Id)
    TNS_WIRE_FIELD(WireString, url, Url)
    TNS_WIRE_FIELD(std::int16_t, visitCount, VisitCount)

    static constexpr auto fields() {
        return std::make_tuple(Field(1, "id", &MMAdEventURL::id_),
                               Field(2, "url", &MMAdEventURL::url_),
                               Field(3, "visitCount", &MMAdEventURL::visitCount_));
    }
};

}  // namespace tracking
