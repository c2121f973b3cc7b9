// Picking an ad for a slot over stored ads: the drop rules and their order,
// the target key, keywords and weights, the close-button rules, the
// single-ad test used for ads requested by id, and the controller lookup.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <functional>

#include "ads/lumina/CSRegex.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "sim/Server.h"

namespace lumina {
namespace {

using Ads = std::vector<std::shared_ptr<MMCachedAd>>;

class QualificationTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        LuminaAdServer::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        files().removeItem(platform::Paths::join(platform::Paths::library(), "Lumina"));
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.start());
        setEnv("TavioLuminaLibServerURL", server_.url(""));
        host_ = sim::LuminaAdHost::Of(server_);
    }
    void TearDown() override {
        LuminaAdServer::resetShared();
        platform::RunLoop::main().reset();
        server_.stop();
        LuminaCachedCloseButtonDatabase::resetShared();
        LuminaTest::TearDown();
    }
    static platform::FileManager& files() { return platform::FileManager::defaultManager(); }

    LuminaAdServer& server() {
        if (!server_ptr_) {
            server_ptr_ = LuminaAdServer::create();
            settle();  // its stored cap read
        }
        return *server_ptr_;
    }
    // A stored 320x50 ad of slot type 3 with its folder, changed by `edit`.
    std::shared_ptr<MMCachedAd> store(const std::string& id, const std::function<void(MMCachedAd&)>& edit = {},
                                      bool withFolder = true) {
        auto ad = std::make_shared<MMCachedAd>();
        ad->adID = id;
        ad->adVersion = 1;
        ad->adSlotType = 3;
        ad->width = 320;
        ad->height = 50;
        ad->mainFile = "index.html";
        if (edit) edit(*ad);
        EXPECT_TRUE(db().insertCachedAd(*ad));
        if (withFolder) files().createDirectory(*ad->path(), true);
        return ad;
    }
    static std::vector<std::string> Ids(const Ads& ads) {
        std::vector<std::string> ids;
        for (const auto& ad : ads) ids.push_back(ad->adID.value_or("?"));
        return ids;
    }
    static LuminaAdSlot Slot(std::string key = "", std::vector<std::string> keywords = {},
                             std::vector<std::string> block = {}) {
        return {3, {0, 0}, std::move(key), std::move(keywords), std::move(block)};
    }
    int served(const std::string& path) {
        const auto all = host_->served();
        const auto it = all.find(path);
        return it == all.end() ? 0 : it->second;
    }

    sim::Server server_;
    std::shared_ptr<sim::LuminaAdHost> host_;
    std::shared_ptr<LuminaAdServer> server_ptr_;
};

TEST_F(QualificationTest, EachDropRuleRemovesItsAdAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(MMCachedAd&)> edit;
        bool withFolder;
        const char* log;
    };
    const Case cases[] = {
        {"not for rotation", [](MMCachedAd& a) { a.notForAdRotation = true; }, true,
         "blocked ad because the ad is not for primary display, only 3rd party ad serving (x)"},
        {"another slot's name", [](MMCachedAd& a) { a.slotTargetNames = std::vector<std::string>{"bottom"}; }, true,
         "blocked ad because the slot name didn't qualify (x)"},
        {"no folder", {}, false, "blocked ad because it doesn't exist in the cached ads folder (x)"},
        {"Wi-Fi only", [](MMCachedAd& a) { a.minimumNetwork = 2; }, true,
         "blocked ad because the network is not fast enough"},
        {"ended", [](MMCachedAd& a) { a.endDate = platform::Date::fromTimeIntervalSince1970(testing::kStart - 60); },
         true, "blocked ad because current time not within start and end dates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db().deleteAllAds());
        files().removeItem(db().cacheFolder() + "/x");
        store("x", c.edit, c.withFolder);
        store("ok");
        log_.clear();
        EXPECT_EQ(Ids(server().availableAdsForAdView(Slot("top"))), std::vector<std::string>{"ok"});
        EXPECT_TRUE(log_.contains(std::string("qualifiedAds - ") + c.log));
    }
}

TEST_F(QualificationTest, ASlotNeedsATypeOrASize) {
    store("a");
    EXPECT_EQ(server().nextAdForAdView(LuminaAdSlot{}), nullptr);
    EXPECT_TRUE(log_.contains("error - a valid slot type or slot size must be specified"));
    LuminaAdSlot bySize;
    bySize.adSlotSize = {320, 50};
    ASSERT_TRUE(server().nextAdForAdView(bySize));
    EXPECT_EQ(server().nextAdForAdView(bySize)->adID, "a");
}

TEST_F(QualificationTest, KeysKeywordsAndWeightsChooseAmongTheQualified) {
    store("first");
    store("second");
    // No key and no keywords: the first qualified ad, without rotation.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(server().nextAdForAdView(Slot())->adID, "first");

    // A key match is answered at once; an ad wanting keywords the slot lacks is left out.
    ASSERT_TRUE(db().deleteAllAds());
    auto needs = store("needs-keywords", [](MMCachedAd& a) { a.slotTargetKeywords = std::vector<std::string>{"jazz"}; });
    auto keyed = store("keyed", [](MMCachedAd& a) { a.slotTargetKey = "top"; });
    auto plain = store("plain");
    const Ads list{needs, keyed, plain};
    for (int i = 0; i < 20; ++i) ASSERT_EQ(server().nextAdFromList(list, "top", {}, {}), keyed);
    for (int i = 0; i < 50; ++i) ASSERT_NE(server().nextAdFromList(list, "other", {"rock"}, {}), needs);
    bool matched = false;
    for (int i = 0; i < 50; ++i) matched |= server().nextAdFromList(list, "other", {"jazz"}, {}) == needs;
    EXPECT_TRUE(matched);
    // Block keywords remove an ad whose keywords they name.
    auto rock = store("rock", [](MMCachedAd& a) { a.slotTargetKeywords = std::vector<std::string>{"rock"}; });
    EXPECT_EQ(server().nextAdFromList({rock}, "", {"rock"}, {"rock"}), nullptr);
    EXPECT_TRUE(log_.contains("nextAd - blocked ad with keywords (rock) because of block keywords (rock)"));

    // Weights 1 and 3 split about one to three; weights of 0 give the last.
    platform::Random::seed(7);
    auto light = std::make_shared<MMCachedAd>(), heavy = std::make_shared<MMCachedAd>();
    light->adWeight = 1;
    heavy->adWeight = 3;
    int lightCount = 0;
    for (int i = 0; i < 2000; ++i) lightCount += LuminaAdServer::nextAdFromRotation({light, heavy}) == light;
    EXPECT_GT(lightCount, 350);
    EXPECT_LT(lightCount, 650);
    light->adWeight = heavy->adWeight = 0;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(LuminaAdServer::nextAdFromRotation({light, heavy}), heavy);
}

TEST_F(QualificationTest, TheApplicationCapHoldsBackFullScreenAdsOnly) {
    ASSERT_TRUE(db().updateAppImpressionData(1, 24, 1, 0));  // one full-screen showing a day
    auto full = store("full", [](MMCachedAd& a) {
        a.adSlotType = 5;
        a.width = 320;
        a.height = 480;
    });
    ASSERT_TRUE(db().saveCapImpressionDataForAd(*full));
    store("banner");
    EXPECT_EQ(Ids(server().qualifiedAdsFromList({full, db().adWithID("banner")}, Slot())),
              std::vector<std::string>{"banner"});
    EXPECT_TRUE(log_.contains("qualifiedAds - blocked ad because app impression limit reached:"));
    EXPECT_FALSE(server().qualifiedAd(*full, ""));
}

TEST_F(QualificationTest, CloseButtonsMustBeNamedAndStored) {
    // Stored before the server runs, so storing fetches nothing.
    auto full = store("full", [](MMCachedAd& a) {
        a.adSlotType = 5;
        a.width = 320;
        a.height = 480;
        a.displaysCloseButton = true;
    });
    auto banner = store("banner", [](MMCachedAd& a) {
        a.displaysCloseButton = true;
        a.closeButtonLibID = "cb-1";
    });
    // A full-screen ad showing a close button but naming none (as rows of
    // older versions may): dropped, and the names are repaired; requested
    // by id it qualifies.
    full->closeButtonLibID.reset();
    EXPECT_TRUE(server().qualifiedAdsFromList({full}, Slot()).empty());
    EXPECT_EQ(db().adWithID("full")->closeButtonLibID, std::string(kDefaultCloseButtonLibID));
    EXPECT_TRUE(server().qualifiedAd(*full, ""));

    // A banner whose close button is not stored: dropped and fetched once; then it qualifies.
    EXPECT_TRUE(server().qualifiedAdsFromList({banner}, Slot()).empty());
    EXPECT_FALSE(server().qualifiedAd(*banner, ""));
    EXPECT_TRUE(log_.contains("qualifiedAds - blocked ad because no close button (cb-1)"));
    ASSERT_TRUE(platform::testing::PumpUntil(
        [] { return LuminaCachedCloseButtonDatabase::sharedInstance().haveCloseButtonWithName("cb-1"); }));
    EXPECT_EQ(served("/closebuttons/cb-1.zip"), 1);
    EXPECT_EQ(Ids(server().qualifiedAdsFromList({banner}, Slot())), std::vector<std::string>{"banner"});

    // A not-for-rotation ad is never chosen for a slot but can be shown by id.
    auto third = store("third-party", [](MMCachedAd& a) { a.notForAdRotation = true; });
    EXPECT_TRUE(server().qualifiedAdsFromList({third}, Slot()).empty());
    EXPECT_TRUE(server().qualifiedAd(*third, ""));
}

TEST_F(QualificationTest, AnAdFitsASlotRecordOfItsTypeOrItsSize) {
    store("a", [](MMCachedAd& a) { a.slotTargetKeywords = std::vector<std::string>{"rock"}; });
    MMSlotData slot;
    slot.adSlotType = 3;
    slot.adSlotID = "top";
    slot.slotTargetKeywords = std::vector<std::string>{"rock"};
    EXPECT_TRUE(server().adFitsSlot(slot, "a"));
    slot.adSlotType = 9;  // another type of the same size still fits
    slot.adSlotWidth = 320;
    slot.adSlotHeight = 50;
    EXPECT_TRUE(server().adFitsSlot(slot, "a"));
    slot.adSlotHeight = 65;
    EXPECT_FALSE(server().adFitsSlot(slot, "a"));
    slot.adSlotType = 3;
    slot.slotTargetKeywords = std::vector<std::string>{"jazz"};  // the ad wants keywords the slot lacks
    EXPECT_FALSE(server().adFitsSlot(slot, "a"));
    EXPECT_FALSE(server().adFitsSlot(slot, "missing"));
}

// An ad's keyword patterns come from the server: at their largest each
// takes tens of milliseconds to compile. Every way of asking whether an ad
// fits a slot, asked from a main-loop task, compiles them on the store
// thread, never in the task, and answers on the main loop.
TEST_F(QualificationTest, KeywordPatternsNeverCompileOnTheMainLoop) {
    int round = 0;
    const auto largestPatterns = [&] {
        // Fresh patterns for each case (compiled ones are kept process-wide),
        // each just within the bound of written-out pieces.
        std::vector<std::string> patterns;
        ++round;
        for (int i = 0; i < 40; ++i) {
            patterns.push_back("[[:alpha:]]{1,790}" + std::to_string(round) + "-" + std::to_string(i) + "B$");
        }
        return patterns;
    };
    // The longest keyword a slot's keywords are matched with.
    const std::vector<std::string> keywords{std::string(kMaxSubjectLength, 'b')};
    // Each asks and says, on the main loop, when it was answered.
    const struct {
        const char* name;
        std::function<void(LuminaAdServer&, const std::shared_ptr<MMCachedAd>&, std::function<void()> answered)> ask;
    } cases[] = {
        {"adFitsSlot",
         [&](LuminaAdServer& s, const std::shared_ptr<MMCachedAd>& ad, std::function<void()> answered) {
             MMSlotData slot;
             slot.adSlotType = 3;
             slot.adSlotID = "top";
             slot.slotTargetKeywords = keywords;
             s.adFitsSlot(slot, *ad->adID, [answered](bool fits) {
                 EXPECT_FALSE(fits);
                 answered();
             });
         }},
        {"isAdValidForSlot",
         [&](LuminaAdServer& s, const std::shared_ptr<MMCachedAd>& ad, std::function<void()> answered) {
             s.isAdValidForSlot(ad, "", keywords, {}, [answered](bool valid) {
                 EXPECT_FALSE(valid);
                 answered();
             });
         }},
        {"qualifiedAd",
         [&](LuminaAdServer& s, const std::shared_ptr<MMCachedAd>& ad, std::function<void()> answered) {
             s.qualifiedAd(ad, "", [answered](bool qualified) {
                 EXPECT_TRUE(qualified);  // the keywords are the slot's business, not this rule's
                 answered();
             });
         }},
        {"nextAdFromList",
         [&](LuminaAdServer& s, const std::shared_ptr<MMCachedAd>& ad, std::function<void()> answered) {
             s.nextAdFromList({ad}, "", keywords, {}, [answered](std::shared_ptr<MMCachedAd> next) {
                 EXPECT_EQ(next, nullptr);
                 answered();
             });
         }},
        {"nextAdForAdView",
         [&](LuminaAdServer& s, const std::shared_ptr<MMCachedAd>&, std::function<void()> answered) {
             s.nextAdForAdView(Slot("", keywords), [answered](std::shared_ptr<MMCachedAd> next) {
                 EXPECT_EQ(next, nullptr);
                 answered();
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("patterns-") + c.name;
        auto ad = store(id, [&](MMCachedAd& a) { a.slotTargetKeywords = largestPatterns(); });
        auto& s = server();
        int answers = 0;
        platform::RunLoop::main().post([&] { c.ask(s, ad, [&] { ++answers; }); });
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return answers > 0; }, 30));
        settle();
        EXPECT_EQ(answers, 1) << "answered once";
        EXPECT_TRUE(db().deleteCachedAdWithID(id));
    }
}

// The class an ad's control names is the server's text: a name nobody
// registered is logged by its start, as an ad is shown, in a main-loop task.
TEST_F(QualificationTest, AnUnknownControllerClassOfAnyLengthIsLoggedByItsStart) {
    MMCachedAd ad;
    ad.avcClassName = std::string(16 * 1024, 'C');
    std::shared_ptr<LuminaAdViewController> made;
    bool asked = false;
    log_.clear();
    platform::RunLoop::main().post([&] {
        made = server().adViewControllerForAd(ad);
        asked = true;
    });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return asked; }, 30));
    EXPECT_EQ(made, nullptr);
    EXPECT_TRUE(log_.contains("Failed to load class: Make sure -ObjC linker flag set: CCCC"));
    for (const auto& line : log_.lines()) EXPECT_LE(line.size(), 1024u) << line.substr(0, 80);
}

TEST_F(QualificationTest, ControllersAreMadeByClassName) {
    MMCachedAd ad;
    ad.avcClassName = "NoSuchAdViewController";  // a class nobody registered
    EXPECT_EQ(server().adViewControllerForAd(ad), nullptr);
    EXPECT_TRUE(log_.contains("Failed to load class: Make sure -ObjC linker flag set: NoSuchAdViewController"));
    ad.avcClassName.reset();
    // The runtime's own formats are known from the start.
    for (const auto& [type, name] : std::vector<std::pair<std::uint32_t, std::string>>{
             {1, "MMImageAdViewController"}, {3, "MMHTMLAdViewController"}, {5, "MMAnimatedAdViewController"},
             {10, "MMMovieAdViewController"}}) {
        SCOPED_TRACE(name);
        ad.adType = type;
        auto controller = server().adViewControllerForAd(ad);
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(controller->className(), name);
    }
    ad.adType = 1;
    std::vector<std::string> made;
    LuminaAdServer::registerControllerClass("MMImageAdViewController", [&] {
        made.push_back("image");
        return std::shared_ptr<LuminaAdViewController>();
    });
    LuminaAdServer::registerControllerClass("Custom", [&] {
        made.push_back("custom");
        return std::shared_ptr<LuminaAdViewController>();
    });
    server().adViewControllerForAd(ad);
    ad.avcClassName = "Custom";  // the ad's own class comes first
    server().adViewControllerForAd(ad);
    server().adViewControllerOfType(7);
    // The built-in maker goes back, for the tests that load image ads after this one.
    LuminaAdServer::registerControllerClass("MMImageAdViewController", [] { return MMImageAdViewController::create(); });
    LuminaAdServer::unregisterControllerClass("Custom");
    EXPECT_EQ(made, (std::vector<std::string>{"image", "custom", "image"}));
    EXPECT_EQ(LuminaAdServer::nameForSlotType(6), "480x320 Landscape Interstitial");
    EXPECT_EQ(LuminaAdServer::nameForSlotType(11), "Other");
}

}  // namespace
}  // namespace lumina

#endif  // TAVIO_LUMINA_TESTS_HAVE_SIM
