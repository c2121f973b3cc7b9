// The player holds two Vireo facades at once (the now-playing banner and
// the interstitial before a station), each with its engine over the one
// store. Every order of opening and closing them keeps the other's store,
// playlist, "ad on screen" flag, banners and delegate; and every public
// object let go at each phase, while callbacks are due, reaches nothing
// freed (the CI sanitizer build runs these).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <functional>
#include <optional>

#include "ads/vireo/BannerView.h"
#include "ads/vireo/VIRAds.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::PropertyHandler;

// A facade delegate that records what it is told.
struct Heard : vireo::VIRAdsDelegate {
    std::vector<std::string> got;
    bool on(const char* name) {
        got.push_back(name);
        return true;
    }
    bool noPreApp() override { return on("noPreApp"); }
    bool noInApp() override { return on("noInApp"); }
    bool playedPreApp() override { return on("playedPreApp"); }
    bool playedInApp() override { return on("playedInApp"); }
    bool noBanner() override { return on("noBanner"); }
    bool displayedBanner() override { return on("displayedBanner"); }
    bool noVIRAd() override { return on("noVIRAd"); }
    bool playedVIRAd() override { return on("playedVIRAd"); }
    bool bannerTapStarted() override { return on("bannerTapStarted"); }
    bool bannerTapEnded() override { return on("bannerTapEnded"); }
    int count(const std::string& name) const { return static_cast<int>(std::count(got.begin(), got.end(), name)); }
};

constexpr const char* kTwoFacadesBannerAddress = "http://creatives.invalid/two-facades-banner.png";

// Two banners of 320 x 48 (so rotation goes on) and a web interstitial on
// the page `page` (it stays up until it is ended or its countdown runs out).
Value Playlist(const vireo::AnalyticsNVIRAds& engine, const std::string& page) {
    EXPECT_TRUE(vireotest::PutCachedCreative(engine, kTwoFacadesBannerAddress, vireotest::RedPNG()));
    return Value::dict(
        {{"valid", 1},
         {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 1}, {"ai", 10}, {"cached", 1}, {"re", "320X48"},
                                            {"fu", kTwoFacadesBannerAddress}}),
                               Value::dict({{"at", "banner"}, {"ci", 2}, {"ai", 20}, {"cached", 1}, {"re", "320X48"},
                                            {"fu", kTwoFacadesBannerAddress}}),
                               Value::dict({{"at", "ininter"}, {"ci", 3}, {"ai", 30}, {"cached", 1}, {"size", "300X250"},
                                            {"fu", page}})})}});
}

class TwoFacadesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        server.respond("GET", "/ad/page.html", sim::Response::text("<html><body>Ad</body></html>", "text/html"));
        platform::Clock::useManualTime(kStart);
        vireo::vir_Reachability::resetShared();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        (void)platform::FileManager::defaultManager().removeItem(
            platform::Paths::join(platform::Paths::caches(), vireo::kVireoStoreFileName));
        platform::ui::View::setAnimationsEnabled(false);
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        window->setRootViewController(root);  // what the interstitials are presented from
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        PropertyHandler::cleanup();
        platform::ui::View::setAnimationsEnabled(true);
        window.reset();
        root.reset();
        platform::net::Reachability::clearOverrides();
        vireo::vir_Reachability::resetShared();
        platform::Clock::useRealTime();
    }

public:  // for the phases of the table below
    void turn() {
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    std::string page() const { return server.url("/ad/page.html"); }
    sim::Server server;
    const platform::Data png = vireotest::RedPNG();
    std::shared_ptr<platform::ui::ViewController> root = std::make_shared<platform::ui::ViewController>();
    std::shared_ptr<platform::ui::Window> window;
};

struct Facade {
    explicit Facade(const char* name) : name(name) {}
    const char* name;
    vireo::VIRAds ads;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
};

// Steps: "+b" opens the banner facade, "+i" the interstitial one, "-b" and
// "-i" close them. After every step each open facade must still find its
// playlist, place its own banner through its own delegate, and see the
// interstitial's "ad on screen" flag while that ad is up.
TEST_F(TwoFacadesTest, EveryOrderOfOpeningAndClosingKeepsTheOthersStoreFlagAndDelegate) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> orders = {
        {"banner first, closed first", {"+b", "+i", "-b", "-i"}},
        {"banner first, closed last", {"+b", "+i", "-i", "-b"}},
        {"interstitial first, closed first", {"+i", "+b", "-i", "-b"}},
        {"interstitial first, closed last", {"+i", "+b", "-b", "-i"}},
        {"one after the other", {"+b", "-b", "+i", "-i"}},
        {"reopened while the other stays", {"+i", "+b", "-b", "+b", "-i", "-b"}},
    };
    for (const auto& [name, steps] : orders) {
        SCOPED_TRACE(name);
        Facade banner("banner"), inter("interstitial");
        banner.ads.setDelegate(banner.heard);
        inter.ads.setDelegate(inter.heard);
        bool interstitialUp = false;
        for (const auto& step : steps) {
            SCOPED_TRACE(step);
            Facade& f = step[1] == 'b' ? banner : inter;
            if (step[0] == '+') {
                f.ads.openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
                EXPECT_TRUE(WaitForStore(f.ads));
                ASSERT_TRUE(f.ads.engine());
                f.ads.engine()->setLoaded(true);
                // The first one in stores the playlist; a later one finds it.
                if (PropertyHandler::users() == 1)
                    PropertyHandler::setPropsObject(Playlist(*f.ads.engine(), page()), "current_playlist");
                if (&f == &inter && !interstitialUp) {
                    f.ads.playInApp();
                    ASSERT_TRUE(f.ads.engine()->intView()) << "the interstitial is up";
                    interstitialUp = true;
                }
            } else {
                if (&f == &inter) interstitialUp = false;
                f.ads.close();
                EXPECT_FALSE(f.ads.engine());
            }
            turn();
            const int open = (banner.ads.engine() ? 1 : 0) + (inter.ads.engine() ? 1 : 0);
            EXPECT_EQ(PropertyHandler::users(), open);
            if (open == 0) {
                EXPECT_TRUE(PropertyHandler::returnPropList().dictionary()->empty()) << "the last close empties it";
                continue;
            }
            EXPECT_TRUE(PropertyHandler::propsObjectForKey("current_playlist").isDictionary()) << "playlist kept";
            EXPECT_EQ(!PropertyHandler::propsObjectForKey("kTempLinearAds").isNull(), interstitialUp)
                << "the ad-on-screen flag is the interstitial's, whoever opens or closes";
            if (interstitialUp) {
                // Nothing else full-screen while it is up, from either facade.
                const int before = banner.heard->count("noInApp");
                if (banner.ads.engine()) {
                    banner.ads.playInApp();
                    EXPECT_EQ(banner.heard->count("noInApp"), before + 1);
                    EXPECT_FALSE(banner.ads.engine()->intView());
                }
            }
            if (banner.ads.engine()) {
                const int mine = banner.heard->count("displayedBanner");
                const int theirs = inter.heard->count("displayedBanner");
                banner.ads.rotateBanner();
                EXPECT_TRUE(SettleBanner(*banner.ads.engine()));
                EXPECT_EQ(banner.heard->count("displayedBanner"), mine + 1) << "its own engine and delegate";
                EXPECT_EQ(inter.heard->count("displayedBanner"), theirs) << "nothing reaches the other";
                ASSERT_TRUE(banner.ads.engine()->bannerView());
                EXPECT_EQ(banner.ads.engine()->bannerView()->superview(), banner.ads.engine());
            }
            // Counters are written while any engine holds the store.
            PropertyHandler::incrementPropsCounter("kDC99");
            EXPECT_FALSE(PropertyHandler::propsObjectForKey("kDC99").isNull());
        }
        EXPECT_EQ(PropertyHandler::users(), 0);
    }
}

// Counters written after one facade closed reach the file the next run reads.
TEST_F(TwoFacadesTest, CountersWrittenAfterTheOtherClosedAreSaved) {
    vireo::VIRAds banner, inter;
    banner.openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
    EXPECT_TRUE(WaitForStore(banner));
    inter.openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
    EXPECT_TRUE(WaitForStore(inter));
    inter.close();
    PropertyHandler::incrementPropsCounter("kDC7");
    ASSERT_TRUE(OffMain([] { return PropertyHandler::saveProps(platform::Paths::caches()); }));
    banner.close();
    LoadStoreOffMain(platform::Paths::caches());
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC7"), Value(1));
}

// An attach as an engine makes it, waited for on the main loop: whether
// this one loaded the store (nothing when its ready never ran).
std::optional<bool> AttachAndWait(const std::string& caches) {
    auto fresh = std::make_shared<std::optional<bool>>();
    PropertyHandler::attach(caches, [fresh](bool loaded) {
        *fresh = loaded;
        return true;
    });
    (void)platform::testing::PumpUntil([&] { return fresh->has_value(); }, 10);
    return *fresh;
}

// The store's users: the first attach loads (run-only keys dropped), later
// ones join (kept), the last detach empties; a cleanup in between resets.
TEST_F(TwoFacadesTest, TheStoreIsLoadedByTheFirstUserAndEmptiedByTheLast) {
    const std::string caches = platform::Paths::caches();
    LoadStoreOffMain(caches);
    PropertyHandler::setPropsObject(Value(1), "kTempLinearAds");
    PropertyHandler::setPropsObject(Value(5), "kDC1");
    ASSERT_TRUE(OffMain([&] { return PropertyHandler::saveProps(caches); }));
    PropertyHandler::cleanup();

    EXPECT_EQ(AttachAndWait(caches), std::optional<bool>(true)) << "the first one loads";
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) << "a run-only key from the file goes";
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC1"), Value(5));
    PropertyHandler::setPropsObject(Value(1), "kTempLinearAds");
    EXPECT_EQ(AttachAndWait(caches), std::optional<bool>(false)) << "the second one joins";
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kTempLinearAds"), Value(1)) << "this run's flag stays";
    EXPECT_EQ(PropertyHandler::users(), 2);
    PropertyHandler::detach();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC1"), Value(5)) << "one user left: nothing emptied";
    PropertyHandler::detach();
    EXPECT_TRUE(PropertyHandler::returnPropList().dictionary()->empty());
    PropertyHandler::detach();  // one too many: harmless
    EXPECT_EQ(PropertyHandler::users(), 0);

    EXPECT_EQ(AttachAndWait(caches), std::optional<bool>(true));
    PropertyHandler::cleanup();
    EXPECT_EQ(PropertyHandler::users(), 0);
    PropertyHandler::detach();  // after a cleanup: nothing to let go
    EXPECT_EQ(AttachAndWait(caches), std::optional<bool>(true)) << "loaded afresh after a cleanup";
    PropertyHandler::detach();
}

// --- letting go at each phase ---

// One phase of a facade's life: what is up when everything is let go.
struct Phase {
    const char* name;
    std::function<void(TwoFacadesTest&, vireo::VIRAds&)> reach;
    double realSeconds = 0;  // what is due comes after this much real time (a download)
};

// What is let go at the phase: the facade, its delegate, the banner view the
// caller kept, or the facade and then the engine the caller kept.
enum class LetGo { Facade, Delegate, KeptBanner, KeptEngine };

TEST_F(TwoFacadesTest, EveryPublicObjectLetGoAtEveryPhaseReachesNothingFreed) {
    platform::ui::Application::sharedApplication().setCanOpenURLAnswer([](const std::string&) { return false; });
    const std::vector<Phase> phases = {
        {"opened, banner wait due", [](TwoFacadesTest&, vireo::VIRAds& ads) { ads.rotateBanner(); }},
        {"banner on screen, rotation due",
         [](TwoFacadesTest&, vireo::VIRAds& ads) {
             ads.engine()->setLoaded(true);
             ads.resumeBanners();
             ads.rotateBanner();
             EXPECT_TRUE(SettleBanner(*ads.engine()));
         }},
        {"banner picture on its way",
         [](TwoFacadesTest& t, vireo::VIRAds& ads) {
             ads.engine()->setLoaded(true);
             t.server.respond("GET", "/ad/banner.png",
                              sim::Response::text(std::string(reinterpret_cast<const char*>(t.png.bytes()), t.png.length()),
                                                  "image/png")
                                  .withDelay(0.2));
             PropertyHandler::setPropsObject(
                 Value::dict({{"valid", 1},
                              {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 5}, {"ai", 50}, {"cached", 0},
                                                                 {"re", "320X48"}, {"fu", t.server.url("/ad/banner.png")}})})}}),
                 "current_playlist");
             ads.rotateBanner();
             ASSERT_FALSE(ads.engine()->bannerView()) << "not placed before its picture";
         },
         0.5},
        {"banner tapped, its action up",
         [](TwoFacadesTest&, vireo::VIRAds& ads) {
             ads.engine()->setLoaded(true);
             ads.rotateBanner();
             EXPECT_TRUE(SettleBanner(*ads.engine()));
             auto banner = std::dynamic_pointer_cast<vireo::BannerView>(ads.engine()->bannerView());
             ASSERT_TRUE(banner);
             banner->setLastBannerAd(Value::dict({{"at", "banner"}, {"ci", 2}, {"cu", "tel:5550100"}}));
             ads.engine()->bannerAdTouched(*banner);
         }},
        {"interstitial on its way to the screen",
         [](TwoFacadesTest&, vireo::VIRAds& ads) {
             ads.engine()->setLoaded(true);
             ads.playInApp();
             ASSERT_TRUE(ads.engine()->intView());
             ASSERT_FALSE(ads.engine()->interstitialAppeared());
         }},
        {"interstitial on screen",
         [](TwoFacadesTest& t, vireo::VIRAds& ads) {
             ads.engine()->setLoaded(true);
             ads.playInApp();
             ASSERT_TRUE(ads.engine()->intView());
             t.turn();
             ASSERT_TRUE(ads.engine()->interstitialAppeared());
         }},
        {"query page up",
         [](TwoFacadesTest&, vireo::VIRAds& ads) {
             ads.engine()->setLoaded(true);
             PropertyHandler::setPropsObject(
                 Value::array({Value::dict({{"var", "city"}, {"type", "text"}, {"q", "Where?"}})}), "pendingqueries");
             ads.playVIRAd();
             ASSERT_TRUE(ads.engine()->queryPage());
         }},
        {"closing", [](TwoFacadesTest&, vireo::VIRAds& ads) { ads.close(); }},
    };
    const std::vector<std::pair<const char*, LetGo>> objects = {
        {"facade", LetGo::Facade},
        {"delegate", LetGo::Delegate},
        {"kept banner", LetGo::KeptBanner},
        {"kept engine", LetGo::KeptEngine},
    };
    for (const auto& phase : phases) {
        for (const auto& [what, letGo] : objects) {
            SCOPED_TRACE(std::string(phase.name) + " / " + what);
            auto other = std::make_unique<vireo::VIRAds>();  // the player's other view stays
            other->openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
            EXPECT_TRUE(WaitForStore(*other));
            auto heard = std::make_shared<Heard>();
            auto ads = std::make_unique<vireo::VIRAds>();
            ads->setDelegate(heard);
            ads->openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
            EXPECT_TRUE(WaitForStore(*ads));
            PropertyHandler::setPropsObject(Playlist(*ads->engine(), page()), "current_playlist");
            window->addSubview(ads->adObject());
            phase.reach(*this, *ads);
            std::shared_ptr<platform::ui::View> keptBanner = ads->engine() ? ads->engine()->bannerView() : nullptr;
            std::shared_ptr<vireo::AnalyticsNVIRAds> keptEngine = ads->engine();
            if (keptBanner) window->addSubview(keptBanner);
            switch (letGo) {
                case LetGo::Facade: ads.reset(); keptEngine.reset(); keptBanner.reset(); break;
                case LetGo::Delegate: heard.reset(); keptEngine.reset(); break;
                case LetGo::KeptBanner: ads.reset(); keptEngine.reset(); break;
                case LetGo::KeptEngine: ads.reset(); keptBanner.reset(); break;
            }
            // Whatever was due comes now: downloads, timers, posted turns, alerts.
            if (phase.realSeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(phase.realSeconds));
            for (int i = 0; i < 4; ++i) {
                platform::Clock::advance(31);
                turn();
            }
            for (auto& alert : platform::ui::AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
            turn();
            if (keptBanner) keptBanner->removeFromSuperview();  // its end is recorded nowhere once the engine is gone
            keptBanner.reset();
            keptEngine.reset();
            ads.reset();
            EXPECT_EQ(PropertyHandler::users(), 1) << "only the other view's engine holds the store";
            EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) << "the flag went with its ad";
            // Nothing of the stopped engine stays on screen.
            for (auto& view : window->subviews())
                EXPECT_FALSE(std::dynamic_pointer_cast<vireo::QueryPage>(view)) << "a query page was left";
            EXPECT_FALSE(root->modalViewController()) << "no screen of the stopped engine is left presented";
            other->close();
            EXPECT_EQ(PropertyHandler::users(), 0);
            for (auto& view : std::vector(window->subviews()))
                if (view != root->view()) view->removeFromSuperview();
        }
    }
    platform::ui::Application::sharedApplication().setCanOpenURLAnswer({});
}

}  // namespace
}  // namespace vireotest
