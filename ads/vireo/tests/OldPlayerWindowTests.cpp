// Video ads on systems before 3.2 (the older player path): a window that is
// another owner's stays its owner's whatever the video does to the window on
// top.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Event.h"
#include "platform/ui/Window.h"

namespace vireotest {
namespace {

namespace ui = platform::ui;
namespace media = platform::media;
using platform::Value;
using vireo::PropertyHandler;

class CountTouches : public ui::View {
public:
    using ui::View::View;
    int touches = 0;
    void touchesEnded(const std::vector<ui::Touch>&, const ui::Event&) override { ++touches; }
};

// The topmost window on screen at a point, as the window shell gives a touch.
std::shared_ptr<ui::Window> TopWindowAt(ui::Point point) {
    const auto windows = ui::Window::visibleWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if ((*it)->frame().contains(point)) return *it;
    return nullptr;
}

class OldPlayerWindowTest : public VireoTest {
protected:
    void SetUp() override {
        VireoTest::SetUp();
        ui::View::setAnimationsEnabled(false);
        startEngine();
        app = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        app->makeKeyAndVisible();
        ui::Device::currentDevice().setOrientation(ui::DeviceOrientation::Portrait);
    }
    void TearDown() override {
        if (!engine) startEngine();
        VireoTest::TearDown();
        app->setHidden(true);
        ui::View::setAnimationsEnabled(true);
    }
    void startEngine() {
        if (!engine) {
            engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
            engine->initializeWithAppKey("dummyInit", false, false);
            ASSERT_TRUE(WaitForStore(*engine));
        }
        engine->dos = 3.1f;  // the older player path
        engine->setDelegate(calls);
        engine->setLoaded(true);
        engine->setPubMessage("Advertisement");
    }
    void offer() {
        Value ad = Value::dict({{"at", "inapp"}, {"ci", 3}, {"ai", 30}, {"fu", "http://x.invalid/v.mp4"},
                                {"fu_low", "http://x.invalid/v_low.mp4"}, {"cu", "tel:5550100"}});
        PropertyHandler::setPropsObject(Value::dict({{"valid", 1}, {"ads", Value::array({ad})}}), "current_playlist");
    }
    void tick(double seconds) {
        platform::Clock::advance(seconds);
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    media::ScriptedMoviePlayer::Factory players{20};
    std::shared_ptr<DelegateCalls> calls = std::make_shared<DelegateCalls>();
    std::shared_ptr<ui::Window> app;
};

// A window another owner shows over the backdrop while the movie loads (an
// alert, another ad's screen) becomes the key window the older path takes
// for the movie's. The video may keep it off screen while it plays, but it
// never hides it, fades it out or turns its views as its own: however the
// video ends, the window is afterwards as its owner left it, on screen,
// opaque, its views unturned, nothing of the ad's left on it, and a touch
// reaches it. (A window faded to nothing would stay on top, invisible,
// taking every touch.)
TEST_F(OldPlayerWindowTest, AWindowShownDuringTheVideoIsLeftAsItsOwnerSetItHoweverTheVideoEnds) {
    struct End {
        const char* name;
        std::function<void()> end;
        bool engineGoes;
    };
    const std::vector<End> ends = {
        {"its end",
         [this] {
             tick(20.0);
             tick(1.0);
         },
         false},
        {"skip",
         [this] {
             for (int second = 0; second < 7; ++second) tick(1.0);  // the older path counts its ticks
             ASSERT_TRUE(engine->skipButton());
             engine->skipButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
             tick(0);
         },
         false},
        {"the engine closed", [this] { engine->uninit(true); }, true},
        {"the engine let go", [this] { engine.reset(); }, true},
    };
    const ui::Point centre{160, 240};
    for (const End& end : ends) {
        SCOPED_TRACE(std::string("the video ends by ") + end.name);
        startEngine();
        offer();
        engine->playInApp();
        auto player = players.last();
        ASSERT_TRUE(player);
        ASSERT_TRUE(engine->tempWindow()) << "the backdrop";

        // Another owner's window comes up, key, as an alert's does.
        auto theirs = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        theirs->setWindowLevel(ui::kWindowLevelAlert);
        auto content = std::make_shared<CountTouches>(theirs->bounds());
        theirs->addSubview(content);
        theirs->makeKeyAndVisible();

        player->finishLoading();
        tick(0);
        tick(1.0);
        end.end();
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();

        if (!end.engineGoes) EXPECT_FALSE(engine->tempWindow()) << "the backdrop is gone";
        EXPECT_FALSE(theirs->isHidden()) << "shown, as its owner left it";
        EXPECT_EQ(theirs->alpha(), 1.0) << "not faded out";
        EXPECT_TRUE(content->transform().isIdentity()) << "its views are not turned";
        EXPECT_EQ(theirs->subviews().size(), 1u) << "nothing of the ad's is left on it";
        EXPECT_EQ(TopWindowAt(centre), theirs);
        theirs->tap(centre);
        EXPECT_EQ(content->touches, 1) << "a touch reaches it";
        EXPECT_FALSE(app->isHidden()) << "the application's window is back";

        theirs->setHidden(true);
        if (end.engineGoes) engine.reset();  // a fresh engine for the next case
        app->makeKeyAndVisible();
        calls->got.clear();
    }
}

}  // namespace
}  // namespace vireotest
