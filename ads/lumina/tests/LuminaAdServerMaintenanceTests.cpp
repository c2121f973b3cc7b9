// The ad server's maintenance operations: the ads shipped inside the
// application expanded once each (and again never, across a restart over the
// kept cache), ads described by dictionaries, files or a slot-zero array, and
// the two servers that download on the calling thread.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"

namespace lumina {
namespace {

using sim::LuminaAdHost;
using sim::LuminaConfiguration;
using sim::LuminaZipEntry;
using tracking::LuminaAnalyticsManager;

// Both strings are taken by value and moved into the entry. The last field stays empty; the
// packages built here need nothing beyond a name, a content and the kind File.
LuminaZipEntry ZipFileEntry(std::string name, std::string content) {
    return {std::move(name), std::move(content), LuminaZipEntry::Kind::File, std::nullopt};
}

// XML rather than binary, so that the list can travel as a plain string: into a zip entry, a file
// on disk or the body of a simulated answer.
std::string PlistText(const platform::Value& value) {
    return platform::PropertyList::write(value, platform::PropertyList::Format::XML).toString();
}

// A small ad description whose adID can be left out, for an archive where the folder name has to
// supply it. With this mainFile and slot type, adType 1 is expected to give
// MMHTMLAdViewController; a description holding just an id and adType 1 is expected to give
// MMImageAdViewController.
platform::Value Info(const std::optional<std::string>& adID) {
    auto info = platform::Value::dict({{"adSlotType", platform::Value(3)},
                                       {"mainFile", platform::Value("index.html")},
                                       {"adType", platform::Value(1)}});
    // Writes into the dictionary held by info itself, so the value returned below carries the id.
    if (adID) (*info.dictionary())["adID"] = platform::Value(*adID);
    return info;
}

// Counts the answers a server reports. It is plain copyable data, which lets a test zero the
// counts by assignment while the server keeps pointing at the same object.
class Delegate : public AdServerDelegate {
public:
    void adRequestCompleted() override { ++completed; }
    void adRequestFailed() override { ++failed; }
    void downloadingAd(int, int) override {}
    int completed = 0;
    int failed = 0;
};

// Gives a test the state of a first launch: no shared server, no cache folder, no remembered load.
// The ad server's addresses are pointed at a simulated host whose served counts the tests read.
class AdServerMaintenanceTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        // The create functions hand out an existing shared server, so one left from an earlier
        // test would be returned instead of a new one.
        LuminaAdServer::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        // The cache lives on disk and outlasts the shared objects. Ads left in it would count as
        // expanded already and change the numbers the tests expect.
        files().removeItem(platform::Paths::join(platform::Paths::library(), "Lumina"));
        // These two values are kept in the user defaults, so they too would carry over from one
        // test to the next.
        for (const char* key : {kLastCacheLoadDateKey, kAttemptsSinceLastCacheLoadKey}) {
            platform::UserDefaults::standard().removeObjectForKey(key);
        }
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.start());
        host_ = LuminaAdHost::Of(server_);
        setEnv("TavioLuminaAdServerURL", server_.url(""));
        setEnv("TavioLuminaLibServerURL", server_.url(""));
    }
    void TearDown() override {
        // The resource folder belongs to the whole test program: an archive left there would be
        // found by the next test that expands onboard ads.
        for (const auto& path : shipped_) files().removeItem(path);
        // The ad server is let go before the loop is reset and the simulator stopped; the base
        // class, set up first, is taken down last.
        LuminaAdServer::resetShared();
        platform::RunLoop::main().reset();
        server_.stop();
        LuminaCachedCloseButtonDatabase::resetShared();
        platform::ui::Application::resetShared();
        LuminaTest::TearDown();
    }

    static platform::FileManager& files() { return platform::FileManager::defaultManager(); }
    // Lies below the Lumina folder that SetUp removes, so a test starts with no cached ads.
    static std::string cache() { return platform::Paths::join(platform::Paths::library(), "Lumina/MMAdCache"); }
    // A file among the application's resources, removed after the test.
    void ship(const std::string& name, const std::string& bytes) {
        const std::string path = platform::Paths::join(platform::Bundle::main().resourcePath(), name);
        // A failed assertion leaves this helper but not the test calling it. The path is recorded
        // after the write, so TearDown removes just what was written.
        ASSERT_TRUE(files().writeAtomically(path, platform::Data::fromString(bytes)));
        shipped_.push_back(path);
    }
    // The archive's own name and the folder inside it are given apart, so that a test can make
    // them disagree.
    void shipAd(const std::string& name, const std::string& folder, const std::optional<std::string>& adID) {
        ship(name + ".zip", LuminaAdHost::BuildZip({ZipFileEntry(folder + "/Info.plist", PlistText(Info(adID))),
                                                    ZipFileEntry(folder + "/index.html", "<html>onboard</html>")}));
    }
    // Builds the same path that served() looks up; the two must change together. For z-1 it is the
    // package prefix followed by z-1.zip.
    std::string packageURL(const std::string& adID) {
        return server_.url(std::string(LuminaAdHost::kPackagePrefix) + adID + ".zip");
    }
    // How often the host has answered for this ad's package since the test began. A path never
    // served has no entry and counts as 0. Tests that repeat a download compare against an earlier
    // count.
    int served(const std::string& adID) {
        const auto all = host_->served();
        const auto it = all.find(std::string(LuminaAdHost::kPackagePrefix) + adID + ".zip");
        return it == all.end() ? 0 : it->second;
    }
    // Runs the main loop until `done`, the clock standing still: the downloads
    // run in real time, and a clock moved on meanwhile would pass their
    // time-outs before a loaded machine has served them.
    static bool Pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 60, 0); }

    sim::Server server_;
    std::shared_ptr<LuminaAdHost> host_;
    std::vector<std::string> shipped_;
    // The server holds its delegate weakly: the fixture owns it.
    std::shared_ptr<Delegate> delegateOwner_ = std::make_shared<Delegate>();
    // Bound to the object made on the line above, so it must stay declared after delegateOwner_:
    // members are initialised in the order of their declaration.
    Delegate& delegate_ = *delegateOwner_;
};

// Five files are shipped and two are usable. The others are an archive whose folder differs from
// its name, a zip that is none, and a text file.
TEST_F(AdServerMaintenanceTest, OnboardAdsAreExpandedOnceEachAndOnlyIntoTheirOwnFolders) {
    shipAd("onboard-1", "onboard-1", std::string("onboard-1"));
    shipAd("onboard-2", "onboard-2", std::nullopt);  // its folder names the ad
    shipAd("sneaky", "other", std::string("other"));  // a folder that is not its own
    ship("junk.zip", "this is no archive");
    ship("readme.txt", "not an ad");
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);

    // Scans and expansions are a worker's: called as a client would call them.
    using platform::testing::OnWorker;
    // The answer is the number of ads newly expanded: onboard-1 and onboard-2 give 2, and the
    // three other files add nothing.
    EXPECT_EQ(OnWorker([&] { return server->expandOnboardAds(); }), 2);
    EXPECT_TRUE(log_.contains("expanding onboard ad: onboard-1.zip"));
    for (const char* id : {"onboard-1", "onboard-2"}) {
        SCOPED_TRACE(id);
        const auto ad = db().adWithID(id);
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->avcClassName, "MMHTMLAdViewController");
        EXPECT_TRUE(ad->availableInCacheFolder());
    }
    // Looked up by the id inside sneaky.zip. The exact set of paths below also shows that its
    // folder never reached the cache.
    EXPECT_FALSE(db().haveAdWithID("other"));
    EXPECT_EQ(OnWorker([&] { return server->cachedAdPaths(); }),
              (std::set<std::string>{cache() + "/onboard-1", cache() + "/onboard-2"}));

    // Repeated, and after a restart over the kept cache: nothing expands again.
    log_.clear();
    EXPECT_EQ(OnWorker([&] { return server->expandOnboardAds(); }), 0);
    // The log was cleared before the second run, so the line from the first expansion cannot be
    // mistaken for a new one.
    EXPECT_FALSE(log_.contains("expanding onboard ad: onboard-1.zip"));
    // Without this, create() below would return the server already made and the restart would not
    // be tested. The cache folder is left alone, since the ads in it are what must prevent a new
    // expansion.
    LuminaAdServer::resetShared();
    restart();
    server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    EXPECT_EQ(OnWorker([&] { return server->expandOnboardAds(); }), 0);
    EXPECT_TRUE(db().haveAdWithID("onboard-1"));
    // None of the shipped ads names a close button, so the set stays empty.
    EXPECT_EQ(OnWorker([&] { return server->cachedCloseButtonPaths(); }), std::set<std::string>{});
}

TEST_F(AdServerMaintenanceTest, AnAdFolderIsLoadedOnlyFromADictionaryInfoPlist) {
    struct Case {
        const char* name;
        std::optional<std::string> info;  // nothing: no Info.plist at all
        bool stored;
    };
    // The row that succeeds has to come last: the ad it stores stays in the database, and the rows
    // before it expect case-ad to be absent.
    const Case cases[] = {
        {"no Info.plist", std::nullopt, false},
        {"an array", PlistText(platform::Value::array({platform::Value(1)})), false},
        {"no property list", std::string("{{{ not a plist"), false},
        {"a dictionary", PlistText(Info(std::string("case-ad"))), true},
    };
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = cache() + "/case-ad";
        // The folder is made anew for each row, so that no Info.plist from the row before is read.
        files().removeItem(folder);
        ASSERT_TRUE(files().createDirectory(folder, true));
        if (c.info) {
            ASSERT_TRUE(files().writeAtomically(folder + "/Info.plist", platform::Data::fromString(*c.info)));
        }
        EXPECT_EQ(server->loadInfoForAdAtPath(folder), c.stored);
        EXPECT_EQ(db().haveAdWithID("case-ad"), c.stored);
    }
}

TEST_F(AdServerMaintenanceTest, AdsDescribedByDictionariesAreStoredOnceWithTheirTypesController) {
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    // The dictionary is copied out while the temporary value still exists; a pointer kept from it
    // would dangle after this statement.
    const auto image = *platform::Value::dict({{"adID", platform::Value("d-1")}, {"adType", platform::Value(1)}})
                            .dictionary();
    EXPECT_TRUE(server->setUpAdFromDictionary(image));
    EXPECT_FALSE(server->setUpAdFromDictionary(image));  // the cache has it already
    // A description without an adID is refused: there is nothing to store it under.
    EXPECT_FALSE(server->setUpAdFromDictionary(*platform::Value::dict({{"adType", platform::Value(1)}}).dictionary()));
    ASSERT_TRUE(db().adWithID("d-1"));
    EXPECT_EQ(db().adWithID("d-1")->avcClassName, "MMImageAdViewController");

    const std::string file = platform::Paths::join(platform::Paths::home(), "movie-ad.plist");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        platform::Value::dict({{"adID", platform::Value("d-2")}, {"adType", platform::Value(10)}}), file,
        platform::PropertyList::Format::XML));
    // Read on a worker, stored on the main loop; the caller hears once.
    auto setUp = [&](const std::string& url) {
        // The callback writes to these two locals, so the lambda must not return while an answer
        // is outstanding; that is why it waits for the first call below.
        int told = 0;
        bool stored = false;
        server->setUpAdFromURL(url, [&](bool answer) {
            ++told;
            stored = answer;
        });
        EXPECT_TRUE(Pump([&] { return told > 0; }));
        // Runs what is still queued after the first answer. A second call would raise told to 2
        // and fail the next line.
        platform::RunLoop::main().runPending();
        EXPECT_EQ(told, 1);
        return stored;
    };
    EXPECT_TRUE(setUp(platform::net::URL::fileURLWithPath(file).absoluteString()));
    ASSERT_TRUE(db().adWithID("d-2"));
    EXPECT_EQ(db().adWithID("d-2")->avcClassName, "MMMovieAdViewController");
    // Three ways to get no description: a file that does not exist, an address where the host has
    // no such package, and text that is no URL. Each must still answer once, with false.
    for (const std::string& url : {platform::net::URL::fileURLWithPath(file + ".missing").absoluteString(),
                                   server_.url("/ad/packages/nothing-here"), std::string("not a url at all")}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(setUp(url));
    }

    // A description trickled in ends at the transfer's bound, and a server
    // let go meanwhile stores nothing; the caller still hears once.
    server_.respond("GET", "/ads/d-3.plist",
                    sim::Response::text(PlistText(platform::Value::dict(
                        {{"adID", platform::Value("d-3")}, {"adType", platform::Value(1)}}))));
    // Covers the paths that begin with /ads/. The answer comes so slowly that the transfer is
    // still under way when the server is let go.
    server_.setMisbehaviour("/ads/", sim::Misbehaviour::trickle(1));
    int told = 0;
    server->setUpAdFromURL(server_.url("/ads/d-3.plist"), [&](bool stored) {
        ++told;
        EXPECT_FALSE(stored);
    });
    // The request must have reached the simulator first; otherwise the server could go before any
    // transfer had begun, and the case would test something else.
    ASSERT_TRUE(Pump([&] { return !server_.requestsTo("/ads/d-3.plist").empty(); }));
    LuminaAdServer::resetShared();
    // The shared reference is gone, but this local still owns the object. Both must be dropped for
    // the server to end.
    server.reset();
    // The deadline counts on the test clock, so moving it one second past the bound ends the
    // transfer without a real wait. The request made here serves just to read the default bound.
    platform::Clock::advance(platform::net::URLRequest(server_.url("/")).transferDeadline() + 1);
    EXPECT_TRUE(Pump([&] { return told > 0; }));
    platform::RunLoop::main().runPending();
    EXPECT_EQ(told, 1);
    // The description has an id and a type and could have been stored, so its absence comes from
    // the lost server and not from its content.
    EXPECT_FALSE(db().haveAdWithID("d-3"));
    server_.clearMisbehaviours();
    files().removeItem(file);
}

TEST_F(AdServerMaintenanceTest, ASlotZeroArrayStartsOneLoaderPerUsableEntry) {
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    const platform::Array entries{
        platform::Value::dict({{"adID", platform::Value("z-1")},
                               {"bundleURL", platform::Value(packageURL("z-1"))},
                               {"lastModDate", platform::Value(1000.0)}}),
        platform::Value::dict({{"adID", platform::Value("z-2")}, {"bundleURL", platform::Value(packageURL("z-2"))}}),
        // The same ad twice at once: one loader works on it, the second
        // entry starts none (two would expand into one folder together).
        platform::Value::dict({{"adID", platform::Value("z-2")}, {"bundleURL", platform::Value(packageURL("z-2"))}}),
        platform::Value::dict({{"bundleURL", platform::Value(packageURL("z-3"))}}),
        platform::Value::dict({{"adID", platform::Value("z-4")}}),
        platform::Value("not a dictionary"),
    };
    // z-1 and the first z-2 start a loader. The repeated z-2, the entry without an id, the one
    // without a URL and the string start none, which leaves 2 of 6.
    EXPECT_EQ(server->loadAdsForSlotZeroArray(entries), 2);
    EXPECT_TRUE(log_.contains("starting ad loads for slot zero data"));
    EXPECT_TRUE(log_.contains("ad z-2 is being loaded already"));
    ASSERT_TRUE(Pump([&] { return db().haveAdWithID("z-1") && db().haveAdWithID("z-2"); }));
    // An ad can be in the store while its loader is still finishing, so the end of both loaders is
    // awaited separately before the counts are read.
    EXPECT_TRUE(Pump([] { return !MMCachedAdLoader::isLoadingAd("z-1") && !MMCachedAdLoader::isLoadingAd("z-2"); }));
    EXPECT_EQ(db().retrieveAllAds()->size(), 2u);
    // One download for two entries: the repeated entry neither fetched the package nor queued
    // another fetch.
    EXPECT_EQ(served("z-2"), 1);
    EXPECT_EQ(served("z-3"), 0);
    EXPECT_EQ(platform::testing::OnWorker([&] { return server->cachedAdPaths(); }),
              (std::set<std::string>{cache() + "/z-1", cache() + "/z-2"}));
    // Not the pass's loaders: their reports count in no pass.
    EXPECT_EQ(LuminaAdServer::passState().finished, 0);
}

// Four ads are listed and three chains run, so a chain that wrongly went on to a second ad would
// show as s-4 in the store.
TEST_F(AdServerMaintenanceTest, SynchronousServersDownloadOneAdPerChainOffTheMainLoop) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<LuminaAdServer>()> create;
        bool downloadsCachedAdsAgain;
    };
    const Case cases[] = {
        {"persistent", [] { return LuminaAdServerPersistent::create(); }, false},
        {"non-persistent", [] { return LuminaAdServerNonPersistent::create(); }, true},
    };
    LuminaConfiguration configuration;
    for (const char* id : {"s-1", "s-2", "s-3", "s-4"}) {
        configuration.ads.push_back({id, 1, platform::Value::dict({{"adID", platform::Value(id)},
                                                                   {"adVersion", platform::Value(1)},
                                                                   {"adSlotType", platform::Value(3)},
                                                                   {"mainFile", platform::Value("index.html")}}),
                                     ""});
    }
    host_->setConfiguration(configuration);
    // At this debug level an attempt loads however recent the last load was, so the second case is
    // not held back by the load the first one has just recorded.
    setDefault("MMCacheDebugLevel", kCacheDebugCode);
    // The configuration request carries the application's id and version from the tracker, so
    // tracking is started before any server is.
    LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LuminaAdServer::resetShared();
        // Zeroes the counts inside the existing object. Replacing delegateOwner_ instead would
        // leave delegate_ referring to the old one.
        delegate_ = Delegate{};
        // Pump never moves the clock, so a first attempt set for some seconds later would never
        // fall due.
        LuminaAdServer::setCacheLoadAttemptIntervalToZero();
        auto server = c.create();
        ASSERT_TRUE(server);
        // The first server created is the shared one, whatever the class asked for later.
        EXPECT_EQ(LuminaAdServer::create(), server);
        EXPECT_EQ(LuminaAdServerPersistent::create(), server);
        // The host goes on counting across both cases, so the downloads of this case are measured
        // as a difference.
        const int before = served("s-1");
        server->setDelegate(delegateOwner_);
        server->start();
        ASSERT_TRUE(Pump([&] { return delegate_.completed == 1; }));
        EXPECT_TRUE(server->readyForDisplayingAds());
        // Handed to workers while the answer is processed (the main loop
        // never waits on them): one ad per chain, and a chain stops after
        // its ad (the loaders report nothing back). The pass begins once
        // the store has looked the listed ads up.
        ASSERT_TRUE(Pump([] { return LuminaAdServer::passState().passSize == 4; }));
        ASSERT_TRUE(Pump([&] {
            return db().haveAdWithIDAndVersion("s-1", 1) && db().haveAdWithIDAndVersion("s-2", 1) &&
                   db().haveAdWithIDAndVersion("s-3", 1);
        }));
        // Waits for the loaders to finish as well, so that none of them is still at work on an ad
        // when the next case begins.
        EXPECT_TRUE(Pump([] {
            return !MMCachedAdLoader::isLoadingAd("s-1") && !MMCachedAdLoader::isLoadingAd("s-2") &&
                   !MMCachedAdLoader::isLoadingAd("s-3");
        }));
        // Lets anything the finished loaders have queued run first; a chain that continued would
        // get its chance before s-4 is looked up.
        platform::RunLoop::main().runPending();
        EXPECT_FALSE(db().haveAdWithID("s-4"));
        // The condition covers the whole choice of 1 or 0. The persistent case starts with before
        // at 0 and expects 1; the non-persistent one starts at 1 and expects 1 more, as it fetches
        // cached ads again. A persistent server meeting s-1 in the cache would be expected to add
        // 0.
        EXPECT_EQ(served("s-1") - before, before == 0 || c.downloadsCachedAdsAgain ? 1 : 0);
        // Detached before the counts are reset for the next case, so that a late report from this
        // server cannot be added to them.
        server->setDelegate({});
    }
}

TEST_F(AdServerMaintenanceTest, CheckDirPathMakesMissingFoldersAndRefusesAFile) {
    const std::string base = platform::Paths::join(platform::Paths::home(), "check-dir");
    // Removed first, so that the folders found below can only have been made by the call.
    files().removeItem(base);
    EXPECT_TRUE(LuminaAdServer::checkDirPath(base + "/a/b"));
    EXPECT_TRUE(files().isDirectory(base + "/a/b"));
    EXPECT_TRUE(LuminaAdServer::checkDirPath(base + "/a/b"));  // again: it exists
    ASSERT_TRUE(files().writeAtomically(base + "/file", platform::Data::fromString("x")));
    EXPECT_FALSE(LuminaAdServer::checkDirPath(base + "/file"));
    // The parent here is a plain file, so no folder can be made below it, and the answer must be
    // false just as for the file itself.
    EXPECT_FALSE(LuminaAdServer::checkDirPath(base + "/file/below"));
    files().removeItem(base);
}

}  // namespace
}  // namespace lumina

#endif  // TAVIO_LUMINA_TESTS_HAVE_SIM
