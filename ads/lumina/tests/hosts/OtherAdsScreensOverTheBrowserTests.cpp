// Another ad's screen that comes while a Lumina click-through browser is up
// (an interstitial asked before the tap and answered now, a query asked for
// a play the desktop's controls started, a second slot's expansion or movie)
// is no part of that browser: the browser's window is the browser's own,
// hidden or freed at its end. Every kind of such screen, from each network,
// × every way the browser ends: afterwards the screen is still in a window on
// show and has not been told its end; it ends once, by its own close; and
// the next request of its ad is made and shows where the listener sees it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "ads/lumina/MMMovieAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "ads/meridian/MMOverlayView.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/net/URL.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"
#include "sim/Server.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {
namespace {

namespace ui = platform::ui;
using platform::Value;

// What a Lumina ad view tells its host, by short names.
struct BrowserHeard : LuminaAdViewDelegate {
    std::vector<std::string> calls;
    // Returning true here lets each override record its call and answer in one statement; the list
    // keeps the calls in order of arrival.
    bool note(const char* what) {
        calls.emplace_back(what);
        return true;
    }
    bool adViewWillDisplayInterstitial(LuminaAdView&) override { return note("display"); }
    bool adViewDidDismissInterstitial(LuminaAdView&) override { return note("dismiss"); }
    bool adViewDidDisplayEmbeddedBrowser(LuminaAdView&) override { return note("browser up"); }
    bool adViewDidDismissEmbeddedBrowser(LuminaAdView&) override { return note("browser gone"); }
    // Expanding and collapsing use the same words as an interstitial's display and dismissal, so
    // the expansion and the movie in the second slot are both counted by "display" and "dismiss".
    bool adViewDidExpand(LuminaAdView&) override { return note("display"); }
    bool adViewDidCollapse(LuminaAdView&) override { return note("dismiss"); }
    int count(const std::string& what) const { return int(std::count(calls.begin(), calls.end(), what)); }
};

struct OverlayHeard : ads::meridian::MMOverlayDelegate {
    int appeared = 0, disappeared = 0;
    void overlayDidAppear(ads::meridian::MMOverlayView&) override { ++appeared; }
    void overlayDidDisappear(ads::meridian::MMOverlayView&) override { ++disappeared; }
};

// Much of what the test touches is process-wide: the shared browser, container, bridge and
// analytics manager, the animation switch, the clock, the reachability flags and an environment
// variable. SetUp puts them into a known state and TearDown puts them back, so what is added to
// one usually needs its counterpart in the other.
class OtherAdsScreensTest : public testing::LuminaViewTest {
public:
    void SetUp() override {
        LuminaViewTest::SetUp();
        ui::View::setAnimationsEnabled(false);
        MMFullscreenContainer::resetShared();
        MMEmbeddedBrowserController::resetShared();
        MMModalAdViewController::installLinks();
        LuminaJSBridge::resetShared();
        SetBridgeLink({});
        tracking::LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
        platform::Clock::useManualTime(vireotest::kStart);
        folder_ = platform::Paths::join(platform::Paths::temporary(), "other-ads-screens");
        platform::FileManager::defaultManager().createDirectory(folder_, true);
        // This is the page openBrowser() loads by file URL, so the browser needs no server.
        platform::FileManager::defaultManager().writeAtomically(
            platform::Paths::join(folder_, "page.html"), platform::Data::fromString("<html><body>page</body></html>"));
        // The application's window presents screens from its root controller.
        window_->setRootViewController(root_);
        // A fatal failure in SetUp makes googletest skip the test body but still run TearDown,
        // which therefore has to cope with an engine that was not created.
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.installService("vireo"));
        // The same path is given as the page of the ad in offerInterstitial(); change both
        // together.
        server_.respond("GET", "/ad/page.html", sim::Response::text("<html><body>ad</body></html>", "text/html"));
        // The address is known only once the server has started. The engine is created later, on
        // the first call of engine(), so the variable is in place by then.
        setenv("TavioVireoAdServerURL", server_.baseURL().c_str(), 1);
    }
    void TearDown() override {
        // The engine exists only if a Vireo kind was reached. It is ended first, while the server,
        // the manual clock and the reachability override it was started with still stand.
        if (engine_) {
            engine_->uninit(true);
            engine_.reset();
            vireo::PropertyHandler::waitForWrites();
        }
        platform::net::Reachability::clearOverrides();
        vireo::vir_Reachability::resetShared();
        unsetenv("TavioVireoAdServerURL");
        MMEmbeddedBrowserController::resetShared();
        MMFullscreenContainer::resetShared();
        UseSharedBridge();
        LuminaJSBridge::resetShared();
        tracking::LuminaAnalyticsManager::resetShared();
        server_.stop();
        ui::View::setAnimationsEnabled(true);
        platform::Clock::useRealTime();
        LuminaViewTest::TearDown();
    }
    // The clock moves on by bounded steps only, never with the machine's
    // load: a Vireo interstitial counts its own 15 s down on it. Waits in
    // real time (pages load on their threads) and lets at most 5 s of clock
    // pass meanwhile for what waits on a timer.
    static void Turns(double seconds) {
        // The clock moves first, so that timers falling due are run by the passes after it.
        // Several passes are made because work done in one may queue more for the next.
        platform::Clock::advance(seconds);
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    static bool Pump(const std::function<bool()>& done) {
        // At most 100 rounds of 0.2 s, about 20 s of real waiting. Rounds 0 to 49 also move the
        // clock, 50 × 0.1 = 5 s; the later ones leave it still, so a slow page load cannot use up
        // an ad's countdown.
        for (int i = 0; i < 100; ++i) {
            if (platform::testing::PumpUntil(done, 0.2)) return true;
            if (i < 50) Turns(0.1);
        }
        return done();
    }
    // Moves the clock 0.3 s in three steps, with nine passes of the run loop in all. The checks
    // that something did not happen rely on it: a late call gets its chance to arrive before they
    // look.
    static void Settle() {
        for (int i = 0; i < 3; ++i) Turns(0.1);
    }
    // Asked for afresh at each use, because every pass of the test resets the shared controller
    // and a kept pointer would be to the old one.
    static std::shared_ptr<MMEmbeddedBrowserController> Browser() { return MMEmbeddedBrowserController::sharedInstance(); }

    // Another Lumina banner's click-through browser, up: its window is key.
    void openBrowser() {
        // A new listener for each opening, so its counts start at zero and the waits can ask for
        // exactly one "browser up" and one "browser gone".
        openerHeard_ = std::make_shared<BrowserHeard>();
        opener_ = std::make_shared<LuminaAdView>(ui::Rect{0, 430, 320, 50});
        opener_->setDelegate(openerHeard_);
        window_->addSubview(opener_);
        auto banner = LuminaAdViewController::create();
        banner->setAd(storedAd("banner-opener", 320, 50));
        opener_->setAdVC(banner);
        // Paired with the endIgnoringInteractionEvents() that closes each pass of the test's loop.
        ui::Application::sharedApplication().beginIgnoringInteractionEvents();  // as its tap does
        Browser()->showURL(
            platform::net::URL::fileURLWithPath(platform::Paths::join(folder_, "page.html")).absoluteString(),
            std::string("ad-opener"), opener_, std::make_shared<tracking::LuminaEvent>("MMAdViewed"));
        // A failed ASSERT leaves only this helper, not the test, so the caller has to check
        // HasFatalFailure() after calling it.
        ASSERT_TRUE(Pump([&] { return openerHeard_->count("browser up") == 1; }));
        ASSERT_TRUE(MMFullscreenContainer::sharedContainer().window()->isKeyWindow());
    }
    // Lets go of the browser's opener and of the second slot.
    void letGo() {
        // Goes over the addresses of the members, so that reset() empties the fixture's own
        // pointers and not copies. With slot_ empty, the next slot() builds a new view with a new
        // listener, whose counts start again at zero.
        for (auto* view : {&opener_, &slot_}) {
            if (!*view) continue;
            (*view)->setAdVC(nullptr);
            (*view)->removeFromSuperview();
            view->reset();
        }
    }

    // A Vireo engine started on the simulator's ad server.
    vireo::AnalyticsNVIRAds& engine() {
        // Created once and kept through all later passes of both Vireo kinds until TearDown, which
        // is why their lambdas may hold it by reference, and why each show clears the recorded
        // calls first.
        if (!engine_) {
            // The flags are set before the shared object is reset, so that one made after the
            // reset finds them already in force. TearDown keeps the same order when it clears
            // them.
            platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
            vireo::vir_Reachability::resetShared();
            engine_ = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
            engine_->initializeWithAppKey("dummyInit", false, false);
            EXPECT_TRUE(vireotest::WaitForStore(*engine_));
            // The delegate is set after the store is ready, so calls made during the start are not
            // recorded.
            engine_->setDelegate(vireoCalls_);
            engine_->setLoaded(true);
            engine_->di = "dev 1";
        }
        return *engine_;
    }
    // Fills in the question and its variable, so "pet" asks "What is your pet?". The parts between
    // percent signs in the URL are passed on as they stand.
    Value query(const std::string& var) const {
        return Value::dict({{"var", var},
                            {"type", "text"},
                            {"q", "What is your " + var + "?"},
                            {"url", server_.url("/adserver/vireo/query?m=%measure%&v=%value%&di=%di%")}});
    }
    void offerInterstitial() const {
        Value ad = Value::dict({{"at", "ininter"}, {"ci", 4}, {"ai", 40}, {"cached", 1},
                                {"fu", server_.url("/ad/page.html")}, {"size", "300X250"}, {"skipas", 0}});
        // Stores a playlist of this one ad; it has to be there before playInApp() is called.
        vireotest::StorePlaylist(Value::dict({{"valid", 1}, {"ads", Value::array({ad})}}));
    }

    // A second Lumina slot in the window.
    std::shared_ptr<LuminaAdView> slot(int slotType) {
        // The view and its listener are made once per pass and shared by both shows in it, so the
        // second show finds the first one's calls already counted.
        if (!slot_) {
            slotHeard_ = std::make_shared<BrowserHeard>();
            slot_ = std::make_shared<LuminaAdView>(ui::Rect{0, 100, 320, 50});
            slot_->setDelegate(slotHeard_);
            window_->addSubview(slot_);
        }
        slot_->setAdSlotType(slotType);
        return slot_;
    }
    // An expandable banner in the second slot, expanded.
    MMModalAdViewController* expand() {
        auto view = slot(3);
        auto ad = storedAd("exp-1", 320, 50);
        ad->expandedMainFile = "main.html";
        ad->expandedWidth = 320;
        ad->expandedHeight = 300;
        auto& files = platform::FileManager::defaultManager();
        // The expanded page has to be on disk before expandAd() is called, so its folder and file
        // are written here.
        files.createDirectory(*ad->path(), true);
        files.writeAtomically(*ad->expandedMainFilePath(), platform::Data::fromString("<html><body>big</body></html>"));
        auto banner = MMImageAdViewController::create();
        banner->setAd(ad);
        view->setAdVC(banner);
        banner->setEvent(std::make_shared<tracking::LuminaEvent>("MMAdViewed"));
        // Compares with the count before expanding and not with a fixed number: in one pass the
        // first expansion takes it from 0 to 1, the second from 1 to 2.
        const int shown = slotHeard_->count("display");
        banner->expandAd();
        if (!Pump([&] { return slotHeard_->count("display") > shown; })) return nullptr;
        // A plain pointer to a controller this method does not own. The caller only checks it for
        // null and looks the expansion up again whenever it needs it.
        return MMModalAdViewController::of(banner->modalAdVC());
    }
    // A movie interstitial in the second slot, playing.
    std::shared_ptr<MMMovieAdViewController> movie() {
        auto view = slot(LuminaMovie480x320);
        auto ad = storedAd("mov-1", 480, 320, 10);
        ad->adSlotType = LuminaMovie480x320;
        ad->mainFile = "spot.mp4";
        auto controller = MMMovieAdViewController::create();
        controller->setAd(ad);
        view->setAdVC(controller);
        // The controller is put into the slot before it plays, so the slot's delegate is in place
        // to hear the display.
        controller->playMovie();
        return controller;
    }

    std::string folder_;
    sim::Server server_;
    std::shared_ptr<ui::ViewController> root_ = std::make_shared<ui::ViewController>();
    std::shared_ptr<LuminaAdView> opener_;
    std::shared_ptr<BrowserHeard> openerHeard_;
    std::shared_ptr<LuminaAdView> slot_;
    std::shared_ptr<BrowserHeard> slotHeard_;
    std::shared_ptr<vireo::AnalyticsNVIRAds> engine_;
    // One record for the whole test, unlike the Lumina listeners; each Vireo show empties it, so a
    // count covers that show alone.
    std::shared_ptr<vireotest::DelegateCalls> vireoCalls_ = std::make_shared<vireotest::DelegateCalls>();
    platform::media::ScriptedMoviePlayer::Factory players_{15};
};

// One kind of screen: brought up, the view that must stay in sight, how many
// ends it was told, its own close, and what is left to let go.
struct Screen {
    // A function and not a stored pointer, since several kinds ask their owner for the current
    // view each time and may answer null once the screen has gone.
    std::function<std::shared_ptr<ui::View>()> view;
    // Starts from zero for the first screen of a pass. In a Lumina slot the second screen's count
    // includes the first one's end, so the test asks this of the first screen only.
    std::function<int()> ends;
    std::function<void()> close;
};

// Six kinds by three ends make 18 passes, each with two shows: one over the browser, and one after
// that screen has closed. Everything a pass opens is reset at its end, so the passes do not depend
// on each other's windows.
TEST_F(OtherAdsScreensTest, AnotherAdsScreenOutlivesTheBrowserItCameOverAndEndsByItsOwnClose) {
    using Show = std::function<Screen(OtherAdsScreensTest&)>;
    auto overlay = [](int type) -> Show {
        return [type](OtherAdsScreensTest&) {
            // A new listener for each overlay, held by the returned lambdas, so it lives as long
            // as its Screen and counts that overlay alone.
            auto heard = std::make_shared<OverlayHeard>();
            auto view = ads::meridian::MMOverlayView::create(type, heard);
            view->showWithHTML("<html><body>overlay</body></html>");
            Settle();
            EXPECT_EQ(heard->appeared, 1) << "up";
            return Screen{[view] { return std::static_pointer_cast<ui::View>(view); },
                          [heard] { return heard->disappeared; },
                          [view] {
                              view->close();
                              Settle();
                          }};
        };
    };
    struct Kind {
        const char* name;
        Show show;
    };
    const std::vector<Kind> kinds = {
        {"a Meridian full-screen overlay (type 1)", overlay(1)},
        {"a Meridian modal box overlay (type 2)", overlay(2)},
        {"a Vireo audience query",
         [](OtherAdsScreensTest& t) {
             auto& engine = t.engine();
             // Both questions are written anew at every show, so the second request has something
             // to ask even after the first was skipped.
             vireo::PropertyHandler::setPropsObject(Value::array({t.query("city"), t.query("pet")}), "pendingqueries");
             t.vireoCalls_->got.clear();
             engine.playVideo();
             auto page = engine.queryPage();
             EXPECT_TRUE(page) << "asked";
             return Screen{[&engine] { return std::static_pointer_cast<ui::View>(engine.queryPage()); },
                           [&t] { return int(std::count(t.vireoCalls_->got.begin(), t.vireoCalls_->got.end(), "noVIRAd")); },
                           [&engine] {
                               // The page may already be gone if something else ended it; the
                               // guard lets the test report that through its counts instead of
                               // crashing here.
                               if (engine.queryPage()) engine.queryPage()->handleSkip();
                               Settle();
                           }};
         }},
        {"a Vireo web interstitial",
         [](OtherAdsScreensTest& t) {
             auto& engine = t.engine();
             t.offerInterstitial();
             t.vireoCalls_->got.clear();
             engine.playInApp();
             // The view alone is not enough: its page comes from the server on a thread, so the
             // wait goes on until it has loaded.
             EXPECT_TRUE(Pump([&] { return engine.intView() && engine.intView()->loaded(); })) << "up";
             return Screen{[&engine] { return std::static_pointer_cast<ui::View>(engine.intView()); },
                           [&t] {
                               return int(std::count(t.vireoCalls_->got.begin(), t.vireoCalls_->got.end(), "playedInApp"));
                           },
                           [&t, &engine] {
                               // The skip button is looked for after 2 s of clock. Even at the
                               // longest waits, 5 s to load, 5 s for the browser to close, 0.3 s
                               // to settle and these 2 s make 12.3 s, under the 15 s countdown, so
                               // the close is the button's doing.
                               t.Turns(1);
                               t.Turns(1);
                               if (engine.intView() && engine.intView()->skipButton())
                                   engine.intView()->skipButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
                               Pump([&] { return !engine.intView(); });
                           }};
         }},
        {"a second Lumina slot's expansion",
         [](OtherAdsScreensTest& t) {
             auto* expansion = t.expand();
             EXPECT_TRUE(expansion) << "up";
             auto heard = t.slotHeard_;
             auto slot = t.slot_;
             return Screen{[slot] {
                               // Goes from the slot through its ad to the expansion at each call,
                               // so a collapsed expansion gives null and not a dangling pointer.
                               auto* e = slot->adVC() ? MMModalAdViewController::of(slot->adVC()->modalAdVC()) : nullptr;
                               return e ? e->view() : nullptr;
                           },
                           [heard] { return heard->count("dismiss"); },
                           [slot, heard] {
                               // The count may already hold an earlier end in the same slot, so
                               // the wait is for one more than now.
                               const int ended = heard->count("dismiss");
                               if (auto* e = slot->adVC() ? MMModalAdViewController::of(slot->adVC()->modalAdVC()) : nullptr)
                                   e->doneButtonAction();
                               Pump([&] { return heard->count("dismiss") > ended; });
                               Settle();
                           }};
         }},
        {"a second Lumina slot's movie",
         [](OtherAdsScreensTest& t) {
             auto controller = t.movie();
             // There is no wait here: the movie has to count as loaded by the time playMovie()
             // returns.
             EXPECT_TRUE(controller->loaded()) << "up";
             auto heard = t.slotHeard_;
             return Screen{[controller] { return controller->view(); },
                           [heard] { return heard->count("dismiss"); },
                           [controller] {
                               controller->doneButtonAction();
                               Settle();
                           }};
         }},
    };
    enum class End { Close, DismissOpeningOf, ContainerReset };
    const std::vector<std::pair<const char*, End>> ends = {
        {"its close button", End::Close},
        {"its opener's ad closing its opening", End::DismissOpeningOf},
        {"the container reset", End::ContainerReset},
    };
    for (const Kind& kind : kinds) {
        for (const auto& [endName, end] : ends) {
            SCOPED_TRACE(std::string(kind.name) + ", the browser ended by " + endName);
            // The previous pass moved the key window to the browser, so the application's window
            // is made key again before the next browser opens.
            window_->makeKeyWindow();
            openBrowser();
            if (HasFatalFailure()) return;
            Screen screen = kind.show(*this);
            // Fatal, because the rest of the pass has no meaning without a screen.
            ASSERT_TRUE(screen.view()) << "it came up";
            const double shownAt = platform::Clock::now();

            switch (end) {
            case End::Close:
                // Sent as a touch on the button, so the button's own wiring is tested along with
                // the closing.
                Browser()->dismissButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
                break;
            case End::DismissOpeningOf: Browser()->dismissOpeningOf(opener_.get()); break;
            case End::ContainerReset: MMFullscreenContainer::resetShared(); break;
            }
            // The opener's "browser gone" is awaited for the two ordinary ends; after a container
            // reset the test does not ask for it.
            if (end != End::ContainerReset) {
                EXPECT_TRUE(Pump([&] { return openerHeard_->count("browser gone") == 1; })) << "the browser closed";
            }
            Settle();

            // Kept in a local so that the three conditions below look at one and the same view.
            const auto view = screen.view();
            EXPECT_TRUE(view && view->window() && !view->window()->isHidden()) << "in sight";
            EXPECT_EQ(screen.ends(), 0) << "ended by the other ad's browser; Vireo told "
                                        << ::testing::PrintToString(vireoCalls_->got) << " after "
                                        << platform::Clock::now() - shownAt << " s";
            // Any visible window will do as key; what must not remain is no key window, or a
            // hidden one.
            const ui::Window* key = ui::Window::keyWindow();
            EXPECT_TRUE(key && !key->isHidden()) << "a key window on show";

            screen.close();
            // Exactly one: zero would mean the close was not reported, two that the screen was
            // told its end twice.
            EXPECT_EQ(screen.ends(), 1) << "one end, by its own close";

            // Its ad's next request is made and shows where it is seen.
            Screen next = kind.show(*this);
            const auto nextView = next.view();
            EXPECT_TRUE(nextView && nextView->window() && !nextView->window()->isHidden()) << "the next one in sight";
            next.close();
            // Null passes as well as a view without a window: the overlay and movie lambdas still
            // hold their view after the close, while the Vireo ones return whatever the engine has
            // now.
            EXPECT_FALSE(next.view() && next.view()->window()) << "the next one closed";

            // The shared browser and container go before the views that used them, and the next
            // pass opens its browser on new ones.
            MMEmbeddedBrowserController::resetShared();
            MMFullscreenContainer::resetShared();
            letGo();
            ui::Application::sharedApplication().endIgnoringInteractionEvents();
        }
    }
}

}  // namespace
}  // namespace lumina
