#pragma once
// Plays one sound file of an ad package, once, through an audio output queue
// (and so to the sink TAVIO_AUDIO names).
//
// The file is read whole before the player is made, on a worker (a sound
// file of a package may be megabytes; reading and decoding it never runs on
// the main loop): open() answers on the main loop. A PCM WAV file (8- or
// 16-bit, played as 16-bit) or an MP3 file (its frames are the packets). A
// file of any other kind, or one that cannot be read, makes no player, with
// the debug line "AudioFileOpenURL returned ..." naming the type hint its
// extension gave. play() primes three buffers of about half a second of
// packets each and starts the queue; as buffers come back they are filled
// with the next packets until the file is exhausted, and the queue then
// plays out what it holds and stops. stop() ends it: at once when
// audioPlayerShouldStopImmediately is set, otherwise after the queued audio.
//
// The notification delegate (not owned) hears audioQueueStateChangeCallback
// each time the queue starts or stops running. Every callback, buffer refills
// included, runs on the main run loop, where the player is made and driven,
// so the fields need no lock. A player is not replayed.
//
// Levels: the queue has no level meter, so the player measures the PCM it
// hands to the queue (average and peak of the last buffer, 0.0 to 1.0, first
// channel); an MP3 sound reports none.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/OffLoopWork.h"
#include "platform/media/AudioTypes.h"
#include "platform/net/URL.h"

namespace platform::media {
class AudioQueue;
struct AudioQueueBuffer;
}

namespace lumina {

class MMAudioPlayer;

class MMAudioPlayerDelegate {
public:
    virtual ~MMAudioPlayerDelegate() = default;
    virtual void audioQueueStateChangeCallback(MMAudioPlayer& player) = 0;
};

// The four-character file-type hint of a sound file's URL, by its extension
// (compared exactly: "MP3" is not "mp3").
platform::media::AudioFileTypeID AudioFileTypeHintFor(const std::string& urlString);

// The queue half: the queue, the open file and the delegate.
class MMAudioQueueObject {
public:
    virtual ~MMAudioQueueObject();
    const std::shared_ptr<platform::media::AudioQueue>& queueObject() const { return queueObject_; }
    const platform::net::URL& audioFileURL() const { return audioFileURL_; }
    platform::media::AudioStreamFormat audioFormat() const { return audioFormat_; }
    std::int64_t startingPacketNumber() const { return startingPacketNumber_; }
    void setStartingPacketNumber(std::int64_t n) { startingPacketNumber_ = n; }
    void incrementStartingPacketNumberBy(std::uint32_t n) { startingPacketNumber_ += n; }
    std::weak_ptr<MMAudioPlayerDelegate> notificationDelegate() const { return notificationDelegate_; }
    void setNotificationDelegate(std::weak_ptr<MMAudioPlayerDelegate> d) { notificationDelegate_ = std::move(d); }

protected:
    struct AudioFile;
    std::shared_ptr<platform::media::AudioQueue> queueObject_;
    std::unique_ptr<AudioFile> audioFileID_;
    platform::net::URL audioFileURL_;
    platform::media::AudioStreamFormat audioFormat_;
    struct Levels {
        float averagePower = 0;
        float peakPower = 0;
    };
    std::vector<Levels> audioLevels_;  // one per channel once metering is on
    std::int64_t startingPacketNumber_ = 0;
    std::weak_ptr<MMAudioPlayerDelegate> notificationDelegate_;
};

class MMAudioPlayer : public MMAudioQueueObject, public std::enable_shared_from_this<MMAudioPlayer> {
public:
    static constexpr int kNumberOfBuffers = 3;
    static constexpr double kBufferSeconds = 0.5;

    // Reads and decodes the file on a worker, then makes the player on the
    // main loop and tells `opened` there: nothing when the file cannot be
    // opened as a sound. The attempt is `attempt`'s (its owner's): `opened`
    // is not called once it is let go, cancelled or started again.
    using Opened = std::function<void(std::shared_ptr<MMAudioPlayer> player)>;
    static void open(platform::OffLoopWork& attempt, const platform::net::URL& url, Opened opened);
    // The same on the calling thread, which must not be the main thread.
    static std::shared_ptr<MMAudioPlayer> initWithURL(const platform::net::URL& url);
    ~MMAudioPlayer() override;
    MMAudioPlayer(const MMAudioPlayer&) = delete;
    MMAudioPlayer& operator=(const MMAudioPlayer&) = delete;

    void play();
    void resume();
    void pause();
    void stop();
    bool isRunning() const;
    // Average and peak of the first channel; false before metering.
    bool getAudioLevels(float* average, float* peak) const;
    void enableLevelMetering();

    // Sizes for buffers holding `seconds` of packets.
    void calculateSizesFor(double seconds);
    std::uint32_t bufferByteSize() const { return bufferByteSize_; }
    std::uint32_t numPacketsToRead() const { return numPacketsToRead_; }
    // The largest packet of the file.
    std::uint32_t maxPacketSize() const;
    bool donePlayingFile() const { return donePlayingFile_; }
    bool audioPlayerShouldStopImmediately() const { return audioPlayerShouldStopImmediately_; }
    void setAudioPlayerShouldStopImmediately(bool v) { audioPlayerShouldStopImmediately_ = v; }
    float gain() const { return gain_; }
    // Buffers allocated while priming.
    int allocatedBufferCount() const;

private:
    MMAudioPlayer() = default;
    // The file read and decoded (off the main thread), or nothing.
    static std::unique_ptr<AudioFile> readPlaybackFile(const platform::net::URL& url);
    // Makes the player of a file read (on the thread that drives it).
    static std::shared_ptr<MMAudioPlayer> withFile(const platform::net::URL& url, std::unique_ptr<AudioFile> file);
    void setupPlaybackAudioQueueObject();
    void setupAudioQueueBuffers();
    void bufferCallback(platform::media::AudioQueueBuffer* buffer);
    void runningChanged();
    void measure(const platform::media::AudioQueueBuffer& buffer);

    platform::media::AudioQueueBuffer* buffers_[kNumberOfBuffers] = {};
    std::uint32_t bufferByteSize_ = 0;
    std::uint32_t numPacketsToRead_ = 0;
    std::vector<platform::media::AudioPacketDescription> packetDescriptions_;  // empty for constant bit rates
    float gain_ = 1.0f;
    bool donePlayingFile_ = false;
    bool audioPlayerShouldStopImmediately_ = false;
    bool started_ = false;
    // The file ran out while priming, before the queue was started.
    bool stopAfterStart_ = false;
};

}  // namespace lumina
