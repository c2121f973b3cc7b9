#include "radio/CRadio.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/AudioSession.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "radio/CEventMgr.h"
#include "radio/CStation.h"
#include "radio/CUtil.h"
#include "radio/EngineConnectionDelegate.h"
#include "radio/RadioEvents.h"
#include "radio/StreamParse.h"
#include "radio/StationPlayerAppDelegate.h"

namespace radio {

using namespace platform::media;
using platform::Data;
using platform::net::URLConnection;
using platform::net::URLRequest;
using platform::net::URLResponse;

namespace {

std::mutex gInstanceMutex;
std::weak_ptr<CBaseRadio> gInstance;

bool LooksLikeUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c < 0x80) extra = 0;
        else if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if ((c & 0xF0) == 0xE0) extra = 2;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// A value of the block as text: UTF-8 as it stands, other bytes above 127 read as Latin-1.
std::string TextFromBytes(std::string_view bytes) {
    if (LooksLikeUTF8(bytes)) return std::string(bytes);
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The value after `key` in the window, or nothing. The value begins at the
// first character above 31 after the key (one NUL may be skipped on the way,
// not two); `skipFirst` steps over that character as well. It ends before
// the next NUL, which must lie inside the window.
std::optional<std::string> ValueForKey(std::string_view window, std::string_view key, bool skipFirst) {
    const std::size_t at = window.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    int nuls = 0;
    while (i < window.size() && static_cast<unsigned char>(window[i]) <= 31) {
        if (window[i] == '\0') ++nuls;
        ++i;
    }
    if (nuls >= 2 || i >= window.size()) return std::nullopt;
    if (skipFirst) ++i;
    const std::size_t end = window.find('\0', i);
    if (end == std::string_view::npos) return std::nullopt;
    return TextFromBytes(window.substr(i, end - i));
}

// Reads the song and ad blocks out of the received chunks, in order, off
// the main loop; one for the process (the engines take turns).
platform::SerialThread& InformationThread() {
    static auto* thread = new platform::SerialThread("StreamInformation");
    return *thread;
}

}  // namespace

CRadio::CRadio() = default;

CRadio::~CRadio() {
    if (retiring_) retiring_->dispose(true);
    if (queue_) queue_->dispose(true);
    if (parser_) parser_->close();
    if (connection_) connection_->cancel();
}

std::shared_ptr<CRadio> CRadio::Instance() {
    std::lock_guard lock(gInstanceMutex);
    return std::static_pointer_cast<CRadio>(gInstance.lock());
}

std::shared_ptr<CRadio> CRadio::WithStation(std::shared_ptr<CStation> station) {
    auto radio = std::make_shared<CRadio>();
    if (!radio->InitWithStation(std::move(station))) return nullptr;
    return radio;
}

std::uint32_t CRadio::BufferSizeForNetwork() {
    return CUtil::HasWifiConnection() ? kWiFiBufferSize : kCellularBufferSize;
}

bool CRadio::InitWithStation(std::shared_ptr<CStation> station) {
    CBaseRadio::InitWithStation(std::move(station));
    {
        std::lock_guard lock(gInstanceMutex);
        gInstance = weak_from_this();
    }
    setPlayStyle(kPlayStyleLive);
    bufferSize_ = BufferSizeForNetwork();
    // Active first: the session registers its interruption listener only
    // once an engine is active, and the first live engine would otherwise
    // never hear an interruption.
    setActiveRadio(this);
    initializeSession();

    auto current = this->station();
    if (!current || current->playbackURL().empty()) return false;
    if (!OpenConnection()) return true;
    ClearPending();
    {
        std::lock_guard lock(audioBufferCountLock_);
        audioBufferCount_ = 0;
        peakBufferCount_ = 0;
    }
    setState(kStateBuffering);
    queue_.reset();
    OpenParser();
    return true;
}

bool CRadio::OpenConnection() {
    auto current = station();
    if (!current || current->playbackURL().empty()) return false;
    // An address that has a query already gets ours after it.
    const char* separator = current->playbackURL().find('?') == std::string::npos ? "?" : "&";
    const std::string address = platform::StringWithFormat(
        "%s%sstreamhost_user=1&SRC=%s&DIST=%s&TGT=%s", current->playbackURL().c_str(), separator,
        StationPlayerAppDelegate::GetCurSource().c_str(), kDistribution, kTarget);
    requestTimeout_ = CUtil::HasWifiConnection() ? kWiFiTimeout : kCellularTimeout;
    URLRequest request(address, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData, requestTimeout_);
    // Audio plays as it comes, for as long as the station sends: no overall
    // deadline and no body limit, only the idle time-out.
    request.setBodyPolicy(platform::net::URLBodyPolicy::Streaming);
    if (connection_) connection_->cancel();
    discardBody_ = false;
    connection_ = URLConnection::connectionWithRequest(request, std::make_shared<EngineConnectionDelegate<CRadio>>(
                                                              std::static_pointer_cast<CRadio>(shared_from_this())));
    if (connection_) {
        startBound_.Start(StreamStartBound::HeadSeconds(requestTimeout_),
                          StreamStartBound::FirstAudioSeconds(requestTimeout_), StartBoundHandler());
    } else {
        startBound_.Cancel();
    }
    return connection_ != nullptr;
}

bool CRadio::OpenParser() {
    std::shared_ptr<AudioFileStream> parser;
    const OSStatus status =
        AudioFileStream::open(this, &CRadio::PropertyCallback, &CRadio::PacketCallback, kAudioFileMP3Type, &parser);
    if (parser_) parser_->close();
    parser_ = parser;
    std::lock_guard lock(bufferLock_);
    discontinuity_ = false;
    CancelStep();  // what the old parser still finds is nobody's
    if (status != kAudioNoError) {
        error(status, kFncOpen);
        return false;
    }
    return true;
}

void CRadio::ChangeStation(std::shared_ptr<CStation> station) {
    setStation(std::move(station));
    bufferSize_ = BufferSizeForNetwork();
    Play();
}

void CRadio::Play() {
    if (connection_ && queue_) {
        StartOutput();
        if (auto instance = Instance()) instance->setPlaybackWasInterrupted(false);
        // A queue that could not start (the session was interrupted) starts now.
        if (startFailed_ && state() == kStateBuffering && audioBufferCount() > 0) StartQueue();
        return;
    }
    if (connection_) {
        setState(kStateBuffering);
        PushDataChunk();
        return;
    }
    setActiveRadio(this);
    initializeSession();
    auto current = station();
    if (!current || current->playbackURL().empty()) return;
    if (!OpenConnection()) return;
    // After a failure or the end of the stream: the old stream's queue goes too.
    DisposeQueues();
    ClearPending();
    {
        std::lock_guard lock(audioBufferCountLock_);
        audioBufferCount_ = 0;
        peakBufferCount_ = 0;
    }
    audioBufferDataSize_.store(0);  // the old queue and its buffers are gone
    setState(kStateBuffering);
    OpenParser();
}

void CRadio::DisposeQueues() {
    if (retiring_) retiring_->dispose(true);
    retiring_.reset();
    if (queue_) queue_->dispose(true);
    queue_.reset();
    {
        std::lock_guard lock(bufferLock_);
        queuedPlaces_.clear();
    }
    startFailed_ = false;
}

void CRadio::Stop() {
    if (retiring_) {
        retiring_->dispose(true);
        retiring_.reset();
    }
    if (queue_) {
        AudioSession::shared().setActive(false);
        queue_->dispose(true);
        if (parser_) parser_->close();
        parser_.reset();
        queue_.reset();
    }
    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
    startBound_.Cancel();
    {
        // What was announced and not yet heard is never heard now, and what
        // a step under way finds is not applied.
        std::lock_guard lock(bufferLock_);
        queuedPlaces_.clear();
        waitingInfo_.clear();
        CancelStep();
    }
    setState(kStateNone);
}

bool CRadio::IsPlaying() const {
    const int s = state();
    return s == kStateBuffering || s == kStatePlaying;
}

void CRadio::ChangeVolume(float gain) {
    if (queue_) queue_->setParameter(kAudioQueueParamVolume, gain);
}

void CRadio::bufferPause() {
    if (queue_) queue_->pause();
}

void CRadio::interruption(std::uint32_t interruptionState) { HandleInterruption(interruptionState); }

std::optional<URLRequest> CRadio::willSendRequest(const URLRequest& request, const URLResponse*) { return request; }

void CRadio::didReceiveResponse(const URLResponse& response) {
    startBound_.HeadEnded();
    ClearPending();
    // The body of an error answer is a page about the error, not audio: it
    // is not awaited (it may never end), and the next Play() connects anew.
    discardBody_ = response.statusCode() != 200;
    const auto keep = weak_from_this().lock();
    if (discardBody_) {
        startBound_.Cancel();  // failed already: no audio is awaited
        if (connection_) connection_->cancel();
        connection_.reset();
    }
    CEventMgr::FireEvent(this, response.statusCode() == 200 ? kRadioBufferingEvent : kRadioConnectionFailedEvent);
}

void CRadio::didFailWithError(const platform::Error& error) {
    // The connection is over: a later Play() opens a new one. What the
    // chunks before the failure announced is kept first, in stream order.
    AfterInformation([error](CRadio& radio) {
        radio.connection_.reset();
        radio.startBound_.Cancel();
        CEventMgr::FireErrorEvent(&radio, kRadioConnectionFailedEvent, error);
    });
}

void CRadio::didFinishLoading() {
    // A live stream has no end: the server closed it or its source dropped.
    // Reported as a lost connection, so that the player can connect again.
    const auto keep = weak_from_this().lock();
    if (discardBody_) {
        connection_.reset();  // an error answer, reported already
        return;
    }
    AfterInformation([](CRadio& radio) {
        radio.EndConnection(platform::net::kURLErrorNetworkConnectionLost, "CRadio: the stream ended: %s");
    });
}

void CRadio::AfterInformation(std::function<void(CRadio&)> then) {
    std::weak_ptr<CBaseRadio> weak = weak_from_this();
    auto connection = connection_;
    auto news = [connection, then = std::move(then)](CRadio& radio) {
        // Stopped or connected again meanwhile: this end is no longer news.
        if (radio.connection_ != connection) return;
        then(radio);
    };
    InformationThread().performThen<bool>([] { return true; }, [weak, news = std::move(news)](bool) mutable {
        auto radio = std::static_pointer_cast<CRadio>(weak.lock());
        if (!radio) return;
        // After the steps under way too: what the bytes before the end
        // were (a refusal of what is no audio, say) is told first.
        if (!radio->parsing()) {
            news(*radio);
            return;
        }
        radio->afterParsing_.push_back(std::move(news));
    });
}

void CRadio::RunAfterParsing() {
    if (afterParsing_.empty() || parsing()) return;
    auto due = std::exchange(afterParsing_, {});
    const auto keep = weak_from_this().lock();
    for (auto& then : due) then(*this);
}

void CRadio::RefuseStream() {
    const auto keep = weak_from_this().lock();
    ClearPending();
    EndConnection(platform::net::kURLErrorCannotDecodeContentData, "CRadio: the stream is not MP3 audio: %s");
}

void CRadio::EndConnection(int code, const char* logFormat) {
    const auto url = connection_ ? connection_->currentRequest().url() : platform::net::URL();
    platform::Logf(logFormat, platform::ClipForLog(url.absoluteString()).c_str());
    if (connection_) connection_->cancel();
    connection_.reset();
    startBound_.Cancel();
    CEventMgr::FireErrorEvent(this, kRadioConnectionFailedEvent, platform::net::URLError::make(code, url));
}

StreamStartBound::Expired CRadio::StartBoundHandler() {
    std::weak_ptr<CBaseRadio> weak = weak_from_this();
    return [weak](StreamStartBound::Stage stage) {
        if (auto radio = std::static_pointer_cast<CRadio>(weak.lock())) radio->StartBoundExpired(stage);
    };
}

void CRadio::StartBoundExpired(StreamStartBound::Stage stage) {
    const auto keep = weak_from_this().lock();
    if (!connection_) return;
    // What came of the stream so far is no start: the next tap begins afresh.
    ClearPending();
    EndConnection(platform::net::kURLErrorTimedOut, stage == StreamStartBound::Stage::Head
                                                        ? "CRadio: no answer head in time: %s"
                                                        : "CRadio: no audio in time: %s");
}

void CRadio::didReceiveData(const Data& data) {
    const auto keep = weak_from_this().lock();  // an observer may let go of the engine meanwhile
    if (discardBody_) return;
    std::uint64_t place = 0, clears = 0;
    {
        std::lock_guard lock(bufferLock_);
        place = receivedPlace_;
        receivedPlace_ += data.length();
        clears = receivedClears_;
    }
    ReadInformation(data, place, clears);

    std::size_t dropped = 0;
    {
        std::lock_guard lock(bufferLock_);
        receivedData_.insert(receivedData_.end(), data.bytes(), data.bytes() + data.length());
        const std::size_t pending = receivedData_.size() - receivedHead_;
        if (pending > kMaxPendingBytes) {
            dropped = pending - kMaxPendingBytes / 2;
            const std::uint64_t from = headPlace_;
            ConsumePending(dropped);
            discontinuity_ = true;
            DropUnplayableInformation(from);
        }
    }
    if (dropped > 0) {
        platform::Logf("CRadio: dropped %zu bytes of stream data that playback could not take", dropped);
    }

    PushOnArrival();
    DeliverReachedInformation();
}

void CRadio::PushOnArrival() {
    const int s = state();
    if (!((s == kStateBuffering && pendingDataLength() > bufferSize_) || s == kStatePlaying)) return;
    // One step at a time: each applied step asks for the next while this holds.
    if (audioBufferCount() <= kMaxQueuedOnArrival && pendingDataLength() > kMinPendingToPush) PushDataChunk();
}

bool CRadio::PushDataChunk() {
    std::shared_ptr<AudioFileStream> parser;
    std::vector<std::uint8_t> bytes;
    std::uint64_t step = 0, place = 0, clears = 0;
    std::uint32_t flags = 0;
    std::size_t count = 0;
    {
        std::lock_guard lock(bufferLock_);
        if (stepInFlight_ != 0) {
            pushAgain_ = true;  // asked again once the step under way is applied
            return false;
        }
        parser = parser_;
        if (!parser) return false;
        // At most the first 16 KiB; the rest waits behind whatever the parser
        // refuses. A chunk ends where the next song or ad begins, so its
        // buffers tell when playback reaches it.
        count = std::min(kChunkSize, receivedData_.size() - receivedHead_);
        for (const auto& waiting : waitingInfo_) {
            if (waiting.place <= headPlace_) continue;
            count = std::size_t(std::min<std::uint64_t>(count, waiting.place - headPlace_));
            break;
        }
        if (count == 0) return false;
        // Only this step's bytes are copied: they stay pending, in front,
        // until what the parser made of them is applied.
        bytes.assign(receivedData_.begin() + std::ptrdiff_t(receivedHead_),
                     receivedData_.begin() + std::ptrdiff_t(receivedHead_ + count));
        step = stepInFlight_ = ++stepSerial_;
        place = headPlace_;
        clears = receivedClears_;
        flags = discontinuity_ ? kAudioFileStreamParseFlagDiscontinuity : 0;
    }
    std::weak_ptr<CBaseRadio> weak = weak_from_this();
    StreamParse::Thread().performThen<StreamParse::Step>(
        [parser, bytes = std::move(bytes), flags] {
            return StreamParse::Run(*parser, bytes.data(), std::uint32_t(bytes.size()), flags);
        },
        [weak, step, place, count, clears](StreamParse::Step found) {
            auto radio = std::static_pointer_cast<CRadio>(weak.lock());
            if (radio) radio->ApplyStep(step, place, count, clears, found);
        });
    return true;
}

void CRadio::ApplyStep(std::uint64_t step, std::uint64_t place, std::size_t count, std::uint64_t clears,
                       StreamParse::Step& found) {
    const auto keep = weak_from_this().lock();  // an observer may let go of the engine meanwhile
    const auto current = [this, step] {
        std::lock_guard lock(bufferLock_);
        return stepInFlight_ == step;
    };
    // Stopped, or a new parser since: what the step found belongs to nobody.
    if (!current()) {
        RunAfterParsing();
        return;
    }
    for (const auto& one : found.found) {
        if (one.kind == StreamParse::Found::Kind::Property) {
            ApplyProperty(one.propertyID, one.format);
        } else {
            ApplyPackets(one, place);
        }
        if (!current()) {  // what was applied stopped the engine
            RunAfterParsing();
            return;
        }
    }
    bool again = false;
    {
        std::lock_guard lock(bufferLock_);
        // Taken, unless the bytes went meanwhile: a new answer, or the
        // oldest pending bytes dropped (the step's among them).
        if (found.status == kAudioNoError && clears == receivedClears_ && headPlace_ == place) {
            ConsumePending(count);
            discontinuity_ = false;
        }
        stepInFlight_ = 0;
        again = std::exchange(pushAgain_, false);
    }
    // No frame anywhere in the first bytes (a web page, say): it never will be audio.
    if (found.status == kAudioFileStreamErrorInvalidFile && connection_) {
        RefuseStream();
        RunAfterParsing();
        return;
    }
    // A refused chunk stays pending: offering it again at once cannot
    // succeed, so the next chunk or returned buffer tries again.
    if (found.status == kAudioNoError) {
        if (again) PushDataChunk();
        else PushOnArrival();
    }
    DeliverReachedInformation();
    RunAfterParsing();
}

void CRadio::CancelStep() {
    std::lock_guard lock(bufferLock_);
    stepInFlight_ = 0;
    pushAgain_ = false;
}

bool CRadio::parsing() const {
    std::lock_guard lock(bufferLock_);
    return stepInFlight_ != 0;
}

void CRadio::ClearPending() {
    std::lock_guard lock(bufferLock_);
    receivedData_.clear();
    receivedHead_ = 0;
    ++receivedClears_;
    // A new answer: its places count from its first byte; what the old one
    // announced is never heard.
    receivedPlace_ = 0;
    headPlace_ = 0;
    waitingInfo_.clear();
}

void CRadio::ConsumePending(std::size_t count) {
    std::lock_guard lock(bufferLock_);
    const std::size_t taken = std::min(count, receivedData_.size() - receivedHead_);
    headPlace_ += taken;
    receivedHead_ += taken;
    if (receivedHead_ == receivedData_.size()) {
        receivedData_.clear();
        receivedHead_ = 0;
    } else if (receivedHead_ >= 65536 && receivedHead_ * 2 >= receivedData_.size()) {
        receivedData_.erase(receivedData_.begin(), receivedData_.begin() + std::ptrdiff_t(receivedHead_));
        receivedHead_ = 0;
    }
}

void CRadio::KeepInformation(std::uint64_t place, std::string event, platform::Value info) {
    std::lock_guard lock(bufferLock_);
    waitingInfo_.push_back({place, std::move(event), std::move(info)});
    BoundWaitingInformation();
}

void CRadio::BoundWaitingInformation() {
    const std::uint64_t held = (receivedData_.size() - receivedHead_) + audioBufferDataSize_.load();
    const std::size_t limit = std::size_t(held / kAudioBytesPerNotice) + 1;
    std::size_t dropped = 0;
    while (waitingInfo_.size() > limit) {
        // The oldest whose audio lasts less than the span before the next
        // notice takes over; failing that (cannot happen while every one
        // lies in the audio held), the oldest.
        auto victim = waitingInfo_.begin();
        for (auto it = waitingInfo_.begin(); std::next(it) != waitingInfo_.end(); ++it) {
            if (std::next(it)->place - it->place < kAudioBytesPerNotice) {
                victim = it;
                break;
            }
        }
        waitingInfo_.erase(victim);
        ++dropped;
    }
    if (dropped > 0) {
        platform::Logf("CRadio: dropped %zu song notices that would show for less than a second", dropped);
    }
}

void CRadio::DropUnplayableInformation(std::uint64_t from) {
    // Notices placed in [from, headPlace_): their audio is gone. The newest
    // of them describes what plays from the head on; the rest never play.
    auto first = waitingInfo_.end();
    auto last = waitingInfo_.end();
    for (auto it = waitingInfo_.begin(); it != waitingInfo_.end(); ++it) {
        if (it->place < from || it->place > headPlace_) continue;
        if (first == waitingInfo_.end()) first = it;
        last = it;
    }
    if (first == waitingInfo_.end() || first == last) return;
    const std::size_t count = std::size_t(std::distance(first, last));
    waitingInfo_.erase(first, last);
    platform::Logf("CRadio: dropped %zu song notices whose audio was dropped", count);
}

void CRadio::DeliverReachedInformation() {
    std::vector<WaitingInfo> due;
    {
        std::lock_guard lock(bufferLock_);
        while (!waitingInfo_.empty()) {
            const auto& next = waitingInfo_.front();
            if (next.place > headPlace_) break;  // the parser has not reached it yet
            if (!queuedPlaces_.empty() && queuedPlaces_.front() < next.place) break;  // sound before it still plays
            due.push_back(std::move(waitingInfo_.front()));
            waitingInfo_.pop_front();
        }
    }
    if (due.empty()) return;
    const auto keep = weak_from_this().lock();  // an observer may let go of the engine
    for (auto& info : due) CEventMgr::FireEvent(this, info.event, std::move(info.info));
}

std::vector<std::pair<std::string, platform::Value>> CRadio::TakeWaitingInformation() {
    std::lock_guard lock(bufferLock_);
    std::vector<std::pair<std::string, platform::Value>> taken;
    for (auto& waiting : waitingInfo_) taken.emplace_back(std::move(waiting.event), std::move(waiting.info));
    waitingInfo_.clear();
    return taken;
}

void CRadio::ReadInformation(const Data& chunk, std::uint64_t place, std::uint64_t clears) {
    std::weak_ptr<CBaseRadio> weak = weak_from_this();
    InformationThread().performThen<std::optional<WaitingInfo>>(
        [chunk, place]() -> std::optional<WaitingInfo> {
            static const Data kAds = Data::fromString("Ads");
            static const Data kNowPlaying = Data::fromString("NowPlaying");
            platform::AssertOffMainThread("searching the stream for its song information");
            const DataRange nowPlaying = rangeOfData(chunk, &kNowPlaying, 0);
            if (nowPlaying.location != kNotFound) {
                return WaitingInfo{place + nowPlaying.location, kRadioSongInfoEvent,
                                   ReadSongInformation(chunk, nowPlaying)};
            }
            if (const DataRange ads = rangeOfData(chunk, &kAds, 0); ads.location != kNotFound) {
                return WaitingInfo{place + ads.location, kRadioAdInfoEvent, platform::Value()};
            }
            return std::nullopt;
        },
        [weak, clears](std::optional<WaitingInfo> found) {
            if (!found) return;
            auto radio = std::static_pointer_cast<CRadio>(weak.lock());
            if (!radio) return;
            {
                // A new answer or a stop since: what the old one announced is never heard.
                std::lock_guard lock(radio->bufferLock_);
                if (radio->receivedClears_ != clears) return;
            }
            radio->KeepInformation(found->place, std::move(found->event), std::move(found->info));
            radio->DeliverReachedInformation();
        });
}

void CRadio::WaitForStreamInformation() { InformationThread().drain(); }

platform::Value CRadio::ReadSongInformation(const Data& chunk, DataRange marker) {
    platform::AssertOffMainThread("reading the stream's song information");
    platform::Value info{platform::Dictionary{}};
    if (marker.location >= chunk.length()) return info;
    const std::size_t length = std::min(kMetadataWindow, chunk.length() - marker.location);
    const std::string_view window(reinterpret_cast<const char*>(chunk.bytes()) + marker.location, length);

    if (auto album = ValueForKey(window, "Album", false)) {
        platform::Logf("OTA Album: %s", album->c_str());
        info.set("album", *album);
    }
    if (auto title = ValueForKey(window, "Title", false)) {
        platform::Logf("OTA Title: %s", title->c_str());
        info.set("title", *title);
    }
    if (auto artist = ValueForKey(window, "Artist", false)) {
        platform::Logf("OTA Artist: %s", artist->c_str());
        info.set("artist", *artist);
    }
    if (auto image = ValueForKey(window, "IMGURL", true)) {
        info.set("image", platform::ReplaceAll(*image, ".jpg.jpg", ".jpg"));
    }
    if (auto hash = ValueForKey(window, "BuyNowURL", false)) {
        info.set("BuyNowURLHASHCode", platform::Trim(*hash));
    }
    return info;
}

void CRadio::BufferEnqueued() {
    startBound_.Cancel();  // audio is here
    {
        std::lock_guard lock(audioBufferCountLock_);
        ++audioBufferCount_;
        peakBufferCount_ = std::max(peakBufferCount_, audioBufferCount_);
    }
    if (state() == kStateBuffering) {
        StartQueue();
    } else if (state() == kStatePlaying && !retiring_ && queue_ && !queue_->isRunning()) {
        queue_->start();  // the queue of a new format, with nothing before it to play out
    }
}

bool CRadio::StartQueue() {
    if (!queue_) return false;
    const OSStatus status = queue_->start();
    if (status != kAudioNoError) {
        // The session is interrupted: still buffering; Play() tries again.
        if (!startFailed_) {
            platform::Logf("CRadio: the audio queue cannot start (%s)",
                           platform::Error(kOSStatusErrorDomain, status).localizedDescription().c_str());
        }
        startFailed_ = true;
        return false;
    }
    startFailed_ = false;
    setState(kStatePlaying);
    CEventMgr::FireEvent(this, kRadioStartedEvent);
    return true;
}

void CRadio::RetireQueue() {
    auto old = std::move(queue_);
    queue_.reset();
    {
        std::lock_guard lock(bufferLock_);
        queuedPlaces_.clear();  // the old queue's buffers are not counted
    }
    {
        std::lock_guard lock(audioBufferCountLock_);
        audioBufferCount_ = 0;
        peakBufferCount_ = 0;
    }
    if (!old) return;
    if (retiring_) retiring_->dispose(true);
    retiring_.reset();
    if (state() != kStatePlaying || !old->isRunning() || old->enqueuedBufferCount() == 0) {
        old->dispose(true);
        return;
    }
    // The old format's audio plays out first; the new queue starts when it has.
    std::weak_ptr<CBaseRadio> weak = weak_from_this();
    const AudioQueue* from = old.get();
    old->addPropertyListener(
        kAudioQueuePropertyIsRunning,
        [weak, from](void*, AudioQueue& queue, AudioQueuePropertyID) {
            if (queue.isRunning()) return;
            platform::RunLoop::main().post([weak, from] {
                auto radio = std::static_pointer_cast<CRadio>(weak.lock());
                if (radio) radio->RetiredQueueEnded(from);
            });
        },
        this);
    old->dispose(false);
    retiring_ = std::move(old);
}

void CRadio::RetiredQueueEnded(const AudioQueue* queue) {
    if (!retiring_ || retiring_.get() != queue) return;
    retiring_.reset();
    if (state() == kStatePlaying && queue_ && !queue_->isRunning() && audioBufferCount() > 0) queue_->start();
}

void CRadio::BufferDequeued() {
    const auto keep = weak_from_this().lock();
    std::uint32_t count = 0;
    {
        std::lock_guard lock(audioBufferCountLock_);
        if (audioBufferCount_ > 0) --audioBufferCount_;
        count = audioBufferCount_;
    }
    {
        std::lock_guard lock(bufferLock_);
        if (!queuedPlaces_.empty()) queuedPlaces_.pop_front();
    }
    DeliverReachedInformation();
    if (state() == kStatePlaying && pendingDataLength() > 0 && count <= kMaxQueuedOnReturn) PushDataChunk();

    std::uint32_t peak = 0;
    {
        std::lock_guard lock(audioBufferCountLock_);
        count = audioBufferCount_;
        peak = peakBufferCount_;
    }
    if (state() == kStatePlaying && peak > kRebufferPeak && count == 0 && pendingDataLength() < kMinPendingToPush) {
        setState(kStateBuffering);
        {
            std::lock_guard lock(audioBufferCountLock_);
            peakBufferCount_ = 0;
        }
        bufferPause();
        // Starved again: the listener waits for audio no longer than at the start.
        if (connection_) startBound_.AwaitAudio(StreamStartBound::FirstAudioSeconds(requestTimeout_), StartBoundHandler());
        CEventMgr::FireEvent(this, kRadioBufferingEvent);
    }
}

AudioStreamFormat CRadio::dataFormat() const {
    std::lock_guard lock(formatLock_);
    return dataFormat_;
}

void CRadio::setDataFormat(const AudioStreamFormat& format) {
    std::lock_guard lock(formatLock_);
    dataFormat_ = format;
}

std::uint32_t CRadio::audioBufferCount() const {
    std::lock_guard lock(audioBufferCountLock_);
    return audioBufferCount_;
}

std::uint32_t CRadio::peakBufferCount() const {
    std::lock_guard lock(audioBufferCountLock_);
    return peakBufferCount_;
}

std::size_t CRadio::pendingDataLength() const {
    std::lock_guard lock(bufferLock_);
    return receivedData_.size() - receivedHead_;
}

void CRadio::PropertyCallback(void*, AudioFileStream& parser, AudioFileStreamPropertyID propertyID, std::uint32_t*) {
    // Heard inside a step on the parse thread: the main loop applies it.
    StreamParse::RecordProperty(parser, propertyID);
}

void CRadio::PacketCallback(void*, std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
                            const AudioPacketDescription* descriptions) {
    StreamParse::RecordPackets(numberBytes, numberPackets, data, descriptions);
}

void CRadio::ApplyProperty(AudioFileStreamPropertyID propertyID, const std::optional<AudioStreamFormat>& format) {
    if (propertyID == kAudioFileStreamPropertyDataFormat) {
        if (format) setDataFormat(*format);
    } else if (propertyID == kAudioFileStreamPropertyReadyToProducePackets) {
        // Again after a change of sample rate or channels: a queue for the new format.
        if (queue_) {
            const AudioStreamFormat changed = dataFormat();
            platform::Logf("CRadio: the stream changed to %.0f Hz, %u channels", changed.sampleRate,
                           changed.channelsPerFrame);
            RetireQueue();
        }
        std::shared_ptr<AudioQueue> queue;
        // No run loop: the queue calls back on its own thread.
        if (AudioQueue::newOutput(dataFormat(), &CRadio::OutputCallback, this, nullptr, &queue) == kAudioNoError) {
            setQueue(queue);
        }
        // The tail of an ended stream is no reason to connect again.
        if (connection_) Play();
    }
}

void CRadio::ApplyPackets(const StreamParse::Found& packets, std::uint64_t place) {
    const auto queue = queue_;
    const auto numberBytes = std::uint32_t(packets.bytes.size());
    if (!queue || numberBytes == 0) return;
    AudioQueueBuffer* buffer = nullptr;
    if (queue->allocateBufferWithPacketDescriptions(numberBytes, packets.packets, &buffer) != kAudioNoError) return;
    std::memcpy(buffer->audioData, packets.bytes.data(), numberBytes);
    buffer->audioDataByteSize = numberBytes;
    // Counted before it is enqueued: the queue may hand it back at once.
    audioBufferDataSize_.fetch_add(numberBytes);
    {
        // Before it is enqueued: its play may come back at once.
        std::lock_guard lock(bufferLock_);
        queuedPlaces_.push_back(place);
    }
    if (queue->enqueueBuffer(buffer, packets.packets,
                             packets.descriptions.empty() ? nullptr : packets.descriptions.data()) != kAudioNoError) {
        audioBufferDataSize_.fetch_sub(numberBytes);
        {
            std::lock_guard lock(bufferLock_);
            if (!queuedPlaces_.empty()) queuedPlaces_.pop_back();
        }
        queue->freeBuffer(buffer);
        return;
    }
    BufferEnqueued();
}

void CRadio::OutputCallback(void* clientData, AudioQueue& queue, AudioQueueBuffer* buffer) {
    auto* self = static_cast<CRadio*>(clientData);
    self->audioBufferDataSize_.fetch_sub(buffer->audioDataByteSize);
    queue.freeBuffer(buffer);
    // A queue that has been replaced since (a new stream) no longer counts.
    const AudioQueue* from = &queue;
    std::weak_ptr<CBaseRadio> weak = self->weak_from_this();
    platform::RunLoop::main().post([weak, from] {
        auto radio = std::static_pointer_cast<CRadio>(weak.lock());
        if (radio && radio->queue_.get() == from) radio->BufferDequeued();
    });
}

}  // namespace radio
