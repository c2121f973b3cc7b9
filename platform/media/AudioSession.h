#pragma once
// The process's audio session: one interruption listener, a category and an
// active flag. Interruptions (another audio client taking the device) are
// raised by a test or by the window shell through beginInterruption() and
// endInterruption(); the listener is called on the raising thread.
//
// While an interruption lasts the session is inactive and cannot be made
// active; output queues refuse to start until the session has been made
// active again after the interruption ended.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/media/AudioTypes.h"

namespace platform::media {

class AudioSession {
public:
    using InterruptionListener = std::function<void(void* clientData, std::uint32_t interruptionState)>;

    static AudioSession& shared();

    // Registers the interruption listener. Only the first call counts: later
    // calls answer kAudioSessionErrorAlreadyInitialized and change nothing.
    OSStatus initialize(InterruptionListener listener, void* clientData);
    bool isInitialized() const;

    OSStatus setCategory(AudioSessionCategory category);
    AudioSessionCategory category() const;

    // Activation fails with kAudioSessionErrorInterrupted while an
    // interruption lasts; deactivation always succeeds.
    OSStatus setActive(bool active);
    bool isActive() const;

    // The current output route: "Speaker" unless a test sets another
    // ("Headphone", "Headset", "" ...) or none at all.
    std::optional<std::string> currentRoute() const;
    void setCurrentRoute(std::optional<std::string> route);

    // Raised from outside: the listener hears kAudioSessionBeginInterruption
    // or kAudioSessionEndInterruption with its client data. A begin while an
    // interruption lasts, or an end without one, is ignored.
    void beginInterruption();
    void endInterruption();
    bool isInterrupted() const;

    // True unless an interruption made the session inactive and it has not
    // been made active again since: the output queue's start() asks this.
    bool canStartOutput() const;

    // Forgets the listener and every setting (tests).
    void reset();

private:
    AudioSession() = default;

    mutable std::mutex mutex_;
    bool initialized_ = false;
    InterruptionListener listener_;
    void* clientData_ = nullptr;
    AudioSessionCategory category_ = AudioSessionCategory::SoloAmbientSound;
    bool active_ = false;
    bool interrupted_ = false;
    bool needsActivation_ = false;
    std::optional<std::string> route_ = std::string("Speaker");
};

}  // namespace platform::media
