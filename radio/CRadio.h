#pragma once
// The live stream engine: one HTTP connection to a station's MP3 stream. The
// received bytes wait in a pending buffer and go to the MP3 stream parser at
// most 16 KiB at a time; each batch of parsed frames becomes one buffer of
// the audio output queue. The queue starts once enough audio has arrived
// (96 KiB on Wi-Fi, 192 KiB otherwise), pauses and falls back to buffering
// when it runs dry, and the in-stream "NowPlaying" and "Ads" blocks become
// the "Radio_SongInfo" and "Radio_AdInfo" events.
//
// The server sends seconds of the stream ahead of what is heard, so a block
// is not posted on receipt: it is kept with its place in the stream, the
// parser is handed the bytes before it and the bytes from it in separate
// chunks, and the event is posted when every buffer made from the bytes
// before it has been played: when playback reaches the song it announces.
//
// Everything runs on the main thread except the queue's output callback,
// which runs on the queue's own thread, counts the returned bytes and hands
// the rest to the main thread; the parsing of the audio, a step of at most
// 16 KiB at a time on the engines' parse thread (StreamParse), whose frames
// and format the main loop applies; and the reading of the song and ad
// blocks: each received chunk is searched and its block read, in order, on
// the one stream information thread, and the main loop keeps what it
// announced. So what a station sends, however much, costs the main loop
// only the appending of its bytes and the applying of what was found.
//
// Events, all with the engine as sender: "Radio_Buffering" (answer 200, and
// each fall back to buffering), "Radio_ConnectionFailed" (another status,
// whose body is dropped; as an error event when the connection fails, the
// stream ends, its bytes are no MP3 or its head or first audio is overdue), "Radio_Started" (the queue started), "Radio_SongInfo" (user information "album", "title", "artist",
// "image", "BuyNowURLHASHCode" as far as the block holds them),
// "Radio_AdInfo".

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/media/AudioTypes.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "radio/CBaseRadio.h"
#include "radio/DataSearch.h"
#include "radio/StreamParse.h"
#include "radio/StreamStartBound.h"

namespace platform {
struct Error;
}
namespace platform::net {
class URLConnection;
}
namespace platform::media {
class AudioQueue;
struct AudioQueueBuffer;
}

namespace radio {

class CRadio : public CBaseRadio {
public:
    // Start thresholds: audio goes to the parser once more bytes than this are pending.
    static constexpr std::uint32_t kWiFiBufferSize = 0x18000;      // 98,304
    static constexpr std::uint32_t kCellularBufferSize = 0x30000;  // 196,608
    // The request's idle time-out. The listener also waits no longer than
    // half of it for the answer's head (from the request) and the whole of it
    // for the first audio (from the tap, or from a fall back to buffering):
    // then the stream ends as a lost connection, "Radio_ConnectionFailed"
    // with a timed-out error (StreamStartBound).
    static constexpr double kWiFiTimeout = 40.0;
    static constexpr double kCellularTimeout = 60.0;
    // Bytes handed to the parser per call, at most.
    static constexpr std::size_t kChunkSize = 16384;
    // Queue limits.
    static constexpr std::uint32_t kMaxQueuedOnArrival = 5;  // push on arrival while at most this many are queued
    static constexpr std::uint32_t kMaxQueuedOnReturn = 15;  // push on a returned buffer below 16 queued
    static constexpr std::uint32_t kRebufferPeak = 4;        // re-buffer only after more than this many
    static constexpr std::size_t kMinPendingToPush = 8192;   // push on arrival while more is pending
    static constexpr std::size_t kMetadataWindow = 350;
    // Pending bytes kept at most. A stream that runs ahead of playback, or
    // that the parser refuses for good, drops its oldest bytes down to half
    // of this rather than grow without bound.
    static constexpr std::size_t kMaxPendingBytes = 1024 * 1024;
    // Song and ad notices waiting for playback: at most one per this many
    // bytes of the audio they wait in (pending and queued; about a second at
    // 128 kbit/s), plus one. A stream that sends them more often loses the
    // oldest whose audio ends within that span (they would show for less
    // than a second); notices whose audio was dropped are never heard, and
    // only the newest of them is kept.
    static constexpr std::size_t kAudioBytesPerNotice = kChunkSize;
    static constexpr const char* kDistribution = "tavio";
    static constexpr const char* kTarget = "TavioMusicIphone";

    CRadio();
    ~CRadio() override;

    // The most recently initialised live engine, if it still exists.
    static std::shared_ptr<CRadio> Instance();
    // make_shared and InitWithStation: null where InitWithStation answers nil.
    static std::shared_ptr<CRadio> WithStation(std::shared_ptr<CStation> station);

    // Opens the stream of the station and a parser: state Buffering. False
    // (nil) when the station has no playback address.
    bool InitWithStation(std::shared_ptr<CStation> station) override;
    // Takes the station, sets the start threshold by Wi-Fi and plays.
    void ChangeStation(std::shared_ptr<CStation> station);

    void Play() override;
    void Stop() override;
    bool IsPlaying() const override;
    void ChangeVolume(float gain) override;
    double GetElapsedTime() override { return 0; }
    // A live stream cannot pause: false, nothing changes.
    bool pause() override { return false; }
    void bufferPause();
    void interruption(std::uint32_t interruptionState) override;

    // --- the connection's delegate callbacks (main thread) ---
    // Redirects are followed: the proposed request, unchanged.
    std::optional<platform::net::URLRequest> willSendRequest(const platform::net::URLRequest& request,
                                                            const platform::net::URLResponse* redirectResponse);
    void didReceiveResponse(const platform::net::URLResponse& response);
    void didReceiveData(const platform::Data& data);
    // The stream ended: reported as a lost connection ("Radio_ConnectionFailed"
    // with the error), and the connection is let go so that Play() opens a new one.
    void didFinishLoading();
    // The same for a failure.
    void didFailWithError(const platform::Error& error);

    // --- queue and parser hooks ---
    void BufferEnqueued();
    // Main thread.
    void BufferDequeued();
    // Hands (a copy of) the first 16 KiB of the pending bytes to the parse
    // thread; true when a step started. One step at a time: asked while one
    // is under way, the next is started once that one is applied. The bytes
    // stay pending until then, and refused bytes stay pending, in front.
    bool PushDataChunk();
    // A step is on the parse thread or its findings are still to be applied.
    bool parsing() const;
    // Reads the song information block whose "NowPlaying" marker lies at
    // `marker` in the chunk into the "Radio_SongInfo" user information (on
    // the stream information thread, or any other but the main one).
    static platform::Value ReadSongInformation(const platform::Data& chunk, DataRange marker);
    // Tests: waits until every chunk received so far has been read; what it
    // announced is then posted to the main loop, to be kept there.
    static void WaitForStreamInformation();
    // The events kept for playback to reach, in stream order, with their
    // user information (tests): taken, so they are not posted.
    std::vector<std::pair<std::string, platform::Value>> TakeWaitingInformation();

    // --- accessors ---
    std::shared_ptr<platform::media::AudioQueue> queue() const { return queue_; }
    void setQueue(std::shared_ptr<platform::media::AudioQueue> queue) { queue_ = std::move(queue); }
    std::shared_ptr<platform::media::AudioFileStream> parser() const { return parser_; }
    void setParser(std::shared_ptr<platform::media::AudioFileStream> parser) { parser_ = std::move(parser); }
    // Bytes enqueued and not yet handed back (the queue's thread lowers it).
    std::uint32_t audioBufferDataSize() const { return audioBufferDataSize_.load(); }
    void setAudioBufferDataSize(std::uint32_t size) { audioBufferDataSize_.store(size); }
    platform::media::AudioStreamFormat dataFormat() const;
    void setDataFormat(const platform::media::AudioStreamFormat& format);
    std::uint32_t audioBufferCount() const;
    std::uint32_t peakBufferCount() const;
    std::uint32_t bufferSize() const { return bufferSize_; }
    std::size_t pendingDataLength() const;
    const std::shared_ptr<platform::net::URLConnection>& connection() const { return connection_; }
    // The listener is waiting for the answer's head or the first audio
    // (within the bounds above).
    bool AwaitingStart() const { return startBound_.IsArmed(); }

    // --- the platform callbacks; the client data is the engine. The
    // parser's two run inside a step on the parse thread and only record
    // what they hear (StreamParse); the queue's runs on the queue's thread. ---
    static void PropertyCallback(void* clientData, platform::media::AudioFileStream& parser,
                                 platform::media::AudioFileStreamPropertyID propertyID, std::uint32_t* flags);
    static void PacketCallback(void* clientData, std::uint32_t numberBytes, std::uint32_t numberPackets,
                               const void* data, const platform::media::AudioPacketDescription* descriptions);
    static void OutputCallback(void* clientData, platform::media::AudioQueue& queue,
                               platform::media::AudioQueueBuffer* buffer);

private:
    // Forwards the connection's callbacks to the private handlers below.
    template <class> friend class EngineConnectionDelegate;

    // The stream request for the station, on a new connection; false without
    // a playback address.
    bool OpenConnection();
    bool OpenParser();
    // Starts the queue: state Playing and "Radio_Started"; when it cannot
    // start, the engine stays buffering and Play() tries again.
    bool StartQueue();
    // A parser that found no frame in the first bytes: the answer is no MP3
    // stream. Logged, the connection ended, "Radio_ConnectionFailed".
    void RefuseStream();
    // Logs the address with `logFormat`, ends the connection and posts
    // "Radio_ConnectionFailed" with the error `code`.
    void EndConnection(int code, const char* logFormat);
    // A bound of startBound_ ran out: the stream ends as a lost connection.
    void StartBoundExpired(StreamStartBound::Stage stage);
    StreamStartBound::Expired StartBoundHandler();
    // At a change of format: the old queue plays out what it holds while the
    // new one fills, and goes; the new one starts when it has.
    void RetireQueue();
    void RetiredQueueEnded(const platform::media::AudioQueue* queue);
    void DisposeQueues();
    static std::uint32_t BufferSizeForNetwork();
    // On arrival: a step while buffering past the threshold or playing, with
    // few buffers queued and enough pending.
    void PushOnArrival();
    // Main loop: what step `step` (of `count` bytes from `place`) found, in
    // the parser's order; then its bytes are taken and the next step asked.
    void ApplyStep(std::uint64_t step, std::uint64_t place, std::size_t count, std::uint64_t clears,
                   StreamParse::Step& found);
    void ApplyProperty(platform::media::AudioFileStreamPropertyID propertyID,
                       const std::optional<platform::media::AudioStreamFormat>& format);
    void ApplyPackets(const StreamParse::Found& packets, std::uint64_t place);
    // Under bufferLock_ or not: the step under way is dropped.
    void CancelStep();
    // Runs what waited for the steps under way (the stream's end), once none is.
    void RunAfterParsing();
    // The stream's end or failure, heard while a step was under way: told
    // once the steps have been applied (main thread).
    std::vector<std::function<void(CRadio&)>> afterParsing_;

    std::shared_ptr<platform::net::URLConnection> connection_;
    // The pending bytes, under bufferLock_: those of receivedData_ from
    // receivedHead_ on (consumed bytes are dropped from the front now and then).
    void ClearPending();
    void ConsumePending(std::size_t count);
    // Song and ad information waiting for playback to reach its place.
    struct WaitingInfo {
        std::uint64_t place;  // the stream offset of its marker
        std::string event;
        platform::Value info;
    };
    // Hands a received chunk to the stream information thread, which reads
    // its "NowPlaying" or "Ads" block; the main loop then keeps what it
    // announced for its place, unless the answer changed since (`clears`).
    void ReadInformation(const platform::Data& chunk, std::uint64_t place, std::uint64_t clears);
    // Runs `then` on the main loop once the chunks received so far have been
    // read and what they announced kept (the end of the stream comes after
    // its songs), unless the engine stopped or connected again meanwhile.
    void AfterInformation(std::function<void(CRadio&)> then);
    void KeepInformation(std::uint64_t place, std::string event, platform::Value info);
    // Under bufferLock_: keeps the waiting notices within their bound.
    void BoundWaitingInformation();
    // Under bufferLock_: the notices in the pending bytes from `from` up to
    // the head, dropped unplayed, give way to the newest of them.
    void DropUnplayableInformation(std::uint64_t from);
    // Posts the information whose place playback has reached (main thread).
    void DeliverReachedInformation();
    mutable std::recursive_mutex bufferLock_;  // a parser callback may push again
    std::vector<std::uint8_t> receivedData_;
    std::size_t receivedHead_ = 0;
    std::uint64_t receivedClears_ = 0;  // tells a push whether its bytes were dropped meanwhile
    bool discontinuity_ = false;  // pending bytes were dropped: the parser starts afresh
    // Places in the stream (byte offsets from the answer's first byte), under bufferLock_.
    std::uint64_t receivedPlace_ = 0;  // of the next byte to arrive
    std::uint64_t headPlace_ = 0;      // of the first pending byte
    std::deque<WaitingInfo> waitingInfo_;  // in stream order
    // Per buffer enqueued on queue_ and not yet played, in play order: the
    // place of the chunk it was made from.
    std::deque<std::uint64_t> queuedPlaces_;
    // The step on the parse thread, or whose findings are being applied (0:
    // none); a stop or a new parser sets it to 0, so a step's late findings
    // are dropped. Under bufferLock_.
    std::uint64_t stepInFlight_ = 0;
    std::uint64_t stepSerial_ = 0;
    bool pushAgain_ = false;  // a push was asked while a step was under way
    mutable std::mutex audioBufferCountLock_;  // guards the two counts
    std::uint32_t audioBufferCount_ = 0;
    std::uint32_t peakBufferCount_ = 0;
    // Raised on the main thread, lowered on the queue's thread.
    std::atomic<std::uint32_t> audioBufferDataSize_{0};
    std::shared_ptr<platform::media::AudioFileStream> parser_;
    std::shared_ptr<platform::media::AudioQueue> queue_;
    std::shared_ptr<platform::media::AudioQueue> retiring_;  // the old format's queue, playing out
    bool startFailed_ = false;   // the queue could not start; Play() starts it
    bool discardBody_ = false;   // the answer is an error: its body is no audio
    mutable std::mutex formatLock_;
    platform::media::AudioStreamFormat dataFormat_;
    std::uint32_t bufferSize_ = kCellularBufferSize;
    double requestTimeout_ = kCellularTimeout;  // of the running request
    StreamStartBound startBound_;
};

}  // namespace radio
