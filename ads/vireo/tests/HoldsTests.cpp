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

    struct Kind {
        const char* name;
        std::function<void()> show;      // the attempt, on `engine`
        std::function<bool()> up;        // it is on screen
        std::function<void()> ownEnd;    // its own way to end
        std::vector<std::string> ended;  // its one notice when it ends by itself
        bool blocksTouches;              // the engine view answers no touches meanwhile
        bool pausesBanners;              // the rotation waits meanwhile
    };
    // Every kind of full-screen attempt the engine makes.
    std::vector<Kind> kinds() {
        return {
            {"a web interstitial",
             [&] {
                 offer(Value::dict({{"at", "ininter"}, {"ci", 4}, {"ai", 40}, {"cached", 1},
                                    {"fu", server.url("/ad/page.html")}}));
                 engine->playInApp();
                 (void)platform::testing::PumpUntil([&] { return engine->intView() && engine->intView()->loaded(); },
                                                    30);
             },
             [&] { return engine->intView() != nullptr; },
             [&] {
                 auto view = engine->intView();
                 view->dismissView(view.get());  // its countdown ran out
             },
             {"playedInApp"}, true, true},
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
             {"playedInApp"}, true, true},
            {"an audience query",
             [&] {
                 PropertyHandler::removePropsObjectForKey("current_playlist");
                 PropertyHandler::setPropsObject(
                     Value::array({Value::dict({{"var", "city"}, {"type", "text"}, {"q", "Where?"}})}),
                     "pendingqueries");
                 engine->playVideo();
             },
             [&] { return engine->queryPage() != nullptr; },
             [&] { engine->queryDone(std::nullopt); },  // skipped
             {"noVIRAd"}, false, true},
            {"a banner's tap (its page in the browser)",
             [&] {
                 auto banner = vireo::BannerView::create({0, 0, 320, 48});
                 banner->setDelegate(engine);
                 banner->setLastBannerAd(Value::dict({{"at", "banner"}, {"ci", 2}, {"fu", "http://x.invalid/b.png"},
                                                      {"cu", server.url("/ad/page.html")}}));
                 engine->addSubview(banner);
                 engine->bannerAdTouched(*banner);
                 turns(1);
             },
             [&] { return engine->handlingAction() && engine->actionHandler() != nullptr; },
             [&] { engine->actionHandler()->removeWeb(true); },  // the browser closed
             {"bannerTapEnded"}, false, false},
        };
    }
};

TEST_F(HoldsTest, EveryKindOfFullScreenEndsOnceAndGivesItsHoldBackHoweverItEnds) {
    enum class End { Own, Stop, LetGo };
    const std::pair<End, const char*> ends[] = {
        {End::Own, "its own end"}, {End::Stop, "its engine stopped"}, {End::LetGo, "its engine let go"}};
    for (const auto& kind : kinds()) {
        for (const auto& [end, endName] : ends) {
            SCOPED_TRACE(std::string(kind.name) + ", " + endName);
            if (!engine) {
                engine = AnalyticsNVIRAds::create({0, 0, 320, 48});
                engine->initializeWithAppKey("dummyInit", false, false);
                ASSERT_TRUE(WaitForStore(*engine));
                engine->setDelegate(calls);
                engine->setLoaded(true);
            }
            kind.show();
            ASSERT_TRUE(kind.up()) << "on screen";
            calls->got.clear();
            otherCalls->got.clear();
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
                if (kind.pausesBanners) EXPECT_FALSE(engine->bannerThreadPaused()) << "banners resume";
                EXPECT_FALSE(engine->handlingAction()) << "no action left";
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

namespace vireotest {
namespace {

// The engine's own marks (the banners paused, its view's touches off) have
// several holders: an ad on screen, the host, the engine's start. Each
// holder's hold is its own token; one holder's end never gives back
// another's: the host's resume leaves an ad on screen paused, an ad's end
// leaves the host's pause, and a move of the engine view (which makes it
// tappable) leaves an ad's block on its touches.
TEST_F(HoldsTest, OneHoldersEndNeverGivesBackAnothersHold) {
    auto slot = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 48});
    window->addSubview(slot);
    struct Meddling {
        const char* name;
        std::function<void()> before;                   // before the attempt
        std::function<void(const Kind&)> whileUp;       // with the attempt on screen
        std::function<void()> afterEnd;                 // once the attempt has ended
    };
    const std::vector<Meddling> meddlings = {
        {"the host pauses the banners before the attempt",
         [&] { engine->setBannersPausedByUser(true); },
         [&](const Kind&) { EXPECT_TRUE(engine->bannerThreadPaused()); },
         [&] {
             EXPECT_TRUE(engine->bannerThreadPaused()) << "the host's pause outlives the attempt";
             engine->setBannersPausedByUser(false);
             EXPECT_FALSE(engine->bannerThreadPaused()) << "and goes with the host's resume";
         }},
        {"the host resumes the banners while the attempt is up",
         [&] { engine->setBannersPausedByUser(true); },
         [&](const Kind& kind) {
             engine->setBannersPausedByUser(false);
             EXPECT_EQ(engine->bannerThreadPaused(), kind.pausesBanners) << "the attempt's pause stays until it ends";
             for (int i = 0; i < 2; ++i) {
                 platform::Clock::advance(0.6);
                 platform::RunLoop::main().runPending();
             }
             if (kind.pausesBanners)
                 EXPECT_TRUE(calls->got.empty()) << "no rotation under the ad on screen";
         },
         [&] {
             EXPECT_FALSE(engine->bannerThreadPaused()) << "no pause is left";
             // The rotation, resumed by the host, goes on now (it finds no banner).
             std::erase(calls->got, std::string("noBanner"));
         }},
        {"the engine view is moved while the attempt is up",
         [] {},
         [&](const Kind& kind) {
             slot->addSubview(engine);  // a move makes the view tappable (a banner's tap leaves it so)
             EXPECT_EQ(engine->isUserInteractionEnabled(), !kind.blocksTouches)
                 << "the attempt's block on its touches stays until it ends";
         },
         [&] {
             EXPECT_TRUE(engine->isUserInteractionEnabled()) << "its touches given back";
             EXPECT_FALSE(engine->touchesBlocked());
             engine->removeFromSuperview();
         }},
    };
    for (const auto& kind : kinds()) {
        for (const auto& meddling : meddlings) {
            SCOPED_TRACE(std::string(kind.name) + ", " + meddling.name);
            meddling.before();
            kind.show();
            ASSERT_TRUE(kind.up()) << "on screen";
            calls->got.clear();
            if (kind.pausesBanners) EXPECT_TRUE(engine->bannerThreadPaused()) << "an attempt on screen pauses the banners";
            EXPECT_EQ(engine->touchesBlocked(), kind.blocksTouches);
            meddling.whileUp(kind);
            kind.ownEnd();
            turns();
            meddling.afterEnd();
            EXPECT_EQ(calls->got, kind.ended) << "exactly one end";
            EXPECT_FALSE(kind.up());
            EXPECT_FALSE(engine->handlingAction());
            EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) << "no screen hold left";
        }
    }
}

}  // namespace
}  // namespace vireotest
