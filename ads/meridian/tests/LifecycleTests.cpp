// The Meridian ad view let go by the mediation layer at every phase while
// its callbacks are still due (its request in flight, its refresh pending,
// its overlay up, the overlay closing): nothing is told to its delegate
// about a view that is gone and nothing reaches its memory (the sanitizer
// build sees any use).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMVideoCache.h"
#include "ads/meridian/MMOverlayView.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"
#include "sim/Misbehaviour.h"

namespace ads::meridian {
namespace {

using platform::testing::PumpUntil;

// Every notice, into one list.
class Notices : public MMAdDelegate {
public:
    bool adRequestSucceeded(broker::MeridianAdView&) override { return heard.push_back("succeeded"), true; }
    bool adRequestFailed(broker::MeridianAdView&) override { return heard.push_back("failed"), true; }
    bool adDidRefresh(broker::MeridianAdView&) override { return heard.push_back("refreshed"), true; }
    bool adWasTapped(broker::MeridianAdView&) override { return heard.push_back("tapped"), true; }
    bool applicationWillTerminateFromAd() override { return heard.push_back("leaving"), true; }
    bool adModalWillAppear(broker::MeridianAdView&) override { return heard.push_back("will appear"), true; }
    bool adModalDidAppear(broker::MeridianAdView&) override { return heard.push_back("did appear"), true; }
    bool adModalWasDismissed(broker::MeridianAdView&) override { return heard.push_back("dismissed"), true; }
    bool adDidFinishPlaying(broker::MeridianAdView&) override { return heard.push_back("finished"), true; }
    std::vector<std::string> heard;
};

// Public: the cases' steps take the fixture.
class MeridianLifecycle : public testing::MeridianTest {
public:
    void SetUp() override {
        MeridianTest::SetUp();
        platform::Clock::useManualTime();
        host_->setLandingPage("one", "<html><body>one</body></html>");
        host_->setFile(sim::MeridianAdServer::kSampleImage,
                       platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(320, 53))->toString(),
                       "image/png");
        host_->setFile(sim::MeridianAdServer::kSampleButtonImage,
                       platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(30, 30))->toString(),
                       "image/png");
        host_->setFile("vid-1.mp4", std::string(3000, 'v'), "video/mp4");
        DefaultAds();
        root_ = std::make_shared<platform::ui::ViewController>();
        window_ = std::make_shared<platform::ui::Window>(platform::ui::Screen::mainScreen().bounds());
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        platform::RunLoop::main().runPending();
        notices_ = std::make_shared<Notices>();
    }
    void TearDown() override {
        server_.clearMisbehaviours();
        CloseOverlays();
        platform::RunLoop::main().runFor(0.2);
        window_.reset();
        root_.reset();
        platform::RunLoop::main().runPending();
        platform::Clock::useRealTime();
        platform::ui::Application::resetShared();
        // The cached video and its marker go with the test.
        auto& files = platform::FileManager::defaultManager();
        for (const auto& name : files.contentsOfDirectory(MMFolderPath()).value_or(std::vector<std::string>())) {
            files.removeItem(platform::Paths::join(MMFolderPath(), name));
        }
        MeridianTest::TearDown();
    }
    void DefaultAds() {
        host_->setAds({sim::Response::text(
            "<html><body><a href=\"" + server_.baseURL() + sim::MeridianAdServer::kLandingPrefix +
                "one\">go</a></body></html>",
            "text/html")});
    }
    // Asks for `answer` and returns once the view has asked for `path`,
    // which stalls after its head: a child view's load is then in flight.
    bool LoadingPart(MMAdView& view, sim::Response answer, const std::string& path) {
        host_->setAds({std::move(answer)});
        server_.setMisbehaviour(path, sim::Misbehaviour::stallAfterHead());
        view.refreshAd();
        return PumpUntil([&] { return !server_.requestsTo(path).empty(); }, 30);
    }
    // Runs whatever was still due: the request's bound, a refresh, the
    // overlay's close.
    void RunWhatIsDue() {
        PumpUntil([] { return false; }, 0.3);
        platform::Clock::advance(kMMAnswerBounds.deadline + MMAdView::kMaximumRefreshSeconds + 1);
        PumpUntil([] { return false; }, 0.3);
        CloseOverlays();
        PumpUntil([] { return false; }, 0.3);
    }
    // Closes every overlay up (on the window, or presented from the root),
    // as each one's own close does.
    void CloseOverlays() {
        std::vector<std::shared_ptr<MMOverlayView>> found;
        std::function<void(const std::shared_ptr<platform::ui::View>&)> walk =
            [&](const std::shared_ptr<platform::ui::View>& view) {
                if (!view) return;
                if (auto overlay = std::dynamic_pointer_cast<MMOverlayView>(view)) {
                    found.push_back(std::move(overlay));
                    return;
                }
                for (const auto& sub : view->subviews()) walk(sub);
            };
        walk(window_);
        for (auto c = root_ ? root_->modalViewController() : nullptr; c; c = c->modalViewController()) {
            if (c->isViewLoaded()) walk(c->view());
        }
        for (const auto& overlay : found) overlay->closeWithAnimation(false);
    }
    bool Shown(MMAdView& view) {
        view.refreshAd();
        const auto told = [&](const char* what) {
            return std::find(notices_->heard.begin(), notices_->heard.end(), what) != notices_->heard.end();
        };
        return PumpUntil([&] { return told("succeeded") || told("failed"); }, 30) && told("succeeded");
    }
    bool OverlayUp(MMAdView& view) {
        return Shown(view) && view.htmlAdView().showingWebView().webView()->clickLink(0) &&
               PumpUntil([&] { return view.overlayView() != nullptr && root_->modalViewController(); }, 30);
    }

    // A video ad cached by one request and played by the next, its
    // buttons' timers and its playback ticks running.
    bool VideoPlaying(MMAdView& view) {
        host_->setAds({sim::MeridianAdServer::JSONAd(sim::MeridianAdServer::SampleVideoAd(server_.baseURL(), "vid-1"))});
        view.refreshAd();
        if (!PumpUntil([&] { return MMVideoCache::pendingVideo().has_value() && view.isLoading() == false; }, 30))
            return false;
        PumpUntil([] { return false; }, 0.3);  // the caching's end is told
        view.refreshAd();
        if (!PumpUntil([&] { return players_.last() != nullptr; }, 30)) return false;
        players_.last()->finishLoading();
        PumpUntil([] { return false; }, 0.3);
        platform::Clock::advance(2);  // the buttons appear, the countdown ticks
        PumpUntil([] { return false; }, 0.3);
        return view.jsonAdView().videoAdView().player() != nullptr;
    }

    sim::Server& server() { return server_; }
    sim::MeridianAdServer& host() { return *host_; }

    std::shared_ptr<Notices> notices_;
    platform::media::ScriptedMoviePlayer::Factory players_{10};
    std::shared_ptr<platform::ui::ViewController> root_;
    std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(MeridianLifecycle, AViewLetGoAtAnyPhaseIsToldNothingMore) {
    struct Case {
        const char* name;
        int type;  // banner 1, full screen 4
        std::function<bool(MMAdView&, MeridianLifecycle&)> reach;
    };
    const Case cases[] = {
        {"request in flight", 1,
         [](MMAdView& view, MeridianLifecycle& t) {
             t.server().setMisbehaviour(sim::MeridianAdServer::kAdPath, sim::Misbehaviour::stallAfterHead());
             view.refreshAd();
             return PumpUntil([&] { return !t.server().requestsTo(sim::MeridianAdServer::kAdPath).empty(); }, 30);
         }},
        {"on screen, its refresh due", 1,
         [](MMAdView& view, MeridianLifecycle& t) {
             if (!t.Shown(view)) return false;
             view.enableAdRefresh();
             view.startTimer();
             return true;
         }},
        // The page's picture never arrives: the web view's load bound is due.
        {"page loading", 1,
         [](MMAdView& view, MeridianLifecycle& t) {
             const std::string picture = std::string(sim::MeridianAdServer::kLandingPrefix) + "slow.png";
             return t.LoadingPart(view,
                                  sim::Response::text("<html><body><img src=\"" + t.server().baseURL() + picture +
                                                          "\"></body></html>",
                                                      "text/html"),
                                  picture);
         }},
        {"image ad, its picture loading", 1,
         [](MMAdView& view, MeridianLifecycle& t) {
             return t.LoadingPart(
                 view, sim::MeridianAdServer::JSONAd(sim::MeridianAdServer::SampleImageAd(t.server().baseURL())),
                 std::string(sim::MeridianAdServer::kFilesPrefix) + sim::MeridianAdServer::kSampleImage);
         }},
        {"image ad on screen, its fade due", 1,
         [](MMAdView& view, MeridianLifecycle& t) {
             t.host().setAds({sim::MeridianAdServer::JSONAd(
                 sim::MeridianAdServer::SampleImageAd(t.server().baseURL()))});
             return t.Shown(view);
         }},
        {"video playing, its buttons and ticks due", 1,
         [](MMAdView& view, MeridianLifecycle& t) { return t.VideoPlaying(view); }},
        {"overlay up", 1, [](MMAdView& view, MeridianLifecycle& t) { return t.OverlayUp(view); }},
        {"full screen, overlay up", 4, [](MMAdView& view, MeridianLifecycle& t) { return t.OverlayUp(view); }},
        {"overlay closing", 1,
         [](MMAdView& view, MeridianLifecycle& t) {
             if (!t.OverlayUp(view)) return false;
             view.overlayView()->close();  // its end runs on later turns
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultAds();
        notices_->heard.clear();
        auto view = c.type == 1 ? MMAdView::adWithFrame({0, 0, 320, 53}, 1, "apid-1", notices_, false, false)
                                : MMAdView::interstitialWithType(c.type, "apid-1", notices_, false);
        ASSERT_TRUE(view);
        root_->view()->addSubview(view);
        ASSERT_TRUE(c.reach(*view, *this)) << ::testing::PrintToString(notices_->heard);
        const auto heardBefore = notices_->heard;
        // Let go as the mediation layer lets a replaced view go: out of its
        // superview and released, its delegate left as it was.
        view->removeFromSuperview();
        view.reset();
        RunWhatIsDue();
        EXPECT_EQ(notices_->heard, heardBefore);
        server_.clearMisbehaviours();
        ASSERT_TRUE(PumpUntil([&] { return !root_->modalViewController(); }, 30));
    }
}

// The overlay a click opens is up only once the platform says so, and
// however it goes it ends: taken down by the application (not by its own
// close) before it appeared, it is not told as appeared; before or after,
// it ends as a dismissal, so that what heard "will appear" hears the end.
TEST_F(MeridianLifecycle, AnOverlayTakenDownFromOutsideEndsAsADismissal) {
    for (const bool appearedFirst : {false, true}) {
        SCOPED_TRACE(appearedFirst ? "after it appeared" : "before it appeared");
        auto view = MMAdView::adWithFrame({0, 0, 320, 53}, 1, "apid-1", notices_, false, false);
        root_->view()->addSubview(view);
        ASSERT_TRUE(Shown(*view));
        notices_->heard.clear();
        const auto count = [&](const char* what) {
            return std::count(notices_->heard.begin(), notices_->heard.end(), what);
        };
        ASSERT_TRUE(view->htmlAdView().showingWebView().webView()->clickLink(0));
        ASSERT_TRUE(PumpUntil([&] { return root_->modalViewController() != nullptr; }, 30));
        if (appearedFirst) {
            ASSERT_TRUE(PumpUntil([&] { return count("did appear") == 1; }, 30));
        } else {
            ASSERT_FALSE(root_->modalViewController()->isViewLoaded() &&
                         root_->modalViewController()->view()->window())
                << "taken, not yet up";
        }
        root_->dismissModalViewControllerAnimated(false);
        EXPECT_TRUE(PumpUntil([&] { return count("dismissed") == 1; }, 30));
        PumpUntil([] { return false; }, 0.3);
        EXPECT_EQ(count("did appear"), appearedFirst ? 1 : 0) << ::testing::PrintToString(notices_->heard);
        EXPECT_EQ(count("dismissed"), 1) << ::testing::PrintToString(notices_->heard);
        EXPECT_FALSE(view->overlayView());
        EXPECT_FALSE(root_->modalViewController());
        view->removeFromSuperview();
    }
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

// Every screen the Meridian view presents (the landing page a click opens,
// from a banner or from a full-screen ad) ended in every way a presented
// screen ends, while it comes up and once it is up: what heard it coming
// hears "dismissed" exactly once, nothing is left over the application, and
// the view shows its next ad and opens its next page. With the view let go
// first, nothing is told and nothing reaches its memory.
TEST_F(MeridianLifecycle, EveryPresentedScreenEndsOnceHoweverItGoes) {
    struct Kind {
        const char* name;
        int type;  // banner 1, full screen 4
    };
    const Kind kinds[] = {{"a banner's landing page", 1}, {"a full-screen ad's landing page", 4}};
    std::shared_ptr<platform::ui::ViewController> under;
    struct Way {
        const char* name;
        // The overlay up (kept alive here), and the ad view unless it was let go.
        std::function<void(const std::shared_ptr<MMOverlayView>&, MMAdView*)> end;
        bool beforeUp = true;  // also while the screen is still coming up
    };
    const std::vector<Way> ways = {
        {"its own close", [](const std::shared_ptr<MMOverlayView>& overlay, MMAdView*) { overlay->close(); }},
        {"the application's screen under it dismissed",
         [this](const std::shared_ptr<MMOverlayView>&, MMAdView*) {
             root_->dismissModalViewControllerAnimated(false);
         }},
        {"its presenter let go",
         [this, &under](const std::shared_ptr<MMOverlayView>&, MMAdView* view) {
             // The application replaces its root controller and lets the old
             // one go (the ad view goes over to the new one).
             auto fresh = std::make_shared<platform::ui::ViewController>();
             window_->setRootViewController(fresh);
             if (view) fresh->view()->addSubview(view->shared_from_this());
             root_ = fresh;
             under.reset();
         }},
        {"its view taken out of the window",
         [](const std::shared_ptr<MMOverlayView>& overlay, MMAdView*) { overlay->removeFromSuperview(); },
         false},
        {"the window hidden, then its own close",
         [this](const std::shared_ptr<MMOverlayView>& overlay, MMAdView*) {
             window_->setHidden(true);
             PumpUntil([] { return false; }, 0.2);
             window_->makeKeyAndVisible();
             PumpUntil([] { return false; }, 0.2);
             overlay->close();
         },
         false},
        {"the window freed",
         [this](const std::shared_ptr<MMOverlayView>&, MMAdView*) {
             window_->setHidden(true);
             window_.reset();
         }},
        {"the window hidden, then freed",
         [this](const std::shared_ptr<MMOverlayView>&, MMAdView*) {
             window_->setHidden(true);
             PumpUntil([] { return false; }, 0.2);
             window_.reset();
         },
         false},
        {"covered by another screen, then the screen under it dismissed",
         [this](const std::shared_ptr<MMOverlayView>& overlay, MMAdView*) {
             auto* page = overlay->parentViewController() ? overlay->parentViewController()->modalViewController().get()
                                                          : nullptr;
             ASSERT_TRUE(page);
             auto cover = std::make_shared<platform::ui::ViewController>();
             ASSERT_TRUE(page->presentModalViewController(cover, false));
             ASSERT_TRUE(PumpUntil(
                 [&] { return cover->appearance() == platform::ui::ViewController::Appearance::Appeared; }, 30));
             root_->dismissModalViewControllerAnimated(false);
         },
         false},
    };
    const auto count = [&](const char* what) {
        return std::count(notices_->heard.begin(), notices_->heard.end(), what);
    };
    for (const Kind& kind : kinds) {
        for (const bool viewGone : {false, true}) {
            for (const bool up : {false, true}) {
                for (const Way& way : ways) {
                    if (!up && !way.beforeUp) continue;
                    SCOPED_TRACE(std::string(kind.name) + ", " + way.name + (up ? ", once up" : ", while coming up") +
                                 (viewGone ? ", the view let go first" : ""));
                    if (!window_) {
                        window_ = std::make_shared<platform::ui::Window>(platform::ui::Screen::mainScreen().bounds());
                    }
                    window_->setRootViewController(root_);
                    window_->makeKeyAndVisible();
                    platform::RunLoop::main().runPending();
                    // The application shows a screen of its own; the page comes over it.
                    under = std::make_shared<platform::ui::ViewController>();
                    ASSERT_TRUE(root_->presentModalViewController(under, false));
                    ASSERT_TRUE(PumpUntil([&] { return under->view()->window() != nullptr; }, 30));
                    DefaultAds();
                    notices_->heard.clear();
                    auto view = kind.type == 1
                                    ? MMAdView::adWithFrame({0, 0, 320, 53}, 1, "apid-1", notices_, false, false)
                                    : MMAdView::interstitialWithType(kind.type, "apid-1", notices_, false);
                    root_->view()->addSubview(view);
                    ASSERT_TRUE(Shown(*view));
                    ASSERT_TRUE(view->htmlAdView().showingWebView().webView()->clickLink(0));
                    ASSERT_TRUE(PumpUntil([&] { return under->modalViewController() != nullptr; }, 30));
                    std::weak_ptr<platform::ui::ViewController> screen = under->modalViewController();
                    if (up) {
                        ASSERT_TRUE(PumpUntil([&] { return count("did appear") == 1; }, 30));
                    }
                    const std::shared_ptr<MMOverlayView> overlay = view->overlayView();
                    ASSERT_TRUE(overlay);
                    std::weak_ptr<MMAdView> gone;
                    if (viewGone) {
                        gone = view;
                        view->removeFromSuperview();
                        view.reset();
                    }
                    notices_->heard.clear();

                    way.end(overlay, view.get());
                    if (!viewGone) {
                        EXPECT_TRUE(PumpUntil([&] { return count("dismissed") >= 1; }, 30));
                    }
                    PumpUntil([] { return false; }, 0.3);
                    if (viewGone) {
                        EXPECT_TRUE(notices_->heard.empty()) << ::testing::PrintToString(notices_->heard);
                        EXPECT_FALSE(gone.lock());
                    } else {
                        EXPECT_EQ(count("dismissed"), 1) << ::testing::PrintToString(notices_->heard);
                        EXPECT_EQ(count("did appear"), 0) << "told as appeared once, before its end";
                        EXPECT_FALSE(view->overlayView());
                    }
                    if (auto s = screen.lock()) {
                        EXPECT_FALSE(s->isInPresentation()) << "nothing left over the application";
                        EXPECT_FALSE(s->isViewLoaded() && s->view()->window());
                    }

                    // The next ad is shown and its page opens.
                    if (!window_) {
                        window_ = std::make_shared<platform::ui::Window>(platform::ui::Screen::mainScreen().bounds());
                    }
                    window_->setRootViewController(nullptr);
                    window_->setRootViewController(root_);
                    window_->makeKeyAndVisible();
                    root_->dismissModalViewControllerAnimated(false);  // the application's own screen
                    ASSERT_TRUE(PumpUntil([&] { return !root_->modalViewController(); }, 30));
                    if (!view) {
                        view = kind.type == 1
                                   ? MMAdView::adWithFrame({0, 0, 320, 53}, 1, "apid-1", notices_, false, false)
                                   : MMAdView::interstitialWithType(kind.type, "apid-1", notices_, false);
                    }
                    if (!view->superview()) root_->view()->addSubview(view);
                    notices_->heard.clear();
                    EXPECT_TRUE(Shown(*view));
                    ASSERT_TRUE(view->htmlAdView().showingWebView().webView()->clickLink(0));
                    EXPECT_TRUE(PumpUntil([&] { return count("did appear") == 1; }, 30)) << "the next page opens";
                    if (view->overlayView()) view->overlayView()->close();
                    EXPECT_TRUE(
                        PumpUntil([&] { return count("dismissed") == 1 && !root_->modalViewController(); }, 30));
                    view->removeFromSuperview();
                    view.reset();
                    PumpUntil([] { return false; }, 0.1);
                }
            }
        }
    }
}

}  // namespace
}  // namespace ads::meridian
