// The stream engine base and its buffer manager: states, the active engine
// that the platform's callbacks reach, the parser's opening and closing, the
// song hold-back and the data rate.

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioSession.h"
#include "radio/CBaseRadio.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/bufferManager.h"
#include "radio/tests/FakeAppDelegate.h"
#include "radio/tests/StreamTestSupport.h"

namespace radio {
namespace {

using platform::Data;
using namespace platform::media;

// The least engine: records what the base sends it.
class TestEngine : public CBaseRadio {
public:
    void Play() override {}
    void Stop() override {}
    bool IsPlaying() const override { return false; }
    void ChangeVolume(float) override {}
    double GetElapsedTime() override { return 0; }
    // Counts the call and then hands it to the base, which does the real state change. A test can
    // thus see that the base reached pause through virtual dispatch without losing the base's
    // behaviour.
    bool pause() override {
        ++pauses;
        return CBaseRadio::pause();
    }
    void interruption(std::uint32_t interruptionState) override { HandleInterruption(interruptionState); }
    // The format comes only with some properties, so formats can be shorter than properties. One
    // parsed tone gives two property notices but a single format.
    void listener(AudioFileStreamPropertyID propertyID, const std::optional<AudioStreamFormat>& format) override {
        properties.push_back(propertyID);
        if (format) formats.push_back(*format);
    }
    // Keeps running totals and ignores the payload. The totals are never reset, so a test that
    // wants to know what one step added must compare before and after.
    void packets(std::uint32_t numberBytes, std::uint32_t numberPackets, const void*,
                 const AudioPacketDescription*) override {
        packetBytes += numberBytes;
        packetCount += numberPackets;
    }

    int pauses = 0;
    std::vector<AudioFileStreamPropertyID> properties;
    std::vector<AudioStreamFormat> formats;
    std::uint64_t packetBytes = 0;
    std::uint32_t packetCount = 0;
};

// Gives each test a clean slate. The active engine, the audio session and the application delegate
// are reached through class-level state that outlives a test, so it is reset on both sides of each
// test.
class StreamEngineBase : public ::testing::Test {
protected:
    void SetUp() override {
        CBaseRadio::ResetClassState();
        AudioSession::shared().reset();
        StationPlayerAppDelegate::SetInstance(&hub);
        station = std::make_shared<CStation>("Station", "slogan", false);
        station->setStationID(4711);
    }
    void TearDown() override {
        CBaseRadio::ResetClassState();
        AudioSession::shared().reset();
        // The hub is a member of the fixture and dies with it, so the global pointer to it must be
        // cleared here.
        StationPlayerAppDelegate::SetInstance(nullptr);
    }

    // Makes the station's current item a song (2) or an ad (1).
    void SetCurrentItemType(unsigned type) {
        // A fresh song is created first because the type is added to the station's current song.
        // That type decides whether the buffer manager holds bytes back or parses them with each
        // packet.
        station->CreateSong();
        station->GetCurrentSong()->AddType(type);
    }

    // What the parse thread found, applied as the main loop applies it.
    static void Settle() {
        // The order matters: the parse thread must be finished before the main loop runs, since
        // its findings are applied by tasks on that loop. The other way round, findings posted
        // late would still be waiting when the test looks.
        bufferManager::WaitForParsing();
        platform::RunLoop::main().runPending();
    }
    // Hands the bytes over from a main-loop task, as the download does: the
    // parsing must not happen there (checked by kind).
    static bool AddFromTheMainLoop(CBaseRadio& engine, const std::string& bytes) {
        bool taken = false;
        // Capturing by reference works because runPending carries out the task before this
        // function returns.
        platform::RunLoop::main().post([&] { taken = engine.addPacket(Data(bytes.data(), bytes.size())); });
        platform::RunLoop::main().runPending();
        Settle();
        return taken;
    }
    static std::optional<bool> WriteFromTheMainLoop(bufferManager& manager) {
        // Three outcomes must stay apart: true, false, and an answer that never came. An empty
        // optional stands for the last.
        std::optional<bool> written;
        platform::RunLoop::main().post([&] { manager.write([&](bool ok) { written = ok; }); });
        platform::RunLoop::main().runPending();
        Settle();
        return written;
    }

    testing::FakeAppDelegate hub;
    std::shared_ptr<CStation> station;
};

TEST_F(StreamEngineBase, StateDescriptions) {
    // Covers the seven named states, 0 to 6, and the first value outside the range on either side,
    // -1 and 7.
    const std::pair<int, const char*> cases[] = {{0, "None"},   {1, "Buffering"}, {2, "Ready"}, {3, "Open"},
                                                 {4, "Playing"}, {5, "Paused"},   {6, "Closed"}, {7, "Unknown"},
                                                 {-1, "Unknown"}};
    for (const auto& [state, text] : cases) EXPECT_EQ(CBaseRadio::PlayStateDescription(state), text) << state;
}

TEST_F(StreamEngineBase, AnEngineWithoutStationOrBufferManagerAnswersMinusOne) {
    TestEngine engine;
    EXPECT_EQ(engine.getCurrentStation(), -1);
    EXPECT_EQ(engine.getDataRate(), -1);
    EXPECT_EQ(engine.getLastPacketSize(), -1);
    EXPECT_FALSE(engine.addPacket(Data::fromString("abc")));

    // These two values are set away from their defaults on purpose. Otherwise the checks after
    // InitWithStation would pass even if it reset nothing.
    engine.setPlaybackWasInterrupted(true);
    engine.setPlayStyle(2);
    EXPECT_TRUE(engine.InitWithStation(station));
    EXPECT_EQ(engine.getCurrentStation(), 4711);
    EXPECT_EQ(engine.state(), CBaseRadio::kStateClosed);
    EXPECT_EQ(engine.playStyle(), CBaseRadio::kPlayStyleNone);
    EXPECT_FALSE(engine.playbackWasInterrupted());
    // The engine has been given a station but was never opened. Pausing still succeeds and moves
    // the state to paused, while resuming is refused.
    EXPECT_TRUE(engine.pause());
    EXPECT_EQ(engine.state(), CBaseRadio::kStatePaused);
    EXPECT_FALSE(engine.resume());
}

TEST_F(StreamEngineBase, TheSessionIsInitialisedOnlyOnceAnEngineIsActive) {
    EXPECT_FALSE(CBaseRadio::initializeSession());
    EXPECT_FALSE(AudioSession::shared().isInitialized());
    TestEngine engine;
    // The active engine is the precondition: the same call that has just returned false, leaving
    // the session untouched, now succeeds.
    CBaseRadio::setActiveRadio(&engine);
    EXPECT_TRUE(CBaseRadio::initializeSession());
    EXPECT_TRUE(AudioSession::shared().isInitialized());
}

TEST_F(StreamEngineBase, OpenOnAPlayingEngineClosesFirstAndHandsTheParserToTheBufferManager) {
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());
    EXPECT_EQ(CBaseRadio::getActiveRadio(), engine.get());
    EXPECT_EQ(engine->state(), CBaseRadio::kStateOpen);
    // Kept so that the old parser can still be asked whether it was closed after the second open
    // has replaced it.
    auto first = engine->parserID();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(engine->bufferMgr(), nullptr);
    EXPECT_EQ(engine->bufferMgr()->parser(), first);
    const auto manager = engine->bufferMgr();

    // The state is set by hand because TestEngine::Play does nothing. It is what makes the second
    // open close the engine first.
    engine->setState(CBaseRadio::kStatePlaying);
    EXPECT_TRUE(engine->open());
    EXPECT_EQ(engine->pauses, 1);  // close ran through the subclass's pause
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(engine->state(), CBaseRadio::kStateOpen);
    // Reopening swaps the parser but keeps the buffer manager, so the manager must be given the
    // new parser. If it kept the old one, it would feed a closed parser.
    EXPECT_EQ(engine->bufferMgr(), manager);
    EXPECT_EQ(engine->bufferMgr()->parser(), engine->parserID());
    EXPECT_NE(engine->parserID(), first);
}

TEST_F(StreamEngineBase, ClosingAClosedParserIsLoggedWithTheFunctionName) {
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());
    EXPECT_TRUE(engine->close());
    // The capture begins after the first, successful close, so the messages found below can only
    // come from the second one.
    platform::LogCapture log;
    EXPECT_FALSE(engine->close());
    EXPECT_TRUE(log.contains("Audio Error: "));
    EXPECT_TRUE(log.contains(" for function close"));
}

TEST_F(StreamEngineBase, ParserCallbacksReachTheActiveEngine) {
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());
    // An ad is parsed with each packet. A song of this length would be held back and no callback
    // would arrive.
    SetCurrentItemType(CSong::kTypeAd);
    const std::string mp3 = testing::ToneBytes(128, 440, 20);
    ASSERT_TRUE(AddFromTheMainLoop(*engine, mp3));
    // The order is part of the check: the data format must be known before the parser says it is
    // ready to produce packets.
    EXPECT_EQ(engine->properties, (std::vector<AudioFileStreamPropertyID>{
                                      kAudioFileStreamPropertyDataFormat, kAudioFileStreamPropertyReadyToProducePackets}));
    ASSERT_EQ(engine->formats.size(), 1u) << "the format found on the parse thread comes with its notice";
    EXPECT_GT(engine->formats[0].sampleRate, 0);
    // The last frame waits for the header that follows it.
    EXPECT_GE(engine->packetCount, 19u);
    // Twenty frames are less than one parsing step, so the whole input went to the parser at once
    // and its full size is reported.
    EXPECT_EQ(engine->getLastPacketSize(), int(mp3.size()));

    // Another engine made active takes the callbacks; none without an active engine.
    TestEngine other;
    // The bytes still go in through the first engine, yet the packets arrive at the other one.
    // Callbacks look up the active engine when they run and are not tied to the engine that opened
    // the parser.
    CBaseRadio::setActiveRadio(&other);
    ASSERT_TRUE(AddFromTheMainLoop(*engine, mp3));
    EXPECT_GT(other.packetCount, 0u);
    const auto before = other.packetCount;
    CBaseRadio::setActiveRadio(nullptr);
    // Without an active engine addPacket reports failure, even though this engine still has its
    // parser and buffer manager.
    EXPECT_FALSE(AddFromTheMainLoop(*engine, mp3));
    EXPECT_EQ(other.packetCount, before);
}

TEST_F(StreamEngineBase, ASongIsHeldBackUntilMoreThan192KiBHaveArrived) {
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());
    SetCurrentItemType(CSong::kTypeSong);
    const std::string mp3 = testing::ToneBytes(128, 440, 520);
    // Makes sure that 49 full packets can be cut from the tone. A short last piece would spoil the
    // byte counts below.
    ASSERT_GE(mp3.size(), 49u * 4096);
    // 48 packets of 4096 bytes are 196608 bytes, exactly 192 KiB. The limit has to be exceeded,
    // not just reached, so nothing is parsed in this loop.
    for (int packet = 1; packet <= 48; ++packet) {
        ASSERT_TRUE(AddFromTheMainLoop(*engine, mp3.substr((packet - 1) * 4096, 4096)));
        ASSERT_EQ(engine->getLastPacketSize(), 0) << packet;
        ASSERT_EQ(engine->packetCount, 0u) << packet;
    }
    EXPECT_EQ(engine->bufferMgr()->bufferLength(), 196'608u);
    // The 49th packet brings the total to 200704 bytes and releases the song. One packet starts
    // only one step of 16384 bytes, which leaves 184320 bytes in the buffer.
    ASSERT_TRUE(AddFromTheMainLoop(*engine, mp3.substr(48 * 4096, 4096)));
    EXPECT_EQ(engine->getLastPacketSize(), 16384);
    EXPECT_EQ(engine->bufferMgr()->bufferLength(), 200'704u - 16384);
    EXPECT_GT(engine->packetCount, 0u);
    // The rest goes with the download's end, step after step.
    EXPECT_EQ(WriteFromTheMainLoop(*engine->bufferMgr()), true);
    EXPECT_EQ(engine->bufferMgr()->bufferLength(), 0u);
}

TEST_F(StreamEngineBase, AnAdReachesTheParserWithEveryPacket) {
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());
    SetCurrentItemType(CSong::kTypeAd);
    const std::string mp3 = testing::ToneBytes(128, 440, 40);
    // Each packet is below the step size, so it is parsed whole and the buffer is empty again
    // before the next one comes.
    for (int packet = 0; packet < 3; ++packet) {
        ASSERT_TRUE(AddFromTheMainLoop(*engine, mp3.substr(packet * 4096, 4096)));
        EXPECT_EQ(engine->getLastPacketSize(), 4096);
        EXPECT_EQ(engine->bufferMgr()->bufferLength(), 0u);
    }
}

TEST_F(StreamEngineBase, RefusedBytesStayInFrontOfTheRest) {
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());
    SetCurrentItemType(CSong::kTypeAd);
    // The parser is closed behind the buffer manager's back. The manager still holds it and learns
    // of the refusal only when it tries to parse.
    engine->parserID()->close();  // every parse is refused from now on
    platform::LogCapture log;
    const std::string bytes(20000, 'x');
    // The refusal is found on the parse thread: the next bytes are refused.
    EXPECT_TRUE(AddFromTheMainLoop(*engine, bytes));
    EXPECT_TRUE(log.contains("bufferManager.pushData - Error writing to file stream"));
    // The refused packet is not added to the buffer: the length stays at 20000 and does not become
    // 40000. The caller must take false to mean that these bytes were not accepted.
    EXPECT_FALSE(AddFromTheMainLoop(*engine, bytes));
    EXPECT_EQ(engine->bufferMgr()->bufferLength(), 20000u);
    EXPECT_EQ(engine->getLastPacketSize(), 0);
    EXPECT_EQ(WriteFromTheMainLoop(*engine->bufferMgr()), false);
    EXPECT_EQ(engine->bufferMgr()->bufferLength(), 20000u);
    // Clearing drops the kept bytes and also ends the refusing state. The write that follows
    // succeeds although the parser is still closed, because no bytes need to reach it.
    engine->bufferMgr()->clear();
    EXPECT_EQ(engine->bufferMgr()->bufferLength(), 0u);
    EXPECT_EQ(WriteFromTheMainLoop(*engine->bufferMgr()), true) << "nothing to write";
}

// What a step found and a write's answer still on their way when the buffer
// is cleared (a stop, the next item) are never applied.
TEST_F(StreamEngineBase, AClearDropsWhatTheParserFoundAndTheWritesAnswerStillDue) {
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());
    SetCurrentItemType(CSong::kTypeSong);
    const std::string mp3 = testing::ToneBytes(128, 440, 40);
    // addPacket is called directly and not through AddFromTheMainLoop, whose Settle would run the
    // main loop and apply the results too early for this test.
    ASSERT_TRUE(engine->addPacket(Data(mp3.data(), mp3.size())));  // held: a song
    std::optional<bool> written;
    engine->bufferMgr()->write([&](bool ok) { written = ok; });
    bufferManager::WaitForParsing();  // parsed, not yet applied
    // The clear falls into the gap between the parse thread finishing and the main loop applying
    // its results. The tasks already posted still run in runPending, but must find themselves out
    // of date.
    engine->bufferMgr()->clear();
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(engine->properties.empty());
    EXPECT_EQ(engine->packetCount, 0u);
    // The callback must not run at all. Even a late false would reach a caller that has already
    // moved on to another item.
    EXPECT_FALSE(written.has_value());
}

// The held bytes are not copied per step: a long song's buffer is taken from
// its front, and what is left is exactly what has not been parsed yet.
TEST_F(StreamEngineBase, ALongItemIsParsedStepByStepFromTheFront) {
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());
    SetCurrentItemType(CSong::kTypeAd);
    const std::string mp3 = testing::ToneBytes(128, 440, 2000);
    // Guarantees that the buffer is still well filled after one step per packet, so the length
    // check below compares against a real remainder.
    ASSERT_GT(mp3.size(), 20 * bufferManager::kChunkBytes);
    // Received faster than it is parsed: one step per packet.
    for (std::size_t at = 0; at < mp3.size(); at += 65536)
        ASSERT_TRUE(engine->addPacket(Data(mp3.data() + at, std::min<std::size_t>(65536, mp3.size() - at))));
    Settle();
    // Rounds up to count the packets sent by the loop, the short last one included. For example,
    // 150000 bytes give (150000 + 65535) / 65536 = 3, matching the offsets 0, 65536 and 131072.
    const std::size_t steps = (mp3.size() + 65535) / 65536;
    // Packets bring in up to four times what a step takes out, so each step finds a full chunk and
    // the remainder can be calculated exactly.
    EXPECT_EQ(engine->bufferMgr()->bufferLength(), mp3.size() - steps * bufferManager::kChunkBytes);
    EXPECT_EQ(WriteFromTheMainLoop(*engine->bufferMgr()), true);
    EXPECT_EQ(engine->bufferMgr()->bufferLength(), 0u);
    EXPECT_GT(engine->packetCount, 1000u);
}

TEST_F(StreamEngineBase, DataRateOverWholeSeconds) {
    // With a manual clock only advance moves the time, so the elapsed seconds in the checks and
    // log lines are exact.
    platform::Clock::useManualTime();
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());
    SetCurrentItemType(CSong::kTypeSong);  // held back: only counted
    platform::LogCapture log;

    engine->beginDataRate();
    engine->addPacket(Data(std::string(3000, '\0').data(), 3000));
    platform::Clock::advance(0.6);
    engine->endDataRate();
    EXPECT_EQ(engine->getDataRate(), 3000);  // under a second: the byte count itself
    EXPECT_TRUE(log.contains("DATA RATE: 3000 bytes per second (elapsed time = 0)"));

    engine->beginDataRate();
    engine->addPacket(Data(std::string(9000, '\0').data(), 9000));
    // 2.7 seconds count as 2 whole seconds, so 9000 / 2 = 4500. The 3000 bytes of the first
    // measurement are gone, since keeping them would give 6000.
    platform::Clock::advance(2.7);
    engine->endDataRate();
    EXPECT_EQ(engine->getDataRate(), 4500);
    EXPECT_TRUE(log.contains("DATA RATE: 4500 bytes per second (elapsed time = 2)"));

    // Bytes outside a measurement are not counted.
    engine->addPacket(Data(std::string(500, '\0').data(), 500));
    engine->beginDataRate();
    engine->endDataRate();
    EXPECT_EQ(engine->getDataRate(), 0);
}

TEST_F(StreamEngineBase, InterruptionsAreReportedToTheApplicationWithTheSavedState) {
    auto engine = std::make_shared<TestEngine>();
    engine->InitWithStation(station);
    ASSERT_TRUE(engine->open());  // active, so the session is initialised with the listener
    engine->setState(CBaseRadio::kStatePlaying);

    AudioSession::shared().beginInterruption();
    EXPECT_EQ(hub.interruptionsBegun, 1);
    EXPECT_EQ(engine->stateOnInterruption(), CBaseRadio::kStatePlaying);
    // The state changes while the interruption lasts. The report at its end must still carry the
    // playing state saved at its beginning, so that the application knows there was something to
    // resume.
    engine->setState(CBaseRadio::kStatePaused);
    AudioSession::shared().endInterruption();
    EXPECT_EQ(hub.interruptionsEnded, std::vector<int>{CBaseRadio::kStatePlaying});

    // An unknown interruption state must leave both records of the hub as they were.
    engine->interruption(7);  // neither begin nor end
    EXPECT_EQ(hub.interruptionsBegun, 1);
    EXPECT_EQ(hub.interruptionsEnded.size(), 1u);
}

TEST_F(StreamEngineBase, ErrorDescriptionsCarryTheStatusDomain) {
    TestEngine engine;
    platform::LogCapture log;
    const std::string description = engine.errorDesc(-50);
    EXPECT_NE(description.find("NSOSStatusErrorDomain"), std::string::npos);
    EXPECT_TRUE(log.contains("Error: " + description));
    // Reporting an error reuses the same description and adds the function's name, which it
    // derives from the constant passed in.
    engine.error(-50, CBaseRadio::kFncOpen);
    EXPECT_TRUE(log.contains("Audio Error: " + description + " for function open"));
}

TEST_F(StreamEngineBase, ADestroyedEngineIsNoLongerActive) {
    {
        TestEngine engine;
        CBaseRadio::setActiveRadio(&engine);
        // The class holds a plain pointer to an engine it doesn't own. The destructor has to
        // withdraw it, or platform callbacks would reach a dead object once this block ends.
        EXPECT_EQ(CBaseRadio::getActiveRadio(), &engine);
    }
    EXPECT_EQ(CBaseRadio::getActiveRadio(), nullptr);
}

}  // namespace
}  // namespace radio
