#pragma once
// The stream engine base: the engine states the whole player reads, the
// engine kind, the interruption bookkeeping of the application, the one
// active engine that the platform's audio callbacks reach, and the opening
// and closing of the MP3 stream parser that the interactive engine feeds
// through its bufferManager.
//
// Engines are made with std::make_shared and then initialised with
// InitWithStation(); they hand weak references of themselves to work they
// post to the main run loop.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/media/AudioTypes.h"

namespace platform {
class Data;
}
namespace platform::media {
class AudioFileStream;
}

namespace radio {

class CStation;
class bufferManager;

class CBaseRadio : public std::enable_shared_from_this<CBaseRadio> {
public:
    // Engine states.
    static constexpr int kStateNone = 0;
    static constexpr int kStateBuffering = 1;
    static constexpr int kStateReady = 2;  // defined, never entered
    static constexpr int kStateOpen = 3;
    static constexpr int kStatePlaying = 4;
    static constexpr int kStatePaused = 5;
    static constexpr int kStateClosed = 6;

    // Engine kinds (playStyle).
    static constexpr unsigned kPlayStyleNone = 0;
    static constexpr unsigned kPlayStyleLive = 1;
    static constexpr unsigned kPlayStyleInteractive = 2;

    // The functions named by error(status, function).
    static constexpr int kFncInitializeSession = 0;
    static constexpr int kFncOpen = 1;
    static constexpr int kFncClose = 2;

    CBaseRadio();
    virtual ~CBaseRadio();
    CBaseRadio(const CBaseRadio&) = delete;
    CBaseRadio& operator=(const CBaseRadio&) = delete;

    // Whether a notice's sender is this engine. Engines send their notices as
    // themselves; a listener that follows the playing station drops what an
    // engine already replaced still had on its way.
    bool IsSender(const void* sender) const {
        return sender == this || sender == dynamic_cast<const void*>(this);
    }

    // --- class operations ---
    // The engine that the platform's callbacks reach (not owned). An engine
    // withdraws itself when it is destroyed.
    static CBaseRadio* getActiveRadio();
    static void setActiveRadio(CBaseRadio* radio);
    // Initialises the audio session once per process, with the active engine
    // as the interruption listener's client. False only while no active
    // engine has ever existed.
    static bool initializeSession();
    // "None", "Buffering", "Ready", "Open", "Playing", "Paused", "Closed" or "Unknown".
    static std::string PlayStateDescription(int state);
    // Forgets the active engine and the session flag (tests).
    static void ResetClassState();

    // Stores the station; playbackWasInterrupted off, state Closed, playStyle 0.
    // Subclasses answer false where the engine cannot be made.
    virtual bool InitWithStation(std::shared_ptr<CStation> station);

    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() const = 0;
    virtual void ChangeVolume(float gain) = 0;
    virtual double GetElapsedTime() = 0;

    // The base sets state Paused and answers true.
    virtual bool pause();
    virtual bool resume() { return false; }
    virtual void skip() {}
    virtual void closeQueue() {}
    virtual void interruption(std::uint32_t interruptionState) {}
    // What the parser found, on the main loop in the parser's order: a
    // property (with the data format, the format) and packets. The parsing
    // itself runs on the buffer manager's parse thread.
    virtual void listener(platform::media::AudioFileStreamPropertyID propertyID,
                          const std::optional<platform::media::AudioStreamFormat>& format) {}
    virtual void packets(std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
                         const platform::media::AudioPacketDescription* descriptions) {}
    virtual bool playHistoryThresholdExceeded() { return false; }

    int getState() const { return state_.load(); }
    int state() const { return state_.load(); }
    void setState(int state) { state_.store(state); }
    bool isBuffering() const { return state() == kStateBuffering; }

    // The station's id, or -1 without a station.
    long long getCurrentStation() const;
    // The buffer manager's values, or -1 without one.
    int getDataRate() const;
    int getLastPacketSize() const;
    void beginDataRate();
    void endDataRate();
    // Hands received bytes to the buffer manager; false without one.
    bool addPacket(const platform::Data& bytes);

    // Makes this engine active, initialises the session, closes an open
    // parser and opens a new one (the buffer manager gets it): state Open.
    bool open();
    // Pauses (through the subclass), closes the parser and clears the buffer
    // manager; true when the parser closed without error.
    bool close();

    // Logs "Error: <description>" of the status and answers the description.
    std::string errorDesc(platform::media::OSStatus status);
    // Logs "Audio Error: <description> for function <name>".
    void error(platform::media::OSStatus status, int function);

    // --- accessors ---
    std::shared_ptr<CStation> station() const;
    void setStation(std::shared_ptr<CStation> station);
    unsigned playStyle() const { return playStyle_; }
    void setPlayStyle(unsigned style) { playStyle_ = style; }
    int stateOnInterruption() const { return stateOnInterruption_.load(); }
    void setStateOnInterruption(int state) { stateOnInterruption_.store(state); }
    bool inBackgroundOnInterruption() const { return inBackgroundOnInterruption_.load(); }
    void setInBackgroundOnInterruption(bool v) { inBackgroundOnInterruption_.store(v); }
    bool playbackWasInterrupted() const { return playbackWasInterrupted_.load(); }
    void setPlaybackWasInterrupted(bool v) { playbackWasInterrupted_.store(v); }
    const std::shared_ptr<bufferManager>& bufferMgr() const { return bufferMgr_; }
    const std::shared_ptr<platform::media::AudioFileStream>& parserID() const { return parserID_; }

    // --- the platform callbacks; each reaches the active engine, if any ---
    static void Listener(void* clientData, platform::media::AudioFileStream& parser,
                         platform::media::AudioFileStreamPropertyID propertyID, std::uint32_t* flags);
    static void Packets(void* clientData, std::uint32_t numberBytes, std::uint32_t numberPackets,
                        const void* data, const platform::media::AudioPacketDescription* descriptions);
    static void Interruption(void* clientData, std::uint32_t interruptionState);

protected:
    // Begin (1): the state is saved and the application hears
    // InterruptionBegin; end (0): it hears InterruptionEnd with the saved state.
    void HandleInterruption(std::uint32_t interruptionState);
    // Session category media playback, session active, and
    // playbackWasInterrupted cleared.
    void StartOutput();

private:
    mutable std::mutex stationMutex_;  // the interactive engine's monitors read the station
    std::shared_ptr<CStation> station_;
    std::atomic<bool> playbackWasInterrupted_{false};
    std::atomic<bool> inBackgroundOnInterruption_{false};
    std::atomic<int> state_{kStateClosed};
    std::atomic<int> stateOnInterruption_{kStateNone};
    std::shared_ptr<bufferManager> bufferMgr_;
    unsigned playStyle_ = kPlayStyleNone;
    std::shared_ptr<platform::media::AudioFileStream> parserID_;
};

}  // namespace radio
