// Every overlay is one attempt of its ad view, and whoever ends it, it ends
// once: with two ad views' overlays up at once, for every kind of overlay and
// every way the first one is ended, each view hears one dismissal, holds no
// overlay any more, takes its refresh up again (the next request comes), and
// nothing of one view's overlay reaches the other.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMOverlayView.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ads::meridian {
namespace {

class Told : public MMAdDelegate {
public:
    bool adModalWasDismissed(broker::MeridianAdView&) override { return ++dismissed, true; }
    bool adDidRefresh(broker::MeridianAdView&) override { return ++refreshed, true; }
    int dismissed = 0, refreshed = 0;
};

class OverlayEnds : public testing::MeridianTest {
public:
    void TearDown() override {
        window_.reset();
        root_.reset();
        platform::RunLoop::main().runPending();
        platform::ui::Application::resetShared();
        MeridianTest::TearDown();
    }
    std::string Landing(const std::string& name) const {
        return server_.baseURL() + sim::MeridianAdServer::kLandingPrefix + name;
    }
    // The application: a window, with a root controller to present from or not.
    std::shared_ptr<platform::ui::View> ShowApplication(bool withController) {
        window_ = std::make_shared<platform::ui::Window>(platform::ui::Screen::mainScreen().bounds());
        std::shared_ptr<platform::ui::View> host;
        if (withController) {
            root_ = std::make_shared<platform::ui::ViewController>();
            window_->setRootViewController(root_);
            host = root_->view();
        } else {
            host = std::make_shared<platform::ui::View>(window_->bounds());
            window_->addSubview(host);
        }
        window_->makeKeyAndVisible();
        platform::RunLoop::main().runPending();
        return host;
    }
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::ViewController> root_;
};

TEST_F(OverlayEnds, TwoOverlaysUpAtOnceEndOnceEachWhoeverEndsThem) {
    host_->setLandingPage("one", "<html><body>one</body></html>");
    host_->setLandingPage("two", "<html><body>two</body></html>");
    struct Kind {
        const char* name;
        bool presented;  // from the application's controller, else over the window
    };
    const Kind kinds[] = {{"presented from the application's controller", true}, {"over the window", false}};
    struct Way {
        const char* name;
        // Ends the first view's overlay; may let the view go (then it is reset).
        std::function<void(OverlayEnds&, std::shared_ptr<MMAdView>&, MMOverlayView&)> end;
        bool viewLetGo;
    };
    const Way ways[] = {
        {"its own close", [](OverlayEnds&, std::shared_ptr<MMAdView>&, MMOverlayView& o) { o.closeWithAnimation(false); },
         false},
        {"taken down by someone else",
         [](OverlayEnds& t, std::shared_ptr<MMAdView>&, MMOverlayView& o) {
             if (o.parentViewController()) {
                 o.parentViewController()->dismissModalViewControllerAnimated(false);
             } else {
                 o.removeFromSuperview();
             }
             (void)t;
         },
         false},
        {"its page asks to close it",
         [](OverlayEnds&, std::shared_ptr<MMAdView>&, MMOverlayView& o) {
             platform::NotificationCenter::defaultCenter().post("CloseMMOverlay", &o);
         },
         false},
        {"its ad view let go, then its own close",
         [](OverlayEnds&, std::shared_ptr<MMAdView>& view, MMOverlayView& o) {
             view->setDelegate({});
             view->removeFromSuperview();
             view.reset();
             o.closeWithAnimation(false);
         },
         true},
    };
    for (const auto& kind : kinds) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(kind.name) + ", " + way.name);
            auto host = ShowApplication(kind.presented);
            auto toldA = std::make_shared<Told>();
            auto toldB = std::make_shared<Told>();
            auto a = MMAdView::adWithFrame({0, 0, 320, 53}, 1, "apid-1", toldA, false, true);
            auto b = MMAdView::adWithFrame({0, 60, 320, 53}, 1, "apid-1", toldB, false, true);
            host->addSubview(a);
            host->addSubview(b);
            a->adViewWasTapped(Landing("one"));
            b->adViewWasTapped(Landing("two"));
            auto first = a->overlayView();
            auto second = b->overlayView();
            ASSERT_TRUE(first && second && first != second);
            EXPECT_FALSE(a->isRefreshTimerRunning());
            EXPECT_FALSE(b->isRefreshTimerRunning());
            for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();

            way.end(*this, a, *first);
            platform::testing::PumpUntil([] { return false; }, 0.3);
            // The other view's overlay goes by its own close (unless the
            // first one's end took it down with it, as a dismissal of the
            // chain under it does).
            if (!second->isClosing()) second->closeWithAnimation(false);
            platform::testing::PumpUntil([] { return false; }, 0.3);

            if (!way.viewLetGo) {
                ASSERT_TRUE(a);
                EXPECT_EQ(toldA->dismissed, 1) << "the first view's overlay ended other than once";
                EXPECT_FALSE(a->overlayView()) << "the first view still holds an overlay";
                EXPECT_TRUE(a->isRefreshTimerRunning()) << "the first view's refresh was not taken up again";
            } else {
                EXPECT_EQ(toldA->dismissed, 0) << "a view let go was told";
            }
            EXPECT_EQ(toldB->dismissed, 1) << "the second view's overlay ended other than once";
            EXPECT_FALSE(b->overlayView()) << "the second view still holds an overlay";
            EXPECT_TRUE(b->isRefreshTimerRunning()) << "the second view's refresh was not taken up again";
            EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden()) << "a hold was left";
            if (root_) EXPECT_FALSE(root_->modalViewController()) << "a screen was left up";

            // The next request is made.
            const int before = toldB->refreshed;
            b->refreshAd();
            EXPECT_EQ(toldB->refreshed, before + 1);
            EXPECT_TRUE(b->isLoading());
            if (a) {
                a->disableAdRefresh();
                a->setDelegate({});
            }
            b->disableAdRefresh();
            b->setDelegate({});
            a.reset();
            b.reset();
            window_.reset();
            root_.reset();
            platform::testing::PumpUntil([] { return false; }, 0.1);
        }
    }
}

}  // namespace
}  // namespace ads::meridian
