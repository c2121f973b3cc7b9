#pragma once
// The Kestrel ad client's JSON object: one object that reads and writes, on
// the same reader and writer as PZ_SJSON, configured as that client's design
// has it:
// - the writer has no nesting limit; maxDepth (512 by default) limits the
//   reader only;
// - the writer writes a value it has no JSON form for (Data, Date, a
//   non-finite Real) as the JSON string of its text rather than failing
//   (PZ_SJsonWriter::setWritesUnsupportedAsText).
// Errors, codes and messages are the facade's.

#include <cstdint>

#include "social/json/PZ_SJSON.h"

namespace social {

inline constexpr const char* KAD_SJSONErrorDomain = PZ_SJSONErrorDomain;

class KAD_SJSON : public PZ_SJSON {
public:
    KAD_SJSON();

    // The reader's limit; the writer stays unlimited.
    void setMaxDepth(std::uint32_t maxDepth) override;
};

}  // namespace social
