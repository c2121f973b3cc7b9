/*
 * Tells page views from other events by their category text.
 */
#include "analytics/KANEvent.h"

#include "analytics/KANConstants.h"

namespace analytics {

bool KANEvent::isPageview() const { return category == kKANPageviewEventCategory; }

}  // namespace analytics
