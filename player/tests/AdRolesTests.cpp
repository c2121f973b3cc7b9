// The player's ad roles, against the simulator (the mediation server among
// its services): the interstitial of a station switch through the real
// mediation layer, the switch going on whenever the interstitial cannot be
// shown, the in-app browser (find-music link, click-through, the apology only
// on a real failure, its address field), the banner picks and the
// targeting with the position of the ad-targeting location service.

#include <algorithm>
#include <functional>
#include <thread>

#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerToolBar.h"
#include "ads/broker/AdBrokerView.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "platform/foundation/Log.h"
#include "platform/location/LocationManager.h"
#include "platform/media/AudioPlayer.h"
#include "platform/location/LocationSource.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/web/WebView.h"
#include "platform/ui/TextField.h"
#include "player/BrowseScreen.h"
#include "player/ForceLocationSvc.h"
#include "player/WebViewController.h"
#include "player/tests/PlayerTestSupport.h"
#include "radio/Analytics.h"
#include "radio/CEventMgr.h"
#include "radio/CStaticBannerService.h"
#include "radio/CStationGuidePrerollService.h"
#include "radio/CStationInfo.h"
#include "radio/CStationPrerollService.h"
#include "radio/RadioEvents.h"
#include "sim/MediationService.h"
#include "sim/ServiceState.h"

namespace player::testing {
namespace {

using sim::MediationAnswer;
using sim::MediationState;

// The pre-play answer arrives from a worker, as the service sends it.
void AnswerPrePlay(StationPlayerAppDelegate& app, const char* event) {
    app.setPrePlayLookup([event](const radio::CStationInfo&) {
        std::thread([event] { radio::CEventMgr::FireEvent(nullptr, event); }).join();
    });
}

// The page the web view shows, as markup.
std::string Page(platform::web::WebView& web) {
    return web.stringByEvaluatingJavaScriptFromString("document.documentElement.outerHTML");
}

class AdRolesTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        mediation = sim::ServiceState<MediationState>::Of(server);
    }
    bool Shows(const std::shared_ptr<radio::CStationInfo>& station) const {
        return app->playerViewController() && app->playerViewController()->stationInfo() == station;
    }
    std::shared_ptr<platform::ui::ViewController> Top() const { return app->mainController()->topViewController(); }
    // A Kestrel interstitial's own close: its screen goes, then the network tells it.
    void CloseKestrelScreen(brokertest::RecordingKestrelInterstitial& interstitial) {
        ASSERT_TRUE(interstitial.screen);
        auto* presenter = interstitial.screen->presentingViewController();
        ASSERT_TRUE(presenter);
        presenter->dismissModalViewControllerAnimated(false);
        ASSERT_TRUE(PumpUntil([&] { return !interstitial.screen->presentingViewController(); }));
        if (auto listener = interstitial.delegate.lock()) {
            listener->interstitialWillDismissScreen(interstitial);
            listener->interstitialDidDismissScreen(interstitial);
        }
    }
    void TearDown() override {
        PlayerTest::TearDown();
        networks.reset();  // after the ad views that hold the networks' objects
    }
    std::shared_ptr<MediationState> mediation;
    // Registered while it lives, for the tests that hand ads to a network.
    std::unique_ptr<brokertest::RecordingNetworks> networks;
};

// --- the interstitial of a station switch ---

TEST_F(AdRolesTest, AnInterstitialComesBeforeTheSwitchAndTheSwitchGoesOnWhenItCloses) {
    ads = true;
    LaunchToTabs();
    ASSERT_TRUE(app->doesSupportAds());
    ASSERT_TRUE(app->adBrokerView()) << "made at start-up";
    AnswerPrePlay(*app, radio::kStationInfoPrerollByIDCompleteEvent);
    mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>interstitial</b>", server.url("/fam/click/i"))));
    const auto before = mediation->requestCount();
    auto station = MakeStation(1001, false);

    app->ShowPlayerForStation(station);  // the first switch takes the preroll path
    ASSERT_TRUE(PumpUntil([&] { return app->interstitialPlaying(); }));
    ASSERT_EQ(mediation->requestCount(), before + 1);
    EXPECT_EQ(mediation->field(before, "adtype"), "interstitial");
    EXPECT_FALSE(app->bInterstitialRequested()) << "the request has answered";
    EXPECT_FALSE(Shows(station)) << "the station waits for the interstitial";
    auto browser = std::dynamic_pointer_cast<broker::AdBrokerFullScreenWebViewController>(Top()->modalViewController());
    ASSERT_TRUE(browser);

    // The listener closes it: the upcoming station starts, once.
    ASSERT_TRUE(PumpUntil([&] { return browser->isMaximized(); }, 30, 0.05));
    browser->toolBar()->closeButtonItem()->press();
    // (The browser's closing animation runs on the clock.)
    ASSERT_TRUE(PumpUntil([&] { return Shows(station); }, 30, 0.05));
    EXPECT_FALSE(app->interstitialPlaying());
    EXPECT_TRUE(PumpUntil([&] { return Top()->modalViewController() == nullptr; }));
    PumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(mediation->requestCount(), before + 1) << "one request, one interstitial";
    EXPECT_EQ(app->stationCounter(), 2) << "the preroll and the one switch after it";
}

// A view that says its interstitial is ready and then shows it, or not; or,
// as a network that shows its interstitial once it has loaded, announces the
// activation and answers that nothing is on screen yet. A fresh request
// answers on the next turn that nothing came (unless the test answers it).
struct ScriptedAdView : broker::AdBrokerView {
    bool ready = true, shows = false, activates = false, freshFails = true;
    int displays = 0, asks = 0;
    std::weak_ptr<broker::AdBrokerDelegate> delegate;
    bool isInterstitialReady() const override { return ready; }
    bool displayInterstitial() override {
        ++displays;
        if (activates)
            if (auto d = delegate.lock()) d->interstitialActivated();
        return shows;
    }
    void getInterstitialAd() override {
        ++asks;
        if (!freshFails) return;
        platform::RunLoop::main().post([weak = delegate] {
            if (auto d = weak.lock()) d->getInterstitialAdFailed();
        });
    }
};

// How many "Interstitial Play" events the usage analytics sent.
long InterstitialPlays(const platform::LogCapture& log) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("KESTREL TAG: Interstitial Play==") != std::string::npos;
    });
}

TEST_F(AdRolesTest, WheneverTheInterstitialCannotBeShownTheStationStartsAtOnce) {
    auto scripted = std::make_shared<ScriptedAdView>();
    broker::AdBrokerView::EngineRegistration engine(
        [scripted](std::weak_ptr<broker::AdBrokerDelegate> d, bool) {
            scripted->delegate = d;
            return scripted;
        });
    ads = true;
    LaunchToTabs();
    ASSERT_EQ(app->adBrokerView(), scripted);
    // The first switch after launch takes the preroll path; later ones not.
    app->setShowPreroll(false);
    AnswerPrePlay(*app, radio::kStationInfoPrerollByIDFailedEvent);
    app->ShowPlayerForStation(MakeStation(1999, false));
    ASSERT_TRUE(PumpUntil([&] { return app->playerViewController() != nullptr; }));
    app->setPrePlayLookup([](const radio::CStationInfo&) {});
    struct Case {
        const char* name;
        bool ready, shows, background;
        int displays;
    };
    const Case cases[] = {
        {"the view would not show it", true, false, false, 1},
        {"not ready after all", false, false, false, 0},
        {"ads switched off by the time it arrives", true, true, true, 0},
    };
    unsigned id = 2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted->ready = c.ready;
        scripted->shows = c.shows;
        scripted->displays = 0;
        auto station = MakeStation(++id, false);
        app->ShowPreroll(station);
        app->setBInBackground(c.background);
        app->getInterstitialAdSucceeded();
        app->setBInBackground(false);
        EXPECT_TRUE(PumpUntil([&] { return Shows(station); }));
        EXPECT_EQ(scripted->displays, c.displays);
        EXPECT_FALSE(app->bInterstitialRequested());
        EXPECT_FALSE(app->interstitialPlaying());
    }
    // Shown: the station waits for its close.
    scripted->shows = true;
    auto station = MakeStation(++id, false);
    app->ShowPreroll(station);
    app->getInterstitialAdSucceeded();
    app->interstitialActivated();
    PumpUntil([] { return false; }, 0.3);
    EXPECT_FALSE(Shows(station));
    app->interstitialClosed();
    EXPECT_TRUE(PumpUntil([&] { return Shows(station); }));
}

// "Interstitial Play" counts an interstitial on screen, once: not one that
// was ready by its flag but would not come up (a network's interstitial that
// reloaded itself after it closed), and not one that a network meant to show
// once loaded and that never came. A ready interstitial that would not come up
// does not cost the due preroll: a fresh one is asked for, once.
TEST_F(AdRolesTest, InterstitialPlayCountsEachInterstitialOnScreenOnceAndADuePrerollIsNotLost) {
    auto scripted = std::make_shared<ScriptedAdView>();
    broker::AdBrokerView::EngineRegistration engine([scripted](std::weak_ptr<broker::AdBrokerDelegate> d, bool) {
        scripted->delegate = d;
        return scripted;
    });
    ads = true;
    LaunchToTabs();
    ASSERT_EQ(app->adBrokerView(), scripted);
    app->setShowPreroll(false);
    AnswerPrePlay(*app, radio::kStationInfoPrerollByIDFailedEvent);
    app->ShowPlayerForStation(MakeStation(1999, false));
    ASSERT_TRUE(PumpUntil([&] { return app->playerViewController() != nullptr; }));
    app->setPrePlayLookup([](const radio::CStationInfo&) {});
    ASSERT_TRUE(PumpUntil([] { return radio::Analytics::shared().isOpen(); }));

    struct Case {
        const char* name;
        bool shows, activates;
        bool presented;       // a network that shows later says it came up
        bool freshShows;      // (not shown:) the fresh request's interstitial shows
        long plays;
        int asks;
    };
    const Case cases[] = {
        {"on screen at once", true, false, false, false, 1, 0},
        {"ready by its flag, nothing comes up; the fresh one shows", false, false, false, true, 1, 1},
        {"ready by its flag, nothing comes up, nor the fresh one", false, false, false, false, 0, 1},
        {"a network shows it once loaded, and it comes", false, true, true, false, 1, 0},
        {"a network shows it once loaded, and it never comes", false, true, false, false, 0, 0},
    };
    unsigned id = 3000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log(false);
        scripted->ready = true;
        scripted->shows = c.shows;
        scripted->activates = c.activates;
        scripted->freshFails = !c.freshShows;
        scripted->asks = 0;
        auto station = MakeStation(++id, false);
        app->ShowPreroll(station);
        app->getInterstitialAdSucceeded();
        if (!c.shows && !c.activates) {
            // Nothing came up: a fresh interstitial is asked for, the station waits.
            EXPECT_FALSE(Shows(station));
            EXPECT_TRUE(app->bInterstitialRequested()) << "the fresh request is the preroll's";
            ASSERT_TRUE(PumpUntil([&] { return scripted->asks == 1; }));
            if (c.freshShows) {
                scripted->shows = true;
                app->getInterstitialAdSucceeded();
            } else {
                // (The scripted request answers that nothing came.)
                ASSERT_TRUE(PumpUntil([&] { return Shows(station); }));
            }
        }
        if (c.shows || c.freshShows || c.activates) {
            if (!c.activates) app->interstitialActivated();
            if (c.presented) {
                app->interstitialPresented();
                app->interstitialPresented();  // said twice, counted once
            }
            PumpUntil([] { return false; }, 0.2);
            EXPECT_FALSE(Shows(station)) << "the station waits for the interstitial";
            app->interstitialClosed();
        }
        EXPECT_TRUE(PumpUntil([&] { return Shows(station); }));
        PumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(InterstitialPlays(log), c.plays);
        EXPECT_EQ(scripted->asks, c.asks) << "one fresh request at most";
        EXPECT_FALSE(app->interstitialPlaying());
        EXPECT_FALSE(app->bInterstitialRequested());
    }
}

// The same through the mediation layer: Meridian's interstitial comes up
// only when its request succeeds (a request that only fetched a video to
// cache shows nothing), and a Kestrel interstitial that reloaded itself
// after it closed is not ready to show again: the next due preroll asks
// the server for a new one and shows it.
TEST_F(AdRolesTest, InterstitialPlayThroughTheMediationLayerCountsOnlyWhatCameUp) {
    networks = std::make_unique<brokertest::RecordingNetworks>();
    ads = true;
    LaunchToTabs();
    AnswerPrePlay(*app, radio::kStationInfoPrerollByIDCompleteEvent);
    ASSERT_TRUE(PumpUntil([] { return radio::Analytics::shared().isOpen(); }));
    platform::LogCapture log(false);
    const auto interstitialUp = [&] { return Top()->modalViewController() != nullptr; };

    // Meridian's request fails (it only cached a video): nothing showed.
    networks->meridian->outcome = brokertest::Outcome::Fail;
    mediation->push(MediationAnswer::With(
        MediationState::SdkCallAd({{"network", "meridianinterstitial"}, {"apid", "m1"}})));
    auto first = MakeStation(1001, false);
    app->ShowPlayerForStation(first);
    ASSERT_TRUE(PumpUntil([&] { return Shows(first); }));
    EXPECT_FALSE(networks->journal.of("meridian interstitialWithType").empty());
    EXPECT_EQ(InterstitialPlays(log), 0) << "a request that showed nothing";

    // Meridian's request succeeds: it comes up, counted once; its ✕ closes it.
    networks->meridian->outcome = brokertest::Outcome::Load;
    mediation->push(MediationAnswer::With(
        MediationState::SdkCallAd({{"network", "meridianinterstitial"}, {"apid", "m1"}})));
    auto second = MakeStation(1002, false);
    app->ShowPreroll(second);
    ASSERT_TRUE(PumpUntil(interstitialUp));
    // Counted once the platform says its screen is up.
    EXPECT_TRUE(PumpUntil([&] { return InterstitialPlays(log) == 1; }));
    auto cover = Top()->modalViewController()->view();
    std::shared_ptr<platform::ui::Button> close;
    for (const auto& sub : cover->subviews())
        if (auto button = std::dynamic_pointer_cast<platform::ui::Button>(sub)) close = button;
    ASSERT_TRUE(close);
    close->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    ASSERT_TRUE(PumpUntil([&] { return Shows(second); }));

    // A Kestrel interstitial, shown and closed...
    mediation->push(MediationAnswer::With(
        MediationState::SdkCallAd({{"network", "kestrelinterstitial"}, {"pubid", "k1"}})));
    auto third = MakeStation(1003, false);
    app->ShowPreroll(third);
    ASSERT_TRUE(PumpUntil([&] { return !networks->journal.of("kinterstitial1 present").empty(); }));
    auto kestrel = networks->kestrel->interstitials.at(0);
    auto listener = kestrel->delegate.lock();
    ASSERT_TRUE(listener);
    // The network put its screen up and said so; it is counted once up.
    ASSERT_TRUE(kestrel->screen);
    EXPECT_TRUE(PumpUntil([&] { return InterstitialPlays(log) == 2; }));
    CloseKestrelScreen(*kestrel);
    ASSERT_TRUE(PumpUntil([&] { return Shows(third); }));
    // ...reloads itself 30 s later: the page is there, but it was shown.
    listener->interstitialDidReceiveAd(*kestrel);
    PumpUntil([] { return false; }, 0.2);

    // The next due preroll asks the server and shows what it answers.
    mediation->push(MediationAnswer::With(
        MediationState::SdkCallAd({{"network", "kestrelinterstitial"}, {"pubid", "k2"}})));
    const auto before = mediation->requestCount();
    auto fourth = MakeStation(1004, false);
    app->ShowPreroll(fourth);
    ASSERT_TRUE(PumpUntil([&] { return !networks->journal.of("kinterstitial2 present").empty(); }))
        << "the due preroll is shown, not lost";
    EXPECT_EQ(mediation->requestCount(), before + 1);
    EXPECT_FALSE(Shows(fourth)) << "the station waits for the interstitial";
    EXPECT_EQ(InterstitialPlays(log), 3);
    auto fresh = networks->kestrel->interstitials.at(1);
    CloseKestrelScreen(*fresh);
    ASSERT_TRUE(PumpUntil([&] { return Shows(fourth); }));
    EXPECT_EQ(InterstitialPlays(log), 3);
}

// A network's interstitial, prepared off screen and shown by
// displayInterstitial: each notice comes once, and the station starts only
// when the network says the interstitial went away.
TEST_F(AdRolesTest, ANetworkInterstitialIsShownOnceAndTheSwitchGoesOnAfterItCloses) {
    networks = std::make_unique<brokertest::RecordingNetworks>();
    ads = true;
    LaunchToTabs();
    AnswerPrePlay(*app, radio::kStationInfoPrerollByIDCompleteEvent);
    mediation->push(MediationAnswer::With(
        MediationState::SdkCallAd({{"network", "kestrelinterstitial"}, {"pubid", "i1"}})));
    platform::LogCapture log(false);
    auto station = MakeStation(1001, false);

    app->ShowPlayerForStation(station);
    ASSERT_TRUE(PumpUntil([&] { return !networks->journal.of("kinterstitial1 present").empty(); }));
    EXPECT_EQ(networks->journal.of("kinterstitial1"),
              (std::vector<std::string>{"kinterstitial1 setAdUnitID i1", "kinterstitial1 setDelegate set",
                                        "kinterstitial1 loadRequest {}", "kinterstitial1 present"}));
    EXPECT_FALSE(Shows(station)) << "the station waits for the interstitial";

    // The network's screen comes up; the listener dismisses it later.
    auto interstitial = networks->kestrel->interstitials.at(0);
    auto listener = interstitial->delegate.lock();
    ASSERT_TRUE(listener);
    listener->interstitialWillPresentScreen(*interstitial);
    EXPECT_TRUE(app->interstitialPlaying());
    PumpUntil([] { return false; }, 0.3);
    EXPECT_FALSE(Shows(station));
    listener->interstitialWillDismissScreen(*interstitial);
    listener->interstitialDidDismissScreen(*interstitial);
    ASSERT_TRUE(PumpUntil([&] { return Shows(station); }));
    EXPECT_FALSE(app->interstitialPlaying());
    PumpUntil([] { return false; }, 0.5);

    const auto count = [&](const char* line) {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(), std::string(line));
    };
    EXPECT_EQ(count("getInterstitialAdSucceeded!"), 1);
    EXPECT_EQ(count("getInterstitialAdFailed!"), 0);
    EXPECT_EQ(count("interstitialActivated!"), 1);
    EXPECT_EQ(count("interstitialClosed!"), 1);
    EXPECT_EQ(networks->journal.of("kinterstitial1 present").size(), 1u);
    EXPECT_EQ(app->stationCounter(), 2) << "the preroll and the one switch after it";
}

// The first coarse fix of the location service goes into the targeting of
// both ad views and so into the mediation request; without one the request
// goes out at once, without a position.
TEST_F(AdRolesTest, TheTargetingCarriesThePositionOnceTheLocationServiceHasOne) {
    platform::location::Location fix;
    fix.latitude = 38.63;
    fix.longitude = -90.2;
    fix.horizontalAccuracy = 1000;
    platform::location::ScriptedLocationSource script({{30, fix, {}}});
    platform::location::LocationManager::setSourceFactory(
        [&script]() -> std::unique_ptr<platform::location::LocationSource> {  // a dropped copy would stop it
            return std::make_unique<platform::location::ScriptedLocationSource>(script);
        });
    ads = true;
    LaunchToTabs();
    ASSERT_TRUE(app->forceLoc());
    EXPECT_TRUE(script.isStarted()) << "run at start-up";
    // The first switch after launch takes the preroll path; later ones only
    // when this test asks for them.
    app->setShowPreroll(false);
    AnswerPrePlay(*app, radio::kStationInfoPrerollByIDFailedEvent);
    app->ShowPlayerForStation(MakeStation(1999, false));
    ASSERT_TRUE(PumpUntil([&] { return app->playerViewController() != nullptr; }));
    AnswerPrePlay(*app, radio::kStationInfoPrerollByIDCompleteEvent);
    // Each interstitial request is answered with an error: the station starts.
    const auto interstitialTarget = [&](unsigned id) {
        const auto before = mediation->requestCount();
        auto station = MakeStation(id, false);
        app->ShowPreroll(station);
        EXPECT_TRUE(PumpUntil([&] { return Shows(station); }));
        EXPECT_EQ(mediation->requestCount(), before + 1);
        return mediation->field(before, "target_params").value_or("");
    };

    // No position yet: the request goes without one, and nothing waits.
    EXPECT_EQ(app->getCurrentLocation(), std::nullopt);
    EXPECT_EQ(app->targetingParameters()->count("GEOLOCATION"), 0u);
    const std::string without = interstitialTarget(1001);
    EXPECT_EQ(without.find("GEOLOCATION"), std::string::npos) << without;

    // The fix comes: the service takes it and stops asking.
    ASSERT_TRUE(PumpUntil([&] { return app->getCurrentLocation().has_value(); }, 30, 1));
    EXPECT_EQ(app->getCurrentLocation(), (radio::LocationCoordinate{38.63, -90.2}));
    EXPECT_FALSE(script.isStarted());
    EXPECT_EQ(app->targetingParameters()->at("GEOLOCATION"), "38.630000,-90.200000");
    const std::string with = interstitialTarget(1002);
    EXPECT_NE(with.find("GEOLOCATION=>38.630000%2C-90.200000"), std::string::npos) << with;
}

TEST_F(AdRolesTest, SiteAndPartnerFollowTheRequestAndTheTargetingWhatIsKnown) {
    LaunchToTabs();
    app->setSetID("11");
    app->setParterID("p-banner");
    app->setInterstitialsSetID("22");
    app->setInterstitialsParterID("p-int");
    app->setPrePlayLookup([](const radio::CStationInfo&) {});
    EXPECT_EQ(app->siteId(), "11");
    EXPECT_EQ(app->partnerId(), "p-banner");
    app->ShowPreroll(MakeStation(999999, false));  // a station the site-id table does not list
    EXPECT_EQ(app->siteId(), "22");
    EXPECT_EQ(app->partnerId(), "p-int");

    auto preroll = radio::CStationGuidePrerollService::Instance();
    preroll->setIdString("");
    preroll->setFormatString("");
    EXPECT_EQ(app->targetingParameters(),
              (std::map<std::string, std::string>{{"APP_VERSION", "1.0.0"}, {"INT_TYPE", "PreRoll"}}));
    preroll->setIdString("1001");
    preroll->setFormatString("Jazz");
    EXPECT_EQ(app->targetingParameters(),
              (std::map<std::string, std::string>{{"APP_VERSION", "1.0.0"},
                                                  {"INT_TYPE", "PreRoll"},
                                                  {"stationid", "1001"},
                                                  {"partner", "Tavio"},
                                                  {"genre", "Jazz"}}));
}

// --- banners ---

TEST_F(AdRolesTest, AfterAPrerollTheFirstBannerIsThePrerollsAndTheRestTheStaticOne) {
    LaunchToTabs();
    auto preroll = radio::CStationPrerollService::Instance();
    auto banners = radio::CStaticBannerService::Instance();
    preroll->setM_BannerPicUrl("http://b/preroll.png");
    preroll->setM_BannerClickUrl("http://b/preroll-click");
    banners->setM_StaticBannerPicUrl("http://b/static.png");
    banners->setM_StaticBannerClickUrl("http://b/static-click");

    EXPECT_EQ(app->GetClickThrou(), "http://b/static-click") << "no slot clicked yet";
    EXPECT_EQ(app->GetBannerPic(1), "http://b/preroll.png");
    EXPECT_FALSE(app->bannerClick());
    app->setBannerAdURLFlag(1);
    EXPECT_EQ(app->GetClickThrou(), "http://b/preroll-click");
    EXPECT_EQ(app->GetBannerPic(2), "http://b/static.png");
    EXPECT_TRUE(app->bannerClick());
    app->setBannerAdURLFlag(2);
    EXPECT_EQ(app->GetClickThrou(), "http://b/static-click");
    EXPECT_EQ(app->GetBannerPic(1), "http://b/static.png");
    app->setBannerAdURLFlag(1);
    EXPECT_EQ(app->GetClickThrou(), "http://b/static-click");
}

// --- the in-app browser ---

TEST_F(AdRolesTest, TheInAppBrowserOpensTheLinkShowsItsSpinnerEachLoadAndApologisesOnlyOnARealFailure) {
    LaunchToTabs();
    const auto tabs = Top();
    app->ShowFindMusic(server.url("/fam/landing/artist"));
    auto browser = std::dynamic_pointer_cast<WebViewController>(Top());
    ASSERT_TRUE(browser) << "pushed on the main controller";
    EXPECT_EQ(app->m_AdBrowser(), browser);
    ASSERT_TRUE(PumpUntil([&] { return browser->isViewLoaded(); }, 30, 0.05));
    EXPECT_FALSE(app->findMusicFlag()) << "taken by the browser";
    EXPECT_EQ(browser->contentURL(), server.url("/fam/landing/artist"));
    auto web = browser->myWebView();
    // The page comes, and the spinner that showed while it loaded goes.
    ASSERT_TRUE(PumpUntil([&] { return Page(*web).find("<h1>/fam/landing/artist</h1>") != std::string::npos; }));
    ASSERT_TRUE(PumpUntil([&] { return !web->isLoading() && !browser->progressShowing(); }));
    const std::string page = Page(*web);
    EXPECT_NE(page.find("<h1>/fam/landing/artist</h1>"), std::string::npos) << page;

    // Interrupted loads are no failure: the page stays, and the next load spins again.
    for (const auto& interruption : {platform::Error("NSURLErrorDomain", platform::net::kURLErrorCancelled),
                                     platform::Error("WebKitErrorDomain", platform::web::kWebKitErrorFrameLoadInterrupted)}) {
        SCOPED_TRACE(interruption.code);
        browser->webViewDidStartLoad(*web);
        EXPECT_TRUE(browser->progressShowing());
        browser->didFailLoadWithError(*web, interruption);
        EXPECT_FALSE(browser->progressShowing());
        PumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(Page(*web), page);
    }
    browser->webViewDidStartLoad(*web);
    ASSERT_TRUE(browser->progressIndicator());
    EXPECT_TRUE(browser->progressIndicator()->isAnimating()) << "the spinner shows again";

    // A real failure: the apology.
    browser->didFailLoadWithError(*web, platform::Error("NSURLErrorDomain", -1003, "host not found"));
    EXPECT_FALSE(browser->progressShowing());
    EXPECT_TRUE(PumpUntil([&] {
        return Page(*web).find(WebViewController::kApologyPage) !=
               std::string::npos;
    }));

    // Close: back where the listener was.
    browser->closeButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    EXPECT_EQ(app->m_AdBrowser(), nullptr);
    EXPECT_EQ(Top(), tabs);
}

TEST_F(AdRolesTest, TheBrowserOpensTheBannerClickThroughOrEmptyWithoutOne) {
    LaunchToTabs();
    radio::CStaticBannerService::Instance()->setM_StaticBannerClickUrl("");
    app->showAdBrowser();
    auto browser = std::dynamic_pointer_cast<WebViewController>(Top());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(PumpUntil([&] { return browser->isViewLoaded(); }, 30, 0.05));
    EXPECT_EQ(browser->contentURL(), "");
    EXPECT_FALSE(browser->myWebView()->isLoading());
    app->HideAdBrowser();
    EXPECT_EQ(app->m_AdBrowser(), nullptr);

    // The static banner's click-through, once known, is what it opens.
    const std::string click = server.url("/fam/landing/banner");
    radio::CStaticBannerService::Instance()->setM_StaticBannerClickUrl(click);
    app->showAdBrowser();
    browser = std::dynamic_pointer_cast<WebViewController>(app->m_AdBrowser());
    EXPECT_TRUE(PumpUntil([&] { return Top() == browser; }, 30, 0.05));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(PumpUntil([&] { return browser->isViewLoaded(); }, 30, 0.05));
    EXPECT_EQ(browser->contentURL(), click);
    EXPECT_TRUE(PumpUntil([&] { return Page(*browser->myWebView()).find("/fam/landing/banner") != std::string::npos; }));
    app->HideAdBrowser();
}

TEST_F(AdRolesTest, TheAddressFieldShowsTheOpenedAddressAndOpensWhatIsTypedThere) {
    LaunchToTabs();
    app->ShowFindMusic(server.url("/fam/landing/first"));
    auto browser = std::dynamic_pointer_cast<WebViewController>(Top());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(PumpUntil([&] { return browser->isViewLoaded(); }, 30, 0.05));
    auto field = browser->addressField();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), server.url("/fam/landing/first"));
    auto web = browser->myWebView();
    ASSERT_TRUE(PumpUntil([&] { return Page(*web).find("/fam/landing/first") != std::string::npos && !web->isLoading(); }));

    struct Case {
        const char* name;
        std::string typed;
        std::string shows;  // what the page then holds
    };
    const Case cases[] = {
        {"an address", server.url("/fam/landing/typed"), "<h1>/fam/landing/typed</h1>"},
        {"an address with blanks around it", "  " + server.url("/fam/landing/blanks") + " ", "<h1>/fam/landing/blanks</h1>"},
        {"nothing: the page stays", "   ", "<h1>/fam/landing/blanks</h1>"},
        {"no address at all: the apology", "not an address", WebViewController::kApologyPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(field->becomeFirstResponder());
        field->setText("");
        field->insertText(c.typed);
        field->pressReturn();
        EXPECT_FALSE(field->isEditing()) << "the return key ends the editing";
        EXPECT_TRUE(PumpUntil([&] { return Page(*web).find(c.shows) != std::string::npos && !web->isLoading(); }))
            << Page(*web);
    }
    browser->doClose();
    EXPECT_EQ(app->m_AdBrowser(), nullptr);
}

// The browser is up only while it is on the main controller's stack:
// however it was taken down, the next link opens a browser again, and only one.
TEST_F(AdRolesTest, HoweverTheBrowserWasTakenDownTheNextLinkOpensItAgain) {
    struct Case {
        const char* name;
        std::function<void()> takeDown;
    };
    const Case cases[] = {
        {"its own close", [&] { std::dynamic_pointer_cast<WebViewController>(app->m_AdBrowser())->doClose(); }},
        {"the no-internet screen, then Try again",
         [&] {
             app->ShowNoInternetView();
             ASSERT_TRUE(PumpUntil([&] { return app->mainController()->modalViewController() == app->noInternet(); }));
             EXPECT_TRUE(app->mainController()->viewControllers().empty());
             app->OnRetry();
             ASSERT_TRUE(PumpUntil([&] {
                 return !app->mainController()->modalViewController() &&
                        !app->mainController()->viewControllers().empty();
             }, 30, 0.05));
         }},
        // Last: the program is then to be upgraded.
        {"a forced upgrade",
         [&] {
             app->ShowForceUpgradeView();
             ASSERT_TRUE(PumpUntil([&] { return app->bForcedUpgrade(); }));
             EXPECT_TRUE(app->mainController()->viewControllers().empty());
         }},
    };
    LaunchToTabs();
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = server.url("/fam/landing/before-" + std::to_string(round));
        app->ShowFindMusic(before);
        ASSERT_TRUE(std::dynamic_pointer_cast<WebViewController>(Top()));
        c.takeDown();
        EXPECT_EQ(app->m_AdBrowser(), nullptr);

        const std::string after = server.url("/fam/landing/after-" + std::to_string(round++));
        app->ShowFindMusic(after);
        auto browser = std::dynamic_pointer_cast<WebViewController>(Top());
        ASSERT_TRUE(browser) << "a new browser on top";
        EXPECT_EQ(app->m_AdBrowser(), browser);
        ASSERT_TRUE(PumpUntil([&] { return browser->isViewLoaded(); }, 30, 0.05));
        EXPECT_EQ(browser->contentURL(), after);
        const auto& stack = app->mainController()->viewControllers();
        EXPECT_EQ(std::count_if(stack.begin(), stack.end(),
                                [](const auto& vc) { return std::dynamic_pointer_cast<WebViewController>(vc) != nullptr; }),
                  1);
        browser->doClose();
        EXPECT_EQ(app->m_AdBrowser(), nullptr);
    }
}

// The media keys act on the in-app browser and on the browse screens as on
// the now-playing screen: play/pause turns the background loop over, next
// track starts it, before the station's own press.
TEST_F(AdRolesTest, TheMediaKeysTurnTheBackgroundLoopOnTheBrowserAndTheBrowseScreens) {
    LaunchToTabs();
    app->PlayRadio(MakeStation(1, false)->station());
    auto& application = platform::ui::Application::sharedApplication();
    application.enterBackground();  // makes the silent loop
    ASSERT_TRUE(app->audioPlayer());
    application.enterForeground();
    application.becomeActive();
    ASSERT_FALSE(app->audioPlayer()->isPlaying());

    auto browser = std::make_shared<WebViewController>();
    struct Case {
        const char* name;
        std::function<void(const platform::ui::Event&)> send;
    };
    const Case cases[] = {
        {"the in-app browser", [&](const platform::ui::Event& e) { browser->remoteControlReceivedWithEvent(e); }},
        {"a browse screen", [](const platform::ui::Event& e) { BrowseScreen::RemoteControl(e); }},
    };
    using platform::ui::EventSubtype;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send(*platform::ui::Event::remoteControlEvent(EventSubtype::RemoteControlTogglePlayPause));
        EXPECT_TRUE(app->audioPlayer()->isPlaying()) << "play/pause turns the loop over";
        c.send(*platform::ui::Event::remoteControlEvent(EventSubtype::RemoteControlTogglePlayPause));
        EXPECT_FALSE(app->audioPlayer()->isPlaying());
        c.send(*platform::ui::Event::remoteControlEvent(EventSubtype::RemoteControlNextTrack));
        EXPECT_TRUE(app->audioPlayer()->isPlaying()) << "next track starts it";
        app->audioPlayer()->pause();
    }
}

}  // namespace
}  // namespace player::testing
