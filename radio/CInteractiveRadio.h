#pragma once
// The interactive stream engine: an interactive station plays one item (song
// or ad) at a time, each a separate HTTP download of an MP3 file whose
// address the relay service put into the station's play slot. The bytes go
// through the base's bufferManager to the MP3 stream parser on its parse
// thread; what it finds comes back to the main loop (listener, packets) and
// goes into the audio output queue, whose callbacks come on the main run
// loop. A finished download's item is judged (ItemLoaded) once its last
// bytes have been parsed and applied.
//
// Two monitor threads wait on platform::Condition (so manual time drives
// them):
//  - the song-request monitor declares the item finished once the remaining
//    play time has run out after the last buffer came back, and hands
//    SongFinished to the main thread ("InteractiveRadio_Finished"); a stop,
//    a skip or the next item's request cancels it, even once it has run out
//    with the main thread yet to hear of it, so a stopped engine never asks
//    for a next item;
//  - the play-history monitor reports a song once it has played 30 seconds,
//    and sends the skip, stop and on-close reports chosen on the main thread.
// Each monitor's state (and what goes with it) is guarded by its condition's
// lock; a monitor waits for its state to change (or, when armed, for its
// deadline), so a spurious wake changes nothing. A report chosen on the main
// thread stays pending until the monitor has taken it: nothing replaces it.
// The reports are captured on the main thread (listener, station, track,
// seconds) and sent synchronously from the monitor; the engine's destruction
// cancels a report in flight, then ends and joins both threads.
//
// Download failures are counted across engines: a failure posts
// "InteractiveRadio_LoseWifi" for the 1st to 9th consecutive failure and
// "Radio_ConnectionFailed" from the 10th; every download that answers 200
// resets the count. A failure while Buffering drops the bytes received and
// posts the same (the player then goes on to the next item), so the station
// never waits in Buffering for bytes that will not come. An item answered
// with another status posts
// "Radio_ConnectionFailed" (the screen alerts); an item that answered 200 but
// gave no playable audio ends through SongFetchFailed
// ("InteractiveRadio_Finished"), so the player goes on to the next item.
//
// Events (sender: the engine): "Radio_Buffering", "Radio_ConnectionFailed",
// "InteractiveRadio_LoseWifi", "InteractiveRadio_Started",
// "InteractiveRadio_Finished", "OnHideLoadingScreen",
// "goOnSkipButtonEnableNotification", "DoInteractiveRadioSongPlaytime".
// Usage event 46 for a refused or failed download.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Thread.h"
#include "platform/media/AudioTypes.h"
#include "platform/net/URLConnection.h"
#include "radio/CBaseRadio.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/StreamStartBound.h"

namespace platform {
class RunLoop;
}
namespace platform::media {
class AudioQueue;
struct AudioQueueBuffer;
}

namespace radio {

class CInteractiveRadio : public CBaseRadio {
public:
    // Song-request monitor states.
    static constexpr int kSongRequestIdle = 0;
    static constexpr int kSongRequestArm = 1;
    static constexpr int kSongRequestArmed = 5;
    static constexpr int kSongRequestExit = 6;
    // Play-history monitor states (1 is not used).
    static constexpr int kHistoryStart = 0;
    static constexpr int kHistoryTiming = 2;
    static constexpr int kHistoryStop = 3;
    static constexpr int kHistoryOnClose = 4;
    static constexpr int kHistorySkip = 5;
    static constexpr int kHistoryIdle = 6;
    static constexpr int kHistoryReported = 7;
    static constexpr int kHistoryExit = 8;

    static constexpr int kPlayHistorySeconds = 30;
    static constexpr double kWiFiTimeout = 40.0;
    static constexpr double kCellularTimeout = 60.0;
    // An item's answer head is due within half the request's time-out of
    // the request, and its first audio within the whole of it (the request
    // is the tap or the player's call for the next item): past either, the
    // download fails as a lost connection does (StreamStartBound).
    // An item is one MP3 file, held whole by the queue once it is parsed:
    // its download stops with a failure past this many bytes (over 17
    // minutes at 128 kbit/s), so an item that never ends cannot fill memory.
    static constexpr std::size_t kMaximumItemBytes = 16 * 1024 * 1024;
    static constexpr int kLoseWifiFailures = 9;  // consecutive failures reported as a lost Wi-Fi
    static constexpr int kConnectionFailedUsageEvent = 46;

    CInteractiveRadio();
    ~CInteractiveRadio() override;

    // make_shared and InitWithStation: null where InitWithStation answers nil.
    static std::shared_ptr<CInteractiveRadio> WithStation(std::shared_ptr<CStation> station);
    // The consecutive download failures (process-wide) and their reset (tests).
    static int ConnectionFailures();
    static void ResetConnectionFailures();

    // Alerts and answers false without a station, a playback address or a
    // parser; otherwise starts the monitors and the download of the item.
    bool InitWithStation(std::shared_ptr<CStation> station) override;
    // Starts the download of the station's playbackURL; false (with the
    // "Station is currently unavailable." alert) without one.
    bool requestStream();
    // The next item: a new download and a fresh parser.
    void ChangeSong();
    bool ChangeStation(std::shared_ptr<CStation> station);

    void Play() override;
    bool pause() override;
    bool resume() override;
    void skip() override;
    void Stop() override;
    void ConnectStop();
    void closeQueue() override;
    void bufferPause();
    void ChangeVolume(float gain) override;
    bool IsPlaying() const override;
    bool isAd() const;
    void setOnCloseTime();
    void interruption(std::uint32_t interruptionState) override;

    // Whole seconds played of the item: 0 unless Playing or Buffering.
    double GetElapsedTime() override;
    double _getElapsedTime() const;
    double getBufferDuration() const;
    // The play song's duration less the seconds played.
    int songRequestTimeout();
    bool playHistoryThresholdExceeded() override;

    // --- item end (main thread) ---
    void SongFinished();
    void SongFetchFailed();
    void SongStopped();

    // --- the connection's callbacks (main thread) ---
    // Redirects are followed (and logged): the proposed request, unchanged.
    std::optional<platform::net::URLRequest> willSendRequest(const platform::net::URLRequest& request,
                                                            const platform::net::URLResponse* redirectResponse);
    void didReceiveResponse(const platform::net::URLResponse& response);
    void didReceiveData(const platform::Data& data);
    void didFinishLoading();
    // The download's end once everything it brought has been parsed and applied.
    void ItemLoaded();
    void didFailWithError(const platform::Error& error);

    // --- parser and queue ---
    void listener(platform::media::AudioFileStreamPropertyID propertyID,
                  const std::optional<platform::media::AudioStreamFormat>& format) override;
    void packets(std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
                 const platform::media::AudioPacketDescription* descriptions) override;
    void BufferEnqueued();
    void BufferDequeued();  // main thread
    static void OutputCallback(void* clientData, platform::media::AudioQueue& queue,
                               platform::media::AudioQueueBuffer* buffer);

    // --- accessors ---
    bool bStationChange() const { return bStationChange_; }
    void setBStationChange(bool v) { bStationChange_ = v; }
    int iSongTimeout();
    int songRequestState();
    // When the finish timer was last set (monotonic clock): its time runs from here.
    double songRequestArmedAt();
    int playHistoryMonitorState();
    int i30SecondTimeout();
    int iPlayingTime() const { return iPlayingTime_; }
    platform::Condition& waitSignal() { return waitSignal_; }
    platform::Condition& waitSongRequest() { return waitSongRequest_; }
    platform::RunLoop* mainRunLoop() const { return mainRunLoop_; }
    std::shared_ptr<platform::media::AudioQueue> queue() const { return queue_; }
    std::uint32_t audioBufferDataSize() const { return audioBufferDataSize_.load(); }
    std::uint32_t audioBufferCount() const;
    platform::media::AudioStreamFormat dataFormat() const;
    const std::shared_ptr<platform::net::URLConnection>& connection() const { return connection_; }
    // The listener is waiting for the answer's head or the first audio
    // (within the bounds above).
    bool AwaitingStart() const { return startBound_.IsArmed(); }

private:
    // Writes a monitor state under its lock and signals.
    void SetSongRequest(int state, std::optional<int> timeout = std::nullopt);
    // The item is left (stopped, skipped, or another one requested): its
    // finish timer stops, and an end it already handed over is dropped.
    void CancelFinish();
    // Arms the 30-second wait for the play song (i30SecondTimeout seconds).
    void StartPlayHistoryTiming();
    // Queues the stop, skip or on-close report of `seconds`, unless one is pending.
    void SetPendingReport(int state, int seconds, bool skipped);
    bool ReportPending() const;  // under waitSignal_'s lock
    CInteractiveRadioService::PlayHistoryReport CaptureReport(int seconds, bool skipped) const;
    void StartMonitors();
    void EndMonitors();
    void SongRequestMonitor();
    struct PlayHistory;
    static void PlayHistoryMonitor(PlayHistory& history);
    static void sendPlayHistoryUpdateStatus(const CInteractiveRadioService::PlayHistoryReport& report,
                                            platform::net::SynchronousCancel* cancel);
    static void sendPlayHistoryUpdateStatusOnClose(const CInteractiveRadioService::PlayHistoryReport& report,
                                                   platform::net::SynchronousCancel* cancel);
    // The last buffer of the item came back: the finish timer starts.
    void BufferDequeuedLast(int timeout);
    // The item answered 200 but gave nothing to play.
    void EndUnplayableItem();
    // The item was refused (an answer other than 200).
    void EndRefusedItem();
    // The download failed (or a start bound ran out): counted, reported.
    void DownloadFailed();
    void StartBoundExpired(StreamStartBound::Stage stage);
    StreamStartBound::Expired StartBoundHandler();

    std::weak_ptr<CInteractiveRadio> self_;
    std::shared_ptr<platform::net::URLConnection> connection_;
    mutable std::mutex audioBufferCountLock_;
    std::uint32_t audioBufferCount_ = 0;
    std::uint32_t peakBufferCount_ = 0;
    std::atomic<std::uint32_t> audioBufferDataSize_{0};
    std::shared_ptr<platform::media::AudioQueue> queue_;
    mutable std::mutex formatLock_;
    platform::media::AudioStreamFormat dataFormat_;
    platform::RunLoop* mainRunLoop_ = nullptr;
    std::uint32_t nLastPacketSize_ = 0;
    int iPackets_ = 0;

    // The play-history monitor's state, co-owned by the radio and the
    // monitor thread: the radio's end tells the thread to exit, cancels its
    // report and lets it go without waiting (the main thread never waits on
    // the network); the thread touches nothing of the radio, only this.
    struct PlayHistory {
        // Under waitSignal's lock.
        platform::Condition waitSignal;
        int state = kHistoryIdle;
        int i30SecondTimeout = -1;
        std::string timedTitle;
        double timedFrom = 0;  // when the main thread started the wait (monotonic clock)
        CInteractiveRadioService::PlayHistoryReport timedReport;    // the 30-second report
        CInteractiveRadioService::PlayHistoryReport pendingReport;  // of states 3 to 5
        platform::net::SynchronousCancel reportCancel;
    };
    const std::shared_ptr<PlayHistory> history_ = std::make_shared<PlayHistory>();
    // Under waitSignal_'s lock (the names the radio's code uses for history_'s fields).
    platform::Condition& waitSignal_ = history_->waitSignal;
    int& playHistoryMonitorState_ = history_->state;
    int& i30SecondTimeout_ = history_->i30SecondTimeout;
    std::string& timedTitle_ = history_->timedTitle;
    double& timedFrom_ = history_->timedFrom;
    CInteractiveRadioService::PlayHistoryReport& timedReport_ = history_->timedReport;
    CInteractiveRadioService::PlayHistoryReport& pendingReport_ = history_->pendingReport;
    platform::net::SynchronousCancel& reportCancel_ = history_->reportCancel;
    std::shared_ptr<platform::Thread> playHistoryThread_;  // never joined

    // Under waitSongRequest_'s lock.
    platform::Condition waitSongRequest_;
    int songRequestState_ = kSongRequestIdle;
    int iSongTimeout_ = 0;
    double armedAt_ = 0;  // when the main thread armed the finish timer (monotonic clock)
    // New on every change of the finish timer: an end the monitor handed to
    // the main loop counts only while the timer is as it was when it ran out.
    std::uint64_t songRequestTicket_ = 0;
    std::unique_ptr<platform::Thread> songRequestThread_;

    int iOnClosePlayingTime_ = 0;
    bool isSongFinish_ = false;
    bool bConnectOk_ = false;
    bool bBufferingOk_ = false;
    // The finished download's rest is on the parse thread: the item is
    // judged when its answer comes (ItemLoaded), not by a buffer coming back.
    bool writing_ = false;
    int iPlayingTime_ = 0;
    bool bStationChange_ = false;
    StreamStartBound startBound_;
    double requestTimeout_ = kWiFiTimeout;  // of the item's download
};

}  // namespace radio
