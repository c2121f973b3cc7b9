#pragma once
// The Meridian ad client's name for the JSON reader: the same class, not a copy.

#include "social/json/PZ_SJsonParser.h"
#include "social/json/SJsonBase.h"

namespace social {

using SJsonParser = PZ_SJsonParser;

}  // namespace social
