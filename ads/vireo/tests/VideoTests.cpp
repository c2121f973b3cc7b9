// Video ads under manual time on scripted players: the backdrop window and
// the window stack, the countdown and skip, the bars and their layout, the
// buffering time-out, clicks through the bars, and the tablet leaderboard.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "ads/vireo/BannerView.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Event.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"
#include "sim/Server.h"
#include "sim/VireoService.h"

namespace vireotest {
namespace {

namespace ui = platform::ui;
namespace media = platform::media;
using platform::Value;
using vireo::PropertyHandler;

using Calls = DelegateCalls;

class VideoTest : public VireoTest {
protected:
    void SetUp() override {
        VireoTest::SetUp();
        ui::View::setAnimationsEnabled(false);
        engine->setDelegate(calls);
        engine->setLoaded(true);
        engine->setPubMessage("Advertisement");
        app = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        app->makeKeyAndVisible();
        other = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        other->setHidden(false);
        app->makeKeyWindow();
        ui::Device::currentDevice().setOrientation(ui::DeviceOrientation::Portrait);
    }
    void TearDown() override {
        VireoTest::TearDown();
        for (auto* w : {&app, &other}) (*w)->setHidden(true);
        ui::View::setAnimationsEnabled(true);
    }
    void offer(std::initializer_list<std::pair<const std::string, Value>> extra = {}) {
        Value ad = Value::dict({{"at", "inapp"}, {"ci", 3}, {"ai", 30}, {"fu", "http://x.invalid/v.mp4"},
                                {"fu_low", "http://x.invalid/v_low.mp4"}, {"cu", "tel:5550100"}});
        for (const auto& [k, v] : extra) ad.set(k, v);
        PropertyHandler::setPropsObject(Value::dict({{"valid", 1}, {"ads", Value::array({ad})}}), "current_playlist");
    }
    void tick(double seconds) {
        platform::Clock::advance(seconds);
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    std::string skipTitle() const {
        return engine->skipButton() ? engine->skipButton()->titleForState(0).value_or("") : "(none)";
    }
    media::ScriptedMoviePlayer::Factory players{20};
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<ui::Window> app, other;
};

TEST_F(VideoTest, AVideoPlaysToItsEndWithBarsCountdownAndOnePlayedCallback) {
    offer({{"vdmsg", "Ads by Us"}});
    engine->playInApp();
    auto temp = engine->tempWindow();
    ASSERT_TRUE(temp) << "the backdrop's window";
    EXPECT_TRUE(temp->isKeyWindow());
    EXPECT_TRUE(app->isHidden());
    EXPECT_TRUE(other->isHidden()) << "every other window steps aside";
    auto player = players.last();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->contentURL().absoluteString(), "http://x.invalid/v_low.mp4") << "not cached: the low file";
    EXPECT_EQ(player->controlStyle(), media::MovieControlStyle::None);

    player->finishLoading();
    tick(0);
    EXPECT_EQ(player->playbackState(), media::MoviePlaybackState::Playing);
    EXPECT_EQ(player->view()->frame(), (ui::Rect{0, 120, 320, 240}));
    ASSERT_TRUE(engine->topTB());
    ASSERT_TRUE(engine->bottomTB());
    // Phone portrait: b = 320 * 27 / 480 = 18, v = 240.
    EXPECT_EQ(engine->topTB()->frame(), (ui::Rect{0, 240 - 120 - 36 - 1, 320, 18}));
    EXPECT_EQ(engine->bottomTB()->frame(), (ui::Rect{0, 240 + 120 + 18 - 1, 320, 18}));
    EXPECT_EQ(skipTitle(), "Advertisement") << "no countdown yet, no action";
    player->finishLoading();  // a second ready notice starts nothing twice
    tick(0);
    EXPECT_EQ(player->calls(), (std::vector<std::string>{"prepareToPlay", "play"}));

    // Skip after 5 s (the default): the message counts down from 15, then "Skip Ad".
    tick(0.1);
    EXPECT_EQ(skipTitle(), "Advertisement (00:15)");
    tick(4.0);
    EXPECT_EQ(skipTitle(), "Advertisement (00:11)");
    EXPECT_FALSE(engine->skipButton()->hasTarget(engine.get(), ui::kControlEventTouchUpInside));
    tick(1.0);
    EXPECT_EQ(skipTitle(), "Skip Ad (00:10)");
    EXPECT_TRUE(engine->skipButton()->hasTarget(engine.get(), ui::kControlEventTouchUpInside));
    tick(10.0);
    EXPECT_EQ(skipTitle(), "Skip Ad (00:00)");
    EXPECT_TRUE(calls->got.empty());

    // The tick stops it just before its end; the end gives everything back.
    tick(5.0);
    tick(0.1);
    EXPECT_FALSE(engine->moviePlayer());
    EXPECT_FALSE(engine->topTB());
    EXPECT_FALSE(engine->tempWindow());
    EXPECT_FALSE(engine->progressTimer());
    EXPECT_FALSE(engine->checkAndKillTimer()) << "the kill timer goes with its video";
    EXPECT_FALSE(app->isHidden());
    EXPECT_FALSE(other->isHidden());
    EXPECT_TRUE(app->isKeyWindow());
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
}

TEST_F(VideoTest, SkipEndsItAsPlayed) {
    PropertyHandler::setPropsObject(Value::dict({{"skipad", 0}}), "chsettings");
    offer();
    engine->playInApp();
    players.last()->finishLoading();
    tick(0);
    tick(0.1);
    EXPECT_EQ(skipTitle(), "Skip Ad (00:15)");
    engine->skipButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    tick(0);
    EXPECT_TRUE(engine->skipAdClicked() || !engine->moviePlayer());
    EXPECT_FALSE(engine->moviePlayer());
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
}

TEST_F(VideoTest, AVideoThatNeverLoadsEndsAtTheKillTimeAndItsTimerSparesTheNext) {
    offer();
    engine->playInApp();
    tick(9.9);
    EXPECT_TRUE(calls->got.empty());
    tick(0.2);
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"}) << "ended by the engine itself";
    EXPECT_FALSE(engine->tempWindow());

    // A video that ends early does not leave its kill timer for the next one.
    calls->got.clear();
    offer({{"ci", 4}});
    engine->playInApp();
    auto first = players.last();
    first->finishLoading();
    tick(0);
    engine->endMoviePlayer();
    tick(0);
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
    offer({{"ci", 5}});
    engine->playInApp();
    auto second = players.last();
    ASSERT_NE(first, second);
    tick(5);
    second->finishLoading();
    tick(0);
    tick(5.5);  // the first video's kill time has passed
    EXPECT_EQ(second->playbackState(), media::MoviePlaybackState::Playing);
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
}

TEST_F(VideoTest, LearnMoreStopsTheVideoAndTheActionEndsTheAd) {
    ui::Application::sharedApplication().setCanOpenURLAnswer([](const std::string&) { return true; });
    ui::Application::sharedApplication().clearOpenedURLs();
    offer();
    engine->playInApp();
    players.last()->finishLoading();
    tick(0);
    engine->handleVIRClick();
    EXPECT_TRUE(engine->adClicked());
    tick(0);
    tick(0);
    EXPECT_EQ(ui::Application::sharedApplication().openedURLs(), std::vector<std::string>{"tel:5550100"});
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"}) << "exactly once";
    EXPECT_FALSE(engine->tempWindow());
    EXPECT_FALSE(engine->adClicked());

    // A Learn More with no address ends the ad too, and its backdrop goes.
    calls->got.clear();
    offer({{"cu", ""}, {"ci", 6}});
    engine->playInApp();
    players.last()->finishLoading();
    tick(0);
    engine->handleVIRClick();
    tick(0);
    tick(0);
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
    EXPECT_FALSE(engine->tempWindow());
    EXPECT_FALSE(engine->handlingAction());
    ui::Application::sharedApplication().setCanOpenURLAnswer({});
}

TEST_F(VideoTest, BarsFollowTheOrientationOnce) {
    offer();
    engine->playInApp();
    players.last()->finishLoading();
    tick(0);
    auto bar = engine->topTB();
    engine->deviceOrientationDidChange();
    EXPECT_EQ(engine->topTB(), bar) << "the same orientation is laid out once";
    ui::Device::currentDevice().setOrientation(ui::DeviceOrientation::LandscapeLeft);
    tick(0);
    ASSERT_NE(engine->topTB(), bar);
    // Phone, orientation 3: top (W - (H + 27) / 2, (H - 27) / 2, H, 27).
    EXPECT_EQ(engine->topTB()->bounds().size, (ui::Size{480, 27}));
    EXPECT_EQ(players.last()->view()->bounds().size, (ui::Size{320, 480}));
    EXPECT_FALSE(engine->topImage()) << "no strips in landscape";
    engine->endMoviePlayer();
    tick(0);
}

// The skip control's own title, in every bar layout, is shown whole: its
// label (moved 5 points right by its inset) is as wide as its text.
TEST_F(VideoTest, TheSkipTitleIsShownWholeInEveryBarLayout) {
    struct Case {
        const char* name;
        ui::DeviceOrientation orientation;
        bool masked;  // the wipe's single bar
    };
    const Case cases[] = {
        {"portrait", ui::DeviceOrientation::Portrait, false},
        {"landscape left", ui::DeviceOrientation::LandscapeLeft, false},
        {"landscape right", ui::DeviceOrientation::LandscapeRight, false},
        {"the wipe's bar", ui::DeviceOrientation::Portrait, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Device::currentDevice().setOrientation(ui::DeviceOrientation::Portrait);
        engine->setPubMessage("Advertisement");
        if (c.masked) offer({{"maskData", "AAAA"}, {"sri", Value::array({})}});
        else offer();
        engine->playInApp();
        ASSERT_TRUE(players.last());
        players.last()->finishLoading();
        tick(0);
        ui::Device::currentDevice().setOrientation(c.orientation);
        tick(0);
        for (const char* title : {"Skip Ad (00:15)", "Skip Ad (00:00)"}) {
            SCOPED_TRACE(title);
            auto skip = engine->skipButton();
            ASSERT_TRUE(skip);
            skip->setTitle(title, 0);
            auto bar = skip->superview();
            ASSERT_TRUE(bar);
            bar->layoutIfNeeded();
            skip->layoutIfNeeded();
            const auto& label = skip->titleLabel();
            EXPECT_EQ(label->font().truncated(title, label->frame().width(), ui::LineBreakMode::MiddleTruncation),
                      title)
                << "the label is " << label->frame().width() << " wide for "
                << label->font().sizeOfText(title).width;
            EXPECT_GE(label->frame().minX(), 0);
            EXPECT_LE(label->frame().maxX(), std::ceil(skip->bounds().width()));
        }
        engine->endMoviePlayer();
        tick(0);
        tick(0.1);
        ASSERT_FALSE(engine->moviePlayer());
        calls->got.clear();
    }
}

TEST(BannerBuilderTest, SizeTexts) {
    struct Case {
        const char* size;
        bool known;
    };
    const Case cases[] = {{"320X48", true}, {"300x50", true}, {"728X90", true},
                          {"300X250", true}, {"320x48", false}, {"1X1", false}};
    platform::Clock::useManualTime(kStart);
    auto engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
    engine->initializeWithAppKey("dummyInit", false, false);
    EXPECT_TRUE(WaitForStore(*engine));
    engine->setLoaded(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string size = c.size == std::string("300x50") ? "320X48" : c.size;
        PropertyHandler::setPropsObject(
            Value::dict({{"valid", 1},
                         {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 2}, {"re", size},
                                                            {"size", size}, {"fu", "http://x.invalid/b.png"}})})}}),
            "current_playlist");
        EXPECT_EQ(engine->getBannerOfSize(c.size) != nullptr, c.known);
    }
    engine->uninit(true);
    platform::Clock::useRealTime();
}

// The banner's picture and the logo come at the server's size, which may be
// many times the views': each is fitted to its view where it is decoded, so
// that no draw of the banner scales the server's pixels again.
TEST(TabletBannerTest, ThePictureAndTheLogoAreKeptAtTheSizeTheirViewsDrawThem) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    const auto png = [](int width, int height) {
        return sim::Response::text(ui::ImagePNGRepresentation(*ui::Image::blank(width, height))->toString(),
                                   "image/png");
    };
    server.respond("GET", "/files/icons/didided-ipad-bannerlogo.jpg", png(400, 900));
    server.respond("GET", "/large.png", png(7280, 900));
    server.respond("GET", "/small.png", png(364, 45));
    setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
    auto& device = ui::Device::currentDevice();
    device.setUserInterfaceIdiom(ui::UserInterfaceIdiom::Pad);
    struct Case {
        const char* name;
        const char* path;
        int width, height;  // of the picture kept
    };
    const Case cases[] = {
        {"ten times the banner", "/large.png", 728, 90},
        {"smaller than the banner: as it came", "/small.png", 364, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vireo::BannerView::forgetLogoData();
        auto banner = vireo::BannerView::create({0, 0, 728, 90});
        ASSERT_TRUE(banner->showBannerAd(Value::dict({{"at", "banner"}, {"fu", server.url(c.path)}})));
        ASSERT_FALSE(banner->subviews().empty());
        auto picture = std::dynamic_pointer_cast<ui::ImageView>(banner->subviews().front());
        ASSERT_TRUE(picture);
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return picture->image() != nullptr && banner->logoView()->image() != nullptr; }, 30));
        EXPECT_EQ(picture->image()->pixelWidth(), c.width);
        EXPECT_EQ(picture->image()->pixelHeight(), c.height);
        // The logo's view is 40 x 90: the picture of 400 x 900 is fitted to it.
        EXPECT_EQ(banner->logoView()->image()->pixelWidth(), 40);
        EXPECT_EQ(banner->logoView()->image()->pixelHeight(), 90);
    }
    device.setUserInterfaceIdiom(ui::UserInterfaceIdiom::Phone);
    unsetenv("TavioVireoAdServerURL");
}

TEST(TabletBannerTest, ALeaderboardGetsTheGlossySideButtonAndTheLogoOnce) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.installService("vireo"));
    setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
    auto& device = ui::Device::currentDevice();
    device.setUserInterfaceIdiom(ui::UserInterfaceIdiom::Pad);
    vireo::BannerView::forgetLogoData();
    const Value ad = Value::dict({{"at", "banner"}, {"fu", server.url("/adserver/vireo/creative/b.png")}});
    std::vector<std::shared_ptr<vireo::BannerView>> banners;
    for (int i = 0; i < 2; ++i) {
        auto banner = vireo::BannerView::create({0, 0, 728, 90});
        EXPECT_TRUE(banner->showBannerAd(ad));
        ASSERT_TRUE(banner->sideButton());
        EXPECT_EQ(banner->sideButton()->frame(), (ui::Rect{729, 0, 39, 90}));
        EXPECT_FALSE(banner->sideButton()->isUserInteractionEnabled());
        ASSERT_TRUE(banner->logoView());
        EXPECT_EQ(banner->logoView()->frame(), (ui::Rect{-0.5, 0, 40, 90}));
        EXPECT_EQ(banner->backgroundColor(), ui::Color::whiteColor());
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return banner->logoView()->image() != nullptr; }, 30));
        banners.push_back(banner);
    }
    EXPECT_TRUE(vireo::BannerView::hasLogoData());
    EXPECT_EQ(server.requestsTo("/files/icons/didided-ipad-bannerlogo.jpg").size(), 1u) << "fetched once";

    // A phone banner: no side button, no logo, no white background.
    device.setUserInterfaceIdiom(ui::UserInterfaceIdiom::Phone);
    auto phone = vireo::BannerView::create({0, 0, 320, 48});
    EXPECT_TRUE(phone->showBannerAd(ad));
    EXPECT_FALSE(phone->sideButton());
    EXPECT_FALSE(phone->logoView());
    unsetenv("TavioVireoAdServerURL");
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// When nothing else qualifies, the ad in progress answers a request of its
// own kind: an in-app form request (which selects in-app ads) falls back to
// the in-app video on screen as an in-app video request does.
TEST_F(VideoTest, AnInAppFormRequestFallsBackToTheCurrentInAppAdAsAVideoRequestDoes) {
    offer();
    engine->playVideo();
    ASSERT_TRUE(players.last()) << "the video plays from its stream on Wi-Fi";
    // Over a carrier the uncached video is no candidate of its own.
    setNetwork(1);
    for (const char* type : {"inapp", "inappforms"}) {
        SCOPED_TRACE(type);
        auto chosen = engine->checkForAd(type);
        ASSERT_TRUE(chosen);
        EXPECT_EQ((*chosen)["ci"], Value(3));
    }
    EXPECT_FALSE(engine->checkForAd("preapp")) << "not for another kind";
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// The movie is a plain view on the engine's own window, not a presented
// screen: however it ends (its end, its skip, taken off the window by
// someone else, the backdrop's window emptied), the play ends once with its
// played callback, the application's windows come back and the next request
// plays. With the engine let go first, nothing is told.
TEST_F(VideoTest, EveryEndOfTheMovieEndsThePlayOnce) {
    struct Way {
        const char* name;
        std::function<void(media::ScriptedMoviePlayer&)> end;
    };
    const std::vector<Way> ways = {
        {"its end",
         [this](media::ScriptedMoviePlayer&) {
             tick(20.0);
             tick(0.1);
         }},
        {"its skip",
         [this](media::ScriptedMoviePlayer&) {
             tick(6.0);
             if (engine && engine->skipButton())
                 engine->skipButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
             tick(0);
         }},
        {"taken off the window by someone else",
         [](media::ScriptedMoviePlayer& player) { player.view()->removeFromSuperview(); }},
        {"everything taken off the backdrop's window",
         [](media::ScriptedMoviePlayer& player) {
             auto window = player.view()->window();
             if (!window) return;
             for (const auto& view : std::vector(window->subviews())) view->removeFromSuperview();
         }},
    };
    for (const bool engineGone : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + (engineGone ? ", the engine let go first" : ""));
            calls->got.clear();
            offer();
            engine->playInApp();
            auto player = players.last();
            ASSERT_TRUE(player);
            player->finishLoading();
            tick(0);
            ASSERT_TRUE(player->view()->window());
            std::weak_ptr<vireo::AnalyticsNVIRAds> gone;
            if (engineGone) {
                gone = engine;
                engine.reset();
            }

            way.end(*player);
            for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
            if (engineGone) {
                EXPECT_TRUE(calls->got.empty()) << ::testing::PrintToString(calls->got);
                EXPECT_FALSE(gone.lock());
            } else {
                EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"}) << "one end";
                EXPECT_FALSE(engine->moviePlayer());
                EXPECT_FALSE(engine->tempWindow());
            }
            EXPECT_FALSE(player->view()->window()) << "nothing left on a window";
            EXPECT_FALSE(app->isHidden()) << "the application's window comes back";
            EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());

            // The next request plays.
            if (!engine) {
                engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
                engine->initializeWithAppKey("dummyInit", false, false);
                ASSERT_TRUE(WaitForStore(*engine));
                engine->setDelegate(calls);
                engine->setLoaded(true);
                engine->setPubMessage("Advertisement");
            }
            app->makeKeyAndVisible();
            calls->got.clear();
            offer();
            engine->playInApp();
            auto next = players.last();
            ASSERT_TRUE(next);
            EXPECT_NE(next, player) << "the next request is taken";
            next->finishLoading();
            tick(0);
            EXPECT_TRUE(next->view()->window());
            tick(20.0);
            tick(0.1);
            EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
        }
    }
}

// Key status goes back at a video's end only from the backdrop that
// borrowed it: a window that took it meanwhile (another ad's screen over the
// backdrop) keeps it, and the window key before gets it back only while its
// owner keeps it shown (else the front-most window on show that hosts
// others does).
TEST_F(VideoTest, KeyStatusAfterAVideoStaysWithWhoeverTookItMeanwhile) {
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<ui::Window>& cover)> meanwhile;
        const char* keyAfter;  // "app", "other" or "cover"
    };
    const auto coverTakesKey = [](std::shared_ptr<ui::Window>& cover) {
        cover = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        cover->setWindowLevel(ui::kWindowLevelAlert - 0.5);
        cover->makeKeyAndVisible();
    };
    const std::vector<Case> cases = {
        {"nothing happens", [](std::shared_ptr<ui::Window>&) {}, "app"},
        {"another ad's screen takes key over the backdrop", coverTakesKey, "cover"},
        {"another ad's screen takes key and is hidden again",
         [&](std::shared_ptr<ui::Window>& cover) {
             coverTakesKey(cover);
             cover->setHidden(true);
         },
         "app"},
        {"the window key before is hidden by its owner", [this](std::shared_ptr<ui::Window>&) { app->setHidden(true); },
         "other"},
    };
    struct End {
        const char* name;
        std::function<void()> end;
    };
    const std::vector<End> ends = {
        {"its end",
         [this] {
             tick(20.0);
             tick(0.1);
         }},
        {"Done", [this] { players.last()->exitByUser(); }},
    };
    for (const Case& c : cases) {
        for (const End& end : ends) {
            SCOPED_TRACE(std::string(c.name) + ", the video ends by " + end.name);
            app->makeKeyAndVisible();
            calls->got.clear();
            offer();
            engine->playInApp();
            auto player = players.last();
            ASSERT_TRUE(player);
            player->finishLoading();
            tick(0);
            ASSERT_TRUE(engine->tempWindow());
            std::shared_ptr<ui::Window> cover;
            c.meanwhile(cover);
            end.end();
            for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
            EXPECT_FALSE(engine->tempWindow());
            EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
            const std::string want = c.keyAfter;
            const ui::Window* expected = want == "app" ? app.get() : want == "other" ? other.get() : cover.get();
            EXPECT_EQ(ui::Window::keyWindow(), expected);
            if (cover) cover->setHidden(true);
            app->setHidden(false);
        }
    }
}

// A touch at a point goes to the topmost window on screen there (as the
// window shell gives it), and there to the view under it.
std::shared_ptr<ui::Window> WindowAt(ui::Point point) {
    const auto windows = ui::Window::visibleWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if ((*it)->frame().contains(point)) return *it;
    return nullptr;
}

class TouchCount : public ui::View {
public:
    using ui::View::View;
    int touches = 0;
    void touchesEnded(const std::vector<ui::Touch>&, const ui::Event&) override { ++touches; }
};

// The video's backdrop covers the windows on screen by holding them hidden:
// it never shows one itself. Whatever each owner does meanwhile (nothing,
// hides its window, lets it go), however the video ends, each window is
// afterwards as its owner last set it, a window let go is gone, and a touch
// at the screen's centre reaches the topmost window its owner keeps shown
// (the main window once the others are gone), not an emptied one left
// over it. The windows stand for the main window, another ad's full-screen
// container (just under the alert level) and an alert's window.
TEST_F(VideoTest, TheWindowsUnderAVideoStayTheirOwnersWhateverTheyDoAndHoweverItEnds) {
    for (const auto& window : {app, other}) window->setHidden(true);
    struct Kind {
        const char* name;
        double level;
    };
    const std::vector<Kind> kinds = {
        {"the main window", ui::kWindowLevelNormal},
        {"another ad's full-screen container", ui::kWindowLevelAlert - 0.5},
        {"an alert's window", ui::kWindowLevelAlert},
    };
    enum class Owner { Nothing, Hides, LetsGo };
    const std::vector<std::pair<Owner, const char*>> owners = {
        {Owner::Nothing, "its owner does nothing"},
        {Owner::Hides, "its owner hides it"},
        {Owner::LetsGo, "its owner lets it go"},
    };
    struct End {
        const char* name;
        std::function<void()> end;
        bool engineGoes;
    };
    const std::vector<End> ends = {
        {"its end",
         [this] {
             tick(20.0);
             tick(0.1);
         },
         false},
        {"Done", [this] { players.last()->exitByUser(); }, false},
        {"skip",
         [this] {
             tick(6.0);
             ASSERT_TRUE(engine->skipButton());
             engine->skipButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
         },
         false},
        {"the engine closed", [this] { engine->uninit(true); }, true},
        {"the engine let go", [this] { engine.reset(); }, true},
    };
    const ui::Point centre{160, 240};
    for (std::size_t target = 0; target < kinds.size(); ++target) {
        for (const auto& [owner, ownerName] : owners) {
            for (const End& end : ends) {
                SCOPED_TRACE(std::string(kinds[target].name) + ", " + ownerName + ", the video ends by " + end.name);
                std::vector<std::shared_ptr<ui::Window>> windows;
                std::vector<std::shared_ptr<TouchCount>> contents;
                for (const Kind& kind : kinds) {
                    auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
                    window->setWindowLevel(kind.level);
                    auto content = std::make_shared<TouchCount>(window->bounds());
                    window->addSubview(content);
                    window->makeKeyAndVisible();  // the alert's is key, as an alert's is
                    windows.push_back(window);
                    contents.push_back(content);
                }
                std::vector<std::weak_ptr<ui::Window>> weak(windows.begin(), windows.end());
                offer();
                engine->playInApp();
                auto player = players.last();
                ASSERT_TRUE(player);
                player->finishLoading();
                tick(0);
                ASSERT_TRUE(engine->tempWindow());
                for (const auto& window : windows) EXPECT_TRUE(window->isHidden()) << "covered by the backdrop";
                EXPECT_EQ(WindowAt(centre), engine->tempWindow());

                if (owner != Owner::Nothing) windows[target]->setHidden(true);
                if (owner == Owner::LetsGo) windows[target].reset();
                end.end();
                for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();

                if (!end.engineGoes) EXPECT_FALSE(engine->tempWindow());
                std::shared_ptr<ui::Window> expectedTop;
                for (std::size_t i = 0; i < windows.size(); ++i) {
                    SCOPED_TRACE(kinds[i].name);
                    const bool touched = i == target && owner != Owner::Nothing;
                    if (i == target && owner == Owner::LetsGo) {
                        EXPECT_TRUE(weak[i].expired()) << "a window let go is gone";
                        continue;
                    }
                    EXPECT_EQ(windows[i]->isHidden(), touched) << "as its owner last set it";
                    if (!touched) expectedTop = windows[i];
                }
                for (const auto& window : ui::Window::visibleWindows())
                    for (std::size_t i = 0; i < windows.size(); ++i)
                        if (window == weak[i].lock()) EXPECT_TRUE(windows[i] && !windows[i]->isHidden());
                const auto top = WindowAt(centre);
                EXPECT_EQ(top, expectedTop) << "the touch goes to the topmost window its owner keeps shown";
                if (expectedTop) {
                    const ui::Window* key = ui::Window::keyWindow();
                    EXPECT_TRUE(key && !key->isHidden()) << "a window on screen is key";
                }
                if (top) {
                    top->tap(centre);
                    for (std::size_t i = 0; i < windows.size(); ++i)
                        EXPECT_EQ(contents[i]->touches, windows[i] == top ? 1 : 0) << kinds[i].name;
                }
                for (const auto& window : windows)
                    if (window) window->setHidden(true);
                EXPECT_TRUE(ui::Window::visibleWindows().empty()) << "nothing of the video's is left on screen";
                if (end.engineGoes) {
                    // A new engine for the next case (and the fixture's end).
                    engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
                    engine->initializeWithAppKey("dummyInit", false, false);
                    ASSERT_TRUE(WaitForStore(*engine));
                    engine->setDelegate(calls);
                    engine->setLoaded(true);
                    engine->setPubMessage("Advertisement");
                }
            }
        }
    }
}

}  // namespace
}  // namespace vireotest
