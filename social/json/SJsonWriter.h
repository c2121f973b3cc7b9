#pragma once
// The Meridian ad client's name for the JSON writer: the same class, not a copy.

#include "social/json/PZ_SJsonWriter.h"
#include "social/json/SJsonBase.h"

namespace social {

using SJsonWriter = PZ_SJsonWriter;

}  // namespace social
