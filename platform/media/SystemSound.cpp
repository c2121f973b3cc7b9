/*
 * Keeps one process-wide list of the sound ids asked for, in order and with repeats, behind a
 * mutex; played() hands out a copy, so a caller can read it while other threads add.
 */
#include "platform/media/SystemSound.h"

#include <mutex>

namespace platform::media {

namespace {

// The mutex and the list are function-local statics, so they are built on first use, whatever the
// order of static initialisation.
std::mutex& soundsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<SystemSoundID>& sounds() {
    static std::vector<SystemSoundID> list;
    return list;
}

}  // namespace

void SystemSound::play(SystemSoundID soundID) {
    std::lock_guard lock(soundsMutex());
    sounds().push_back(soundID);
}

std::vector<SystemSoundID> SystemSound::played() {
    std::lock_guard lock(soundsMutex());
    return sounds();
}

void SystemSound::reset() {
    std::lock_guard lock(soundsMutex());
    sounds().clear();
}

}  // namespace platform::media
