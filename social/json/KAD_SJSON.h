#pragma once
// The Kestrel ad client's name for the JSON component: one object that reads
// and writes, which is what the facade is. The same class, not a copy.

#include "social/json/PZ_SJSON.h"

namespace social {

using KAD_SJSON = PZ_SJSON;
inline constexpr const char* KAD_SJSONErrorDomain = PZ_SJSONErrorDomain;

}  // namespace social
