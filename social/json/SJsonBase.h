#pragma once
// The Meridian ad client's name for the JSON component's common base: the
// same class, not a copy.

#include "social/json/PZ_SJsonBase.h"

namespace social {

using SJsonBase = PZ_SJsonBase;
inline constexpr const char* SJSONErrorDomain = PZ_SJSONErrorDomain;

}  // namespace social
