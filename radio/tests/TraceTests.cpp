// The support trace: the ring of records, the scopes, and the support
// document for a fixed device, as data, as a file and as the feedback
// mail's attachment.

#include <gtest/gtest.h>

#include "platform/testing/Pump.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/MailComposeViewController.h"
#include "radio/CBaseRadio.h"
#include "radio/CStation.h"
#include "radio/CUtil.h"
#include "radio/Trace.h"
#include "radio/tests/FakeAppDelegate.h"

namespace radio {
namespace {

// An engine that only holds its station and state.
class StillEngine : public CBaseRadio {
public:
    void Play() override {}
    void Stop() override {}
    bool IsPlaying() const override { return false; }
    void ChangeVolume(float) override {}
    double GetElapsedTime() override { return 0; }
};

// 2027-01-15 08:00:00 UTC
constexpr double kNow = 1'800'000'000.0;

// Freezes the clock at a known moment and resets what the support document reads from global
// places: the device, the reachability probe and the shared trace. TearDown does the same again
// and withdraws the hub, which dies with the fixture.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime(kNow);
        platform::ui::Device::resetCurrent();
        CUtil::SetFlagsProbe({});
        Trace::ResetShared();
    }
    void TearDown() override {
        Trace::ResetShared();
        CUtil::SetFlagsProbe({});
        CBaseRadio::ResetClassState();
        platform::ui::Device::resetCurrent();
        platform::ui::MailComposeViewController::clearSentMessages();
        StationPlayerAppDelegate::SetInstance(nullptr);
    }

    static std::vector<std::string> Descriptions(const Trace& trace) {
        std::vector<std::string> out;
        // Keeps only the text after "desc=", whose five characters are skipped, so "... src=src
        // desc=r4" becomes "r4". Checks on order then need not spell out times and types.
        for (const auto& item : trace.items()) out.push_back(item.substr(item.find("desc=") + 5));
        return out;
    }

    // A handset on Wi-Fi, charging at half, found, playing station 4711 live.
    void FixDevice() {
        auto& device = platform::ui::Device::currentDevice();
        device.setModel("Phone");
        device.setSystemName("Phone OS");
        device.setSystemVersion("4.1");
        // The reset device used further down reports an unknown battery state and a level of -1,
        // so monitoring is switched on before the values are set.
        device.setBatteryMonitoringEnabled(true);
        device.setBatteryLevel(0.5f);
        device.setBatteryState(platform::ui::BatteryState::Charging);
        // Reachable without the WWAN flag counts as Wi-Fi, which the document prints as
        // connect=wifi.
        CUtil::SetFlagsProbe([](const std::string&) { return std::optional<std::uint32_t>(CUtil::kReachable); });
        hub.location = LocationCoordinate{38.627, -90.199};
        auto station = std::make_shared<CStation>("KTVR", "slogan", false);
        station->setStationID(4711);
        engine = std::make_shared<StillEngine>();
        engine->InitWithStation(station);
        // The live style appears in the document as stream=ota. The state set next appears as
        // playerstate=playing.
        engine->setPlayStyle(CBaseRadio::kPlayStyleLive);
        engine->setState(CBaseRadio::kStatePlaying);
        hub.setRadio(engine);
        StationPlayerAppDelegate::SetInstance(&hub);
    }

    testing::FakeAppDelegate hub;
    std::shared_ptr<StillEngine> engine;
};

TEST_F(TraceTest, FullRingOverwritesTheOldestSlot) {
    Trace trace;
    trace.open(true, 3, 6);
    // Five records go round three slots: r1 to r3 fill slots 0 to 2, then r4 replaces r1 and r5
    // replaces r2. The items come back in slot order, not by age, so the oldest, r3, stands last.
    for (int i = 1; i <= 5; ++i) trace.trace(1, "src", "r" + std::to_string(i));
    EXPECT_EQ(Descriptions(trace), (std::vector<std::string>{"r4", "r5", "r3"}));

    // Opening again starts over at slot 0 but keeps the records.
    trace.open(true, 3, 6);
    // The write position is back at slot 0, so r6 replaces r4 although r3 is older.
    trace.trace(2, "src", "r6");
    EXPECT_EQ(Descriptions(trace), (std::vector<std::string>{"r6", "r5", "r3"}));
}

TEST_F(TraceTest, ScopesKeepTheirTypes) {
    struct Case {
        int scope;
        std::vector<int> kept;
    };
    // Scopes 0 to 2 keep a single type, 3 to 5 a pair and 6 all three. Values outside that range,
    // here 7 and -1, keep nothing.
    const Case cases[] = {{0, {1}},    {1, {2}},    {2, {3}},       {3, {1, 2}}, {4, {1, 3}},
                          {5, {2, 3}}, {6, {1, 2, 3}}, {7, {}}, {-1, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        Trace trace;
        trace.open(false, 10, c.scope);
        std::vector<std::string> expected;
        // Types 0 and 4 lie just outside the known ones and must be dropped in each scope. The
        // ring has ten slots, so a missing record is due to the scope and not to overwriting.
        for (int type : {0, 1, 2, 3, 4}) {
            trace.trace(type, "src", "type " + std::to_string(type));
            EXPECT_EQ(trace.inScope(type), std::find(c.kept.begin(), c.kept.end(), type) != c.kept.end());
        }
        for (int type : c.kept) expected.push_back("type " + std::to_string(type));
        EXPECT_EQ(Descriptions(trace), expected);
    }
}

TEST_F(TraceTest, NothingIsKeptWithoutARingSize) {
    Trace trace;
    platform::LogCapture log;
    // A memory warning is written to the log even when the trace can't keep it, so the two effects
    // are checked separately.
    trace.trace(3, "CGenreTableViewController", "received memory warning");  // before open: size 0
    EXPECT_TRUE(log.contains(">>>>>>>>>>>>>>>>>>> MEMORY WARNING RECEIVED <<<<<<<<<<<<<<<<<<<<<<"));
    EXPECT_TRUE(trace.items().empty());

    trace.open(true, 50, 5);  // the configuration's defaults
    // Scope 5 keeps types 2 and 3 only, so this record is dropped although the ring is empty.
    trace.trace(1, "src", "dropped");
    trace.trace(3, "CGenreTableViewController", "received memory warning");
    ASSERT_EQ(trace.items().size(), 1u);
    EXPECT_EQ(trace.items()[0], "time=2027-01-15 08:00:00 +0000 type=3 src=CGenreTableViewController "
                                "desc=received memory warning");
}

TEST_F(TraceTest, DocumentForAFixedDevice) {
    FixDevice();
    Trace& trace = Trace::shared();
    trace.open(true, 50, 5);
    trace.trace(3, "StationPlayerAppDelegate.applicationDidReceiveMemoryWarning", "app memory warning received");
    platform::Clock::advance(2);
    trace.trace(3, "CStationTableViewController", "received memory warning");
    // Set after the clock has moved, so the two seconds above don't count. 3723 is 3600 + 2 * 60 +
    // 3, printed as 1:2:3 without leading zeros.
    hub.setStartUpTime(platform::Date::now().addingTimeInterval(-3723));  // 1 h 2 min 3 s

    ASSERT_TRUE(trace.create());
    ASSERT_TRUE(trace.data());
    const std::string udid = platform::ui::Device::currentDevice().uniqueIdentifier();
    // The text is compared whole, so the order of the lines is fixed as well. The data rate is -1
    // because the engine was never opened and has no buffer manager to ask.
    EXPECT_EQ(trace.data()->toString(),
              "udid=" + udid +
                  "\nOSver=4.1\nsysname=Phone OS\nmodel=Phone\ndistrib=tavio\nappver=0.1\nlocation=ON\n"
                  "batterystate=charging\nbatterylevel=0.500000\n"
                  "stationid=4711\nstream=ota\ndatarate=-1 bytes per/sec\nplayerstate=playing\nconnect=wifi\n"
                  "duration=1:2:3\n"
                  "events:\n"
                  "time=2027-01-15 08:00:00 +0000 type=3 src=StationPlayerAppDelegate.applicationDidReceiveMemoryWarning "
                  "desc=app memory warning received\n"
                  "time=2027-01-15 08:00:02 +0000 type=3 src=CStationTableViewController "
                  "desc=received memory warning\n");
    // The document is held by the trace until destroy is called; afterwards data() is empty.
    trace.destroy();
    EXPECT_FALSE(trace.data());
}

// What the document says of a player that is missing things.
TEST_F(TraceTest, DocumentWithoutEngineNetworkOrHub) {
    struct Case {
        const char* name;
        bool withHub;
        std::optional<std::uint32_t> flags;
        const char* expected;
    };
    // Without a hub the version stays empty, and without an engine the station is -1 and the state
    // none. Flags that are absent give connect=none, while reachable together with WWAN gives
    // cell.
    const Case cases[] = {
        {"hub without engine, cellular", true, CUtil::kReachable | CUtil::kIsWWAN,
         "distrib=tavio\nappver=0.1\nlocation=OFF\nbatterystate=unknown\nbatterylevel=-1.000000\n"
         "stationid=-1\nstream=base\ndatarate=0 bytes per/sec\nplayerstate=none\nconnect=cell\nduration=0:0:0\n"
         "events:\n"},
        {"no hub, no network", false, std::nullopt,
         "distrib=tavio\nappver=\nlocation=OFF\nbatterystate=unknown\nbatterylevel=-1.000000\n"
         "stationid=-1\nstream=base\ndatarate=0 bytes per/sec\nplayerstate=none\nconnect=none\nduration=0:0:0\n"
         "events:\n"},
    };
    // Start and present are the same moment on the frozen clock, so the case with a hub also shows
    // a duration of zero.
    hub.setStartUpTime(platform::Date::now());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StationPlayerAppDelegate::SetInstance(c.withHub ? &hub : nullptr);
        // The flags are copied into the probe because it stays installed until TearDown, after the
        // loop variable has gone.
        CUtil::SetFlagsProbe([flags = c.flags](const std::string&) { return flags; });
        Trace trace;
        ASSERT_TRUE(trace.create());
        const std::string text = trace.data()->toString();
        // The lines before distrib= describe the device and are left out, since this test doesn't
        // set them.
        EXPECT_EQ(text.substr(text.find("distrib=")), c.expected);
    }
}

TEST_F(TraceTest, DocumentGoesToAFileAndToTheFeedbackMail) {
    FixDevice();
    Trace& trace = Trace::shared();
    trace.open(true, 50, 6);
    trace.trace(1, "src", "one");
    // Taken beforehand for comparison, as the file and the mail each build their own document. The
    // clock stands still, so all three texts must be equal.
    const std::string expected = Trace::DocumentText(trace.items());

    // A file is written off the main loop (the write asserts it).
    const std::string path = platform::Paths::join(platform::Paths::caches(), "profile.txt");
    // The folder has to exist first: createFile doesn't make missing folders, as the failing path
    // further down shows.
    ASSERT_TRUE(platform::testing::OnWorker(
        [] { return platform::FileManager::defaultManager().createDirectory(platform::Paths::caches(), true); }));
    ASSERT_TRUE(platform::testing::OnWorker([&] { return trace.createFile(path); }));
    const auto written =
        platform::testing::OnWorker([&] { return platform::FileManager::defaultManager().contentsAtPath(path); });
    ASSERT_TRUE(written);
    EXPECT_EQ(written->toString(), expected);
    EXPECT_FALSE(trace.data());  // destroyed after writing
    EXPECT_FALSE(platform::testing::OnWorker(
        [&] { return trace.createFile(platform::Paths::join(platform::Paths::caches(), "missing/profile.txt")); }));

    auto composer = std::make_shared<platform::ui::MailComposeViewController>();
    composer->setToRecipients({"support@example.org"});
    composer->setSubject("Contact Us");
    // Attaching builds the document again, since writing the file has destroyed the earlier one,
    // and it too leaves no data behind.
    ASSERT_TRUE(trace.attachTo(*composer));
    EXPECT_FALSE(trace.data());
    // The list of sent messages is the only view of the attachment here, so the composer has to
    // finish with Sent before it is read.
    composer->finishWithResult(platform::ui::MailComposeResult::Sent);
    ASSERT_EQ(platform::ui::MailComposeViewController::sentMessages().size(), 1u);
    const auto& message = platform::ui::MailComposeViewController::sentMessages().back();
    ASSERT_EQ(message.attachments.size(), 1u);
    EXPECT_EQ(message.attachments[0].fileName, "profile.txt");
    EXPECT_EQ(message.attachments[0].mimeType, "text/plain");
    EXPECT_EQ(message.attachments[0].data.toString(), expected);
}

}  // namespace
}  // namespace radio
