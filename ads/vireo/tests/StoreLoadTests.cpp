// The engine's disk reads run on workers and their results are taken on the
// main loop: the store at start (virads.plist, read, deciphered and parsed)
// and a cached banner's picture. A read held on a latch keeps the main loop
// turning, and what the host asks meanwhile gets its one outcome, in order,
// when the read ends; a read that fails or finds corrupt bytes ends as an
// empty store (or the miss) does; an engine let go while its read runs is
// never reached; reads at once are taken once each, the latest winning.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ads/vireo/BannerView.h"
#include "ads/vireo/PictureFetch.h"
#include "ads/vireo/VIRAds.h"
#include "ads/vireo/VIRPZDialog.h"
#include "ads/vireo/VIRPZSession.h"
#include "platform/foundation/PropertyList.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::PropertyHandler;

constexpr const char* kBannerAddress = "http://creatives.invalid/held.png";

// A worker held until the test lets it go; how many have reached it. Its
// gate keeps it alive for a worker still leaving it.
class Latch : public std::enable_shared_from_this<Latch> {
public:
    std::function<void()> gate() {
        return [self = shared_from_this()] {
            std::unique_lock lock(self->mutex_);
            ++self->arrived_;
            self->changed_.notify_all();
            self->changed_.wait(lock, [&] { return self->open_; });
        };
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    // Waits (turning the main loop, which must not be held) for `n` workers.
    bool reached(int n) {
        return platform::testing::PumpUntil([&] { return arrived() >= n; }, 30);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int arrived_ = 0;
};

using Notices = DelegateCalls;

class StoreLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        storeLatch = std::make_shared<Latch>();
        pictureLatch = std::make_shared<Latch>();
        platform::Clock::useManualTime(kStart);
        vireo::vir_Reachability::resetShared();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        PropertyHandler::cleanup();
        caches = platform::Paths::caches();
        (void)platform::FileManager::defaultManager().removeItem(file());
    }
    void TearDown() override {
        storeLatch->open();
        pictureLatch->open();
        for (auto& engine : engines)
            if (engine) engine->uninit(true);
        engines.clear();
        EXPECT_TRUE(platform::testing::PumpUntil([] { return PropertyHandler::loadsInFlight() == 0; }, 30));
        // The engines' last writes land now: one landing after the next case
        // removed the file would put it back.
        PropertyHandler::waitForWrites();
        PropertyHandler::setReadGateForTesting({});
        vireo::SetPictureReadGateForTesting({});
        PropertyHandler::cleanup();
        platform::net::Reachability::clearOverrides();
        vireo::vir_Reachability::resetShared();
        platform::Clock::useRealTime();
    }
    std::string file() const { return platform::Paths::join(caches, vireo::kVireoStoreFileName); }
    // The store file as a run before this one left it: a playlist with one
    // cached banner (its picture in the cache) and no other ad.
    void writeStoreWithABanner(const platform::Data& picture) {
        auto probe = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        ASSERT_TRUE(probe->makeTempPath());
        ASSERT_TRUE(vireotest::PutCachedCreative(*probe, kBannerAddress, picture));
        const Value store = Value::dict(
            {{"current_playlist",
              Value::dict({{"valid", 1},
                           {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 3}, {"ai", 30}, {"cached", 1},
                                                              {"re", "320X48"}, {"fu", kBannerAddress}})})}})},
             {"kDC77", 4}});
        auto bytes = PropertyHandler::storeBytes(store);
        ASSERT_TRUE(bytes);
        // The store's own writes are in first: this file is the one the next load reads.
        PropertyHandler::waitForWrites();
        ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(file(), *bytes));
    }
    std::shared_ptr<vireo::AnalyticsNVIRAds> start(const std::shared_ptr<Notices>& notices) {
        auto engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        engine->setDelegate(notices);
        engine->initializeWithAppKey("dummyInit", false, false);
        engines.push_back(engine);
        return engine;
    }
    // The main loop turns while a read is held: a posted job runs.
    static bool mainLoopTurns() {
        auto ran = std::make_shared<bool>(false);
        platform::RunLoop::main().post([ran] { *ran = true; });
        return platform::testing::PumpUntil([ran] { return *ran; }, 10);
    }
    // A few more turns, for a notice that should not come.
    static void settle() {
        for (int i = 0; i < 5; ++i) platform::RunLoop::main().runPending();
    }

    std::string caches;
    std::shared_ptr<Latch> storeLatch, pictureLatch;
    std::vector<std::shared_ptr<vireo::AnalyticsNVIRAds>> engines;
};

// What the host asks while the store's read is held waits, and the main
// loop goes on; each request gets its one outcome, in the order asked, from
// the stored playlist once the read ends.
TEST_F(StoreLoadTest, RequestsDuringASlowStoreReadGetTheirOneOutcomeInOrder) {
    struct Case {
        const char* name;
        std::function<void(vireo::AnalyticsNVIRAds&)> ask;
        std::vector<std::string> outcome;
    };
    const std::vector<Case> cases = {
        {"an interstitial (none stored)", [](vireo::AnalyticsNVIRAds& e) { e.playInApp(); }, {"noInApp"}},
        {"a video (none stored)", [](vireo::AnalyticsNVIRAds& e) { e.playVideo(); }, {"noVIRAd"}},
        {"a banner (one cached)",
         [](vireo::AnalyticsNVIRAds& e) {
             e.setLoaded(true);
             e.rotateBanner();
         },
         {"displayedBanner"}},
        {"an interstitial, then a banner",
         [](vireo::AnalyticsNVIRAds& e) {
             e.setLoaded(true);
             e.playInApp();
             e.rotateBanner();
         },
         {"noInApp", "displayedBanner"}},
        {"a banner twice",
         [](vireo::AnalyticsNVIRAds& e) {
             e.setLoaded(true);
             e.rotateBanner();
             e.rotateBanner();
         },
         {"displayedBanner", "displayedBanner"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        writeStoreWithABanner(vireotest::RedPNG());
        PropertyHandler::setReadGateForTesting(storeLatch->gate());
        auto notices = std::make_shared<Notices>();
        auto engine = start(notices);
        ASSERT_TRUE(storeLatch->reached(1));
        EXPECT_TRUE(mainLoopTurns()) << "the main loop is never held by the read";
        EXPECT_FALSE(engine->storeReady());
        c.ask(*engine);
        settle();
        EXPECT_TRUE(notices->got.empty()) << "nothing is answered before the store is in";
        EXPECT_FALSE(engine->getBannerOfSize("320X48")) << "no playlist to choose from yet";
        storeLatch->open();
        ASSERT_TRUE(WaitForStore(*engine));
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return notices->got.size() >= c.outcome.size(); }, 30));
        settle();
        EXPECT_EQ(notices->got, c.outcome);
        EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC77"), Value(4)) << "the stored counters came in";
        EXPECT_FALSE(PropertyHandler::propsObjectForKey("apst").isNull()) << "the start is recorded once it is in";
    }
}

// The host's banner calls while the store's read is held keep their order:
// a resume after a rotate leaves the rotation running, a rotate after a
// resume leaves it stopped. A read that never ends answers every request
// that owes an answer with its failure notice once its bound has passed on
// the platform clock (in the order asked), and nothing more when the store
// comes after all.
TEST_F(StoreLoadTest, BannerCallsWaitForTheStoreInOrderAndAHungReadEndsAtItsBound) {
    struct Case {
        const char* name;
        std::function<void(vireo::AnalyticsNVIRAds&)> ask;
        double hold;  // platform seconds the read is held after the asks
        std::vector<std::string> answeredInTime;  // before the read ends
        std::vector<std::string> outcome;         // in all
        bool userPaused;                          // the automatic rotation stopped at the end
    };
    const std::vector<Case> cases = {
        {"rotate, then resume",
         [](vireo::AnalyticsNVIRAds& e) {
             e.setLoaded(true);
             e.rotateBanner();
             e.setBannersPausedByUser(false);
         },
         0, {}, {"displayedBanner"}, false},
        {"resume, then rotate",
         [](vireo::AnalyticsNVIRAds& e) {
             e.setLoaded(true);
             e.setBannersPausedByUser(false);
             e.rotateBanner();
         },
         0, {}, {"displayedBanner"}, true},
        {"a read that hangs: rotate, an interstitial, resume",
         [](vireo::AnalyticsNVIRAds& e) {
             e.setLoaded(true);
             e.rotateBanner();
             e.playInApp();
             e.setBannersPausedByUser(false);
         },
         vireo::AnalyticsNVIRAds::kStoreWaitSeconds, {"noBanner", "noInApp"}, {"noBanner", "noInApp"}, false},
        {"a read that hangs: resume, then rotate twice",
         [](vireo::AnalyticsNVIRAds& e) {
             e.setLoaded(true);
             e.setBannersPausedByUser(false);
             e.rotateBanner();
             e.rotateBanner();
         },
         vireo::AnalyticsNVIRAds::kStoreWaitSeconds, {"noBanner"}, {"noBanner"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        writeStoreWithABanner(vireotest::RedPNG());
        PropertyHandler::setReadGateForTesting(storeLatch->gate());
        auto notices = std::make_shared<Notices>();
        auto engine = start(notices);
        ASSERT_TRUE(storeLatch->reached(1));
        c.ask(*engine);
        settle();
        EXPECT_TRUE(notices->got.empty()) << "nothing is answered at once";
        if (c.hold > 0) {
            platform::Clock::advance(c.hold - 0.1);
            settle();
            EXPECT_TRUE(notices->got.empty()) << "answered before its bound";
            platform::Clock::advance(0.1);
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return notices->got.size() >= c.answeredInTime.size(); }, 10));
            settle();
            EXPECT_EQ(notices->got, c.answeredInTime) << "a hung read leaves a request unanswered past its bound";
        }
        storeLatch->open();
        ASSERT_TRUE(WaitForStore(*engine));
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return notices->got.size() >= c.outcome.size(); }, 30));
        settle();
        EXPECT_EQ(notices->got, c.outcome);
        EXPECT_EQ(engine->userPauseBanners(), c.userPaused);
    }
}

// A banner asked for while its cached picture's read is held: the main loop
// goes on, and the banner is told (or missed) once its bytes are known.
TEST_F(StoreLoadTest, ABannerWhosePictureReadIsHeldIsToldOnceItComes) {
    struct Case {
        const char* name;
        bool picture;
        const char* outcome;
    };
    for (const Case& c : {Case{"a picture", true, "displayedBanner"}, Case{"no picture", false, "noBanner"}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        platform::Data notAPicture;
        notAPicture.append(std::string_view("GIF89a, or so it says"));
        writeStoreWithABanner(c.picture ? vireotest::RedPNG() : notAPicture);
        auto notices = std::make_shared<Notices>();
        auto engine = start(notices);
        ASSERT_TRUE(WaitForStore(*engine));
        vireo::SetPictureReadGateForTesting(pictureLatch->gate());
        engine->setLoaded(true);
        engine->rotateBanner();
        ASSERT_TRUE(pictureLatch->reached(1));
        EXPECT_TRUE(mainLoopTurns());
        EXPECT_TRUE(engine->bannerPending());
        engine->playInApp();
        EXPECT_EQ(notices->got, std::vector<std::string>{"noInApp"}) << "other requests are answered meanwhile";
        pictureLatch->open();
        ASSERT_TRUE(SettleBanner(*engine));
        settle();
        EXPECT_EQ(notices->got, (std::vector<std::string>{"noInApp", c.outcome}));
        EXPECT_EQ(engine->bannerView() != nullptr, c.picture);
    }
}

// A store file that cannot be read, deciphered or parsed starts an empty
// store, as it always has; the engine works on it.
TEST_F(StoreLoadTest, AStoreReadThatFailsOrFindsCorruptBytesStartsEmpty) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
    };
    auto write = [](std::string_view bytes) {
        return [bytes](const std::string& path) {
            platform::Data data;
            data.append(bytes);
            ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(path, data));
        };
    };
    const std::vector<Case> cases = {
        {"no file", [](const std::string&) {}},
        {"a folder in its place",
         [](const std::string& path) { ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(path, true)); }},
        {"an empty file", write("")},
        {"bytes that do not decipher", write("0123456789abcdef0123456789abcdef")},
        {"a plain list that is no dictionary", write("<?xml version=\"1.0\"?><plist><array/></plist>")},
        {"a cut plain list", write("bplist00\x01\x02")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.make(file());
        auto notices = std::make_shared<Notices>();
        auto engine = start(notices);
        ASSERT_TRUE(WaitForStore(*engine));
        auto store = PropertyHandler::returnPropList();
        ASSERT_TRUE(store.isDictionary());
        EXPECT_TRUE(PropertyHandler::propsObjectForKey("current_playlist").isNull());
        engine->playInApp();
        EXPECT_EQ(notices->got, std::vector<std::string>{"noInApp"});
        engine->uninit(true);
        PropertyHandler::waitForWrites();
        (void)platform::FileManager::defaultManager().removeItem(file());
    }
}

// An engine let go while its store's read runs: the read's end reaches no
// engine and changes nothing; a later engine loads the store afresh.
TEST_F(StoreLoadTest, AClientLetGoWhileItsReadRunsIsNeverReached) {
    struct Case {
        const char* name;
        bool facade;
        bool close;
    };
    for (const Case& c : {Case{"engine stopped and let go", false, true}, Case{"engine let go unstopped", false, false},
                          Case{"facade closed", true, true}, Case{"facade let go unclosed", true, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        writeStoreWithABanner(vireotest::RedPNG());
        PropertyHandler::setReadGateForTesting(storeLatch->gate());
        auto notices = std::make_shared<Notices>();
        if (c.facade) {
            auto ads = std::make_unique<vireo::VIRAds>();
            ads->openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
            ASSERT_TRUE(storeLatch->reached(1));
            ads->playInApp();
            if (c.close) ads->close();
            ads.reset();
        } else {
            auto engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
            engine->setDelegate(notices);
            engine->initializeWithAppKey("dummyInit", false, false);
            ASSERT_TRUE(storeLatch->reached(1));
            engine->playInApp();
            if (c.close) engine->uninit(true);
            engine.reset();
        }
        EXPECT_EQ(PropertyHandler::users(), 0);
        storeLatch->open();
        ASSERT_TRUE(platform::testing::PumpUntil([] { return PropertyHandler::loadsInFlight() == 0; }, 30));
        settle();
        EXPECT_TRUE(notices->got.empty()) << "nothing is told after the let-go";
        EXPECT_TRUE(PropertyHandler::returnPropList().dictionary()->empty()) << "the late read is dropped";
        PropertyHandler::setReadGateForTesting({});
        auto later = start(notices);
        ASSERT_TRUE(WaitForStore(*later));
        EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC77"), Value(4)) << "the next engine reads it afresh";
    }
}

// Two reads at once: two engines started while one read runs share it, and
// a read overtaken by another start is dropped; each engine is ready once.
TEST_F(StoreLoadTest, TwoReadsAtOnce) {
    writeStoreWithABanner(vireotest::RedPNG());
    PropertyHandler::setReadGateForTesting(storeLatch->gate());

    // Both engines of the player (banner and interstitial) start during one read.
    auto first = std::make_shared<Notices>(), second = std::make_shared<Notices>();
    auto a = start(first);
    auto b = start(second);
    ASSERT_TRUE(storeLatch->reached(1));
    EXPECT_EQ(PropertyHandler::loadsInFlight(), 1) << "one read serves both";
    a->playInApp();
    b->playPreApp();
    storeLatch->open();
    ASSERT_TRUE(WaitForStore(*a));
    ASSERT_TRUE(WaitForStore(*b));
    settle();
    EXPECT_EQ(first->got, std::vector<std::string>{"noInApp"});
    EXPECT_EQ(second->got, std::vector<std::string>{"noPreApp"});
    EXPECT_EQ(PropertyHandler::users(), 2);
    a->uninit(true);
    b->uninit(true);
    engines.clear();
    ASSERT_TRUE(platform::testing::PumpUntil([] { return PropertyHandler::loadsInFlight() == 0; }, 30));

    // A start, a stop and a start again while the first read still runs:
    // two reads at once, and only the last one counts.
    auto held = std::make_shared<Latch>();
    PropertyHandler::setReadGateForTesting(held->gate());
    auto early = start(first);
    ASSERT_TRUE(held->reached(1));
    early->uninit(true);
    auto late = start(second);
    ASSERT_TRUE(held->reached(2));
    EXPECT_EQ(PropertyHandler::loadsInFlight(), 2);
    first->got.clear();
    second->got.clear();
    late->playInApp();
    held->open();
    ASSERT_TRUE(WaitForStore(*late));
    ASSERT_TRUE(platform::testing::PumpUntil([] { return PropertyHandler::loadsInFlight() == 0; }, 30));
    settle();
    EXPECT_FALSE(early->storeReady()) << "the stopped engine is never made ready";
    EXPECT_TRUE(first->got.empty());
    EXPECT_EQ(second->got, std::vector<std::string>{"noInApp"});
    EXPECT_EQ(PropertyHandler::users(), 1);
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC77"), Value(4));
}

// Every way a server's answer or a stored file comes in (and the store goes
// out) says so: called on the main thread with an ordinary input, it fails
// loudly; on a worker it is no violation.
TEST_F(StoreLoadTest, EveryMovedReadFailsLoudlyOnTheMainThread) {
    const platform::Data playlist = platform::PropertyList::write(
        Value::dict({{"valid", 1}, {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 1}})})}}),
        platform::PropertyList::Format::XML);
    const std::string plaza = "<users_getLoggedInUser_response>7</users_getLoggedInUser_response>";
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"the store", [&] { (void)PropertyHandler::readStoreFile(file()); }},
        {"a cached picture", [] { (void)vireo::ReadPicture("/nonexistent/picture.png"); }},
        {"a dialog's icon", [] { (void)vireo::VIRPZDialog::dialogImage("pzicon.png"); }},
        {"the store, loaded at once", [&] { PropertyHandler::initProps(caches); }},
        {"the store, written", [&] { (void)PropertyHandler::saveProps(caches); }},
        {"a playlist answer", [&] { (void)vireo::PlaylistAnswer::parse(playlist); }},
        {"a Plaza answer",
         [&] { (void)vireo::VIRPZRequest::parseXMLResponse(platform::Data(plaza.data(), plaza.size()), nullptr); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        std::vector<std::string> violations;
        platform::SetMainThreadViolationHandler([&](std::string_view what) { violations.emplace_back(what); });
        read();
        platform::SetMainThreadViolationHandler([](std::string_view what) {
            ADD_FAILURE() << "Main thread: " << what << " must run on a worker";
        });
        EXPECT_GE(violations.size(), 1u) << "the work says where it must run";
        OffMain(read);  // and on a worker it is no violation
    }
}

}  // namespace
}  // namespace vireotest
