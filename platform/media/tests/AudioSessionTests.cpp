/*
 * Runs the one shared audio session through setup, interruption, activation, category and route
 * changes, and checks both the returned codes and the state read back. The fixture resets that
 * object before and after each test, because both tests work on the same instance and would
 * otherwise meet the other's listener, route or activity. One test follows a session into an
 * interruption and out again; the other covers settings that are kept without any listener.
 */
#include <gtest/gtest.h>

#include "platform/media/AudioSession.h"

using namespace platform::media;

namespace {

class AudioSessionTest : public ::testing::Test {
protected:
    void SetUp() override { AudioSession::shared().reset(); }
    void TearDown() override { AudioSession::shared().reset(); }
};

TEST_F(AudioSessionTest, InitialisesOnceAndTellsTheListenerOfInterruptions) {
    AudioSession& session = AudioSession::shared();
    std::vector<std::pair<void*, std::uint32_t>> heard;
    int client = 0;
    EXPECT_FALSE(session.isInitialized());
    ASSERT_EQ(session.initialize([&](void* data, std::uint32_t state) { heard.emplace_back(data, state); }, &client),
              kAudioNoError);
    // The refused listener fails the test if it is ever called, so the interruptions below also
    // prove that the first one stayed in place.
    EXPECT_EQ(session.initialize([&](void*, std::uint32_t) { ADD_FAILURE() << "second listener called"; }, nullptr),
              kAudioSessionErrorAlreadyInitialized);

    ASSERT_EQ(session.setActive(true), kAudioNoError);
    session.beginInterruption();
    session.beginInterruption();  // already interrupted: ignored
    EXPECT_TRUE(session.isInterrupted());
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(session.setActive(true), kAudioSessionErrorInterrupted);
    EXPECT_FALSE(session.canStartOutput());
    session.endInterruption();
    session.endInterruption();  // none lasting: ignored
    EXPECT_FALSE(session.canStartOutput());  // until made active again
    EXPECT_EQ(session.setActive(true), kAudioNoError);
    EXPECT_TRUE(session.canStartOutput());

    // Two begins and two ends were sent, yet one notice of each is expected, both carrying the
    // client address given to initialize.
    const std::vector<std::pair<void*, std::uint32_t>> expected = {{&client, kAudioSessionBeginInterruption},
                                                                   {&client, kAudioSessionEndInterruption}};
    EXPECT_EQ(heard, expected);
}

TEST_F(AudioSessionTest, KeepsCategoryActivityAndRoute) {
    AudioSession& session = AudioSession::shared();
    EXPECT_TRUE(session.canStartOutput());  // a fresh session does not block output
    EXPECT_EQ(session.setCategory(AudioSessionCategory::MediaPlayback), kAudioNoError);
    EXPECT_EQ(session.category(), AudioSessionCategory::MediaPlayback);
    EXPECT_EQ(session.setActive(true), kAudioNoError);
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(session.setActive(false), kAudioNoError);
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(session.currentRoute(), std::optional<std::string>("Speaker"));
    session.setCurrentRoute("Headphone");
    EXPECT_EQ(session.currentRoute(), std::optional<std::string>("Headphone"));
    session.setCurrentRoute(std::nullopt);
    EXPECT_FALSE(session.currentRoute().has_value());
}

}  // namespace
