/*
 * Feeds a sound held in memory to an output queue through three buffers of a quarter second.
 * play() fills the free buffers and starts the queue; bufferDone() then refills each buffer that
 * comes back from position_, or puts it on free_ when paused, stopped or at the end. The last
 * buffer back at the end stops the queue. The callbacks come on the queue's worker thread, so the
 * play state is kept under mutex_, which is taken before the queue's own lock.
 */
#include "platform/media/AudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/media/AudioQueue.h"

namespace platform::media {

namespace {

constexpr int kBufferCount = 3;
constexpr double kBufferSeconds = 0.25;

}  // namespace

AudioPlayer::AudioPlayer(WavFile wav) : wav_(std::move(wav)) {}

AudioPlayer::~AudioPlayer() {
    // Waits for a callback in progress, which uses this object; not under
    // mutex_, which that callback takes.
    if (queue_) queue_->dispose(true);
}

std::shared_ptr<AudioPlayer> AudioPlayer::withContentsOfFile(const std::string& path, platform::Error* error) {
    auto wav = WavFile::read(path, error);
    if (!wav) return nullptr;
    // With no frames, the loop in fill() would spin without adding one, and currentTime() would
    // take a remainder by zero.
    if (wav->frameCount() == 0) {
        if (error) *error = platform::Error(platform::kCocoaErrorDomain, 259, "The WAV file has no audio data.");
        return nullptr;
    }
    return std::shared_ptr<AudioPlayer>(new AudioPlayer(std::move(*wav)));
}

void AudioPlayer::loadContentsOfFile(const std::string& path, Loaded done) {
    platform::Thread::detachNew("Sound file", [path, done = std::move(done)](platform::Thread&) mutable {
        platform::Error error;
        std::shared_ptr<AudioPlayer> player = withContentsOfFile(path, &error);
        platform::RunLoop::main().post([done = std::move(done), player = std::move(player), error] {
            if (done) done(player, error);
        });
    });
}

bool AudioPlayer::prepareToPlay() {
    std::lock_guard lock(mutex_);
    if (queue_) return true;
    std::shared_ptr<AudioQueue> queue;
    const OSStatus status = AudioQueue::newOutput(
        wav_.format(),
        [](void* self, AudioQueue&, AudioQueueBuffer* buffer) { static_cast<AudioPlayer*>(self)->bufferDone(buffer); },
        this, nullptr, &queue);
    if (status != kAudioNoError) return false;
    // At 44100 Hz stereo: 11025 frames * 2 channels * 2 bytes = 44100 bytes.
    const auto bytes = std::uint32_t(wav_.sampleRate() * kBufferSeconds) * std::uint32_t(wav_.channels()) * 2;
    for (int i = 0; i < kBufferCount; ++i) {
        AudioQueueBuffer* buffer = nullptr;
        if (queue->allocateBuffer(bytes, &buffer) != kAudioNoError) return false;
        free_.push_back(buffer);
    }
    queue->setParameter(kAudioQueueParamVolume, volume_);
    queue_ = std::move(queue);
    return true;
}

// Copies across the loop point, so one buffer can hold the end of a pass and the start of the next
// without a gap. For a sound of 4000 frames, room for 11025 and two loops left, it takes 4000 +
// 4000 + 3025; the next buffer gets the last 975 and goes out short.
bool AudioPlayer::fill(AudioQueueBuffer* buffer) {
    const std::size_t channels = std::size_t(wav_.channels());
    const std::size_t total = wav_.frameCount();
    const std::size_t capacityFrames = buffer->audioDataBytesCapacity / (2 * channels);
    auto* out = static_cast<std::int16_t*>(buffer->audioData);
    std::size_t filled = 0;
    while (filled < capacityFrames) {
        if (position_ >= total) {
            if (loopsLeft_ == 0) break;
            // -1 is not counted down, so it loops until stopped.
            if (loopsLeft_ > 0) --loopsLeft_;
            position_ = 0;
        }
        const std::size_t n = std::min(capacityFrames - filled, total - position_);
        std::memcpy(out + filled * channels, wav_.samples().data() + position_ * channels, n * channels * 2);
        filled += n;
        position_ += n;
    }
    if (filled == 0) return false;
    buffer->audioDataByteSize = std::uint32_t(filled * channels * 2);
    if (queue_->enqueueBuffer(buffer) != kAudioNoError) return false;
    ++outstanding_;
    return true;
}

void AudioPlayer::fillFreeBuffers() {
    while (!free_.empty() && fill(free_.back())) free_.pop_back();
}

void AudioPlayer::bufferDone(AudioQueueBuffer* buffer) {
    std::lock_guard lock(mutex_);
    --outstanding_;
    if (playing_ && fill(buffer)) return;
    free_.push_back(buffer);
    const bool atEnd = position_ >= wav_.frameCount() && loopsLeft_ == 0;
    // Other buffers may still hold sound, so the end waits for the last one back. After stop()
    // primed_ is false and nothing is left to end.
    if (primed_ && atEnd && outstanding_ == 0) {
        // The last pass has played out.
        playing_ = false;
        primed_ = false;
        queue_->stop(true);
    }
}

bool AudioPlayer::play() {
    // Before the lock, because prepareToPlay() takes mutex_ itself.
    if (!prepareToPlay()) return false;
    std::lock_guard lock(mutex_);
    if (playing_) return true;
    // primed_ stays set through pause(), so a resume keeps the position and the loops left.
    if (!primed_) {
        position_ = 0;
        loopsLeft_ = numberOfLoops_;
        primed_ = true;
    }
    // After a quick stop() and play() some buffers may still be on their way back; bufferDone()
    // fills those once playing_ is set.
    fillFreeBuffers();
    if (queue_->start() != kAudioNoError) return false;
    playing_ = true;
    return true;
}

void AudioPlayer::pause() {
    std::lock_guard lock(mutex_);
    if (!queue_ || !playing_) return;
    playing_ = false;
    queue_->pause();
}

void AudioPlayer::stop() {
    std::lock_guard lock(mutex_);
    if (!queue_) return;
    playing_ = false;
    primed_ = false;
    queue_->stop(true);
}

bool AudioPlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

void AudioPlayer::setNumberOfLoops(int loops) {
    std::lock_guard lock(mutex_);
    // Used from the next start at the beginning, when play() copies it to loopsLeft_.
    numberOfLoops_ = loops < 0 ? -1 : loops;
}

int AudioPlayer::numberOfLoops() const {
    std::lock_guard lock(mutex_);
    return numberOfLoops_;
}

void AudioPlayer::setVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (queue_) queue_->setParameter(kAudioQueueParamVolume, volume_);
}

float AudioPlayer::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

double AudioPlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    if (!queue_) return 0;
    double frames = 0;
    if (queue_->getCurrentTime(&frames) != kAudioNoError) return 0;
    const auto total = double(wav_.frameCount());
    // The queue counts frames through all passes: 100000 played of an 88200-frame sound at 44100
    // Hz leaves 11800, about 0.27 seconds into this pass.
    return std::fmod(frames, total) / wav_.sampleRate();
}

}  // namespace platform::media
