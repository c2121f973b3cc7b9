#pragma once
// One named number of an event, also used for durations (seconds).
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include "tracking/WireRecord.h"

namespace tracking {

class MMNumberData : public WireRecord<MMNumberData> {
public:
    static constexpr const char* kRecordName = "MMNumberData";

    TNS_WIRE_FIELD(WireString, key, Key)
    TNS_WIRE_FIELD(double, value, Value)

    static constexpr auto fields() {
        return std::make_tuple(Field(1, "key", &MMNumberData::key_),
                               Field(2, "value", &MMNumberData::value_));
    }
};

}  // namespace tracking
