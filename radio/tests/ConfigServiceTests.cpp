// The remote configuration against the simulator's configuration files: what
// reaches the hub, which file is read, and the upgrade checks.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/RadioEvents.h"
#include "radio/Version.h"
#include "radio/tests/RemoteServiceTestSupport.h"
#include "sim/ConfigService.h"

namespace radio {
namespace {

using testing::RemoteServiceTest;
using testing::ServiceEvents;
using Config = CVersionAndPrerollConfigService;

// Runs configuration fetches against simulated answers and checks four outputs: the hub's
// settings, the service's getters, the visible alerts and the posted events. A test first arranges
// its inputs, such as the running version, the tap count or the served file, because the fetch
// reads them as it runs. Values pass from the XML into the service instance, and some go on into
// the hub. Resetting the instance clears the service but leaves the hub as it was, so tests that
// loop over cases put hub fields back by hand. The last two tests use plain threads to run fetches
// beside readers and beside each other.
class ConfigService : public RemoteServiceTest {
protected:
    // The base class prepares the hub and server first. Version 0.1 is not older than the one in
    // the simulator's default file, so a plain fetch raises no alert; tests that want one lower
    // the version to 0.0.9.
    void SetUp() override {
        RemoteServiceTest::SetUp();
        hub.setAppVersion(std::make_shared<Version>("0.1"));
    }
    // Fetches the file as the application does: on a worker (the fetch is a
    // synchronous load), then the main loop runs what the worker handed it.
    static std::shared_ptr<Config> Fetch() {
        auto config = Config::Instance();
        platform::testing::OnWorker([&] { config->GetVersionPrerollInfo(); });
        // Work posted by the fetch, such as the upgrade alert, stays queued until this turn of the
        // main loop. Without it AlertMessages() would come back empty even when an upgrade was
        // found.
        platform::RunLoop::main().runPending();
        return config;
    }
    // Serves `xml` as the production file and reads it.
    std::shared_ptr<Config> Read(const std::string& xml) {
        // The answer has to be in place before the fetch, which loads synchronously and takes
        // whatever the server holds at that moment.
        server.respond("GET", sim::ConfigService::kProductionPath, sim::Response::xml(xml));
        return Fetch();
    }
    // Gives the texts in the order of the visible alerts. An empty vector means no alert, so one
    // comparison checks both the number of alerts and their wording.
    static std::vector<std::string> AlertMessages() {
        std::vector<std::string> messages;
        for (const auto& a : platform::ui::AlertView::visibleAlerts()) messages.push_back(a->message());
        return messages;
    }
};

TEST_F(ConfigService, SpreadsTheProductionFileIntoTheHubAndKeepsTheRest) {
    // Listens from before the fetch and for both outcomes, so comparing names() with a single
    // completion also shows that no failure was posted.
    ServiceEvents events({kVersionInfoCompleteEvent, kVersionInfoFailedEvent});
    auto config = Fetch();
    EXPECT_EQ(events.names(), std::vector<std::string>{kVersionInfoCompleteEvent});
    EXPECT_EQ(server.requestsTo(sim::ConfigService::kProductionPath).size(), 1u);

    // Switches and ad placements, in the hub.
    EXPECT_TRUE(hub.showPreroll());
    EXPECT_TRUE(hub.showStaticBanner());
    EXPECT_TRUE(hub.showPrerollOnlyOnWiFi());
    EXPECT_EQ(config->kNumstation(), 2);
    // The hub holds the setting plus one: the file's 2 becomes a period of 3.
    EXPECT_EQ(hub.m_perturns(), 3);
    EXPECT_EQ(hub.setID(), "6101");
    EXPECT_EQ(hub.parterID(), "a1b2c3d4e5f60718");
    EXPECT_EQ(hub.interstitialsSetID(), "6102");
    EXPECT_EQ(hub.interstitialsParterID(), "a1b2c3d4e5f60718");
    // Limits, sharing texts and the analytics account stay with the service.
    EXPECT_EQ(config->kFavStationNo(), "25");
    EXPECT_EQ(config->kFavSongNo(), "50");
    EXPECT_EQ(config->kHisStationNo(), "30");
    EXPECT_EQ(config->kHisSongNo(), "100");
    EXPECT_EQ(config->WarblerStation(), "Listening to [station name] on #Tavio");
    EXPECT_EQ(config->PlazaSongLinkLable(), "Listen on Tavio");
    EXPECT_EQ(config->kestrelAccount(), "UA-0000000-1");
    EXPECT_EQ(config->supportEmail(), "support@tavio.example");
    EXPECT_EQ(config->upgradeLink(), "http://apps.tavio.example/player/upgrade");
    // The running version is the newest: nothing to ask.
    EXPECT_TRUE(config->isCurrent());
    EXPECT_TRUE(AlertMessages().empty());
    EXPECT_EQ(hub.forcedUpgrades, 0);

    // A second file changes only what it names.
    Read("<config><FavSongNo>7</FavSongNo></config>");
    // `config` still points at the instance Read() fetched into, since no reset came between. A
    // reset would bring back the defaults and lose the values checked below.
    EXPECT_EQ(config->kFavSongNo(), "7");
    EXPECT_EQ(config->kFavStationNo(), "25");
    EXPECT_EQ(config->kestrelAccount(), "UA-0000000-1");
    EXPECT_EQ(config->supportEmail(), "support@tavio.example");
}

TEST_F(ConfigService, TheStagingTapsReadTheStagingFile) {
    // The tap count in the hub selects the path, so it is set before the fetch.
    hub.setBtnClickCount(Config::kStagingAccessTotal);
    auto config = Fetch();
    EXPECT_EQ(server.requestsTo(sim::ConfigService::kStagingPath).size(), 1u);
    // The staging file replaces the production file for this fetch; it is not read in addition to
    // it.
    EXPECT_TRUE(server.requestsTo(sim::ConfigService::kProductionPath).empty());
    EXPECT_FALSE(hub.showPreroll());
    EXPECT_FALSE(hub.showStaticBanner());
    EXPECT_FALSE(hub.showPrerollOnlyOnWiFi());
    EXPECT_EQ(hub.m_perturns(), 1);
    // The production file gives 6101 here and 25 for the favourite stations below, so these values
    // can only have come from staging.
    EXPECT_EQ(hub.setID(), "9901");
    EXPECT_EQ(config->kFavStationNo(), "10");
}

// An upgrade is due when the file's version is higher than the running one. The file's upgrade
// switch then picks the kind: off shows an alert, on calls for a forced upgrade without an alert.
// With an equal or older version the switch has no effect.
TEST_F(ConfigService, ComparesVersionsNumberByNumberAndAsksForTheUpgrade) {
    struct Case {
        const char* name;
        const char* running;
        const char* latest;
        // The switch written into the served file; the two fields after it are the expected
        // outcome, and no case expects both.
        bool upgrade;
        bool alert;
        bool forced;
    };
    const Case cases[] = {
        {"newer patch", "1.2.3", "1.2.4", false, true, false},
        {"newer patch, forced", "1.2.3", "1.2.4", true, false, true},
        {"same version", "1.2.3", "1.2.3", true, false, false},
        {"older version", "1.2.3", "1.2.2", true, false, false},
        {"ten after nine", "1.9", "1.10", false, true, false},
        {"nine before ten", "1.10", "1.9", true, false, false},
        {"a build after a missing patch", "2.1", "2.1.0.1", false, true, false},
        {"newer build", "3.0.1.7", "3.0.1.8", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new service, so the latest version and the forced flag of the
        // case before cannot answer for this one.
        Config::ResetInstance();
        // Alerts outlive the service that raised them. Left on screen, the one from "newer patch"
        // would be counted in the cases that expect none.
        platform::ui::AlertView::dismissAllSilently();
        // The counter belongs to the hub, which the reset above does not touch.
        hub.forcedUpgrades = 0;
        hub.setAppVersion(std::make_shared<Version>(c.running));
        auto config = Read(sim::ConfigService::ProductionFile(c.latest, c.upgrade));
        // Not being current covers both kinds of upgrade, the offered and the forced.
        EXPECT_EQ(config->isCurrent(), !(c.alert || c.forced));
        EXPECT_EQ(config->forceUpgrade(), c.forced);
        EXPECT_EQ(hub.forcedUpgrades, c.forced ? 1 : 0);
        EXPECT_EQ(AlertMessages(), c.alert ? std::vector<std::string>{Config::kUpgradeMessage}
                                           : std::vector<std::string>{});
        // A fatal check, because the next line dereferences the pointer.
        ASSERT_NE(config->latestVersion(), nullptr);
        EXPECT_EQ(config->latestVersion()->version(), c.latest);
    }
}

TEST_F(ConfigService, UpgradeNowOpensTheLinkAndCancelDoesNot) {
    // Older than the version in the default file, whose upgrade switch is off, so the fetch offers
    // the upgrade instead of forcing it.
    hub.setAppVersion(std::make_shared<Version>("0.0.9"));
    Fetch();
    auto alerts = platform::ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0]->pressButtonWithTitle("Cancel"));
    EXPECT_TRUE(platform::ui::Application::sharedApplication().openedURLs().empty());

    // The second round uses a new service, so that the question is asked afresh by a fetch with no
    // earlier state.
    Config::ResetInstance();
    Fetch();
    alerts = platform::ui::AlertView::visibleAlerts();
    // One alert again, not two: pressing Cancel took the first one off the screen.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0]->pressButtonWithTitle("Upgrade Now"));
    // A single URL for both rounds, equal to the link in the file, so only the second button
    // opened anything.
    EXPECT_EQ(platform::ui::Application::sharedApplication().openedURLs(),
              std::vector<std::string>{"http://apps.tavio.example/player/upgrade"});
}

TEST_F(ConfigService, FetchedOnAWorkerTheUpgradeAlertWaitsForTheMainLoop) {
    hub.setAppVersion(std::make_shared<Version>("0.0.9"));
    std::thread worker([] { Config::Instance()->GetVersionPrerollInfo(); });
    // Joining first makes the next check firm: the fetch is over, and still no alert shows until
    // the main loop runs.
    worker.join();
    EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());
    platform::RunLoop::main().runPending();
    EXPECT_EQ(AlertMessages(), std::vector<std::string>{Config::kUpgradeMessage});
}

TEST_F(ConfigService, SwitchTextsAndSupportDevice) {
    // The file's Device entry applies only when its udid equals this one, so the cases build their
    // XML from the real value.
    const std::string udid = platform::ui::Device::currentDevice().uniqueIdentifier();
    struct Case {
        const char* name;
        std::string body;
        bool wifiOnly;
        int perturns;
        bool monitor;
        bool blocked;
        // Where no entry names this device the scope stays 5 and the event buffer 50; an entry
        // changes only the attributes it carries.
        int scope;
        int eventBuffer;
    };
    // Only the lower-case text "false" turns the Wi-Fi switch off, so FALSE counts as on. The
    // period is the setting plus one, held at 2147483647. 4294967299 is 2^32 + 3 and would give 4
    // if cut to 32 bits; 4294967298 would likewise give a scope of 2. A matching entry turns
    // monitoring on unless it blocks the device.
    const Case cases[] = {
        {"FALSE in capitals keeps Wi-Fi only", "<PlayOnWiFi_Only>FALSE</PlayOnWiFi_Only>", true, 5, false, false, 5, 50},
        {"false turns Wi-Fi only off", "<PlayOnWiFi_Only>false</PlayOnWiFi_Only>", false, 5, false, false, 5, 50},
        {"every third station", "<PrerollEveryXStations>3</PrerollEveryXStations>", false, 4, false, false, 5, 50},
        // Numbers past the int range saturate; the period never overflows.
        {"the largest setting", "<PrerollEveryXStations>2147483647</PrerollEveryXStations>", false, 2147483647,
         false, false, 5, 50},
        {"a setting past 2^32", "<PrerollEveryXStations>4294967299</PrerollEveryXStations>", false, 2147483647,
         false, false, 5, 50},
        {"a scope past 2^32", "<Device udid=\"" + udid + "\" scope=\"4294967298\"/>", false, 5, true, false,
         2147483647, 50},
        {"this device, blocked", "<Device udid=\"" + udid + "\" block=\"true\" scope=\"2\"/>", false, 5, false, true, 2,
         50},
        {"this device, monitored", "<Device udid=\"" + udid + "\" eventbuffer=\"80\"/>", false, 5, true, false, 5, 80},
        {"another device", "<Device udid=\"0000\" block=\"true\" scope=\"9\" eventbuffer=\"7\"/>", false, 5, false,
         false, 5, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config::ResetInstance();
        // The hub keeps its values through the reset, so both fields return to a known start. A
        // period still at 5 afterwards shows that the file did not set one.
        hub.setShowPrerollOnlyOnWiFi(false);
        hub.setM_perturns(5);
        auto config = Read("<config>" + c.body + "</config>");
        EXPECT_EQ(hub.showPrerollOnlyOnWiFi(), c.wifiOnly);
        EXPECT_EQ(hub.m_perturns(), c.perturns);
        EXPECT_EQ(config->supportMonitorOn(), c.monitor);
        EXPECT_EQ(config->supportBlocked(), c.blocked);
        EXPECT_EQ(config->supportScope(), c.scope);
        EXPECT_EQ(config->supportEventBufferSize(), c.eventBuffer);
    }
}

TEST_F(ConfigService, AMalformedFileFailsWithTheParserErrorAndAMissingOneFiresNothing) {
    ServiceEvents events({kVersionInfoCompleteEvent, kVersionInfoFailedEvent});
    // The closing config tag meets a still open element, which makes the file malformed, but only
    // after the set ID has been read in full.
    Read("<config><AdBrokerSetID>7777</AdBrokerSetID><broken></config>");
    // Fatal on a mismatch, since the next line indexes the first record.
    ASSERT_EQ(events.names(), std::vector<std::string>{kVersionInfoFailedEvent});
    EXPECT_TRUE(events.records()[0].hasError);
    EXPECT_EQ(hub.setID(), "7777");  // read before the error
    EXPECT_EQ(Config::Instance()->kAdBrokerSetID(), "7777");

    // Drops the failure recorded above, so that the empty list below speaks for the 404 alone.
    events.clear();
    Config::ResetInstance();
    server.respond("GET", sim::ConfigService::kProductionPath, sim::Response::withStatus(404, "gone"));
    Fetch();
    // A 404 posts neither event, so a listener cannot count on hearing about each fetch.
    EXPECT_TRUE(events.names().empty());
    EXPECT_EQ(Config::Instance()->m_callerror(), 0);
    // Still the value from the malformed file: it lives in the hub, and neither the reset nor the
    // failed fetch clears it.
    EXPECT_EQ(hub.setID(), "7777");
}

// A recovery from the no-internet screen fetches the configuration again on a
// worker while the screens read it on the main thread: every value read is
// the whole value of the file before or of the file after, never an emptied,
// half-collected or mixed one.
TEST_F(ConfigService, EveryValueReadWhileTheFileIsFetchedAgainIsWholeFromTheOldOrTheNewFile) {
    const std::string udid = platform::ui::Device::currentDevice().uniqueIdentifier();
    const char* const texts[] = {"link",          "PrerollVideo_ON_NEW",   "StaticBanner_ON",
                                 "PlayOnWiFi_Only", "FavStationNo",        "FavSongNo",
                                 "HistoryStationNo", "HistorySongNo",      "PlazaSong",
                                 "PlazaSongLinkLable", "PlazaSongLink",    "PlazaStationLinkLable",
                                 "PlazaStationLink", "WarblerSong",        "WarblerStation",
                                 "PlazaStation",    "AdBrokerSetID",       "AdBrokerPartnerID",
                                 "AdBrokerInterstitialsSetID", "AdBrokerInterstitialsPartnerID",
                                 "Account",         "Category"};
    // Long texts, so that each is collected in several runs.
    const auto text = [](const std::string& file, const std::string& element) {
        // The element name in front exposes a value stored under the wrong name, and the repeated
        // file name exposes a mix of both files at any position. "old link " has 9 characters, and
        // 997 repeats of "old" bring it to exactly 3000. "old" and "new" are equally long, so the
        // size alone does not tell them apart.
        std::string t = file + " " + element + " ";
        while (t.size() < 3000) t += file;
        return t;
    };
    const auto file = [&](const std::string& which, int every, int scope, int buffer) {
        // The version equals the running 0.1, so none of the many fetches raises an upgrade alert.
        std::string xml = "<config><versionInfo><version>0.1</version><upgrade>false</upgrade>";
        xml += "<link>" + text(which, "link") + "</link></versionInfo>";
        for (const char* element : texts) {
            // The link was already written inside versionInfo above and must not appear twice.
            if (std::string(element) == "link") continue;
            xml += std::string("<") + element + ">" + text(which, element) + "</" + element + ">";
        }
        xml += "<PrerollEveryXStations>" + std::to_string(every) + "</PrerollEveryXStations>";
        xml += "<Support email=\"" + text(which, "email") + "\"/>";
        // Uses this device's udid; with another one the scope and buffer would stay at their
        // defaults and match neither file.
        xml += "<Device udid=\"" + udid + "\" scope=\"" + std::to_string(scope) + "\" eventbuffer=\"" +
               std::to_string(buffer) + "\"/>";
        return xml + "</config>";
    };
    const std::string files[] = {file("old", 2, 3, 60), file("new", 4, 7, 90)};
    // Index 0 is the old file and index 1 the new one, with the same numbers as passed to file()
    // above. Change them together.
    const int everies[] = {2, 4}, scopes[] = {3, 7}, buffers[] = {60, 90};

    using Getter = std::function<std::string(const Config&)>;
    // One getter with the two results it may give. Numbers are turned into text as well, so a
    // single comparison serves all entries.
    struct Value {
        std::string name;
        Getter get;
        std::string old, young;
    };
    // The name must be the one used when the file was built, because the expected texts are made
    // from it again.
    const auto textValue = [&](std::string name, Getter get) {
        return Value{name, std::move(get), text("old", name), text("new", name)};
    };
    const auto number = [](int v) { return std::to_string(v); };
    std::vector<Value> values = {
        textValue("link", [](const Config& c) { return std::string(c.upgradeLink()); }),
        textValue("PrerollVideo_ON_NEW", [](const Config& c) { return std::string(c.kOnOffSwitch()); }),
        textValue("StaticBanner_ON", [](const Config& c) { return std::string(c.kStaticAdsBannerOn()); }),
        textValue("PlayOnWiFi_Only", [](const Config& c) { return std::string(c.kOnlyPlayOnWiFi()); }),
        textValue("FavStationNo", [](const Config& c) { return std::string(c.kFavStationNo()); }),
        textValue("FavSongNo", [](const Config& c) { return std::string(c.kFavSongNo()); }),
        textValue("HistoryStationNo", [](const Config& c) { return std::string(c.kHisStationNo()); }),
        textValue("HistorySongNo", [](const Config& c) { return std::string(c.kHisSongNo()); }),
        textValue("PlazaSong", [](const Config& c) { return std::string(c.PlazaSong()); }),
        textValue("PlazaSongLinkLable", [](const Config& c) { return std::string(c.PlazaSongLinkLable()); }),
        textValue("PlazaSongLink", [](const Config& c) { return std::string(c.PlazaSongLink()); }),
        textValue("PlazaStationLinkLable", [](const Config& c) { return std::string(c.PlazaStationLinkLable()); }),
        textValue("PlazaStationLink", [](const Config& c) { return std::string(c.PlazaStationLink()); }),
        textValue("WarblerSong", [](const Config& c) { return std::string(c.WarblerSong()); }),
        textValue("WarblerStation", [](const Config& c) { return std::string(c.WarblerStation()); }),
        textValue("PlazaStation", [](const Config& c) { return std::string(c.PlazaStation()); }),
        textValue("AdBrokerSetID", [](const Config& c) { return std::string(c.kAdBrokerSetID()); }),
        textValue("AdBrokerPartnerID", [](const Config& c) { return std::string(c.kAdBrokerPartnerID()); }),
        textValue("AdBrokerInterstitialsSetID",
                  [](const Config& c) { return std::string(c.kAdBrokerInterstitialsSetID()); }),
        textValue("AdBrokerInterstitialsPartnerID",
                  [](const Config& c) { return std::string(c.kAdBrokerInterstitialsPartnerID()); }),
        textValue("Account", [](const Config& c) { return std::string(c.kestrelAccount()); }),
        textValue("Category", [](const Config& c) { return std::string(c.kestrelCategory()); }),
        textValue("email", [](const Config& c) { return std::string(c.supportEmail()); }),
        {"kNumstation", [](const Config& c) { return std::to_string(c.kNumstation()); }, number(everies[0]),
         number(everies[1])},
        {"supportScope", [](const Config& c) { return std::to_string(c.supportScope()); }, number(scopes[0]),
         number(scopes[1])},
        {"supportEventBufferSize", [](const Config& c) { return std::to_string(c.supportEventBufferSize()); },
         number(buffers[0]), number(buffers[1])},
        {"supportMonitorOn", [](const Config& c) { return std::to_string(c.supportMonitorOn()); }, "1", "1"},
        {"latestVersion",
         [](const Config& c) {
             // Taken once into a local, so the null check and the read concern the same object
             // even if a fetch replaces it in between.
             const auto v = c.latestVersion();
             return v ? v->version() : std::string("(none)");
         },
         "0.1", "0.1"},
    };

    // The old file, then the new and the old in turn, the old one last.
    constexpr int kFetches = 60;
    std::vector<sim::Response> answers;
    // The bound is inclusive: 61 answers, one for the first fetch and 60 for the worker. Even
    // indexes hold the old file, so index 60, the last, is old. An odd kFetches would end on the
    // new file and fail the final check.
    for (int i = 0; i <= kFetches; ++i) answers.push_back(sim::Response::xml(files[i % 2]));
    server.respondInTurn("GET", sim::ConfigService::kProductionPath, std::move(answers));
    auto config = Fetch();
    // Sets the starting point before the worker begins, and comparing with == keeps 3000-character
    // texts out of a failure message.
    for (const auto& v : values) ASSERT_TRUE(v.get(*config) == v.old) << v.name;

    // Written by the worker and polled by the main thread, hence atomic.
    std::atomic<bool> done{false};
    // Captures by reference, so the join below has to come before any of these locals go out of
    // scope.
    std::thread worker([&] {
        for (int i = 0; i < kFetches; ++i) config->GetVersionPrerollInfo();
        done = true;
    });
    int reads = 0;
    std::vector<std::string> torn;
    while (!done) {
        for (const auto& v : values) {
            // Copied once, so the value compared and the value reported are the same; a second
            // call could already see the next file.
            const std::string seen = v.get(*config);
            ++reads;
            // Keeps at most five reports, enough to show a failure without flooding the output.
            if (seen != v.old && seen != v.young && torn.size() < 5)
                torn.push_back(v.name + ": \"" + seen.substr(0, 24) + "...\" (" + std::to_string(seen.size()) +
                               " bytes)");
        }
    }
    worker.join();
    // Runs what the fetches queued for the main loop, so nothing is left over from this test.
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(torn.empty()) << "of " << reads << " reads, torn: " << ::testing::PrintToString(torn);
    // With the worker joined, the last answer must have been stored completely.
    for (const auto& v : values) EXPECT_TRUE(v.get(*config) == v.old) << v.name << " is not the old file's";
}

// Two fetches at once (a recovery while the start-up fetch still runs) take
// turns: each file is read whole and completes once, none parses into the
// other's values.
TEST_F(ConfigService, TwoFetchesAtOnceEachCompleteWholeInTurn) {
    ServiceEvents events({kVersionInfoCompleteEvent, kVersionInfoFailedEvent});
    // Each value is the file's name and 2000 equal letters, a different letter per element, so
    // text that slipped into the other value would show.
    const auto file = [](const std::string& which) {
        return "<config><FavSongNo>" + which + std::string(2000, 's') + "</FavSongNo><PlazaSong>" + which +
               std::string(2000, 'p') + "</PlazaSong></config>";
    };
    constexpr int kFetches = 40;  // by each worker
    std::vector<sim::Response> answers;
    // 80 answers, 40 for each worker. Odd indexes are "new", so the last one, 79, is new whichever
    // thread fetches it.
    for (int i = 0; i < 2 * kFetches; ++i) answers.push_back(sim::Response::xml(file(i % 2 ? "new" : "old")));
    server.respondInTurn("GET", sim::ConfigService::kProductionPath, std::move(answers));
    auto config = Config::Instance();
    // Copies the pointer, so both threads work on the same service, which is what makes them
    // compete.
    const auto fetch = [config] {
        for (int i = 0; i < kFetches; ++i) config->GetVersionPrerollInfo();
    };
    std::thread first(fetch), second(fetch);
    first.join();
    second.join();
    EXPECT_TRUE(events.waitFor(kVersionInfoCompleteEvent, 10, 2 * kFetches));
    // Exactly one completion for each fetch: a lost or doubled event would change the total.
    EXPECT_EQ(events.count(kVersionInfoCompleteEvent), 2 * kFetches);
    EXPECT_EQ(events.count(kVersionInfoFailedEvent), 0);
    // Holds only if fetches finish in the order they were answered. Had an earlier fetch stored
    // its values last, the old text could stand here.
    EXPECT_EQ(config->kFavSongNo(), "new" + std::string(2000, 's'));
    EXPECT_EQ(config->PlazaSong(), "new" + std::string(2000, 'p'));
}

}  // namespace
}  // namespace radio
