#pragma once
// One named string value of an event.
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include "tracking/WireRecord.h"

namespace tracking {

class MMStringData : public WireRecord<MMStringData> {
public:
    static constexpr const char* kRecordName = "MMStringData";

    TNS_WIRE_FIELD(WireString, key, Key)
    TNS_WIRE_FIELD(WireString, value, Value)

    static constexpr auto fields() {
        return std::make_tuple(Field(1, "key", &MMStringData::key_),
                               Field(2, "value", &MMStringData::value_));
    }
};

}  // namespace tracking
