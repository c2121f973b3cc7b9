/*
 * Exercises the shared analytics manager: how it looks up settings, picks a log level, formats and
 * clips log lines, and answers for identity and availability. Tests fill up to three layers
 * (environment, user defaults, Info.plist) through setEnv, setDefault and useInfo, ask the
 * manager, and read what it logged from log_. Because the manager and the user defaults are
 * shared, a value written for one table row is still there for the next, so the loops overwrite or
 * remove each key they use before asking. Device settings are likewise put back with resetCurrent
 * once a test has changed them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Device.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/tests/TrackingTestSupport.h"

namespace tracking {
namespace {

using platform::Value;

class LuminaSettingsTest : public testing::TrackingTest {};

// Fetches the instance anew at each use instead of holding a reference, so it also follows a
// replacement of the shared instance.
LuminaAnalyticsManager& Tracker() { return LuminaAnalyticsManager::sharedInstance(); }

TEST_F(LuminaSettingsTest, LayersAndTypedGetters) {
    struct Row {
        const char* name;
        // Unset here, or a null Value in the next two fields, means that the layer holds nothing
        // for the key.
        std::optional<std::string> env;
        Value defaults;
        Value info;
        Value object;
        // Expected only when the winning value is text: the number 5 in user defaults gives no
        // string at all, not "5".
        std::optional<std::string> string;
        // Text is not parsed as a number, so "7" from the environment still gives 0. The float
        // getter is checked against this same column.
        std::int64_t integer;
        bool boolean;
    };
    // In the second row all three layers are filled: the environment's "7" hides 5 and 3, so the
    // object and string are "7", the integer is 0 and the boolean false. Without the environment,
    // the fourth row gets 5 from user defaults, which reads as true.
    const std::vector<Row> rows = {
        {"nothing anywhere", {}, {}, {}, {}, {}, 0, false},
        {"the environment first, as text", "7", Value(5), Value(3), Value("7"), "7", 0, false},
        {"environment YES is text, not a boolean", "YES", {}, {}, Value("YES"), "YES", 0, false},
        {"user defaults before the Info.plist", {}, Value(5), Value(3), Value(5), {}, 5, true},
        {"a string in user defaults", {}, Value("x"), Value("y"), Value("x"), "x", 0, false},
        {"the Info.plist last", {}, {}, Value(true), Value(true), {}, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setEnv("LuminaTestSetting", row.env);
        // Also written when null, which clears the previous row's value: the last row reaches the
        // Info.plist only because the "x" stored before it is gone.
        platform::UserDefaults::standard().setObject("LuminaTestSetting", row.defaults);
        platform::Dictionary info;
        // A null is left out so that the key is truly absent from the dictionary, not present with
        // an empty value.
        if (!row.info.isNull()) info["LuminaTestSetting"] = row.info;
        useInfo(info);

        EXPECT_EQ(LuminaAnalyticsManager::objectForKey("LuminaTestSetting"), row.object);
        EXPECT_EQ(LuminaAnalyticsManager::stringForKey("LuminaTestSetting"), row.string);
        EXPECT_EQ(LuminaAnalyticsManager::intForKey("LuminaTestSetting"), row.integer);
        EXPECT_EQ(LuminaAnalyticsManager::floatForKey("LuminaTestSetting"), static_cast<float>(row.integer));
        EXPECT_EQ(LuminaAnalyticsManager::boolForKey("LuminaTestSetting"), row.boolean);
        EXPECT_EQ(LuminaAnalyticsManager::keyExists("LuminaTestSetting"), !row.object.isNull());
    }
}

TEST_F(LuminaSettingsTest, WritesGoToUserDefaultsAndReachTheDisk) {
    // The setters take the value first and the key second.
    LuminaAnalyticsManager::setInt(42, "MMBroadcastInterval");
    LuminaAnalyticsManager::setString("x", "MMVersionMsg");
    LuminaAnalyticsManager::setBool(true, "MMShutdown");
    // The values read below can only come from what the setters saved, since the in-memory
    // defaults are dropped here.
    platform::UserDefaults::resetStandard();  // as after a restart
    EXPECT_EQ(LuminaAnalyticsManager::intForKey("MMBroadcastInterval"), 42);
    EXPECT_EQ(LuminaAnalyticsManager::stringForKey("MMVersionMsg"), "x");
    EXPECT_TRUE(Tracker().isShutdown());
    // Setting no string removes the key, so keyExists turns false instead of finding an empty
    // text.
    LuminaAnalyticsManager::setString(std::nullopt, "MMVersionMsg");
    EXPECT_FALSE(LuminaAnalyticsManager::keyExists("MMVersionMsg"));
}

TEST_F(LuminaSettingsTest, LogLevels) {
    struct Row {
        const char* name;
        std::optional<std::string> envMM;      // environment "MMLogLevel"
        Value defaultsMM;                      // user defaults "MMLogLevel"
        Value defaultsLumina;                  // user defaults "LuminaLogLevel"
        // The two expectations are separate switches, not steps of one scale: VERBOSE turns on
        // internal messages but leaves debug messages off.
        bool internal;
        bool debug;
    };
    // The Lumina key is looked at first and, once it holds a level, settles the matter even if
    // that level is unknown: "quiet" beside an MM level of VERBOSE enables neither kind of
    // message.
    const std::vector<Row> rows = {
        {"no level", {}, {}, {}, false, false},
        {"the environment wins over user defaults", "DEBUG", Value("VERBOSE"), {}, false, true},
        {"verbose in lower case", {}, Value("verbose"), {}, true, false},
        {"the internal code in any case", {}, Value("k9tr2wqz"), {}, true, false},
        {"any Lumina level hides the MM level", {}, Value("VERBOSE"), Value("quiet"), false, false},
        {"the Lumina level", {}, Value("VERBOSE"), Value("Debug"), false, true},
        {"a number is no level", {}, Value(1), {}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setEnv("MMLogLevel", row.envMM);
        setDefault("MMLogLevel", row.defaultsMM);
        // Both keys are written for each row, nulls included; otherwise the "Debug" of the sixth
        // row would still hide the MM key in the last.
        setDefault("LuminaLogLevel", row.defaultsLumina);
        EXPECT_EQ(Tracker().logInternalEnabled(), row.internal);
        EXPECT_EQ(Tracker().logDebugEnabled(), row.debug);
        log_.clear();
        Tracker().logInternal("internal");
        Tracker().logDebug("debug");
        Tracker().logDebugOrInternal("either");
        // Plain log has no level check, so its line is expected in every row.
        Tracker().log("always");
        EXPECT_EQ(log_.contains("*MMT* internal  (run ID 0)"), row.internal);
        EXPECT_EQ(log_.contains("*MMT* debug  (run ID 0)"), row.debug);
        // This call needs just one of the two switches, hence the "or" of both columns.
        EXPECT_EQ(log_.contains("*MMT* either  (run ID 0)"), row.internal || row.debug);
        EXPECT_TRUE(log_.contains("*MMT* always  (run ID 0)"));
    }
}

// The lower-case text that LogLevels accepts as a level is refused here, so this comparison
// depends on case while that one does not.
TEST_F(LuminaSettingsTest, BroadcastDebugNeedsTheExactCode) {
    setDefault("MMBroadcastDebugLevel", "k9tr2wqz");
    EXPECT_FALSE(Tracker().broadcastDebugEnabled());
    setDefault("MMBroadcastDebugLevel", kMMInternalDebugCode);
    EXPECT_TRUE(Tracker().broadcastDebugEnabled());
}

TEST_F(LuminaSettingsTest, LogLineCarriesTheRunIDInHex) {
    Tracker().setRunID(0x2A3B4C5D);
    Tracker().log("%s %d", "sent", 3);
    // The whole list is compared, so exactly one line may be written. The run ID appears in
    // upper-case hex without a prefix, and two spaces stand before the bracket.
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"*MMT* sent 3  (run ID 2A3B4C5D)"});
}

// Messages carry what ads and answers name (addresses, IDs, errors), and
// the ad layer logs them from its main-loop callbacks, where only short
// lines may go: there they are clipped; a worker logs them whole.
TEST_F(LuminaSettingsTest, AMessageFromTheMainLoopIsClipped) {
    struct Case {
        const char* name;
        bool fromMainLoop;
        std::size_t length;
        // Whether the full text must be found in the line; when false, the line must also keep to
        // the 4096-byte limit.
        bool whole;
    };
    const Case cases[] = {
        {"a short message from the main loop", true, 40, true},
        {"a long message from the main loop", true, 6000, false},
        {"a long message from a worker", false, 6000, true},
    };
    // logInternal writes nothing below this level, and the line count checked below would then be
    // 0.
    setDefault("MMLogLevel", Value("VERBOSE"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that a violation is reported under the case that caused it.
        platform::testing::MainThreadViolations violations;
        log_.clear();
        const std::string text(c.length, 'q');
        const auto logIt = [&] { Tracker().logInternal("ad %s failed", text.c_str()); };
        if (c.fromMainLoop) {
            bool logged = false;
            // The block only runs while the main loop is pumped, so the flag it sets after logging
            // is what PumpUntil waits for.
            platform::RunLoop::main().post([&] {
                logIt();
                logged = true;
            });
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return logged; }, 10));
        } else {
            std::thread worker(logIt);
            // Joined before the log is read, and before the text that the worker refers to goes
            // out of scope.
            worker.join();
        }
        EXPECT_TRUE(violations.take().empty());
        const auto lines = log_.lines();
        // An assertion that ends the test, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        // With 6000 letters the search text alone is longer than 4096 bytes, so a clipped line
        // cannot contain it.
        EXPECT_EQ(lines[0].find("*MMT* ad " + text + " failed") != std::string::npos, c.whole);
        if (!c.whole) EXPECT_LE(lines[0].size(), 4096u);
    }
}

TEST_F(LuminaSettingsTest, VersionAndDevice) {
    EXPECT_EQ(LuminaAnalyticsManager::versionString(), "2.4");
    EXPECT_EQ(LuminaAnalyticsManager::buildNumber(), 8);
    // Joins the version string "2.4", the build number 8 and a final 0.
    EXPECT_EQ(LuminaAnalyticsManager::version(), "2.4.8.0");
    platform::ui::Device::currentDevice().setMachine("Phone3,1");
    EXPECT_EQ(LuminaAnalyticsManager::deviceHardware(), "Phone3,1");
    platform::ui::Device::resetCurrent();
    // The device's identifier, as the platform keeps it, and its MD5 worked out independently.
    const std::string id = "0123456789abcdef0123456789abcdef01234567";
    // The file has to be in place before deviceID is asked, since its content is the expected
    // answer.
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(
        platform::Paths::join(platform::Paths::library(), "DeviceIdentifier"), platform::Data::fromString(id)));
    EXPECT_EQ(LuminaAnalyticsManager::deviceID(), id);
    EXPECT_EQ(Tracker().md5DeviceID(), "7a3b1efa99183d93e609f37947304db9");
    EXPECT_EQ(Tracker().deviceIdentifier(), id);
    Tracker().setDeviceToken("dt");
    // Once a device token is set it takes the place of the device ID, which was the answer just
    // before.
    EXPECT_EQ(Tracker().deviceIdentifier(), "dt");
    EXPECT_EQ(LuminaAnalyticsManager::libraryDirectory(), platform::Paths::library());
}

TEST_F(LuminaSettingsTest, IdentityLookups) {
    struct Row {
        const char* name;
        platform::Dictionary defaults;
        platform::Dictionary info;
        // Holding the getter in the row lets one loop check three different lookups.
        std::function<std::optional<std::string>()> lookup;
        std::optional<std::string> expected;
    };
    auto appID = [] { return Tracker().appID(); };
    auto appVersion = [] { return Tracker().appVersion(); };
    auto appIdentifier = [] { return Tracker().appIdentifier(); };
    // For appVersion the rows give this order: the two short-version keys of the bundle, then
    // MMAppVersion, then CFBundleVersion. So "1.0" beats "77", but "3.0" and "3.1" beat "1.0".
    const std::vector<Row> rows = {
        {"appID: Lumina before MM in user defaults", {{"LuminaAppID", "L"}, {"MMAppID", "M"}}, {{"LuminaAppID", "I"}},
         appID, "L"},
        {"appID: user defaults before the Info.plist", {{"MMAppID", "M"}}, {{"LuminaAppID", "I"}}, appID, "M"},
        {"appID: the Info.plist's MM key last", {}, {{"MMAppID", "I"}}, appID, "I"},
        {"appVersion: the bundle's short version wins", {{"MMAppVersion", "1.0"}},
         {{"CFBundleShortVersionString", "3.1"}}, appVersion, "3.1"},
        {"appVersion: the old short-version key", {{"MMAppVersion", "1.0"}}, {{"CFBundleShortVersion", "3.0"}},
         appVersion, "3.0"},
        {"appVersion: the version given at start-up", {{"MMAppVersion", "1.0"}}, {{"CFBundleVersion", "77"}},
         appVersion, "1.0"},
        {"appVersion: the bundle version last", {}, {{"CFBundleVersion", "77"}}, appVersion, "77"},
        {"appIdentifier: the token when non-empty", {{"MMAppToken", "tok"}, {"MMAppID", "id"}}, {}, appIdentifier,
         "tok"},
        {"appIdentifier: an empty token falls back", {{"MMAppToken", ""}, {"MMAppID", "id"}}, {}, appIdentifier,
         "id"},
        {"appToken from the Info.plist", {{"MMAppID", "id"}}, {{"MMAppToken", "itok"}}, appIdentifier, "itok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::UserDefaults::resetStandard();
        // Resetting does not erase saved values, so the keys are removed one by one. A LuminaAppID
        // of "L" left from the first row would win over the "M" expected in the second.
        for (const char* key : {"LuminaAppID", "MMAppID", "MMAppVersion", "MMAppToken"})
            platform::UserDefaults::standard().removeObjectForKey(key);
        for (const auto& [key, value] : row.defaults) setDefault(key, value);
        useInfo(row.info);
        EXPECT_EQ(row.lookup(), row.expected);
    }
    // The environment is not asked for identity.
    setEnv("MMAppID", "env");
    // The last row left an MMAppID in user defaults, which would hide whether the environment was
    // used.
    platform::UserDefaults::standard().removeObjectForKey("LuminaAppID");
    platform::UserDefaults::standard().removeObjectForKey("MMAppID");
    useInfo({});
    EXPECT_EQ(Tracker().appID(), std::nullopt);
    Tracker().setAppID("set");
    EXPECT_EQ(Tracker().appID(), "set");
    Tracker().setAppID(std::nullopt);
    // Looks into user defaults directly, to show that the stored key itself is gone.
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("MMAppID").isNull());
}

TEST_F(LuminaSettingsTest, Availability) {
    // Not started.
    EXPECT_TRUE(Tracker().isUnavailableWithErrorMessage("Cannot prepare the ad"));
    // The logged sentence is the caller's text followed by the reason, so callers pass only its
    // opening words.
    EXPECT_EQ(log_.lines(), std::vector<std::string>{
                                "*MMT* Cannot prepare the ad because the Lumina Tracking Library has not been "
                                "started.  (run ID 0)"});
    log_.clear();
    EXPECT_FALSE(Tracker().isShutdownWithErrorMessage("Cannot prepare the ad"));
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_FALSE(Tracker().trackingFlag());  // restored

    // Started.
    Tracker().setTrackingFlag(true);
    EXPECT_TRUE(Tracker().isTracking());
    EXPECT_FALSE(Tracker().isUnavailableWithErrorMessage("Cannot start the ad server"));
    EXPECT_TRUE(log_.lines().empty());

    // Shut down by the server: even a started library is not tracking.
    LuminaAnalyticsManager::setBool(true, "MMShutdown");
    // The tracking flag is still true from above; the shutdown setting alone turns this answer to
    // false.
    EXPECT_FALSE(Tracker().isTracking());
    EXPECT_TRUE(Tracker().isShutdownWithErrorMessage("cannot display the ad"));
    EXPECT_TRUE(log_.contains(
        "*MMT* cannot display the ad because the Lumina Tracking Library has been shut down on this device."));
}

TEST_F(LuminaSettingsTest, V1UpgradeAndSystemVersion) {
    EXPECT_FALSE(Tracker().v1Upgrade());
    Tracker().setV1Upgrade(true);
    EXPECT_TRUE(Tracker().v1Upgrade());
    // Has to come before the first systemVersion call, because that call fixes the answer.
    platform::ui::Device::currentDevice().setSystemVersion("4.2.1");
    EXPECT_EQ(Tracker().systemVersion(), "4.2.1");
    // Only the first two parts count: "4.2.1" becomes 4.2.
    EXPECT_FLOAT_EQ(Tracker().systemVersionFloat(), 4.2f);
    platform::ui::Device::currentDevice().setSystemVersion("5.0");
    EXPECT_EQ(Tracker().systemVersion(), "4.2.1");  // copied on first use
    platform::ui::Device::resetCurrent();
}

}  // namespace
}  // namespace tracking
