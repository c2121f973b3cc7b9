#pragma once
// The Meridian ad client's name for the JSON facade: the same class, not a copy.

#include "social/json/PZ_SJSON.h"
#include "social/json/SJsonBase.h"

namespace social {

using SJSON = PZ_SJSON;

}  // namespace social
