#pragma once
// System sounds. The desktop has no vibration motor: playing a sound records
// its id, so that a test or the window shell can see it.

#include <vector>

#include "platform/media/AudioTypes.h"

namespace platform::media {

class SystemSound {
public:
    static void play(SystemSoundID soundID);  // kSystemSoundIDVibrate for vibration
    static std::vector<SystemSoundID> played();
    static void reset();  // tests
};

}  // namespace platform::media
