// The live stream engine. The engine-level cases hand received bytes to the
// engine themselves, on a connection that the simulator never answers; the
// network cases play the simulator's live streams in real time.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <cstdlib>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Text.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/AudioSession.h"
#include "platform/media/WavFile.h"
#include "platform/media/testing/AudioAnalysis.h"
#include "platform/net/Reachability.h"
#include "platform/net/URLConnection.h"
#include "radio/CEventMgr.h"
#include "radio/CRadio.h"
#include "platform/net/URLError.h"
#include "radio/CStation.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"
#include "radio/StreamParse.h"
#include "radio/StreamStartBound.h"
#include "radio/tests/FakeAppDelegate.h"
#include "radio/tests/StreamTestSupport.h"
#include "sim/LiveStreamService.h"
#include "sim/Server.h"

namespace radio {
namespace {

using platform::Data;
using platform::Value;
using platform::net::Reachability;
using sim::LiveStreamService;

std::string Bytes(std::string_view text) { return std::string(text); }

// One answer written raw to every client of a loopback socket, for heads the
// simulator's HTTP server cannot say. The client is held open until the end.
class RawAnswerServer {
public:
    explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawAnswerServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : clients_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() const { return requests_.load(); }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            clients_.push_back(client);
            std::string head;
            char buffer[1024];
            while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 20) <= 0) continue;
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, std::size_t(n));
            }
            ++requests_;
            for (std::size_t at = 0; at < answer_.size() && !stop_;) {
                const ssize_t n = ::send(client, answer_.data() + at, answer_.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += std::size_t(n);
            }
        }
    }

    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

// Holds the parse thread while it lives: the steps handed over meanwhile wait.
class ParseThreadHold {
public:
    ParseThreadHold() {
        auto released = released_.get_future().share();
        StreamParse::Thread().perform([released] { released.wait(); });
    }
    ~ParseThreadHold() { Release(); }
    void Release() {
        if (!done_) released_.set_value();
        done_ = true;
    }

private:
    std::promise<void> released_;
    bool done_ = false;
};

// The song and ad blocks of what was received are read off the main loop;
// this waits for that and lets the main loop keep what they announced.
void ReadStreamInformation() {
    CRadio::WaitForStreamInformation();
    platform::RunLoop::main().runPending();
}

class LiveRadio : public ::testing::Test {
protected:
    void SetUp() override {
        CBaseRadio::ResetClassState();
        platform::media::AudioSession::shared().reset();
        CUtil::SetFlagsProbe({});
        CUtil::ResetInstance();
        Reachability::clearOverrides();
        StationPlayerAppDelegate::SetInstance(&hub);
        StationPlayerAppDelegate::SetCurSource("sim-source");
        events = std::make_unique<testing::EngineEvents>();
        // A stream that never answers: the engine-level cases feed the bytes.
        server.respond("GET", "/quiet", sim::Response::text("").stalled());
        server.installService("livestream");
        ASSERT_TRUE(server.start());
        SetWiFi(true);
    }

    void TearDown() override {
        if (radio) radio->Stop();
        radio.reset();
        server.stop();
        events.reset();
        Reachability::clearOverrides();
        CBaseRadio::ResetClassState();
        platform::media::AudioSession::shared().reset();
        StationPlayerAppDelegate::SetInstance(nullptr);
        setenv("TAVIO_AUDIO", "null", 1);
    }

    void SetWiFi(bool wifi) {
        using namespace platform::net;
        Reachability::setOverrideFlags(wifi ? kReachabilityReachable | kReachabilityIsDirect
                                            : kReachabilityReachable | kReachabilityIsWWAN);
    }

    std::shared_ptr<CStation> Station(const std::string& path) {
        auto station = std::make_shared<CStation>("Live", "slogan", false);
        station->setStationID(42);
        station->AddPlaybackURL(server.url(path));
        return station;
    }

    // Output to a WAV file in the test's home; set before the queue is made.
    std::string UseWavOutput() {
        const std::string path = platform::Paths::join(platform::Paths::home(), "out.wav");
        setenv("TAVIO_AUDIO", ("wav:" + path).c_str(), 1);
        return path;
    }

    // The engine-level cases hand bytes to the engine themselves and move the
    // manual clock to play them. The station's own transfer has nothing to
    // do with them and its idle time-out runs on that same clock: it is
    // ended, so that a clock run ahead of a decoder slowed by a loaded
    // machine cannot end the stream before its audio has played.
    void EndStationTransfer() {
        if (auto connection = radio->connection()) connection->cancel();
    }

    // Hands bytes to the engine as its connection does, in a main-loop task
    // (where parsing them is refused: the check by kind), and lets the parse
    // steps they start run and be applied.
    void Receive(const Data& data) {
        Post(data);
        Settle();
    }
    void Receive(const std::string& bytes) { Receive(Data(bytes.data(), bytes.size())); }
    // The same without waiting for the parsing.
    void Post(const Data& data) {
        platform::RunLoop::main().post([this, data] { radio->didReceiveData(data); });
        platform::RunLoop::main().runPending();
    }
    // Turns the main loop until no parse step of the engine is under way.
    void Settle() {
        for (int turn = 0; turn < 100000; ++turn) {
            StreamParse::Wait();
            CRadio::WaitForStreamInformation();
            platform::RunLoop::main().runPending();
            if (!radio || !radio->parsing()) return;
        }
        ADD_FAILURE() << "the parsing never settled";
    }

    void Feed(const std::string& bytes, std::size_t chunk) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, bytes.size() - at);
            Receive(Data(bytes.data() + at, n));
        }
    }

    sim::Server server;
    testing::FakeAppDelegate hub;
    std::unique_ptr<testing::EngineEvents> events;
    std::shared_ptr<CRadio> radio;
};

// --- engine level ---

TEST_F(LiveRadio, WithoutAPlaybackAddressThereIsNoEngine) {
    auto station = std::make_shared<CStation>("Live", "slogan", false);
    EXPECT_EQ(CRadio::WithStation(station), nullptr);
    EXPECT_TRUE(events->records().empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(LiveRadio, TheStartThresholdAndTimeOutFollowTheNetwork) {
    struct Case {
        bool wifi;
        std::uint32_t threshold;
        double timeout;
    } cases[] = {{true, 98'304, 40.0}, {false, 196'608, 60.0}};
    // The clock stands still: nothing plays, so the queued buffers are counted.
    platform::Clock::useManualTime();
    const std::string mp3 = testing::ToneBytes(128, 612.5, 600);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wifi ? "Wi-Fi" : "cellular");
        SetWiFi(c.wifi);
        // The reachability utility reads the platform's reachability by default.
        EXPECT_EQ(CUtil::HasWifiConnection(), c.wifi);
        EXPECT_TRUE(CUtil::HasNetworkConnection());
        server.clearRequests();
        radio = CRadio::WithStation(Station("/quiet"));
        ASSERT_NE(radio, nullptr);
        EXPECT_EQ(CRadio::Instance(), radio);
        EXPECT_EQ(radio->playStyle(), CBaseRadio::kPlayStyleLive);
        EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);
        EXPECT_TRUE(radio->IsPlaying());
        EXPECT_EQ(radio->bufferSize(), c.threshold);
        const auto& request = radio->connection()->originalRequest();
        EXPECT_EQ(request.timeoutInterval(), c.timeout);
        EXPECT_EQ(request.cachePolicy(), platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData);
        ASSERT_TRUE(testing::PumpUntil([&] { return !server.requestsTo("/quiet").empty(); }, 5));
        EXPECT_EQ(server.requestsTo("/quiet").front().query,
                  "streamhost_user=1&SRC=sim-source&DIST=tavio&TGT=TavioMusicIphone");

        Feed(mp3.substr(0, c.threshold), 4096);
        EXPECT_EQ(radio->pendingDataLength(), c.threshold);
        EXPECT_EQ(radio->queue(), nullptr);
        EXPECT_EQ(events->count(kRadioStartedEvent), 0);

        Feed(mp3.substr(c.threshold, 1), 1);
        ASSERT_NE(radio->queue(), nullptr);
        EXPECT_EQ(radio->state(), CBaseRadio::kStatePlaying);
        EXPECT_EQ(events->names(), std::vector<std::string>{kRadioStartedEvent});
        // Pushed in 16 KiB pieces until more than 5 buffers were queued.
        EXPECT_EQ(radio->audioBufferCount(), 6u);
        EXPECT_EQ(radio->pendingDataLength(), c.threshold + 1 - 6 * 16384);
        EXPECT_EQ(radio->dataFormat().sampleRate, 44100.0);
        EXPECT_EQ(radio->dataFormat().channelsPerFrame, 2u);

        radio->Stop();
        EXPECT_EQ(radio->state(), CBaseRadio::kStateNone);
        EXPECT_EQ(radio->queue(), nullptr);
        EXPECT_EQ(radio->connection(), nullptr);
        radio.reset();
        events->clear();
    }
}

TEST_F(LiveRadio, FramesSurviveSplitReadsAndJunkAndTheQueueRunsDry) {
    platform::Clock::useManualTime();
    const std::string wav = UseWavOutput();
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);

    // 300 frames of one tone, with song blocks, ad markers, zero runs and a
    // stray sync word inside junk between them.
    const double tone = LiveStreamService::ToneFrequency(3, false);
    const auto frames = sim::LiveStreamService::ToneFrames(128, tone, 300);
    sim::LiveStreamOptions options;
    const std::string junk[] = {
        LiveStreamService::InformationBlock(LiveStreamService::Item(options, 1)),
        std::string(300, '\0'),
        std::string(50, '\0') + "\xFF\xFB\x90\x44" + std::string(600, '\0'),
        std::string("Ads\0", 4),
    };
    std::string stream;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i > 0 && i % 25 == 0) stream += junk[(i / 25) % 4];
        stream += frames[i];
    }
    // Reads of every size from 1 byte to 5,000.
    std::uint32_t seed = 12345;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t n = std::min<std::size_t>(1 + (seed >> 8) % 5000, stream.size() - at);
        Receive(Data(stream.data() + at, n));
        at += n;
    }
    ASSERT_EQ(events->count(kRadioStartedEvent), 1);

    // Buffers come back on the queue's thread while the main thread pushes
    // the rest; once all audio has played the engine buffers again.
    EndStationTransfer();
    ASSERT_TRUE(testing::PumpUntil([&] { return events->count(kRadioBufferingEvent) == 1; }, 20, 0.25));
    EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);
    EXPECT_EQ(radio->pendingDataLength(), 0u);
    EXPECT_EQ(radio->audioBufferCount(), 0u);
    EXPECT_EQ(radio->peakBufferCount(), 0u);
    EXPECT_EQ(radio->audioBufferDataSize(), 0u);
    EXPECT_EQ(radio->queue()->enqueuedByteCount(), 0u);
    radio->Stop();

    auto file = platform::media::WavFile::read(wav);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->sampleRate(), 44100);
    EXPECT_EQ(file->channels(), 2);
    EXPECT_EQ(file->frameCount(), 300u * 1152);  // every frame played, nothing else
    const auto mono = testing::FirstChannel(file->samples(), 2, 4096, 44100 * 4);
    EXPECT_NEAR(mediatest::ZeroCrossingFrequency(mono, 44100), tone, tone * 0.01);
}

TEST_F(LiveRadio, AQueueThatRunsDryBuffersAgainAndRestartsWithNewData) {
    platform::Clock::useManualTime();
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    const std::string mp3 = testing::ToneBytes(128, 612.5, 480);  // about 200 KB
    const std::size_t half = 98'305;
    Feed(mp3.substr(0, half), 16384);
    ASSERT_EQ(events->names(), std::vector<std::string>{kRadioStartedEvent});
    EXPECT_GT(radio->peakBufferCount(), CRadio::kRebufferPeak);

    EndStationTransfer();
    ASSERT_TRUE(testing::PumpUntil([&] { return events->count(kRadioBufferingEvent) == 1; }, 20, 0.25));
    EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);
    EXPECT_EQ(radio->peakBufferCount(), 0u);
    EXPECT_TRUE(radio->IsPlaying());

    // Below the threshold nothing moves; above it the queue starts again.
    Feed(mp3.substr(half, 90'000), 16384);
    EXPECT_EQ(events->count(kRadioStartedEvent), 1);
    Feed(mp3.substr(half + 90'000, 10'000), 16384);
    EXPECT_EQ(events->names(), (std::vector<std::string>{kRadioStartedEvent, kRadioBufferingEvent,
                                                         kRadioStartedEvent}));
    EXPECT_EQ(radio->state(), CBaseRadio::kStatePlaying);
}

// Fallen back to buffering, the listener waits for audio no longer than at
// the start: then the stream ends as a lost connection (timed out), and Play
// connects again.
TEST_F(LiveRadio, AStreamStuckAfterFallingBackToBufferingEndsOnceAudioIsOverdue) {
    platform::Clock::useManualTime();
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    const std::string mp3 = testing::ToneBytes(128, 612.5, 240);  // about 100 KB
    Feed(mp3, 16384);
    ASSERT_EQ(events->names(), std::vector<std::string>{kRadioStartedEvent});
    EndStationTransfer();
    ASSERT_TRUE(testing::PumpUntil([&] { return events->count(kRadioBufferingEvent) == 1; }, 20, 0.25));
    ASSERT_EQ(radio->state(), CBaseRadio::kStateBuffering);

    const double bound = StreamStartBound::FirstAudioSeconds(CRadio::kWiFiTimeout);
    platform::Clock::advance(bound - 1);
    testing::PumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(events->count(kRadioConnectionFailedEvent), 0);
    platform::Clock::advance(2);
    ASSERT_TRUE(testing::PumpUntil([&] { return events->count(kRadioConnectionFailedEvent) == 1; }, 10));
    const auto& failure = events->records().back();
    EXPECT_TRUE(failure.hasError);
    EXPECT_EQ(failure.errorCode, platform::net::kURLErrorTimedOut);
    EXPECT_EQ(radio->connection(), nullptr);

    const std::size_t before = server.requestsTo("/quiet").size();
    radio->Play();
    EXPECT_NE(radio->connection(), nullptr);
    EXPECT_TRUE(testing::PumpUntil([&] { return server.requestsTo("/quiet").size() > before; }, 10));
}

TEST_F(LiveRadio, RefusedBytesEndThePushAndPendingDataStaysBounded) {
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    platform::LogCapture log;
    // No frame anywhere: the parser gives up after 64 KiB and refuses every
    // later piece. Each read must come back at once, and the pending bytes
    // must not grow without bound.
    const std::string junk(16384, '\x01');
    for (int i = 0; i < 200; ++i) Receive(Data(junk.data(), junk.size()));
    EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);
    EXPECT_EQ(radio->queue(), nullptr);
    EXPECT_LE(radio->pendingDataLength(), CRadio::kMaxPendingBytes);
    EXPECT_GT(radio->pendingDataLength(), CRadio::kMinPendingToPush);
    EXPECT_TRUE(log.contains("CRadio: dropped "));
    EXPECT_EQ(events->count(kRadioStartedEvent), 0);
    // Given up on once, with the reason.
    EXPECT_TRUE(log.contains("CRadio: the stream is not MP3 audio: "));
    EXPECT_EQ(events->count(kRadioConnectionFailedEvent), 1);
}

// The main loop never waits for the parsing: while the parse thread is
// held, a station sending without end (here some 8 MiB, in reads of every
// size up to 4 MiB) costs the main loop's tasks only the keeping of what
// came, within its bound; once the thread goes on, the audio plays.
TEST_F(LiveRadio, HoweverMuchArrivesTheMainLoopOnlyKeepsItAndTheParsingFollows) {
    platform::Clock::useManualTime();
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    EndStationTransfer();
    const std::string second = testing::ToneBytes(128, 612.5, 2500);  // about 1 MB
    std::string mp3;
    while (mp3.size() < (8u << 20)) mp3 += second;
    platform::LogCapture log;
    {
        ParseThreadHold hold;
        std::size_t at = 0;
        for (std::size_t read = 1; at < mp3.size(); read = std::min<std::size_t>(read * 4, 4 << 20)) {
            const std::size_t n = std::min(read, mp3.size() - at);
            Post(Data(mp3.data() + at, n));  // returns: its task waited for nothing
            at += n;
            EXPECT_LE(radio->pendingDataLength(), CRadio::kMaxPendingBytes);
        }
        EXPECT_TRUE(radio->parsing()) << "one step, waiting for the thread";
        EXPECT_EQ(radio->queue(), nullptr);
        EXPECT_TRUE(log.contains("CRadio: dropped "));
    }
    Settle();
    EXPECT_EQ(events->names(), std::vector<std::string>{kRadioStartedEvent});
    EXPECT_EQ(radio->state(), CBaseRadio::kStatePlaying);
    EXPECT_GT(radio->audioBufferCount(), CRadio::kMaxQueuedOnArrival);
}

// A step under way when the engine stops, reconnects or is let go: what it
// finds is dropped, whether it comes before the step runs or after, and
// the engine is as its end left it.
TEST_F(LiveRadio, WhatAStepFindsAfterTheEngineStoppedIsDropped) {
    enum class When { BeforeTheStepRuns, AfterItRanBeforeItIsApplied };
    enum class End { Stop, StopAndPlay, LetGo };
    struct Case {
        const char* name;
        When when;
        End end;
    };
    const Case cases[] = {
        {"stopped before the step runs", When::BeforeTheStepRuns, End::Stop},
        {"stopped before its findings are applied", When::AfterItRanBeforeItIsApplied, End::Stop},
        {"stopped and played again before the step runs", When::BeforeTheStepRuns, End::StopAndPlay},
        {"stopped and played again before its findings are applied", When::AfterItRanBeforeItIsApplied,
         End::StopAndPlay},
        {"let go before the step runs", When::BeforeTheStepRuns, End::LetGo},
        {"let go before its findings are applied", When::AfterItRanBeforeItIsApplied, End::LetGo},
    };
    platform::Clock::useManualTime();
    const std::string mp3 = testing::ToneBytes(128, 612.5, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->clear();
        radio = CRadio::WithStation(Station("/quiet"));
        ASSERT_NE(radio, nullptr);
        const auto firstParser = radio->parser();
        {
            ParseThreadHold hold;
            Post(Data(mp3.data(), CRadio::kWiFiBufferSize + 1));
            ASSERT_TRUE(radio->parsing());
            if (c.when == When::AfterItRanBeforeItIsApplied) {
                hold.Release();
                StreamParse::Wait();  // run; its findings wait for the main loop
            }
            switch (c.end) {
            case End::Stop: radio->Stop(); break;
            case End::StopAndPlay:
                radio->Stop();
                radio->Play();
                break;
            case End::LetGo: radio.reset(); break;
            }
        }
        Settle();
        platform::RunLoop::main().runPending();
        EXPECT_EQ(events->count(kRadioStartedEvent), 0);
        if (!radio) continue;
        EXPECT_FALSE(radio->parsing());
        EXPECT_EQ(radio->queue(), nullptr);
        EXPECT_EQ(radio->audioBufferCount(), 0u);
        if (c.end == End::Stop) {
            EXPECT_EQ(radio->state(), CBaseRadio::kStateNone);
            continue;
        }
        // Played again: a new stream on a new parser, which plays.
        EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);
        EXPECT_NE(radio->parser(), firstParser);
        EndStationTransfer();
        Feed(mp3.substr(0, CRadio::kWiFiBufferSize + 1), 16384);
        EXPECT_EQ(events->count(kRadioStartedEvent), 1);
        EXPECT_EQ(radio->state(), CBaseRadio::kStatePlaying);
        radio->Stop();
        radio.reset();
    }
}

TEST_F(LiveRadio, AStreamThatRunsAheadOfPlaybackDropsItsOldestBytesAndPlaysOn) {
    platform::Clock::useManualTime();
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    const std::string mp3 = testing::ToneBytes(128, 612.5, 3000);  // about 1.25 MB
    platform::LogCapture log;
    Feed(mp3, 16384);  // nothing has played meanwhile
    EXPECT_TRUE(log.contains("CRadio: dropped "));
    EXPECT_LE(radio->pendingDataLength(), CRadio::kMaxPendingBytes);
    const std::size_t pending = radio->pendingDataLength();
    ASSERT_GT(pending, 100'000u);

    // The parser takes the bytes after the gap as a fresh start.
    EndStationTransfer();
    ASSERT_TRUE(testing::PumpUntil([&] { return radio->pendingDataLength() < pending - 100'000; }, 20, 0.25));
    EXPECT_EQ(radio->state(), CBaseRadio::kStatePlaying);
    EXPECT_GT(radio->audioBufferCount(), 0u);
}

// While the audio session is interrupted the queue cannot start: the engine
// goes on buffering, and Play() (after the interruption) starts it.
TEST_F(LiveRadio, AQueueThatCannotStartKeepsBufferingAndPlayStartsIt) {
    auto& session = platform::media::AudioSession::shared();
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    session.beginInterruption();
    platform::LogCapture log;
    const std::string mp3 = testing::ToneBytes(128, 612.5, 300);
    Feed(mp3.substr(0, CRadio::kWiFiBufferSize + 1), 16384);
    ASSERT_NE(radio->queue(), nullptr);
    EXPECT_GT(radio->audioBufferCount(), 0u);
    EXPECT_FALSE(radio->queue()->isRunning());
    EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);
    EXPECT_EQ(events->count(kRadioStartedEvent), 0);
    EXPECT_TRUE(log.contains("CRadio: the audio queue cannot start"));

    session.endInterruption();
    radio->Play();
    EXPECT_TRUE(radio->queue()->isRunning());
    EXPECT_EQ(radio->state(), CBaseRadio::kStatePlaying);
    EXPECT_EQ(events->names(), std::vector<std::string>{kRadioStartedEvent});
}

// A station that switches to an ad of another sample rate and channel count:
// the programme plays out to its end on its queue, the ad on a queue of its own.
TEST_F(LiveRadio, AChangeOfFormatMidStreamPlaysOnInTheNewFormat) {
    platform::Clock::useManualTime();
    const std::string wav = UseWavOutput();
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    const double programmeTone = LiveStreamService::ToneFrequency(1, false);
    const double adTone = LiveStreamService::ToneFrequency(1, true);
    const std::size_t programmeFrames = 400, adFrames = 700;
    ASSERT_EQ(LiveStreamService::SampleRate(32), 22050);
    ASSERT_EQ(LiveStreamService::Channels(32), 1);
    platform::LogCapture log;
    Feed(testing::ToneBytes(128, programmeTone, programmeFrames) + testing::ToneBytes(32, adTone, adFrames), 16384);
    ASSERT_EQ(events->count(kRadioStartedEvent), 1);

    EndStationTransfer();
    ASSERT_TRUE(testing::PumpUntil(
        [&] {
            return radio->queue() && radio->queue()->format().sampleRate == 22050 &&
                   radio->pendingDataLength() == 0 && radio->audioBufferCount() == 0;
        },
        30, 0.25));
    EXPECT_TRUE(log.contains("CRadio: the stream changed to 22050 Hz, 1 channels"));
    EXPECT_EQ(radio->dataFormat().channelsPerFrame, 1u);
    EXPECT_EQ(events->count(kRadioConnectionFailedEvent), 0);
    radio->Stop();

    struct Part {
        std::string path;
        int rate;
        int channels;
        std::size_t frames;
        double tone;
    } parts[] = {
        {wav, 44100, 2, programmeFrames * 1152, programmeTone},
        {platform::Paths::join(platform::Paths::home(), "out-2.wav"), 22050, 1, adFrames * 576, adTone},
    };
    for (const auto& part : parts) {
        SCOPED_TRACE(part.path);
        auto file = platform::media::WavFile::read(part.path);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->sampleRate(), part.rate);
        EXPECT_EQ(file->channels(), part.channels);
        EXPECT_EQ(file->frameCount(), part.frames);  // every frame played
        const auto mono = testing::FirstChannel(file->samples(), part.channels, 2048, part.frames / 2);
        EXPECT_NEAR(mediatest::ZeroCrossingFrequency(mono, part.rate), part.tone, part.tone * 0.01);
    }
}

// --- song information ---

struct MetadataCase {
    const char* name;
    std::vector<std::string> reads;
    // Per read: the event it posts ("" none) and, for song information, the dictionary.
    std::vector<std::pair<std::string, Value>> expected;
};

TEST_F(LiveRadio, SongInformationFromTheStream) {
    const std::string title = Bytes("Title") + '\0' + '\x04' + "Song" + '\0';
    const std::string np = Bytes("NowPlaying") + '\0';
    sim::LiveStreamOptions options;
    const auto song = LiveStreamService::Item(options, 1);
    const std::string block = LiveStreamService::InformationBlock(song);
    const std::size_t cut = block.find("Artist") + 9;  // inside the artist's value
    const std::string filler(500, 'z');
    // A marker 100 bytes before the chunk's end: the title fits, the album is cut off.
    const std::string window100 = np + title + "Album" + '\0' + '\x20' + std::string(100, 'A');
    const std::string hash = "0123456789abcdef0123456789abcdef";

    const Value titleOnly = Value::dict({{"title", "Song"}});
    const Value empty{platform::Dictionary{}};
    const std::vector<MetadataCase> cases = {
        {"ads and song information in one read give only the song",
         {filler + "Ads" + '\0' + np + title},
         {{kRadioSongInfoEvent, titleOnly}}},
        {"an ad marker", {filler + "Ads" + '\0' + filler}, {{kRadioAdInfoEvent, {}}}},
        {"one NUL and a control character before the value",
         {np + "Title" + '\0' + '\x01' + "Song" + '\0'},
         {{kRadioSongInfoEvent, titleOnly}}},
        {"two NULs before the value", {np + "Title" + '\0' + '\0' + "Song" + '\0'}, {{kRadioSongInfoEvent, empty}}},
        {"the image skips its first printable character and loses the doubled extension",
         {np + "IMGURL" + '\0' + "-" + "x/a.jpg.jpg" + '\0'},
         {{kRadioSongInfoEvent, Value::dict({{"image", "x/a.jpg"}})}}},
        {"the purchase code is trimmed",
         {np + "BuyNowURL" + '\0' + ' ' + hash + '\0'},
         {{kRadioSongInfoEvent, Value::dict({{"BuyNowURLHASHCode", hash}})}}},
        {"the window ends with the chunk", {filler + window100.substr(0, 100)}, {{kRadioSongInfoEvent, titleOnly}}},
        {"the window is 350 bytes", {np + std::string(330, 'z') + title}, {{kRadioSongInfoEvent, empty}}},
        {"a whole block of the stream",
         {filler + block + filler},
         {{kRadioSongInfoEvent, Value::dict({{"title", song.title},
                                             {"artist", song.artist},
                                             {"album", song.album},
                                             {"image", platform::ReplaceAll(song.image, ".jpg.jpg", ".jpg")},
                                             {"BuyNowURLHASHCode", song.buyNowHash}})}}},
        {"a block split across two reads keeps what ended in the first",
         {filler + block.substr(0, cut), block.substr(cut) + filler},
         {{kRadioSongInfoEvent, Value::dict({{"title", song.title}})}, {"", {}}}},
        {"a marker split across two reads is not seen",
         {filler + block.substr(0, 5), block.substr(5) + filler},
         {{"", {}}, {"", {}}}},
    };

    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.reads.size(), c.expected.size());
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            events->clear();
            Receive(Data(c.reads[i].data(), c.reads[i].size()));
            ReadStreamInformation();
            // Nothing is played here, so nothing is posted: the information
            // waits for playback to reach it.
            EXPECT_TRUE(events->records().empty()) << "read " << i;
            const auto waiting = radio->TakeWaitingInformation();
            const auto& [name, info] = c.expected[i];
            if (name.empty()) {
                EXPECT_TRUE(waiting.empty()) << "read " << i;
                continue;
            }
            ASSERT_EQ(waiting.size(), 1u) << "read " << i;
            EXPECT_EQ(waiting[0].first, name);
            EXPECT_EQ(waiting[0].second, info) << waiting[0].second.description();
        }
    }
    EXPECT_EQ(radio->queue(), nullptr);  // all of it below the start threshold
}

// Song notices wait for playback to reach them, each with the audio it
// belongs to: however often a stream sends them, no more wait than one per
// second or so of the audio held, plus one; the newest is always kept; and
// notices whose audio was dropped (a stream running ahead of playback) give
// way to the newest of them. The clock stands still: nothing plays.
TEST_F(LiveRadio, WaitingSongNoticesAreBoundedByTheirAudio) {
    struct Case {
        const char* name;
        std::size_t audioBetween;  // bytes of stream between two notices
        std::size_t notices;
    };
    const Case cases[] = {
        // About 17 s of audio with a notice every 500 bytes (over 500 of them).
        {"a notice every 500 bytes", 500, 544},
        // Some 1.6 MB, past the pending bytes' cap, a notice every 20 KB.
        {"sparse notices in audio that is partly dropped", 20000, 80},
    };
    platform::Clock::useManualTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        radio = CRadio::WithStation(Station("/quiet"));
        ASSERT_NE(radio, nullptr);
        EndStationTransfer();
        const std::string mp3 = testing::ToneBytes(128, 612.5, (c.audioBetween * c.notices) / 417 + 1);
        std::string last;
        for (std::size_t i = 0; i < c.notices; ++i) {
            last = "Song " + std::to_string(i);
            const std::string block = Bytes("NowPlaying") + '\0' + "Title" + '\0' + '\x04' + last + '\0';
            std::string read = mp3.substr(i * c.audioBetween, c.audioBetween);
            read += block;
            Receive(Data(read.data(), read.size()));
        }
        ReadStreamInformation();
        const std::size_t held = radio->pendingDataLength() + radio->audioBufferDataSize();
        const auto waiting = radio->TakeWaitingInformation();
        ASSERT_FALSE(waiting.empty());
        EXPECT_LE(waiting.size(), held / CRadio::kAudioBytesPerNotice + 1) << held << " bytes held";
        EXPECT_EQ(waiting.back().second["title"].asString(), last);
        radio->Stop();
        radio.reset();
    }
}

TEST_F(LiveRadio, SongInformationIsLogged) {
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    platform::LogCapture log;
    const auto song = LiveStreamService::Item(sim::LiveStreamOptions{}, 2);
    const std::string block = LiveStreamService::InformationBlock(song);
    Receive(Data(block.data(), block.size()));
    ReadStreamInformation();
    EXPECT_TRUE(log.contains("OTA Album: " + song.album));
    EXPECT_TRUE(log.contains("OTA Title: " + song.title));
    EXPECT_TRUE(log.contains("OTA Artist: " + song.artist));
}

// --- life cycle ---

TEST_F(LiveRadio, StopEndsTheStreamAndPlayOpensItAgain) {
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(testing::PumpUntil([&] { return server.requestsTo("/quiet").size() == 1; }, 5));
    EXPECT_FALSE(radio->pause());
    EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);

    radio->Stop();
    EXPECT_EQ(radio->state(), CBaseRadio::kStateNone);
    EXPECT_FALSE(radio->IsPlaying());
    EXPECT_EQ(radio->connection(), nullptr);

    radio->Play();
    EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);
    ASSERT_NE(radio->connection(), nullptr);
    ASSERT_TRUE(testing::PumpUntil([&] { return server.requestsTo("/quiet").size() == 2; }, 5));

    // A station change takes the threshold of the network at that moment.
    SetWiFi(false);
    radio->ChangeStation(Station("/quiet"));
    EXPECT_EQ(radio->bufferSize(), CRadio::kCellularBufferSize);
    EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);

    radio->interruption(platform::media::kAudioSessionBeginInterruption);
    radio->interruption(platform::media::kAudioSessionEndInterruption);
    EXPECT_EQ(hub.interruptionsBegun, 1);
    EXPECT_EQ(hub.interruptionsEnded, std::vector<int>{CBaseRadio::kStateBuffering});
}

TEST_F(LiveRadio, TheFirstLiveEngineOfTheProcessHearsAudioInterruptions) {
    // No engine has been active before this one.
    ASSERT_EQ(CBaseRadio::getActiveRadio(), nullptr);
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(CBaseRadio::getActiveRadio(), radio.get());
    EXPECT_TRUE(platform::media::AudioSession::shared().isInitialized());

    platform::media::AudioSession::shared().beginInterruption();
    EXPECT_EQ(hub.interruptionsBegun, 1);
    EXPECT_EQ(radio->stateOnInterruption(), CBaseRadio::kStateBuffering);
    platform::media::AudioSession::shared().endInterruption();
    EXPECT_EQ(hub.interruptionsEnded, std::vector<int>{CBaseRadio::kStateBuffering});
}

TEST_F(LiveRadio, PlayingTakesTheAudioSessionAndStopLetsItGo) {
    auto& session = platform::media::AudioSession::shared();
    radio = CRadio::WithStation(Station("/quiet"));
    ASSERT_NE(radio, nullptr);
    radio->setPlaybackWasInterrupted(true);
    radio->ChangeVolume(0.5f);  // no queue yet: nothing to set
    EXPECT_FALSE(session.isActive());

    const std::string mp3 = testing::ToneBytes(128, 612.5, 300);
    Feed(mp3.substr(0, CRadio::kWiFiBufferSize + 1), 16384);
    ASSERT_NE(radio->queue(), nullptr);
    EXPECT_EQ(session.category(), platform::media::AudioSessionCategory::MediaPlayback);
    EXPECT_TRUE(session.isActive());
    EXPECT_FALSE(radio->playbackWasInterrupted());

    radio->ChangeVolume(0.25f);
    float volume = 0;
    ASSERT_EQ(radio->queue()->getParameter(platform::media::kAudioQueueParamVolume, &volume),
              platform::media::kAudioNoError);
    EXPECT_EQ(volume, 0.25f);

    const auto parser = radio->parser();
    radio->Stop();
    EXPECT_FALSE(session.isActive());
    EXPECT_TRUE(parser->isClosed());
    EXPECT_EQ(radio->parser(), nullptr);
}

// A queue that has peaked above 4 buffers and hands back its last one falls
// back to buffering only while fewer than 8,192 bytes are pending.
TEST_F(LiveRadio, TheLastReturnedBufferRebuffersBelow8192PendingBytes) {
    struct Case {
        std::size_t pending;
        bool rebuffers;
    } cases[] = {{8000, true}, {8191, true}, {8192, false}};
    platform::Clock::useManualTime();
    const std::string mp3 = testing::ToneBytes(128, 612.5, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        events->clear();
        radio = CRadio::WithStation(Station("/quiet"));
        ASSERT_NE(radio, nullptr);
        Feed(mp3.substr(0, 7 * 16384), 16384);
        ASSERT_EQ(radio->state(), CBaseRadio::kStatePlaying);
        ASSERT_GT(radio->peakBufferCount(), CRadio::kRebufferPeak);
        // The first returned buffer takes the rest of the pending audio.
        ASSERT_TRUE(testing::PumpUntil([&] { return radio->pendingDataLength() == 0; }, 10, 0.05));
        ASSERT_GT(radio->audioBufferCount(), 0u);
        // From now on the parser refuses everything: the pending bytes stay.
        radio->parser()->close();
        const std::string rest(c.pending, '\x01');
        Receive(Data(rest.data(), rest.size()));
        ASSERT_EQ(radio->pendingDataLength(), c.pending);

        EndStationTransfer();
        ASSERT_TRUE(testing::PumpUntil([&] { return radio->audioBufferCount() == 0; }, 20, 0.25));
        testing::PumpUntil([] { return false; }, 0.05);
        EXPECT_EQ(radio->state(), c.rebuffers ? CBaseRadio::kStateBuffering : CBaseRadio::kStatePlaying);
        EXPECT_EQ(events->count(kRadioBufferingEvent), c.rebuffers ? 1 : 0);
        EXPECT_EQ(radio->peakBufferCount() == 0, c.rebuffers);
        radio->Stop();
        radio.reset();
    }
}

TEST_F(LiveRadio, DroppingTheEngineEndsItsConnection) {
    radio = CRadio::WithStation(Station("/stream/TAVIO128/fast"));
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(testing::PumpUntil([&] { return events->count(kRadioStartedEvent) == 1; }, 10));
    radio.reset();
    EXPECT_EQ(CRadio::Instance(), nullptr);
    EXPECT_EQ(CBaseRadio::getActiveRadio(), nullptr);
    // The server notices the client going away when it next writes.
    EXPECT_TRUE(server.waitForOpenConnections(0, 5));
    platform::RunLoop::main().runPending();  // late callbacks find no engine
}

// --- against the simulator ---

TEST_F(LiveRadio, ConnectionOutcomes) {
    struct Case {
        const char* path;
        std::vector<std::string> events;  // in this order
        bool error;                       // the last one carries the error
    } cases[] = {
        {"/stream/TAVIO128/status/503", {kRadioConnectionFailedEvent}, false},
        {"/stream/TAVIO128/moved", {kRadioBufferingEvent, kRadioSongInfoEvent}, false},
        {"/stream/TAVIO32/drop", {kRadioConnectionFailedEvent}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        events->clear();
        radio = CRadio::WithStation(Station(c.path));
        ASSERT_NE(radio, nullptr);
        // The expected events in order, others may come between them.
        auto found = [&]() -> const testing::EngineEvents::Record* {
            std::size_t next = 0;
            for (const auto& r : events->records()) {
                if (next < c.events.size() && r.name == c.events[next] && ++next == c.events.size()) return &r;
            }
            return nullptr;
        };
        ASSERT_TRUE(testing::PumpUntil([&] { return found() != nullptr; }, 10))
            << ::testing::PrintToString(events->names());
        EXPECT_EQ(found()->hasError, c.error);
        radio->Stop();
        radio.reset();
    }
    // The redirect was followed to the stream itself.
    EXPECT_FALSE(server.requestsTo("/stream/TAVIO128").empty());
}

TEST_F(LiveRadio, TheBodyOfAnErrorAnswerIsDropped) {
    radio = CRadio::WithStation(Station("/stream/TAVIO128/status/404"));
    ASSERT_NE(radio, nullptr);
    // The whole answer has come once the connection is let go.
    ASSERT_TRUE(testing::PumpUntil([&] { return radio->connection() == nullptr; }, 10));
    testing::PumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(events->names(), std::vector<std::string>{kRadioConnectionFailedEvent});
    EXPECT_FALSE(events->records()[0].hasError);
    EXPECT_EQ(radio->pendingDataLength(), 0u);
    EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);
}

// A live stream that ends is a lost connection to the player, and Play()
// connects again, after an end as after a failure.
TEST_F(LiveRadio, AStreamThatEndsOrFailsIsReportedAndPlayConnectsAgain) {
    const std::string mp3 = testing::ToneBytes(128, 612.5, 100);  // below the start threshold
    server.respond("GET", "/ends", sim::Response::text(mp3, "audio/mpeg"));
    struct Case {
        const char* path;
        const char* logged;  // "" nothing in particular
    } cases[] = {
        {"/ends", "CRadio: the stream ended: "},
        {"/stream/TAVIO32/drop", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        events->clear();
        platform::LogCapture log;
        radio = CRadio::WithStation(Station(c.path));
        ASSERT_NE(radio, nullptr);
        ASSERT_TRUE(testing::PumpUntil([&] { return events->count(kRadioConnectionFailedEvent) == 1; }, 10))
            << ::testing::PrintToString(events->names());
        EXPECT_EQ(events->names().front(), kRadioBufferingEvent);
        EXPECT_EQ(events->names().back(), kRadioConnectionFailedEvent);
        EXPECT_TRUE(events->records().back().hasError);
        EXPECT_EQ(radio->connection(), nullptr);
        EXPECT_TRUE(log.contains(c.logged));

        const std::size_t before = server.requestsTo(c.path).size();
        radio->Play();
        EXPECT_EQ(radio->state(), CBaseRadio::kStateBuffering);
        ASSERT_NE(radio->connection(), nullptr);
        EXPECT_TRUE(testing::PumpUntil([&] { return server.requestsTo(c.path).size() == before + 1; }, 10));
        radio->Stop();
        radio.reset();
    }
}

// A 200 answer that is a web page: once the parser has looked at enough of
// it, the engine gives up with a log line and the connection-failed event.
TEST_F(LiveRadio, AnAnswerThatIsNoMP3FailsWithALogLine) {
    std::string page = "<!DOCTYPE html><html><head><title>Listen live</title></head><body>";
    while (page.size() < 400'000) page += "<p>The stream moved; please update your player.</p>\n";
    page += "</body></html>";
    server.respond("GET", "/page", sim::Response::text(page, "text/html"));
    platform::LogCapture log;
    radio = CRadio::WithStation(Station("/page"));
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(testing::PumpUntil([&] { return events->count(kRadioConnectionFailedEvent) >= 1; }, 10))
        << ::testing::PrintToString(events->names());
    testing::PumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(events->names(), (std::vector<std::string>{kRadioBufferingEvent, kRadioConnectionFailedEvent}));
    EXPECT_TRUE(events->records().back().hasError);
    EXPECT_TRUE(log.contains("CRadio: the stream is not MP3 audio: "));
    EXPECT_EQ(radio->connection(), nullptr);
    EXPECT_EQ(radio->queue(), nullptr);
    EXPECT_EQ(radio->pendingDataLength(), 0u);
}

// Older streaming servers answer with an "ICY 200 OK" status line.
TEST_F(LiveRadio, AnIcyAnswerIsPlayed) {
    const std::string mp3 = testing::ToneBytes(128, 612.5, 500);
    RawAnswerServer icy("ICY 200 OK\r\nicy-name: Tones\r\ncontent-type: audio/mpeg\r\nicy-br: 128\r\n\r\n" + mp3);
    auto station = std::make_shared<CStation>("Live", "slogan", false);
    station->AddPlaybackURL(icy.url("/live"));
    radio = CRadio::WithStation(station);
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(testing::PumpUntil([&] { return events->count(kRadioStartedEvent) == 1; }, 10))
        << ::testing::PrintToString(events->names());
    EXPECT_EQ(events->names().front(), kRadioBufferingEvent);
    EXPECT_EQ(events->count(kRadioConnectionFailedEvent), 0);
    EXPECT_EQ(radio->dataFormat().sampleRate, 44100.0);
}

TEST_F(LiveRadio, TheStreamParametersFollowAnyQueryOfTheAddress) {
    const std::string ours = "streamhost_user=1&SRC=sim-source&DIST=tavio&TGT=TavioMusicIphone";
    struct Case {
        const char* address;
        std::string query;
    } cases[] = {
        {"/quiet", ours},
        {"/quiet?mount=high&fmt=mp3", "mount=high&fmt=mp3&" + ours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        server.clearRequests();
        radio = CRadio::WithStation(Station(c.address));
        ASSERT_NE(radio, nullptr);
        ASSERT_TRUE(testing::PumpUntil([&] { return !server.requestsTo("/quiet").empty(); }, 5));
        EXPECT_EQ(server.requestsTo("/quiet").front().query, c.query);
        radio->Stop();
        radio.reset();
    }
}

TEST_F(LiveRadio, AWholeRunPlaysTheStreamAndReportsEverySongChangeAsItIsHeard) {
    const std::string wav = UseWavOutput();
    // Where playback stands (frames played) when each song or ad is announced.
    struct Announcement {
        std::string name;
        double frames;
    };
    std::vector<Announcement> announced;
    int observer = 0;
    for (const char* event : {kRadioSongInfoEvent, kRadioAdInfoEvent})
        CEventMgr::Register(
            &observer,
            [&, event](const platform::Notification&) {
                double frames = 0;
                if (!radio || !radio->queue() ||
                    radio->queue()->getCurrentTime(&frames) != platform::media::kAudioNoError)
                    frames = 0;
                announced.push_back({event, frames});
            },
            event);
    radio = CRadio::WithStation(Station("/stream/TAVIO128"));
    ASSERT_NE(radio, nullptr);
    // The stream's first burst holds songs 1 to 3 and an ad break, but each
    // is announced only when it is heard: the ad after three songs of 4 s.
    ASSERT_TRUE(testing::PumpUntil(
        [&] {
            return events->count(kRadioStartedEvent) == 1 && events->songInfos().size() >= 3 &&
                   events->count(kRadioAdInfoEvent) >= 1;
        },
        60))
        << ::testing::PrintToString(events->names());
    // Half a second of the ad break played.
    const double adFrames = announced.back().frames;
    ASSERT_TRUE(testing::PumpUntil(
        [&] {
            double frames = 0;
            return radio->queue() && radio->queue()->getCurrentTime(&frames) == platform::media::kAudioNoError &&
                   frames >= adFrames + 22050;
        },
        10));
    radio->Stop();
    CEventMgr::Unregister(&observer);

    const auto names = events->names();
    EXPECT_EQ(names.front(), kRadioBufferingEvent);
    EXPECT_EQ(events->count(kRadioBufferingEvent), 1);
    EXPECT_EQ(events->count(kRadioStartedEvent), 1);
    EXPECT_EQ(events->count(kRadioConnectionFailedEvent), 0);
    // Each song change in order, with what the stream said of the song.
    sim::LiveStreamOptions options;
    options.imageHost = server.baseURL().substr(std::string("http://").size());
    const auto infos = events->songInfos();
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        do ++number;
        while (LiveStreamService::Item(options, number).ad);  // every fourth item is an ad break
        const auto song = LiveStreamService::Item(options, number);
        EXPECT_EQ(infos[i]["title"].asString(), song.title) << i;
        EXPECT_EQ(infos[i]["artist"].asString(), song.artist) << i;
        EXPECT_EQ(infos[i]["album"].asString(), song.album) << i;
        EXPECT_EQ(infos[i]["image"].asString(), platform::ReplaceAll(song.image, ".jpg.jpg", ".jpg")) << i;
        EXPECT_EQ(infos[i]["BuyNowURLHASHCode"].asString(), song.buyNowHash) << i;
    }
    // The ad break comes after the third song.
    ASSERT_GE(announced.size(), 4u);
    EXPECT_EQ(announced[3].name, kRadioAdInfoEvent);

    // Each announcement when its item starts to be heard: item k (from 0)
    // after k items of 4 s, within a fraction of a second.
    // The stream's own length of an item (its bytes at 128 kbit/s).
    const double itemFrames =
        double(LiveStreamService::ItemBytes(options, LiveStreamService::Item(options, 1)).size()) / (128000 / 8.0) *
        44100;
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("item " + std::to_string(k + 1));
        EXPECT_NEAR(announced[k].frames, double(k) * itemFrames, 0.3 * 44100);
    }

    // What was heard: the tone of each song on either side of the moment
    // the next one was announced.
    auto file = platform::media::WavFile::read(wav);
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->channels(), 2);
    for (std::size_t k = 1; k < 4; ++k) {
        SCOPED_TRACE("change to item " + std::to_string(k + 1));
        const auto at = std::size_t(announced[k].frames);
        ASSERT_GE(file->frameCount(), at + 12288);
        const double before = LiveStreamService::ToneFrequency(k, false);
        const double after = LiveStreamService::ToneFrequency(k + 1, k + 1 == 4);
        const auto heardBefore = testing::FirstChannel(file->samples(), 2, at - 12288, 8192);
        const auto heardAfter = testing::FirstChannel(file->samples(), 2, at + 4096, 8192);
        EXPECT_NEAR(mediatest::ZeroCrossingFrequency(heardBefore, 44100), before, before * 0.02);
        EXPECT_NEAR(mediatest::ZeroCrossingFrequency(heardAfter, 44100), after, after * 0.02);
    }
}

}  // namespace
}  // namespace radio
