#pragma once
// The tracking library's shared manager, as every part of the ad runtime
// reaches it: settings, the levelled log, availability tests and events.

#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

inline tracking::LuminaAnalyticsManager& Tracker() { return tracking::LuminaAnalyticsManager::sharedInstance(); }

}  // namespace lumina
