// The "ad on screen" hold is the process's one: every kind of full-screen
// attempt (a web interstitial, a video, an audience query) takes it, and
// however the attempt ends (its own end, its engine's stop, its engine let
// go) it ends once and gives the hold and the engine's touches back, while
// a second engine's attempt, refused meanwhile, is made once it is free.

#include <functional>
#include <string>
#include <vector>

#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace vireotest {
namespace {

namespace ui = platform::ui;
using platform::Value;
using vireo::AnalyticsNVIRAds;
using vireo::PropertyHandler;

class HoldsTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        server.respond("GET", "/ad/page.html",
                       sim::Response::text("<html><body><p>An ad</p></body></html>", "text/html"));
        VireoTest::SetUp();
        ui::View::setAnimationsEnabled(false);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        engine->setDelegate(calls);
        engine->setLoaded(true);
        other = AnalyticsNVIRAds::create({0, 0, 320, 48});
        other->initializeWithAppKey("dummyInit", false, false);
        ASSERT_TRUE(WaitForStore(*other));
        other->setDelegate(otherCalls);
        other->setLoaded(true);
    }
    void TearDown() override {
        if (other) other->uninit(true);
        other.reset();
        if (!engine) {
            engine = AnalyticsNVIRAds::create({0, 0, 320, 48});
            engine->initializeWithAppKey("dummyInit", false, false);
            (void)WaitForStore(*engine);
        }
        VireoTest::TearDown();
        window->setHidden(true);
        ui::View::setAnimationsEnabled(true);
    }
    void offer(const Value& ad) {
        StorePlaylist(Value::dict({{"valid", 1}, {"ads", Value::array({ad})}}));
    }
    void turns(int n = 5) {
        for (int i = 0; i < n; ++i) {
            platform::Clock::advance(1.0);
            platform::RunLoop::main().runPending();
        }
    }
    sim::Server server;
    platform::media::ScriptedMoviePlayer::Factory players{20};
    std::shared_ptr<DelegateCalls> calls = std::make_shared<DelegateCalls>();
    std::shared_ptr<DelegateCalls> otherCalls = std::make_shared<DelegateCalls>();
    std::shared_ptr<ui::ViewController> root = std::make_shared<ui::ViewController>();
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<AnalyticsNVIRAds> other;
};

TEST_F(HoldsTest, EveryKindOfFullScreenEndsOnceAndGivesItsHoldBackHoweverItEnds) {
    struct Kind {
        const char* name;
        std::function<void()> show;      // the attempt, on `engine`
        std::function<bool()> up;        // it is on screen
        std::function<void()> ownEnd;    // its own way to end
        std::vector<std::string> ended;  // its one notice when it ends by itself
    };
    const std::vector<Kind> kinds = {
        {"a web interstitial",
         [&] {
             offer(Value::dict({{"at", "ininter"}, {"ci", 4}, {"ai", 40}, {"cached", 1},
                                {"fu", server.url("/ad/page.html")}}));
             engine->playInApp();
             (void)platform::testing::PumpUntil([&] { return engine->intView() && engine->intView()->loaded(); }, 30);
         },
         [&] { return engine->intView() != nullptr; },
         [&] {
             auto view = engine->intView();
             view->dismissView(view.get());  // its countdown ran out
         },
         {"playedInApp"}},
        {"a video",
         [&] {
             offer(Value::dict({{"at", "inapp"}, {"ci", 3}, {"ai", 30}, {"fu", "http://x.invalid/v.mp4"},
                                {"fu_low", "http://x.invalid/v_low.mp4"}}));
             engine->playInApp();
             if (auto player = players.last()) player->finishLoading();
             turns(1);
         },
         [&] { return engine->moviePlayer() != nullptr; },
         [&] { players.last()->exitByUser(); },
         {"playedInApp"}},
        {"an audience query",
         [&] {
             PropertyHandler::removePropsObjectForKey("current_playlist");
             PropertyHandler::setPropsObject(
                 Value::array({Value::dict({{"var", "city"}, {"type", "text"}, {"q", "Where?"}})}), "pendingqueries");
             engine->playVideo();
         },
         [&] { return engine->queryPage() != nullptr; },
         [&] { engine->queryDone(std::nullopt); },  // skipped
         {"noVIRAd"}},
    };
    enum class End { Own, Stop, LetGo };
    const std::pair<End, const char*> ends[] = {
        {End::Own, "its own end"}, {End::Stop, "its engine stopped"}, {End::LetGo, "its engine let go"}};
    for (const auto& kind : kinds) {
        for (const auto& [end, endName] : ends) {
            SCOPED_TRACE(std::string(kind.name) + ", " + endName);
            if (!engine) {
                engine = AnalyticsNVIRAds::create({0, 0, 320, 48});
                engine->initializeWithAppKey("dummyInit", false, false);
                ASSERT_TRUE(WaitForStore(*engine));
                engine->setDelegate(calls);
                engine->setLoaded(true);
            }
            calls->got.clear();
            otherCalls->got.clear();
            kind.show();
            ASSERT_TRUE(kind.up()) << "on screen";
            ASSERT_FALSE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) << "it holds the screen";
            // A second attempt while it is up: refused at once, nothing taken.
            other->playInApp();
            EXPECT_EQ(otherCalls->got, std::vector<std::string>{"noInApp"});
            std::weak_ptr<AnalyticsNVIRAds> gone = engine;
            switch (end) {
            case End::Own: kind.ownEnd(); break;
            case End::Stop: engine->uninit(true); break;
            case End::LetGo: engine.reset(); break;
            }
            turns();
            if (end == End::LetGo) {
                EXPECT_TRUE(platform::testing::PumpUntil([&] { return gone.expired(); }, 10)) << "nothing keeps it";
                EXPECT_TRUE(calls->got.empty()) << "an engine let go tells nothing";
            } else if (end == End::Stop) {
                EXPECT_TRUE(calls->got.empty()) << "a stop tells nothing";
                EXPECT_FALSE(kind.up());
            } else {
                EXPECT_EQ(calls->got, kind.ended) << "exactly one end";
                EXPECT_FALSE(kind.up());
                EXPECT_TRUE(engine->isUserInteractionEnabled()) << "its touches given back";
                EXPECT_FALSE(engine->bannerThreadPaused()) << "banners resume";
            }
            EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) << "no hold left";
            EXPECT_FALSE(root->modalViewController()) << "no screen left";
            // The second engine's next attempt is made.
            otherCalls->got.clear();
            PropertyHandler::setPropsObject(
                Value::array({Value::dict({{"var", "pet"}, {"type", "text"}, {"q", "A pet?"}})}), "pendingqueries");
            PropertyHandler::removePropsObjectForKey("current_playlist");
            other->playVideo();
            EXPECT_TRUE(other->queryPage()) << "the next request is made";
            if (other->queryPage()) other->queryDone(std::nullopt);
            turns(1);
            EXPECT_EQ(otherCalls->got, std::vector<std::string>{"noVIRAd"});
            EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
            if (engine && end == End::Stop) engine.reset();
        }
    }
}

}  // namespace
}  // namespace vireotest
