// Every client that reads a server's answer, served by the simulator in this
// process the largest answer it takes: its ordinary answer padded with
// blanks to the client's limit (sim::Misbehaviour::paddedBody), which every
// text format allows after its document. A format that blanks would break
// (Lumina's zip packages) is made that long by its own service instead, as
// a whole archive. Reading, parsing and applying such an answer is work of a
// worker's kind: the main-loop check by kind must not fire, whatever the
// machine's load. The answer is then applied (or refused with the client's
// own failure), and the client's next request, answered ordinarily, works.
// One byte past a limit is refused whole, and nothing the client held before
// is lost.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerDelegate.h"
#include "analytics/KANDataDispatcher.h"
#include "analytics/KANEvent.h"
#include "analytics/KANHTTPResponseParser.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdNetworks.h"
#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADObjectPrivate.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaDownloadFile.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/sim/MeridianAdServerService.h"
#include "ads/vireo/AnalyticsNVIRAds.h"
#include "apps/scenarios/AdsScenario.h"
#include "apps/shell/AdNetworks.h"
#include "apps/tests/SlotDelegate.h"
#include "apps/tests/TavioRunner.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/Reachability.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "radio/CBaseXMLService.h"
#include "radio/CEventMgr.h"
#include "radio/CGenreGuideService.h"
#include "radio/CGenreInfo.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CStation.h"
#include "radio/CStationGeoGuideService.h"
#include "radio/CStationGuideService.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"
#include "sim/AnalyticsCollector.h"
#include "sim/MediationService.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "sim/WarblerService.h"
#ifdef TAVIO_APPS_TESTS_HAVE_TRACKING
#include "platform/foundation/Date.h"
#include "tracking/LuminaTrackedEvent.h"
#include "tracking/MMBroadcaster.h"
#include "tracking/sim/TrackingCollectorService.h"
#endif
#include "social/plaza/PZRequest.h"
#include "social/warbler/XAuthWarblerEngine.h"

namespace apptest {
namespace {

using platform::testing::PumpUntil;
using scenarios::AdSource;
using scenarios::AdsScenario;
using Lines = std::vector<std::string>;

// The bus events a radio service fires, from any thread.
class RadioEvents {
public:
    explicit RadioEvents(std::vector<std::string> names) {
        for (const auto& name : names) {
            radio::CEventMgr::Register(
                this,
                [this, name](const platform::Notification&) {
                    std::lock_guard lock(mutex_);
                    fired_.push_back(name);
                },
                name);
        }
    }
    ~RadioEvents() { radio::CEventMgr::Unregister(this); }
    RadioEvents(const RadioEvents&) = delete;
    RadioEvents& operator=(const RadioEvents&) = delete;
    Lines fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        fired_.clear();
    }

private:
    mutable std::mutex mutex_;
    Lines fired_;
};

// What a Warbler engine reports, one line a callback; it holds the sign-in.
struct WarblerCalls : social::XAuthWarblerEngineDelegate {
    Lines calls;
    bool requestSucceeded(const std::string&) override { return note("succeeded"); }
    bool requestFailed(const std::string&, const platform::Error& e) override {
        return note("failed " + e.domain + " " + std::to_string(e.code));
    }
    bool connectionFinished(const std::string&) override { return note("finished"); }
    bool statusesReceived(const platform::Array&, const std::string&) override { return note("statuses"); }
    std::optional<std::string> cachedWarblerXAuthAccessTokenStringForUsername(const std::string&) override {
        return std::string("oauth_token=") + sim::warbler::kAccessToken +
               "&oauth_token_secret=" + sim::warbler::kAccessTokenSecret + "&user_id=1001&screen_name=" +
               sim::warbler::kScreenName + "&x_auth_expires=0";
    }
    bool note(std::string line) {
        calls.push_back(std::move(line));
        return true;
    }
};

// What a Plaza request reports: "load" or "fail".
struct PlazaCalls : social::PZRequestDelegate {
    Lines calls;
    bool didLoad(social::PZRequest&, const platform::Value& value) override {
        calls.push_back(value.isDictionary() ? "load" : "load of no object");
        return true;
    }
    bool didFailWithError(social::PZRequest&, const platform::Error& e) override {
        calls.push_back("fail " + e.domain + " " + std::to_string(e.code));
        return true;
    }
};

// The Lumina setting under which its runtime asks for its configuration
// whenever it is told to.
constexpr const char* kLuminaCacheDebugKey = "MMCacheDebugLevel";

// The ad whose package the Lumina rows fetch.
constexpr const char* kLuminaPackageAd = "largest-package";

// Whether the Lumina runtime took its configuration.
struct ConfigurationCalls : lumina::AdServerDelegate {
    Lines calls;
    void adRequestCompleted() override { calls.push_back("completed"); }
    void adRequestFailed() override { calls.push_back("failed"); }
    void downloadingAd(int, int) override {}
};

class LargestAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime();
        server.installAllServices();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        AdsScenario::Arrange(server);
        mediation = sim::ServiceState<sim::MediationState>::Of(server);
        for (const char* key : kServiceKeys) setenv(key, server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        radio::CUtil::SetFlagsProbe([](const std::string&) -> std::optional<std::uint32_t> {
            return radio::CUtil::kReachable | radio::CUtil::kIsDirect;
        });
        networks = std::make_unique<broker::AdNetworkRegistry::Registration>(shell::LinkedAdNetworks());
    }
    void TearDown() override {
        dropSlot();
        networks.reset();
        EXPECT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
        platform::RunLoop::main().runPending();
        radio::CGenreGuideService::ResetInstance();
        radio::CStationGeoGuideService::ResetInstance();
        radio::CStationGuideService::ResetInstance();
        radio::CInteractiveRadioService::ResetInstance();
        radio::CUtil::SetFlagsProbe({});
        radio::CUtil::ResetInstance();
        for (const char* key : kServiceKeys) unsetenv(key);
        unsetenv(kLuminaCacheDebugKey);
        platform::net::Reachability::clearOverrides();
        server.stop();
        platform::Clock::useRealTime();
    }
    static void settle() { PumpUntil([] { return false; }, 0.3); }

    // A banner slot on screen whose requests the mediation host hands to `source`.
    void showSlotFor(AdSource source) {
        const sim::Server* at = &server;
        mediation->setChooser([at, source](const sim::MediationState::Fields&) {
            return std::optional<sim::MediationAnswer>(AdsScenario::BannerAnswer(*at, source));
        });
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        delegate->controller = std::make_shared<platform::ui::ViewController>();
        window->setRootViewController(delegate->controller);
        window->makeKeyAndVisible();
        view = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
    }
    // The slot's next banner, and its one notice ("" when none came).
    std::string askForBanner() {
        delegate->notices.clear();
        view->getAdWithNotification();
        PumpUntil([&] { return !delegate->notices.empty(); }, 120);
        settle();
        return delegate->notices.size() == 1 ? delegate->notices[0] : platform::Join(delegate->notices, ",");
    }
    void dropSlot() {
        if (view) view->removeFromSuperview();
        view.reset();
        server.clearMisbehaviours();
        settle();
        if (window) window->setHidden(true);
        window.reset();
    }

    // Asks the Lumina runtime for its configuration at once; what its
    // delegate heard ("completed", "failed").
    static std::string askLuminaConfiguration() {
        auto adServer = lumina::LuminaAdServer::shared();
        if (!adServer) return "no ad server";
        auto calls = std::make_shared<ConfigurationCalls>();
        const auto previous = adServer->delegate();
        adServer->setDelegate(calls);
        adServer->attemptCacheLoad();
        PumpUntil([&] { return !calls->calls.empty(); }, 120);
        adServer->setDelegate(previous);
        return platform::Join(calls->calls, ",");
    }
    static std::string luminaPackagePath() {
        return std::string(sim::LuminaAdHost::kPackagePrefix) + kLuminaPackageAd + ".zip";
    }
    // Lumina's package ad, `length` bytes long (a stored file fills it), or
    // its ordinary package.
    void setLuminaPackage(std::optional<std::uint64_t> length) {
        auto host = sim::LuminaAdHost::Of(server);
        ASSERT_TRUE(host);
        sim::LuminaPackage package;
        package.entries.push_back({std::string(kLuminaPackageAd) + "/", "", sim::LuminaZipEntry::Kind::Folder, std::nullopt});
        package.entries.push_back({std::string(kLuminaPackageAd) + "/index.html", "<html><body>ad</body></html>",
                                   sim::LuminaZipEntry::Kind::File, std::nullopt});
        if (length) package.paddedTo = sim::LuminaPackage::Padding{std::string(kLuminaPackageAd) + "/filler.bin", *length};
        host->setAdPackage(kLuminaPackageAd, std::move(package));
    }
    // The configuration lists the package ad at a version of its own each
    // time, so the runtime fetches its package anew. Answers what the store
    // then holds of it: "applied" (the new version), "kept the last" (the
    // version before), or what else it found.
    std::string fetchLuminaPackage() {
        auto host = sim::LuminaAdHost::Of(server);
        if (!host) return "no Lumina host";
        const std::int32_t version = ++luminaPackageVersion;
        using platform::Value;
        sim::LuminaConfiguration configuration;
        configuration.ads.push_back({kLuminaPackageAd, static_cast<std::int16_t>(version),
                                     Value::dict({{"adID", Value(kLuminaPackageAd)},
                                                  {"adVersion", Value(version)},
                                                  {"adType", Value(3)},  // a page: nothing to decode
                                                  {"adSlotType", Value(3)},
                                                  {"width", Value(320)},
                                                  {"height", Value(50)},
                                                  {"mainFile", Value("index.html")}}),
                                     ""});
        host->setConfiguration(std::move(configuration));
        const std::string path = luminaPackagePath();
        const int before = host->served()[path];
        const std::string configured = askLuminaConfiguration();
        if (configured != "completed") return "configuration " + configured;
        // Its pass ends once its one ad ends, fetched or refused.
        const bool ended = PumpUntil(
            [&] {
                const auto pass = lumina::LuminaAdServer::passState();
                return host->served()[path] > before && pass.passSize > 0 && pass.finished >= pass.passSize;
            },
            120);
        if (!ended) return "the download pass did not end";
        // What the store holds, read on its thread after the pass's record.
        bool answered = false;
        std::optional<std::int32_t> stored;
        lumina::LuminaAdServer::adWithID(kLuminaPackageAd, [&](std::shared_ptr<lumina::MMCachedAd> ad) {
            answered = true;
            if (ad) stored = ad->adVersion;
        });
        if (!PumpUntil([&] { return answered; }, 120)) return "the store did not answer";
        if (!stored) return "nothing stored";
        if (*stored == version) return "applied";
        if (*stored == version - 1) return "kept the last";
        return "stored version " + std::to_string(*stored) + " of " + std::to_string(version);
    }

    // Runs the main loop until one of `events` fired; its name, or "".
    static std::string waitForOne(const RadioEvents& events) {
        PumpUntil([&] { return !events.fired().empty(); }, 120);
        const Lines fired = events.fired();
        return fired.size() == 1 ? fired[0] : platform::Join(fired, ",");
    }

    sim::Server server;
    std::shared_ptr<sim::MediationState> mediation;
    std::unique_ptr<broker::AdNetworkRegistry::Registration> networks;
    std::shared_ptr<SlotDelegate> delegate = std::make_shared<SlotDelegate>();
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<broker::AdBrokerViewPrivate> view;
    std::int32_t luminaPackageVersion = 0;
};

TEST_F(LargestAnswerTest, EachClientTakesTheLargestAnswerOffTheMainLoopAndItsNextRequestWorks) {
    struct Case {
        const char* name;
        const char* path;   // the route whose answer is padded ("" for the analytics collector)
        std::size_t limit;  // the largest body the client takes there
        std::function<void()> prepare;
        // Asks once and answers what the client made of it.
        std::function<std::string()> ask;
        std::string applied;  // what ask answers when the answer is taken
        // When set, the route's answer is made `length` bytes long by its
        // service, or its ordinary one for nullopt (a format blanks break).
        std::function<void(std::optional<std::uint64_t> length)> sizeAnswer = {};
        std::uint64_t past = 0;       // bytes past the limit of the large answer
        std::string largestOutcome = {};  // what ask answers for it, when not `applied`
    };
    // The analytics hits go to a collector of their own.
    sim::AnalyticsCollector collector;
    ASSERT_TRUE(collector.start());
    setenv(analytics::KANDataDispatcher::kCollectorURLKey, collector.baseURL().c_str(), 1);
    struct DispatchCalls : analytics::KANDataDispatcherDelegate {
        void dataDispatcherDispatched(analytics::KANDataDispatcher&, const analytics::KANEvent&) override { ++sent; }
        void dataDispatcherDidComplete(analytics::KANDataDispatcher&) override { ++completed; }
        int sent = 0, completed = 0;
    };
    std::int64_t nextEvent = 0;
    const std::size_t kLoadLimit = platform::net::URLRequest::kDefaultMaximumBodyLength;
    auto banner = [&](AdSource source) { return [this, source] { showSlotFor(source); }; };
    auto askBanner = [&] { return askForBanner(); };
    auto startLumina = [this] {
        showSlotFor(AdSource::Lumina);
        askForBanner();  // the runtime starts
        setenv(kLuminaCacheDebugKey, lumina::kCacheDebugCode, 1);
    };
    // The runtime started by the configuration's row: asked for a banner
    // again, with ads cached by then, its picture's rendering would wait
    // for the manual clock.
    auto luminaStarted = [] { setenv(kLuminaCacheDebugKey, lumina::kCacheDebugCode, 1); };
    auto luminaPackage = [this](std::optional<std::uint64_t> length) { setLuminaPackage(length); };
    const std::vector<Case> cases = {
        {"mediation host's own ad", "/fam/iPhoneGetAd.php", kLoadLimit, banner(AdSource::Mediation), askBanner,
         "getAdSucceeded"},
        {"Meridian's ad", sim::MeridianAdServer::kAdPath, ads::meridian::kMMAnswerBounds.maximumBodyLength,
         banner(AdSource::Meridian), askBanner, "getAdSucceeded"},
        {"Vireo's playlist", "/adserver/iphone.php", vireo::AnalyticsNVIRAds::kMaxPlaylistBytes,
         banner(AdSource::Vireo), askBanner, "getAdSucceeded"},
        {"Kestrel's ad page", "/kads/ad", ads::kestrel::KADCachedFile::kMaximumBodyLength, banner(AdSource::Kestrel), askBanner, "getAdSucceeded"},
        // Fetched afresh (nothing cached, no revalidation date); the next
        // request reads it back from the cache.
        {"Kestrel's core script", "/kads/sdk-core-v40.js", ads::kestrel::KADCachedFile::kMaximumBodyLength,
         [this] {
             using namespace ads::kestrel;
             KADCachedFile::initWithDelegate({}, KADObjectPrivate::coreScriptURL())->invalidate();
             KADCachedFile::waitForFiles();
             KADStatisticsCore::initWithIdentifier("KADObjectPrivate")->removeObjectForKey("expireDate");
             showSlotFor(AdSource::Kestrel);
         },
         askBanner, "getAdSucceeded"},
        // The runtime asks for its configuration on its own schedule, and
        // fills a slot from its cache: its server is asked directly, with
        // the setting that lets it ask again at once.
        {"Lumina's configuration", "/ad", lumina::kMaxConfigurationBytes, startLumina,
         [] { return askLuminaConfiguration(); }, "completed"},
#ifdef TAVIO_APPS_TESTS_HAVE_TRACKING
        // The upload of the runtime's tracking (started by the row above).
        {"Lumina tracking's upload answer", "/event", tracking::MMBroadcaster::kMaxAnswerBytes, [] {},
         [this] {
             auto collector = sim::TrackingCollector::Of(server);
             if (!collector) return std::string("no tracking collector");
             auto& broadcaster = tracking::MMBroadcaster::sharedInstance();
             if (!PumpUntil([&] { return broadcaster.available(); }, 120)) return std::string("never available");
             const std::size_t before = collector->uploads().size();
             tracking::LuminaTrackedEvent event;
             event.eventID = 1;
             event.eventType = "largest-answer";
             event.timestamp = platform::Date::now();
             broadcaster.sendEvents({event});
             const bool sent = PumpUntil([&] { return collector->uploads().size() > before; }, 120);
             const bool answered = PumpUntil([&] { return broadcaster.available(); }, 120);
             return std::string(sent ? "uploaded" : "not uploaded") + (answered ? ", answered" : ", unanswered");
         },
         "uploaded, answered"},
#endif
        // A package is a zip archive, which blanks after it would break: the
        // host makes the archive itself that long, a whole package. Taken at
        // the limit; one byte over it, refused and the last package kept.
        // (The runtime was started by the configuration's row.)
        {"Lumina's ad package", "", lumina::kMaxPackageDownloadBytes, luminaStarted,
         [this] { return fetchLuminaPackage(); }, "applied", luminaPackage},
        {"Lumina's ad package one byte over", "", lumina::kMaxPackageDownloadBytes, luminaStarted,
         [this] { return fetchLuminaPackage(); }, "applied", luminaPackage, 1, "kept the last"},
        {"radio: the genres", "/GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution", kLoadLimit,
         [] {},
         [] {
             radio::CGenreGuideService::ResetInstance();  // the list is fetched once per run
             RadioEvents events({radio::kGenresByDistributionCompleteEvent, radio::kGenresByDistributionFailedEvent});
             radio::CGenreGuideService::Instance()->GetGenresByDistribution("tavio");
             const std::string fired = waitForOne(events);
             return fired + (radio::CGenreGuideService::Instance()->GetGenreCount() > 0 ? " with genres" : "");
         },
         std::string(radio::kGenresByDistributionCompleteEvent) + " with genres"},
        {"radio: the cities", "/GuideWebServices/StationGuideGeoService.asmx/GetAllLocationsByDistribution",
         kLoadLimit, [] {},
         [] {
             radio::CStationGeoGuideService::ResetInstance();  // the list is fetched once per run
             RadioEvents events({radio::kCitiesByDistCompleteEvent, radio::kCitiesByDistFailedEvent});
             radio::CStationGeoGuideService::Instance()->GetCitiesByDistribution("tavio");
             const std::string fired = waitForOne(events);
             return fired + (radio::CStationGeoGuideService::Instance()->GetCityCount() > 0 ? " with cities" : "");
         },
         std::string(radio::kCitiesByDistCompleteEvent) + " with cities"},
        {"radio: a genre's stations", "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight",
         kLoadLimit, [] {},
         [] {
             RadioEvents events({radio::kStationsByGenreCompleteEvent, radio::kStationsByGenreFailedEvent});
             radio::CGenreInfo jazz(12206, "Jazz");
             jazz.Prepare();
             radio::CStationGuideService::Instance()->GetStationsForGenre(jazz, "tavio", 1, 300);
             const std::string fired = waitForOne(events);
             const bool listed = !jazz.stationList().empty();
             jazz.Unprepare();
             return fired + (listed ? " with stations" : "");
         },
         std::string(radio::kStationsByGenreCompleteEvent) + " with stations"},
        {"radio: the relay's next song", radio::CInteractiveRadioService::kNextItemPath, kLoadLimit, [] {},
         [] {
             RadioEvents events(
                 {radio::kInteractiveStationInfoCompleteEvent, radio::kInteractiveStationInfoFailedEvent});
             auto station = std::make_shared<radio::CStation>("Pop Mix", "Your Hits, Your Way", false);
             station->setStationID(1026);  // an interactive station of the simulated guide
             station->AddInteractive(true);
             radio::CInteractiveRadioService::Instance()->GetNextInteractiveSong(station, "tavio");
             return waitForOne(events);
         },
         radio::kInteractiveStationInfoCompleteEvent},
        {"the analytics collector's answer", "", analytics::KANHTTPResponseParser::kMaxAnswerBytes, [] {},
         [&] {
             DispatchCalls calls;
             auto dispatcher = analytics::KANDataDispatcher::WithAccountID("UA-1", 1, &calls,
                                                                           {"127.0.0.1", collector.port()});
             auto event = analytics::KANEvent::WithCategory("Radio", "play", std::nullopt, -1);
             event.eventID = ++nextEvent;
             dispatcher->dispatchEvents({event});
             PumpUntil([&] { return calls.completed > 0; }, 120);
             return "completed " + std::to_string(calls.completed) + ", sent " + std::to_string(calls.sent);
         },
         "completed 1, sent 1"},
        {"Warbler's timeline", "/statuses/friends_timeline.xml", social::KelvoWarblerEngine::kMaximumAnswerLength,
         [] {},
         [] {
             auto calls = std::make_shared<WarblerCalls>();
             auto engine = social::XAuthWarblerEngine::XAuthWarblerEngineWithDelegate(calls);
             engine->setConsumerKey(sim::warbler::kConsumerKey);
             engine->setConsumerSecret(sim::warbler::kConsumerSecret);
             if (!engine->isAuthorized()) return std::string("not signed in");
             if (!engine->getFollowedTimelineSinceID(0, 0, 0)) return std::string("not asked");
             PumpUntil([&] { return !calls->calls.empty() && calls->calls.back() == "finished"; }, 120);
             return platform::Join(calls->calls, ",");
         },
         "succeeded,statuses,finished"},
        {"Plaza's Graph answer", "/me", social::PZRequest::kMaximumAnswerLength, [] {},
         [this] {
             auto calls = std::make_shared<PlazaCalls>();
             auto request = social::PZRequest::getRequestWithParams({{"access_token", "PZ.1.1"}}, "GET", calls,
                                                                    server.url("/me"));
             request->connect();
             PumpUntil([&] { return !request->loading(); }, 120);
             return platform::Join(calls->calls, ",");
         },
         "load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.sizeAnswer ? luminaPackagePath() : c.path;
        const bool toCollector = path.empty();
        auto pad = [&](std::optional<std::uint64_t> length) {
            if (c.sizeAnswer) return c.sizeAnswer(length);
            const sim::Misbehaviour how = length ? sim::Misbehaviour::paddedBody(*length) : sim::Misbehaviour{};
            toCollector ? collector.setMisbehaviour(how) : server.setMisbehaviour(path, how);
        };
        auto asked = [&] { return toCollector ? collector.requestCount() : server.requestsTo(path).size(); };
        c.prepare();
        {
            platform::testing::MainThreadViolations violations;
            pad(c.limit + c.past);
            const std::size_t before = asked();
            EXPECT_EQ(c.ask(), c.largestOutcome.empty() ? c.applied : c.largestOutcome) << "the largest answer";
            EXPECT_GT(asked(), before) << "the padded route was asked";
            pad(std::nullopt);
            EXPECT_EQ(c.ask(), c.applied) << "the next request, answered ordinarily";
            EXPECT_EQ(violations.take(), Lines{}) << "work of a worker's kind on the main loop";
        }
        dropSlot();
        if (HasFailure()) break;
    }
    unsetenv(analytics::KANDataDispatcher::kCollectorURLKey);
}

}  // namespace
}  // namespace apptest
