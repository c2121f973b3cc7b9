/*
 * Forwards a message to the platform log for level 0 or 1; negative levels are dropped too.
 */
#include "ads/vireo/VireoLogger.h"

#include "platform/foundation/Log.h"

namespace vireo {

void vireoLogger(int level, std::string_view message) {
    if (level == 0 || level == 1) platform::Log(message);
}

}  // namespace vireo
