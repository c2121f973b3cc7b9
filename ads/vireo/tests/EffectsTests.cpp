// The overlay and the wipe mask during and after a video ad from the
// simulator's Vireo host, on scripted players under manual time: the mask
// made from the overlay's picture and rubbed away, the overlay that follows,
// a replay, a click dispatched once the overlay stands, the erase of the
// mask data on one timer, and a stop that leaves nothing running.

#include <cstdlib>

#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "sim/VireoService.h"

namespace vireotest {
namespace {

namespace ui = platform::ui;
namespace media = platform::media;
using platform::Value;
using vireo::AnalyticsNVIRAds;
using vireo::ImageMasking;
using vireo::PropertyHandler;
using vireo::RodiVaDe;

class EffectsTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        ui::View::setAnimationsEnabled(false);
        ui::Application::sharedApplication().setStatusBarHidden(true);
        app = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        app->makeKeyAndVisible();
        ui::Device::currentDevice().setOrientation(ui::DeviceOrientation::Portrait);
        VireoTest::SetUp();
        engine->appKey = "app";
        engine->setDelegate(calls);
        engine->setPubMessage("Advertisement");
        state = sim::ServiceState<sim::VireoState>::Of(server);
        (void)platform::FileManager::defaultManager().removeItem(
            platform::Paths::join(engine->tmpPath(), "sricache"));
    }
    void TearDown() override {
        VireoTest::TearDown();
        app->setHidden(true);
        ui::Application::sharedApplication().setStatusBarHidden(false);
        ui::View::setAnimationsEnabled(true);
        unsetenv("TavioVireoAdServerURL");
    }
    Value icon(const std::string& name, const std::string& url = "tel:5550199") {
        return Value::dict({{"iconURL", server.url("/files/icons/" + name)}, {"label", name}, {"url", url}});
    }
    // An in-app video ad with an overlay, and with a wipe mask when
    // `effectTime` is given. The engine does not show one ad twice in a row:
    // each play takes a creative id of its own.
    Value ad(int ci, std::optional<int> effectTime, const std::string& shareURL = "tel:5550199") {
        const std::string creative = server.url("/adserver/vireo/creative/");
        Value record = Value::dict(
            {{"at", "inapp"}, {"ci", ci}, {"ai", 10 * ci}, {"fu", creative + "v" + std::to_string(ci) + ".mp4"},
             {"cu", "tel:5550100"},
             {"sri", Value::dict({{"backimg", server.url("/files/icons/back.png")},
                                  {"components", Value::dict({{"share", Value::array({icon("s1.png", shareURL)})},
                                                              {"interact", Value::array({icon("i1.png")})}})}})}});
        if (effectTime)
            record.set("maskData", Value::dict({{"effect", "wipe"}, {"effectTime", *effectTime}, {"radius", 120}}));
        return record;
    }
    // The simulator serves the playlist; the engine fetches it and caches the video.
    void serve(const Value& record) {
        sim::VireoService::SetPlaylist(
            server, Value::dict({{"valid", 1},
                                 {"basetracker", server.url("/adserver/vireo/track?m=[vir_measure]&du=[vir_du]")},
                                 {"ads", Value::array({record})}}));
        const unsigned passes = engine->cachingPasses();
        engine->setLoaded(false);
        OnEngineWorker(*engine, [&] { engine->requestAds(); });
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return engine->cachingPasses() > passes && !engine->cachingThreadRunning(); }, 30));
        engine->setLoaded(true);
    }
    // Starts the served ad's video; answers its player.
    std::shared_ptr<media::ScriptedMoviePlayer> play(const media::ScriptedMoviePlayer::Factory* factory = nullptr) {
        engine->playInApp();
        auto player = (factory ? factory : &players)->last();
        if (!player) return nullptr;
        player->finishLoading();
        tick(0);
        return player;
    }
    void tick(double seconds) {
        platform::Clock::advance(seconds);
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    // Waits (in real time) for the overlay's pictures and the mask made from its picture.
    bool maskReady() {
        return platform::testing::PumpUntil(
            [&] { return engine->imageMask() && engine->ttmRendered(); },
            30);
    }
    // A finger drawn over `points` of the window the mask is in.
    static void rub(ui::Window& window, std::initializer_list<ui::Point> points) {
        const auto* p = points.begin();
        window.touch(ui::TouchPhase::Began, *p);
        for (; p != points.end(); ++p) window.touch(ui::TouchPhase::Moved, *p);
        window.touch(ui::TouchPhase::Ended, *(points.end() - 1));
    }
    std::size_t trackers(const std::string& measure) {
        std::lock_guard lock(state->mutex);
        std::size_t n = 0;
        for (const auto& t : state->trackers)
            if (t.find("m=" + measure + "&") != std::string::npos) ++n;
        return n;
    }
    sim::Server server;
    std::shared_ptr<sim::VireoState> state;
    media::ScriptedMoviePlayer::Factory players{20};
    std::shared_ptr<DelegateCalls> calls = std::make_shared<DelegateCalls>();
    std::shared_ptr<ui::Window> app;
};

TEST_F(EffectsTest, TheMaskIsTheOverlaysPictureRubbedAwayDuringTheVideoThenTheOverlayCloses) {
    serve(ad(7, 3));
    auto player = play();
    ASSERT_TRUE(player);
    ASSERT_TRUE(engine->ttm()) << "the overlay is made at once, as the mask's picture";
    EXPECT_EQ(engine->ttm()->superview().get(), engine->blackBack().get());
    ASSERT_TRUE(maskReady());
    auto mask = engine->imageMask();
    ASSERT_TRUE(engine->ttm()->panel()) << "built on the main thread once its pictures came";
    EXPECT_EQ(mask->frame(), (ui::Rect{0, 0, 320, 480}));
    EXPECT_FLOAT_EQ(mask->brush(), 120.0f);
    // The mask shows the overlay: its glossy button's blue where the button is.
    const auto button = engine->ttm()->backToApp()->convertPoint({10, 20}, engine->ttm().get());
    EXPECT_GT(mask->topImageView()->image()->pixelAt(static_cast<int>(button.x), static_cast<int>(button.y)).b, 150);

    tick(0.1);
    EXPECT_EQ(mask->superview(), nullptr) << "not before its second";
    EXPECT_TRUE(engine->topTB());
    tick(3.0);
    auto window = engine->tempWindow();
    ASSERT_EQ(mask->superview().get(), window.get()) << "over the video from the third second on";
    EXPECT_FALSE(engine->topTB()) << "in place of the bars";

    rub(*window, {{60, 60}, {260, 60}, {260, 400}});
    EXPECT_EQ(mask->quartersTouched(), 3);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return trackers("ws") == 1; }, 30)) << "wipe started";
    tick(0.1);
    EXPECT_TRUE(engine->wipeDone());
    EXPECT_FALSE(engine->moviePlayer()) << "the wipe stops the video";
    EXPECT_FALSE(engine->imageMask());
    EXPECT_EQ(mask->superview(), nullptr);
    ASSERT_TRUE(engine->ttm());
    EXPECT_TRUE(engine->ttm()->completeTimer()) << "the overlay under it closes by itself";
    EXPECT_TRUE(calls->got.empty()) << "the ad is still on screen";
    // The wipe-end tracker went out on a thread of its own, whose request
    // times out on the platform clock: it must have arrived before the
    // clock jumps the overlay's 10 s, or a loaded machine's slow thread
    // would see its request time out at once.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return trackers("we") >= 1; }, 30))
        << "the wipe-end tracker never arrived";

    tick(RodiVaDe::kCloseSeconds);
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
    EXPECT_FALSE(engine->ttm());
    EXPECT_FALSE(engine->tempWindow());
    EXPECT_FALSE(app->isHidden());
    ASSERT_TRUE(engine->eraseTimer());
    tick(0.5);
    EXPECT_FALSE(engine->eraseTimer()) << "the mask data is erased at the first tick";
    EXPECT_FALSE(engine->ttmRendered());
    EXPECT_EQ(trackers("ws"), 1u);
    EXPECT_EQ(trackers("we"), 1u) << "one wipe end";

    // The next masked ad gets a mask of its own: the old one was let go.
    std::weak_ptr<ImageMasking> first = mask;
    mask.reset();
    EXPECT_TRUE(first.expired());
    calls->got.clear();
    serve(ad(8, 3));
    ASSERT_TRUE(play());
    ASSERT_TRUE(maskReady());
    EXPECT_NE(engine->imageMask(), nullptr);
}

TEST_F(EffectsTest, AWipeLeftAloneOrCutShortByTheVideosEndStillEndsOnceAndTheOverlayFollows) {
    struct Case {
        const char* name;
        int ci;
        double clip;      // the video's length
        bool wipeEndsIt;  // the mask's 14 s end the video (else the video ends first)
    };
    const Case cases[] = {
        {"left alone: the mask ends after 14 s and stops the video", 11, 20.0, true},
        {"the video ends first: the engine ends the wipe", 12, 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media::ScriptedMoviePlayer::Factory clips{c.clip};
        calls->got.clear();
        const std::size_t ends = trackers("we");
        serve(ad(c.ci, 1));
        ASSERT_TRUE(play(&clips));
        ASSERT_TRUE(maskReady());
        tick(1.0);
        if (c.wipeEndsIt) {
            ASSERT_TRUE(engine->imageMask()->shown());
            tick(ImageMasking::kShowSeconds - 0.5);
            EXPECT_FALSE(engine->wipeDone());
            tick(1.0);
        }
        tick(0);
        EXPECT_TRUE(engine->wipeDone());
        EXPECT_FALSE(engine->moviePlayer());
        EXPECT_FALSE(engine->imageMask());
        ASSERT_TRUE(engine->ttm());
        EXPECT_TRUE(engine->ttm()->completeTimer());
        if (c.wipeEndsIt) {
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return trackers("we") == ends + 1; }, 30));
        }
        tick(RodiVaDe::kCloseSeconds);
        EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
        EXPECT_FALSE(engine->ttm());
        tick(0.5);
        EXPECT_FALSE(engine->eraseTimer());
    }
}

TEST_F(EffectsTest, TheEraseWaitsForAMaskStillBeingMadeOnOneTimer) {
    serve(ad(7, 3));
    ASSERT_TRUE(play());
    ASSERT_TRUE(maskReady());
    auto mask = engine->imageMask();
    // The overlay reports twice (as a skipped one does: once skipped, once
    // its download is over); the mask's picture is not rendered yet.
    engine->forgetTTMRenderedForTesting();
    engine->maskingHandleObject();
    platform::Timer* timer = engine->eraseTimer();
    ASSERT_TRUE(timer);
    engine->maskingHandleObject();
    EXPECT_EQ(engine->eraseTimer(), timer) << "one timer";
    tick(0.5);
    EXPECT_EQ(engine->eraseRetries(), 1);
    for (int i = 0; i < 3; ++i) tick(0.5);
    EXPECT_EQ(engine->eraseRetries(), 4);
    EXPECT_EQ(engine->imageMask(), mask) << "four ticks of grace";
    tick(0.5);
    EXPECT_FALSE(engine->eraseTimer());
    EXPECT_FALSE(engine->imageMask()) << "let go, and no longer referenced";
    EXPECT_EQ(engine->eraseRetries(), 0);
    EXPECT_EQ(mask->superview(), nullptr);
}

TEST_F(EffectsTest, AfterTheVideoTheOverlayReplaysItOrActsOnTheClickThatEndedIt) {
    ui::Application::sharedApplication().setCanOpenURLAnswer([](const std::string&) { return true; });
    ui::Application::sharedApplication().clearOpenedURLs();
    serve(ad(7, std::nullopt, "replay:"));
    auto player = play();
    ASSERT_TRUE(player);
    ASSERT_TRUE(engine->ttm()) << "made while the video plays";
    EXPECT_FALSE(engine->imageMask());
    engine->ttm()->waitForPrefetch();
    tick(20);  // to the end
    ASSERT_FALSE(engine->moviePlayer());
    ASSERT_TRUE(engine->ttm()->panel()) << "shown after the video";
    EXPECT_TRUE(engine->ttm()->completeTimer());
    EXPECT_TRUE(calls->got.empty());

    // Replay: a new video of the same ad under the overlay, which shows again after it.
    engine->ttm()->rows()[0]->icons()[0]->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    auto again = players.last();
    ASSERT_NE(again, player);
    again->finishLoading();
    tick(0);
    EXPECT_EQ(again->playbackState(), media::MoviePlaybackState::Playing);
    EXPECT_FALSE(engine->ttm()->completeTimer());
    tick(20);
    EXPECT_TRUE(engine->ttm()->completeTimer());

    // "Continue to App" ends the ad, once.
    engine->ttm()->backToApp()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    tick(0);
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
    EXPECT_FALSE(engine->ttm());
    EXPECT_FALSE(engine->tempWindow());

    // Learn More on an overlay ad: the tap waits for the overlay, then acts.
    calls->got.clear();
    serve(ad(8, std::nullopt));
    ASSERT_TRUE(play());
    ASSERT_TRUE(engine->ttm());
    engine->ttm()->waitForPrefetch();
    engine->handleVIRClick();
    EXPECT_TRUE(ui::Application::sharedApplication().openedURLs().empty()) << "not before the overlay stands";
    tick(0);
    tick(0);
    EXPECT_EQ(ui::Application::sharedApplication().openedURLs(), std::vector<std::string>{"tel:5550100"});
    EXPECT_FALSE(engine->adClicked());
    ASSERT_TRUE(engine->ttm()) << "the overlay ends the ad, not the action";
    EXPECT_FALSE(engine->ttm()->completeTimer()) << "the tap stopped its close timer";
    EXPECT_TRUE(calls->got.empty());
    engine->ttm()->backToApp()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    tick(0);
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
    ui::Application::sharedApplication().setCanOpenURLAnswer({});
}

TEST_F(EffectsTest, AStopDuringTheWipeLeavesNothingRunning) {
    serve(ad(7, 1));
    auto player = play();
    ASSERT_TRUE(maskReady());
    tick(1.0);
    std::weak_ptr<RodiVaDe> overlay = engine->ttm();
    std::weak_ptr<ImageMasking> mask = engine->imageMask();
    ASSERT_TRUE(mask.lock()->shown());
    engine->uninit(true);
    EXPECT_FALSE(engine->ttm());
    EXPECT_FALSE(engine->imageMask());
    EXPECT_FALSE(engine->eraseTimer());
    EXPECT_FALSE(engine->moviePlayer());
    EXPECT_EQ(engine->workerCount(), 0u);
    EXPECT_TRUE(overlay.expired()) << "its download thread joined";
    EXPECT_TRUE(mask.expired());
    EXPECT_EQ(player->playbackState(), media::MoviePlaybackState::Stopped);
    tick(30);
    EXPECT_TRUE(calls->got.empty()) << "nothing fires after the stop";
}

// The mark that a masked ad's picture is made is its engine's own: an
// engine stopped during its wipe (its erase never comes) leaves nothing that
// keeps another engine's masked ad, on the same store, from its own mask.
TEST_F(EffectsTest, AnEngineStoppedDuringItsWipeLeavesAnotherEnginesMaskAlone) {
    auto other = AnalyticsNVIRAds::create({0, 0, 320, 48});
    other->initializeWithAppKey("dummyInit", false, false);
    ASSERT_TRUE(WaitForStore(*other));
    serve(ad(7, 1));
    ASSERT_TRUE(play());
    ASSERT_TRUE(maskReady());
    engine->uninit(true);
    EXPECT_FALSE(engine->ttmRendered());
    // The other engine (the store is still in: it holds it) plays its own.
    std::swap(engine, other);
    engine->appKey = "app";
    engine->setDelegate(calls);
    engine->setPubMessage("Advertisement");
    serve(ad(8, 1));
    ASSERT_TRUE(play());
    EXPECT_TRUE(maskReady()) << "its mask is made";
    other.reset();
}

}  // namespace
}  // namespace vireotest
