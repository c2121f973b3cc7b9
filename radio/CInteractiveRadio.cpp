/*
 * Plays one station item at a time from an HTTP download: the bytes are handed to a parser, its
 * packets come back through listener and packets, and an audio queue plays them and returns the
 * buffers. requestStream resets the per-item state and starts the download. An item's end is
 * decided from two sides, the finished download and the last returned buffer, and then timed by
 * the song request monitor, which posts it to the main loop. A second monitor sends play-history
 * reports. The engine and the monitors share states under two locks.
 */
#include "radio/CInteractiveRadio.h"

#include <cmath>
#include <cstring>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/AudioSession.h"
#include "radio/CEventMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CUtil.h"
#include "radio/EngineConnectionDelegate.h"
#include "radio/RadioEvents.h"
#include "radio/StationPlayerAppDelegate.h"
#include "radio/UsageEvents.h"
#include "radio/bufferManager.h"

namespace radio {

using namespace platform::media;
using platform::Data;
using platform::net::URLConnection;
using platform::net::URLRequest;
using platform::net::URLResponse;
using Report = CInteractiveRadioService::PlayHistoryReport;

namespace {

// Shared by all engines in the process, so the count survives a change of engine. A 200 answer
// sets it back to zero.
std::atomic<int> gConnectionFailures{0};

void Alert(const std::string& title, const std::string& message) {
    if (auto* hub = StationPlayerAppDelegate::Instance()) hub->Alert(message, title);
}

StationPlayerAppDelegate* Hub() { return StationPlayerAppDelegate::Instance(); }

}  // namespace

CInteractiveRadio::CInteractiveRadio() = default;

CInteractiveRadio::~CInteractiveRadio() {
    // The song request monitor runs on a raw `this` and the queue's callback gets one as well, so
    // the monitor is joined and the queue disposed before the members go.
    EndMonitors();
    if (queue_) queue_->dispose(true);
    if (connection_) connection_->cancel();
}

std::shared_ptr<CInteractiveRadio> CInteractiveRadio::WithStation(std::shared_ptr<CStation> station) {
    auto radio = std::make_shared<CInteractiveRadio>();
    if (!radio->InitWithStation(std::move(station))) return nullptr;
    return radio;
}

int CInteractiveRadio::ConnectionFailures() { return gConnectionFailures.load(); }
void CInteractiveRadio::ResetConnectionFailures() { gConnectionFailures.store(0); }

// --- start ---

bool CInteractiveRadio::InitWithStation(std::shared_ptr<CStation> station) {
    if (!station) {
        Alert("Error", "Invalid station.  Cannot initialize audio session.");
        return false;
    }
    CBaseRadio::InitWithStation(station);
    // self_ has to be set before StartMonitors and requestStream: the monitor's posted work, the
    // connection delegate and the start bound reach the engine through it. weak_from_this yields
    // something only when a shared_ptr owns the object, which WithStation sees to.
    self_ = std::static_pointer_cast<CInteractiveRadio>(weak_from_this().lock());
    platform::Logf("CInteractiveRadio:InitWithStation - %s", platform::ClipForLog(station->name()).c_str());
    if (!mainRunLoop_) mainRunLoop_ = &platform::RunLoop::main();
    setPlayStyle(kPlayStyleInteractive);
    if (station->playbackURL().empty()) {
        Alert("Error", "Invalid playback URL.  Cannot initialize audio session.");
        return false;
    }
    if (!open()) {
        Alert("Error", "Failed to open audio session.");
        return false;
    }
    queue_.reset();
    StartMonitors();
    requestStream();
    return true;
}

void CInteractiveRadio::StartMonitors() {
    if (!playHistoryThread_) {
        {
            std::lock_guard lock(waitSignal_);
            playHistoryMonitorState_ = kHistoryIdle;
        }
        // This thread shares ownership of the history state and takes no `this`, which is what
        // lets EndMonitors drop it while a report is still waiting on the network. Its second
        // function holds the state weakly and cancels that report.
        playHistoryThread_ = platform::Thread::detachNew(
            "playHistoryMonitorThread", [history = history_](platform::Thread&) { PlayHistoryMonitor(*history); },
            [history = std::weak_ptr<PlayHistory>(history_)] {
                if (auto h = history.lock()) h->reportCancel.cancel();
            });
    }
    if (!songRequestThread_) {
        {
            std::lock_guard lock(waitSongRequest_);
            songRequestState_ = kSongRequestIdle;
        }
        songRequestThread_ = std::make_unique<platform::Thread>(
            "songRequestMonitorThread", [this](platform::Thread&) { SongRequestMonitor(); });
        songRequestThread_->start();
    }
}

// Both monitors are told to exit; a report in flight is cancelled. The
// play-history monitor, which waits on the network, is let go without a join:
// it holds only its own state.
void CInteractiveRadio::EndMonitors() {
    {
        std::lock_guard lock(waitSignal_);
        playHistoryMonitorState_ = kHistoryExit;
        waitSignal_.broadcast();
    }
    reportCancel_.cancel();
    {
        std::lock_guard lock(waitSongRequest_);
        songRequestState_ = kSongRequestExit;
        waitSongRequest_.broadcast();
    }
    if (playHistoryThread_) playHistoryThread_->cancel();
    playHistoryThread_.reset();
    // The join comes after the lock is released; the monitor needs that lock to wake from its wait
    // and see the exit state.
    if (songRequestThread_) songRequestThread_->join();
}

// Cancels the previous download and clears what belongs to its item before the new URL is looked
// at, so after a false return no connection is left. The packet count has to start at zero because
// ItemLoaded takes zero as an item without audio, and isSongFinish_ has to be false or
// BufferDequeuedLast would ignore the new item's end.
bool CInteractiveRadio::requestStream() {
    startBound_.Cancel();
    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
    auto current = station();
    if (!current) return false;
    iPackets_ = 0;
    {
        std::lock_guard lock(audioBufferCountLock_);
        peakBufferCount_ = 0;
        audioBufferCount_ = 0;
    }
    iPlayingTime_ = 0;
    // The end of the item before this one is no longer due.
    CancelFinish();
    isSongFinish_ = false;
    bBufferingOk_ = true;
    writing_ = false;
    bConnectOk_ = false;
    if (auto* hub = Hub()) hub->setInteractiveSongSkip(false);
    {
        // A new item may be reported again.
        std::lock_guard lock(waitSignal_);
        if (playHistoryMonitorState_ == kHistoryReported) {
            playHistoryMonitorState_ = kHistoryIdle;
            waitSignal_.signal();
        }
    }
    if (current->playbackURL().empty()) {
        Alert("Station", "Station is currently unavailable.  Select another station and check back later.");
        return false;
    }
    platform::Logf("CInteractiveRadio:requestStream URL = %s", platform::ClipForLog(current->playbackURL()).c_str());
    const double timeout = CUtil::HasWifiConnection() ? kWiFiTimeout : kCellularTimeout;
    requestTimeout_ = timeout;
    URLRequest request(current->playbackURL(), platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData, timeout);
    // Audio plays as it comes: no overall deadline (a long item on a slow
    // network takes minutes), only the idle time-out; and the item's own
    // limit, as the queue keeps every byte of it.
    request.setBodyPolicy(platform::net::URLBodyPolicy::Streaming);
    request.setMaximumBodyLength(kMaximumItemBytes);
    connection_ = URLConnection::connectionWithRequest(request, std::make_shared<EngineConnectionDelegate<CInteractiveRadio>>(self_));
    // Two limits guard the start, one for the answer head and one for the first audio, both
    // derived from the network's time-out. didReceiveResponse ends the first, BufferEnqueued
    // cancels the bound altogether.
    startBound_.Start(StreamStartBound::HeadSeconds(timeout), StreamStartBound::FirstAudioSeconds(timeout),
                      StartBoundHandler());
    return true;
}

StreamStartBound::Expired CInteractiveRadio::StartBoundHandler() {
    std::weak_ptr<CInteractiveRadio> weak = self_;
    return [weak](StreamStartBound::Stage stage) {
        if (auto radio = weak.lock()) radio->StartBoundExpired(stage);
    };
}

// The old queue is disposed only once the new request has been accepted. If requestStream returns
// false, the session and queue stay as they were.
void CInteractiveRadio::ChangeSong() {
    platform::Log("ChangeSong");
    if (requestStream()) {
        close();
        closeQueue();  // the next item gets its own queue
        open();
    }
}

bool CInteractiveRadio::ChangeStation(std::shared_ptr<CStation> newStation) {
    platform::Log("CIteractiveRadio:ChangeStation - entered");
    auto old = station();
    const auto oldSong = old ? old->GetPlaySong() : nullptr;
    setStation(std::move(newStation));
    if (oldSong && oldSong->type() == CSong::kTypeSong) {
        platform::Logf(
            "\n\nChangeStation - TRACK: report on close to Play History.  Elapsed (on close): %d playingtime = %d\n\n",
            iOnClosePlayingTime_, iPlayingTime_);
        SetSongRequest(kSongRequestIdle);
    }
    // Unlike ChangeSong, this silences the old station first, so nothing of it plays on when the
    // new one is refused.
    ConnectStop();
    closeQueue();
    const bool requested = requestStream();
    if (requested) {
        close();
        open();
    }
    return requested;
}

// --- play control ---

void CInteractiveRadio::Play() {
    if (!queue_) return;
    StartOutput();
    if (state() != kStatePaused) return;  // a new item: its first buffer starts the queue
    // The finish timer restarts with the time kept by pause, if it was running.
    if (isSongFinish_) SetSongRequest(kSongRequestArm);
    bool restart = false;
    {
        std::lock_guard lock(waitSignal_);
        // -1 is pause's mark that no play-history wait is left to resume: the report has been
        // sent, the item is no song or the threshold had passed.
        restart = i30SecondTimeout_ != -1;
    }
    if (restart) {
        platform::Log("Play - signal the restart of 30 timeout");
        StartPlayHistoryTiming();
    } else {
        platform::Log("30 second timeout = NO APPLICABLE");
    }
    queue_->start();
    setState(kStatePlaying);
}

bool CInteractiveRadio::pause() {
    // Elapsed and remaining time are taken before setState, since GetElapsedTime answers 0 for a
    // paused engine. With a duration of 200 seconds and 150 played, iSongTimeout_ becomes 50,
    // which Play relies on when it arms the finish timer again.
    const int elapsed = int(GetElapsedTime());
    if (auto* hub = Hub()) hub->setInteractiveSongPlaytime(unsigned(elapsed));
    const int timeout = songRequestTimeout();
    {
        std::lock_guard lock(waitSongRequest_);
        iSongTimeout_ = timeout;
    }
    auto current = station();
    const auto song = current ? current->GetPlaySong() : nullptr;
    {
        std::lock_guard lock(waitSignal_);
        if (playHistoryMonitorState_ != kHistoryReported) {
            // What is left of the wait: if kPlayHistorySeconds is 30, a pause after 12 seconds
            // keeps 18, and Play starts a wait of 18. Past the threshold the remainder is negative
            // and -1 is stored instead.
            const int remainder = kPlayHistorySeconds - elapsed;
            if (song && song->type() == CSong::kTypeSong && remainder >= 0 && remainder <= kPlayHistorySeconds) {
                i30SecondTimeout_ = remainder;
                platform::Logf("pause - Reset 30 second timeout to %d", remainder);
                // The wait is abandoned; a pending report is left to be sent.
                if (!ReportPending() && playHistoryMonitorState_ != kHistoryExit) {
                    playHistoryMonitorState_ = kHistoryIdle;
                    waitSignal_.signal();
                }
            } else {
                platform::Logf("pause - 30 second timeout remainder = %d", remainder);
                i30SecondTimeout_ = -1;
            }
        } else {
            i30SecondTimeout_ = -1;
        }
    }
    platform::Logf("CInteractiveRadio:pause - Setting song request timeout = %d", timeout);
    setState(kStatePaused);
    bufferPause();
    return true;
}

bool CInteractiveRadio::resume() {
    if (!queue_) return false;
    if (queue_->start() != kAudioNoError) {
        // The session may be inactive after an interruption, so it is activated and start gets one
        // more try; a second failure leaves the state unchanged.
        AudioSession::shared().setActive(true);
        if (queue_->start() != kAudioNoError) return false;
    }
    setState(kStatePlaying);
    return true;
}

void CInteractiveRadio::skip() {
    auto* hub = Hub();
    if (state() != kStatePaused) {
        iPlayingTime_ = int(GetElapsedTime());
        if (hub) hub->setInteractiveSongPlaytime(unsigned(iPlayingTime_));
    } else {
        // A paused engine reports 0 elapsed seconds, so the time pause stored in the hub is used.
        iPlayingTime_ = hub ? int(hub->interactiveSongPlaytime()) : 0;
    }
    platform::Logf("SKIPPED / LISTENED FOR: %d", iPlayingTime_);
    // The report is captured while the station's play song is still the skipped one, ahead of
    // ConnectStop, which calls syncSong on the station.
    SetPendingReport(kHistorySkip, iPlayingTime_, hub && hub->interactiveSongSkip());
    CancelFinish();
    ConnectStop();
    if (queue_) {
        closeQueue();
        close();
    }
    setState(kStateNone);
}

void CInteractiveRadio::Stop() {
    platform::Log("CInteractiveRadio:Stop - entered");
    startBound_.Cancel();  // a stopped engine awaits nothing
    // A stopped item has no end to announce.
    CancelFinish();
    if (state() == kStateNone) return;
    auto current = station();
    const auto song = current ? current->GetPlaySong() : nullptr;
    auto* hub = Hub();
    if (song && song->type() == CSong::kTypeSong) {
        const bool shutdown = hub && hub->bShutdown();
        auto onClose = [&] {
            if (!shutdown) return;  // paused and staying: no report
            iPlayingTime_ = iOnClosePlayingTime_ = hub ? int(hub->interactiveSongPlaytime()) : 0;
            platform::Logf("PAUSED AND SHUTTING DOWN / LISTENED FOR: %d", iPlayingTime_);
            SetPendingReport(kHistoryOnClose, iOnClosePlayingTime_, !isAd());
        };
        if (state() == kStatePaused) {
            onClose();
        } else {
            CEventMgr::FireEvent(this, kInteractiveRadioSongPlaytimeEvent);
            // A handler of the event may change the state and the hub's play time, so both are
            // read after it.
            if (state() == kStatePaused) {
                onClose();
            } else if (!(hub && hub->interactiveSongSkip())) {
                iPlayingTime_ = iOnClosePlayingTime_ = hub ? int(hub->interactiveSongPlaytime()) : 0;
                if (shutdown || bStationChange_) {
                    // Marks the item as reported: another Stop of the playing item finds the flag
                    // set and queues no second report. requestStream clears it for the next item.
                    if (hub) hub->setInteractiveSongSkip(true);
                    platform::Logf("SHUTDOWN OR STATION CHG/ LISTENED FOR: %d", iPlayingTime_);
                    SetPendingReport(kHistoryOnClose, iOnClosePlayingTime_, !isAd());
                } else {
                    if (hub) hub->setInteractiveSongSkip(false);
                    platform::Logf("LISTENED FOR: %d", iPlayingTime_);
                    SetPendingReport(kHistoryStop, iPlayingTime_, false);
                }
            }
        }
    }
    if (queue_) {
        closeQueue();
        close();
    }
    setState(kStateNone);
}

// Drops the download together with the bytes waiting for the parser. writing_ has to be cleared
// here, or BufferDequeued would go on leaving the item's end to an ItemLoaded that no longer
// comes.
void CInteractiveRadio::ConnectStop() {
    startBound_.Cancel();
    if (auto mgr = bufferMgr()) mgr->clear();
    writing_ = false;  // the write's answer is never heard now
    if (auto current = station()) current->syncSong();
    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
}

// Leaves queue_ empty, which also makes callbacks already posted for the old queue fail the
// comparison in OutputCallback.
void CInteractiveRadio::closeQueue() {
    if (!queue_) return;
    AudioSession::shared().setActive(false);
    queue_->dispose(true);
    queue_.reset();
    audioBufferDataSize_.store(0);
}

void CInteractiveRadio::bufferPause() {
    if (queue_) queue_->pause();
}

void CInteractiveRadio::ChangeVolume(float gain) {
    if (queue_) queue_->setParameter(kAudioQueueParamVolume, gain);
}

bool CInteractiveRadio::IsPlaying() const {
    const int s = state();
    return s == kStateBuffering || s == kStatePlaying;
}

bool CInteractiveRadio::isAd() const {
    auto current = station();
    const auto song = current ? current->GetCurrentSong() : nullptr;
    return song && song->type() == CSong::kTypeAd;
}

void CInteractiveRadio::setOnCloseTime() { iOnClosePlayingTime_ = int(GetElapsedTime()); }

void CInteractiveRadio::interruption(std::uint32_t interruptionState) { HandleInterruption(interruptionState); }

// --- times ---

double CInteractiveRadio::GetElapsedTime() {
    const int s = state();
    if (s != kStatePlaying && s != kStateBuffering) return 0;
    return _getElapsedTime();
}

// Whole seconds, rounded down: 476280 samples at 44100 per second are 10.8 seconds and give 10. 0
// stands for no queue, no time from the queue and an unknown rate alike.
double CInteractiveRadio::_getElapsedTime() const {
    if (!queue_) return 0;
    double sampleTime = 0;
    const double rate = dataFormat().sampleRate;
    if (queue_->getCurrentTime(&sampleTime) != kAudioNoError || rate <= 0) return 0;
    return std::floor(sampleTime / rate);
}

double CInteractiveRadio::getBufferDuration() const {
    const auto format = dataFormat();
    if (format.sampleRate <= 0) return 0;
    // For example, 1000 packets of 1152 frames at 44100 per second make 26.1 seconds. The sum
    // covers the packets received so far, not those played.
    return double(iPackets_) * format.framesPerPacket / format.sampleRate;
}

int CInteractiveRadio::songRequestTimeout() {
    auto current = station();
    const auto song = current ? current->GetPlaySong() : nullptr;
    const int duration = song ? int(song->duration()) : 0;
    // May be negative, as with no song (duration 0) after 40 seconds of play, which gives -40. The
    // finish timer's deadline then lies in the past and the end is announced at once.
    return duration - int(GetElapsedTime());
}

bool CInteractiveRadio::playHistoryThresholdExceeded() {
    if (isAd()) return false;
    // Elapsed time is in whole seconds, so "more than the threshold less one" holds from the
    // threshold on.
    return GetElapsedTime() > kPlayHistorySeconds - 1;
}

// --- item end ---

void CInteractiveRadio::SongFinished() {
    platform::Log("SongFinished");
    if (auto current = station()) {
        current->setIsFinish(true);
        current->setIsSkip(false);
    }
    // The finish timer is not stopped by pause and may run out meanwhile. The event is held back
    // then, and Play arms the timer again with the remaining time.
    if (state() != kStatePaused) CEventMgr::FireEvent(this, kInteractiveRadioFinishedEvent);
}

void CInteractiveRadio::SongFetchFailed() {
    platform::Log("SongFetchFailed");
    CEventMgr::FireEvent(this, kInteractiveRadioFinishedEvent);
}

void CInteractiveRadio::SongStopped() {
    platform::Log("SongStopped");
    CEventMgr::FireEvent(this, kInteractiveRadioFinishedEvent);
}

// --- download ---

std::optional<URLRequest> CInteractiveRadio::willSendRequest(const URLRequest& request,
                                                             const URLResponse* redirectResponse) {
    if (redirectResponse)
        platform::Logf("We are streaming: %s", platform::ClipForLog(request.url().absoluteString()).c_str());
    return request;
}

void CInteractiveRadio::didReceiveResponse(const URLResponse& response) {
    platform::Logf("Audio: HTTP status code: %i", response.statusCode());
    startBound_.HeadEnded();
    if (response.statusCode() == 200) {
        bConnectOk_ = true;
        // A good download: failures counted before it were not consecutive.
        gConnectionFailures.store(0);
        auto current = station();
        if (!current || !current->isBuffer()) {
            CEventMgr::FireEvent(this, kRadioBufferingEvent);
            setState(kStateBuffering);
            platform::Log("====================BUFFERING=====================");
        }
        beginDataRate();
    } else {
        UsageEvents::Report(kConnectionFailedUsageEvent);
        startBound_.Cancel();  // failed already: no audio is awaited
        bBufferingOk_ = false;
        // The body is a page about the error, and may never end: it is not
        // awaited. The item ends now, unless the listener's answer to the
        // failure has asked for another meanwhile.
        const auto keep = self_.lock();
        // Moving the pointer out leaves connection_ null, so after the event a value in it can
        // only come from a new request, and that item must not be ended.
        if (auto refused = std::move(connection_)) refused->cancel();
        CEventMgr::FireEvent(this, kRadioConnectionFailedEvent);
        if (!connection_) EndRefusedItem();
    }
}

void CInteractiveRadio::EndRefusedItem() {
    // "Radio_ConnectionFailed" went out with the answer.
    Stop();
    // Stop leaves the connection and the parser's buffer alone, and returns early in kStateNone,
    // so both are dropped here.
    ConnectStop();
    setState(kStateNone);
    CEventMgr::FireEvent(this, kHideLoadingScreenEvent);
}

void CInteractiveRadio::didReceiveData(const Data& data) {
    const auto keep = self_.lock();
    // Once the parser refused bytes, the rest of the item is ignored.
    if (bBufferingOk_) bBufferingOk_ = addPacket(data);
}

void CInteractiveRadio::didFinishLoading() {
    // Handlers further down may release the last outside reference; the local one keeps the engine
    // alive until this call returns.
    const auto keep = self_.lock();
    endDataRate();
    platform::Log("Audio: Finished loading stream");
    // A null connection_ tells BufferDequeued that nothing more will be downloaded, which lets it
    // treat an empty queue as the item's end.
    connection_.reset();
    startBound_.Cancel();
    auto mgr = bBufferingOk_ ? bufferMgr() : nullptr;
    if (!mgr) {
        ItemLoaded();
        return;
    }
    // The rest is parsed on the parse thread; the item is judged once all
    // of it has been applied. Until then the last buffer to come back is no
    // end of the item (writing_). A stop or the next item meanwhile clears
    // the buffer, and this answer is never heard.
    writing_ = true;
    std::weak_ptr<CInteractiveRadio> weak = self_;
    mgr->write([weak](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        self->writing_ = false;
        self->bBufferingOk_ = ok;
        self->ItemLoaded();
    });
}

// Sorts a finished item into one of four ends: no good answer, no packets at all, a part that was
// playable, or everything parsed. The first two end the item here. The other two leave the end to
// the returned buffers, or find it already due when the count is zero.
void CInteractiveRadio::ItemLoaded() {
    if (!bConnectOk_) {
        EndRefusedItem();
        return;
    }
    if (iPackets_ == 0) {
        EndUnplayableItem();
        return;
    }
    if (!bBufferingOk_) {
        // Part of the item played; what the parser refused is dropped and the
        // item ends when its buffers have come back.
        if (auto mgr = bufferMgr()) mgr->clear();
    }
    // Paused while it downloaded, the item waits for Play.
    if (state() != kStatePaused) setState(kStatePlaying);
    // The buffers may all have come back while the download was running.
    if (audioBufferCount() == 0) BufferDequeuedLast(songRequestTimeout());
    platform::Log("=====================BUFFERING COMPLETE====================");
    iPlayingTime_ = int(getBufferDuration());
    std::uint32_t buffers = 0;
    {
        std::lock_guard lock(audioBufferCountLock_);
        buffers = peakBufferCount_;
    }
    platform::Logf("Playing Time: %d seconds Buffers: %d Last Packet Size: %d", iPlayingTime_, int(buffers),
                   int(nLastPacketSize_));
    CEventMgr::FireEvent(this, kHideLoadingScreenEvent);
}

void CInteractiveRadio::EndUnplayableItem() {
    platform::Log("Audio: the item holds no playable audio");
    if (auto mgr = bufferMgr()) mgr->clear();
    closeQueue();
    setState(kStateNone);
    CEventMgr::FireEvent(this, kHideLoadingScreenEvent);
    // Announced last, when queue and state are already cleared, since a handler may start the next
    // item from within the event.
    SongFetchFailed();
}

void CInteractiveRadio::didFailWithError(const platform::Error&) {
    const auto keep = self_.lock();
    DownloadFailed();
}

void CInteractiveRadio::StartBoundExpired(StreamStartBound::Stage stage) {
    const auto keep = self_.lock();
    if (!connection_) return;
    platform::Logf(stage == StreamStartBound::Stage::Head ? "Audio: no answer head in time: %s"
                                                          : "Audio: no audio in time: %s",
                   platform::ClipForLog(connection_->currentRequest().url().absoluteString()).c_str());
    connection_->cancel();
    // Failed as a lost connection is: counted and reported, the bytes dropped.
    if (state() != kStateBuffering) {
        if (auto mgr = bufferMgr()) mgr->clear();
    }
    DownloadFailed();
}

void CInteractiveRadio::DownloadFailed() {
    startBound_.Cancel();
    UsageEvents::Report(kConnectionFailedUsageEvent);
    // A download that got its 200 and then broke starts the count afresh at 1. Failures without an
    // answer add up: with kLoseWifiFailures at 3, say, the first three fire the lose-wifi event
    // and the fourth the connection-failed one.
    if (bConnectOk_) gConnectionFailures.store(0);
    const int failures = ++gConnectionFailures;
    if (state() == kStateBuffering) {
        platform::Log("Connection Failed - BUFFERING / syncBuffer called");
        if (auto mgr = bufferMgr()) mgr->clear();
    } else {
        platform::Log("Connection Failed - NOT BUFFERING RETRY");
    }
    // Nothing more arrives for this item: a failure while buffering ends it as
    // any other does, or the station would wait in Buffering for good.
    CEventMgr::FireEvent(this, failures <= kLoseWifiFailures ? kInteractiveRadioLoseWifiEvent
                                                             : kRadioConnectionFailedEvent);
    bConnectOk_ = false;
    connection_.reset();
}

// --- parser and queue ---

void CInteractiveRadio::listener(AudioFileStreamPropertyID propertyID, const std::optional<AudioStreamFormat>& format) {
    if (propertyID == kAudioFileStreamPropertyDataFormat) {
        if (format) {
            std::lock_guard lock(formatLock_);
            dataFormat_ = *format;
        }
    } else if (propertyID == kAudioFileStreamPropertyReadyToProducePackets) {
        // A queue is tied to one format, so the previous one is closed before the new one is made.
        // The new queue gets a raw `this` as its callback data; the destructor disposes it while
        // the engine still exists.
        closeQueue();
        std::shared_ptr<AudioQueue> queue;
        const OSStatus status =
            AudioQueue::newOutput(dataFormat(), &CInteractiveRadio::OutputCallback, this, mainRunLoop_, &queue);
        if (status != kAudioNoError) {
            platform::Logf("Audio-Listener Error: %s", errorDesc(status).c_str());
            return;
        }
        queue_ = queue;
        // Paused while it buffered, the new queue waits for Play: Play on a
        // paused engine resumes it, which would start the paused item.
        if (state() != kStatePaused) Play();
    }
}

void CInteractiveRadio::packets(std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
                                const AudioPacketDescription* descriptions) {
    const auto queue = queue_;
    if (!queue || numberBytes == 0) return;
    AudioQueueBuffer* buffer = nullptr;
    const OSStatus status = queue->allocateBufferWithPacketDescriptions(numberBytes, numberPackets, &buffer);
    if (status != kAudioNoError) {
        platform::Logf("Audio-Packets: Unable to allocate buffer, discarding packet: %s", errorDesc(status).c_str());
        return;
    }
    iPackets_ += int(numberPackets);
    nLastPacketSize_ = numberBytes;
    std::memcpy(buffer->audioData, data, numberBytes);
    buffer->audioDataByteSize = numberBytes;
    // Counted before the enqueue because the queue may play and return the buffer, and
    // OutputCallback subtract its size, before enqueueBuffer has returned. A refused buffer is
    // taken off again and freed here, as the callback will not see it.
    audioBufferDataSize_.fetch_add(numberBytes);
    if (queue->enqueueBuffer(buffer, numberPackets, descriptions) != kAudioNoError) {
        audioBufferDataSize_.fetch_sub(numberBytes);
        queue->freeBuffer(buffer);
        return;
    }
    BufferEnqueued();
}

void CInteractiveRadio::BufferEnqueued() {
    startBound_.Cancel();  // audio is here
    {
        std::lock_guard lock(audioBufferCountLock_);
        ++audioBufferCount_;
        peakBufferCount_ = std::max(peakBufferCount_, audioBufferCount_);
    }
    // The first buffer starts playback. When start fails the state remains kStateBuffering, so the
    // next buffer tries again; a paused engine is not started from here.
    if (state() == kStateBuffering && queue_ && queue_->start() == kAudioNoError) {
        setState(kStatePlaying);
        CEventMgr::FireEvent(this, kInteractiveRadioStartedEvent);
    }
}

void CInteractiveRadio::BufferDequeued() {
    const auto keep = self_.lock();
    const int timeout = songRequestTimeout();
    auto current = station();
    const auto song = current ? current->GetPlaySong() : nullptr;
    if (!(song && song->type() == CSong::kTypeAd)) {
        bool arm = false;
        {
            // Only an idle monitor starts timing: a running wait, a report
            // already sent and a pending report are all left as they are.
            std::lock_guard lock(waitSignal_);
            arm = playHistoryMonitorState_ == kHistoryIdle;
            if (arm) i30SecondTimeout_ = kPlayHistorySeconds;
        }
        if (arm) {
            platform::Log("Queue Play History Start of new tune...");
            StartPlayHistoryTiming();
            CEventMgr::FireEvent(this, kSkipButtonEnableEvent);
        }
    }
    std::uint32_t count = 0;
    {
        std::lock_guard lock(audioBufferCountLock_);
        // The count is unsigned, and requestStream may have set it to zero while buffers were
        // still out, so it must not be lowered below zero.
        if (audioBufferCount_ > 0) --audioBufferCount_;
        count = audioBufferCount_;
    }
    if (count > 0) return;
    if (writing_) return;  // the item's rest is still being parsed: ItemLoaded decides
    if (connection_ == nullptr) {
        BufferDequeuedLast(timeout);
    } else if (state() == kStatePlaying) {
        // Played dry while the download runs: more buffers should be on
        // their way, but a download that trickles keeps its connection alive
        // without ever bringing them. The listener waits in silence no longer
        // than for the item's first audio.
        startBound_.AwaitAudio(StreamStartBound::FirstAudioSeconds(requestTimeout_), StartBoundHandler());
    }
}

void CInteractiveRadio::BufferDequeuedLast(int timeout) {
    // Both ItemLoaded and BufferDequeued can find the item at its end, and the first one wins. The
    // flag also tells Play after a pause that the timer has to be armed again.
    if (isSongFinish_) return;
    platform::Logf("SONG: Last Buffer dequeued Size = %d Commercial? %s timeout = %d", int(nLastPacketSize_),
                   isAd() ? "YES" : "NO", timeout);
    isSongFinish_ = true;
    // The last buffer may be back before the song's stated duration is over: at 198 of 200 seconds
    // the timer is armed with 2.
    SetSongRequest(kSongRequestArm, timeout);
}

void CInteractiveRadio::OutputCallback(void* clientData, AudioQueue& queue, AudioQueueBuffer* buffer) {
    auto* self = static_cast<CInteractiveRadio*>(clientData);
    self->audioBufferDataSize_.fetch_sub(buffer->audioDataByteSize);
    queue.freeBuffer(buffer);
    // A queue replaced since (the next item) no longer counts.
    const AudioQueue* from = &queue;
    // Both the engine and the queue may be gone when the posted work runs: the engine is held
    // weakly, and `from` is compared, never dereferenced.
    std::weak_ptr<CInteractiveRadio> weak = self->self_;
    platform::RunLoop::main().post([weak, from] {
        auto radio = weak.lock();
        if (radio && radio->queue_.get() == from) radio->BufferDequeued();
    });
}

// --- monitor states ---

void CInteractiveRadio::SetSongRequest(int state, std::optional<int> timeout) {
    std::lock_guard lock(waitSongRequest_);
    if (songRequestState_ == kSongRequestExit) return;
    if (timeout) iSongTimeout_ = *timeout;
    songRequestState_ = state;
    armedAt_ = platform::Clock::monotonic();
    ++songRequestTicket_;
    waitSongRequest_.signal();
}

// Covers both phases of a pending end: a wait still running goes idle, and one already posted
// fails the ticket check.
void CInteractiveRadio::CancelFinish() {
    SetSongRequest(kSongRequestIdle);
    isSongFinish_ = false;
}

void CInteractiveRadio::StartPlayHistoryTiming() {
    auto current = station();
    const auto song = current ? current->GetPlaySong() : nullptr;
    // Captured outside the lock and at the start of timing, so the monitor's thread reads nothing
    // from the station later. The report then names this song even if the station has moved on by
    // the deadline.
    const Report report = CaptureReport(kPlayHistorySeconds, false);
    std::lock_guard lock(waitSignal_);
    if (ReportPending() || playHistoryMonitorState_ == kHistoryExit) return;
    timedTitle_ = song ? song->title() : std::string();
    timedReport_ = report;
    timedFrom_ = platform::Clock::monotonic();
    playHistoryMonitorState_ = kHistoryStart;
    waitSignal_.signal();
}

void CInteractiveRadio::SetPendingReport(int state, int seconds, bool skipped) {
    const Report report = CaptureReport(seconds, skipped);
    std::lock_guard lock(waitSignal_);
    // One report is held at a time and the first wins: a skip that is still unsent is not replaced
    // by a following stop. A running play-history wait, in contrast, is replaced and its own
    // report dropped.
    if (ReportPending() || playHistoryMonitorState_ == kHistoryExit) return;
    pendingReport_ = report;
    playHistoryMonitorState_ = state;
    waitSignal_.signal();
}

// Reads the state without locking; callers hold waitSignal_.
bool CInteractiveRadio::ReportPending() const {
    const int s = playHistoryMonitorState_;
    return s == kHistoryStop || s == kHistoryOnClose || s == kHistorySkip;
}

Report CInteractiveRadio::CaptureReport(int seconds, bool skipped) const {
    Report report;
    report.listenerID = CInteractiveRadioService::Instance()->listenerID();
    report.secondsPlayed = seconds > 0 ? unsigned(seconds) : 0;
    report.skipped = skipped;
    if (auto current = station()) {
        report.stationID = static_cast<int>(current->stationID());
        if (auto song = current->GetPlaySong()) report.trackID = song->nTrackId();
    }
    return report;
}

int CInteractiveRadio::iSongTimeout() {
    std::lock_guard lock(waitSongRequest_);
    return iSongTimeout_;
}

int CInteractiveRadio::songRequestState() {
    std::lock_guard lock(waitSongRequest_);
    return songRequestState_;
}

double CInteractiveRadio::songRequestArmedAt() {
    std::lock_guard lock(waitSongRequest_);
    return armedAt_;
}

int CInteractiveRadio::playHistoryMonitorState() {
    std::lock_guard lock(waitSignal_);
    return playHistoryMonitorState_;
}

int CInteractiveRadio::i30SecondTimeout() {
    std::lock_guard lock(waitSignal_);
    return i30SecondTimeout_;
}

std::uint32_t CInteractiveRadio::audioBufferCount() const {
    std::lock_guard lock(audioBufferCountLock_);
    return audioBufferCount_;
}

AudioStreamFormat CInteractiveRadio::dataFormat() const {
    std::lock_guard lock(formatLock_);
    return dataFormat_;
}

// --- the monitors ---

void CInteractiveRadio::SongRequestMonitor() {
    std::unique_lock lock(waitSongRequest_);
    double deadline = 0;
    for (;;) {
        switch (songRequestState_) {
        case kSongRequestExit:
            platform::Log("songRequestMonitorThread - EXIT");
            return;
        case kSongRequestArm:
            platform::Log("songRequestMonitorThread - START");
            // Counted from the moment of arming, not from when this thread woke: armed at 1000
            // with 50 seconds, it is due at 1050 however late the thread runs.
            deadline = armedAt_ + iSongTimeout_;
            songRequestState_ = kSongRequestArmed;
            break;
        case kSongRequestArmed:
            if (platform::Clock::monotonic() < deadline) {
                if (waitSongRequest_.waitUntil(deadline)) platform::Log("songRequestMonitorThread - signaled");
                break;
            }
            platform::Log("songRequestMonitorThread - REQUEST");
            songRequestState_ = kSongRequestIdle;
            // The end is handed to the main loop with the ticket read under the lock. Posting
            // instead of calling also keeps SongFinished, whose handlers may call SetSongRequest,
            // from running while this thread holds waitSongRequest_.
            mainRunLoop_->post([weak = self_, ticket = songRequestTicket_] {
                auto radio = weak.lock();
                if (!radio) return;
                {
                    // Cancelled or armed again since it ran out: not this end.
                    std::lock_guard lock(radio->waitSongRequest_);
                    if (radio->songRequestTicket_ != ticket) return;
                }
                radio->SongFinished();
            });
            break;
        default:
            platform::Log("songRequestMonitorThread - IDLE");
            for (const int idle = songRequestState_; songRequestState_ == idle;) waitSongRequest_.wait();
            platform::Log("songRequestMonitorThread - signaled");
            break;
        }
    }
}

// Works on the shared history alone, as the engine may be destroyed while a report is being sent.
// The lock is released around each send, so the engine's setters do not wait for the network.
void CInteractiveRadio::PlayHistoryMonitor(PlayHistory& history) {
    std::unique_lock lock(history.waitSignal);
    double deadline = 0;
    for (;;) {
        const int s = history.state;
        switch (s) {
        case kHistoryExit:
            platform::Log("playHistoryMonitorThread - EXIT");
            return;
        case kHistoryStart:
            platform::Logf("playHistoryMonitorThread - START timeout for %s to %d seconds", history.timedTitle.c_str(),
                           history.i30SecondTimeout);
            // After a pause with 18 seconds left, i30SecondTimeout is 18 and timedFrom the moment
            // of resuming, so the time spent paused does not count.
            deadline = history.timedFrom + history.i30SecondTimeout;
            history.state = kHistoryTiming;
            break;
        case kHistoryTiming:
            // Only the deadline sends the report: a wake before it waits on.
            if (platform::Clock::monotonic() < deadline) {
                if (history.waitSignal.waitUntil(deadline)) platform::Log("playHistoryMonitorThread - signaled");
                break;
            }
            platform::Log("playHistoryMonitorThread - TIMEOUT: 30 seconds of playing time exceeded");
            // Set before the lock is released: pause sees that the report is taken care of, and
            // BufferDequeued does not start another wait for the item. It is not set again
            // afterwards, so a state given during the send stands.
            history.state = kHistoryReported;
            {
                const Report report = history.timedReport;
                lock.unlock();
                if (auto* hub = Hub()) hub->setInteractiveSongPlaytime(kPlayHistorySeconds);
                sendPlayHistoryUpdateStatus(report, &history.reportCancel);
                lock.lock();
            }
            break;
        case kHistoryStop:
        case kHistoryOnClose:
        case kHistorySkip: {
            platform::Log(s == kHistoryStop      ? "playHistoryMonitorThread - Sending for ams_stop_song"
                          : s == kHistorySkip    ? "playHistoryMonitorThread - Sending for ams_skip_song"
                                                 : "playHistoryMonitorThread - Sending for ams_send_onclose");
            const Report report = history.pendingReport;
            // Idle before sending, so that ReportPending is false and another report can be queued
            // during the send; the copy above keeps this one's values apart from it.
            history.state = kHistoryIdle;
            lock.unlock();
            if (s == kHistoryOnClose) {
                sendPlayHistoryUpdateStatusOnClose(report, &history.reportCancel);
            } else {
                if (s == kHistoryStop) {
                    if (auto* hub = Hub()) hub->setInteractiveSongPlaytime(report.secondsPlayed);
                }
                sendPlayHistoryUpdateStatus(report, &history.reportCancel);
            }
            lock.lock();
            break;
        }
        default:
            if (s == kHistoryIdle) platform::Log("playHistoryMonitorThread - IDLE");
            while (history.state == s) history.waitSignal.wait();
            platform::Log("playHistoryMonitorThread - signaled");
            break;
        }
    }
}

void CInteractiveRadio::sendPlayHistoryUpdateStatus(const Report& report, platform::net::SynchronousCancel* cancel) {
    platform::Logf("sendPlayHistoryUpdateStatus ELAPSED TIME: %d", int(report.secondsPlayed));
    if (!CInteractiveRadioService::Instance()->sendPlayHistoryUpdateStatus(report, cancel)) {
        platform::Log("CInteractiveRadio:sendPlayHistoryStatus - failure.");
    }
}

void CInteractiveRadio::sendPlayHistoryUpdateStatusOnClose(const Report& report,
                                                           platform::net::SynchronousCancel* cancel) {
    // A close without a full second of listening sends nothing, unlike a stop or a skip, which are
    // sent with 0 as well.
    if (report.secondsPlayed < 1) {
        platform::Log("CInteractiveRadio:sndPlayHistoryUpdateStatusOnClose - invalid playing time value");
        return;
    }
    platform::Logf("sendPlayHistoryUpdateStatusOnClose ELAPSED TIME: %d", int(report.secondsPlayed));
    if (auto* hub = Hub()) hub->setInteractiveSongPlaytime(report.secondsPlayed);
    CInteractiveRadioService::Instance()->sendPlayHistoryUpdateStatusOnClose(report, cancel);
}

}  // namespace radio
