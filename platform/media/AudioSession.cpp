/*
 * Keeps the process-wide audio session state behind one mutex and reports interruptions to a
 * single listener. Beginning an interruption deactivates the session and blocks output; ending it
 * lifts only the ban on activation. Output may start again once setActive(true) has succeeded, so
 * the order is begin, end, activate.
 */
#include "platform/media/AudioSession.h"

namespace platform::media {

AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

OSStatus AudioSession::initialize(InterruptionListener listener, void* clientData) {
    std::lock_guard lock(mutex_);
    if (initialized_) return kAudioSessionErrorAlreadyInitialized;
    initialized_ = true;
    listener_ = std::move(listener);
    clientData_ = clientData;
    return kAudioNoError;
}

bool AudioSession::isInitialized() const {
    std::lock_guard lock(mutex_);
    return initialized_;
}

OSStatus AudioSession::setCategory(AudioSessionCategory category) {
    std::lock_guard lock(mutex_);
    category_ = category;
    return kAudioNoError;
}

AudioSessionCategory AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

OSStatus AudioSession::setActive(bool active) {
    std::lock_guard lock(mutex_);
    if (active && interrupted_) return kAudioSessionErrorInterrupted;
    active_ = active;
    // Only activation clears this; setActive(false) after an interruption leaves output blocked. A
    // fresh session starts with the flag clear, so output can start without any setActive() call.
    if (active) needsActivation_ = false;
    return kAudioNoError;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::optional<std::string> AudioSession::currentRoute() const {
    std::lock_guard lock(mutex_);
    return route_;
}

void AudioSession::setCurrentRoute(std::optional<std::string> route) {
    std::lock_guard lock(mutex_);
    route_ = std::move(route);
}

void AudioSession::beginInterruption() {
    InterruptionListener listener;
    void* clientData = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (interrupted_) return;
        interrupted_ = true;
        active_ = false;
        needsActivation_ = true;
        // Copied under the lock so that a concurrent reset() cannot empty the function during the
        // call. The client data must therefore outlive a call already under way.
        listener = listener_;
        clientData = clientData_;
    }
    // Called without the lock: the listener usually stops playback and may
    // come back to the session.
    if (listener) listener(clientData, kAudioSessionBeginInterruption);
}

void AudioSession::endInterruption() {
    InterruptionListener listener;
    void* clientData = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!interrupted_) return;
        // Cleared before the listener runs, so the listener can call setActive(true) and succeed.
        // needsActivation_ stays set until then.
        interrupted_ = false;
        listener = listener_;
        clientData = clientData_;
    }
    // The mutex is not recursive, so calling back into the session with it held would deadlock.
    if (listener) listener(clientData, kAudioSessionEndInterruption);
}

bool AudioSession::isInterrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

bool AudioSession::canStartOutput() const {
    std::lock_guard lock(mutex_);
    return !interrupted_ && !needsActivation_;
}

void AudioSession::reset() {
    // Takes effect without telling the listener, even during an interruption.
    std::lock_guard lock(mutex_);
    initialized_ = false;
    listener_ = nullptr;
    clientData_ = nullptr;
    category_ = AudioSessionCategory::SoloAmbientSound;
    active_ = false;
    interrupted_ = false;
    needsActivation_ = false;
    route_ = std::string("Speaker");
}

}  // namespace platform::media
