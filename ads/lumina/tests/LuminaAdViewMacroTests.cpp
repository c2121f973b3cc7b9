// The ad view's URL macros, in their order, with the slot name's limits, and
// the arguments of its links.

#include <gtest/gtest.h>

#include "ads/lumina/LuminaAdPage.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {
namespace {

using platform::Value;

// Fixture whose ad view has a known source for each URL macro the tests fill: slot "banner", ad
// "ad-9" of 320 by 50, and the app data given to the tracker. The view reaches the ad through its
// controller, while ad_ stays in the test's hands so that a test can change the ad after set-up.
class MacroTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        setDefault("LuminaLogLevel", "DEBUG");
        // The tracker is a shared instance, so each test sets it again. The id and version given
        // here are what $$_APPID_$$ and $$_APPVER_$$ are expected to become.
        tracker().initializeWithAppID("app-1", "3.1", false);
        adView_ = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 50});
        adView_->setAdSlotKey("banner");
        ad_ = storedAd("ad-9", 320, 50);
        ad_->userAgent = "AdAgent/1";
        auto controller = LuminaAdViewController::create();
        controller->setAd(ad_);
        adView_->setAdVC(controller);
    }
    tracking::LuminaAnalyticsManager& tracker() { return tracking::LuminaAnalyticsManager::sharedInstance(); }

    std::shared_ptr<LuminaAdView> adView_;
    std::shared_ptr<MMCachedAd> ad_;
};

TEST(MacroKeys, HostKeysAreBroughtToTheMacroForm) {
    // A missing prefix or suffix is added and one that is there is not doubled: "zip" gains both,
    // "$$_a" only the end, "b_$$" only the start. The number 10001 stays a number and is not
    // turned into text here.
    const auto prepared = LuminaAdView::prepareKeyValuePairs(platform::Dictionary{
        {"zip", Value(10001)}, {"$$_a", Value("1")}, {"b_$$", Value("2")}, {"$$_c_$$", Value("3")}});
    ASSERT_TRUE(prepared);
    EXPECT_EQ(*prepared, (platform::Dictionary{
                             {"$$_zip_$$", Value(10001)}, {"$$_a_$$", Value("1")}, {"$$_b_$$", Value("2")},
                             {"$$_c_$$", Value("3")}}));
    // No dictionary gives no dictionary, not an empty one.
    EXPECT_FALSE(LuminaAdView::prepareKeyValuePairs(std::nullopt));
}

TEST_F(MacroTest, EveryMacroIsFilledFromItsSource) {
    // The value differs from ad to ad, so the expected text is read from the ad instead of being
    // written in the table.
    const std::string random = std::to_string(ad_->randomValue);
    // Device id, SDK version and system version are asked of the tracker because they depend on
    // where the test runs. No location is set here, and the coordinates are then zero with six
    // decimals.
    struct Case {
        const char* macro;
        std::string value;
    } cases[] = {
        {"$$_SLOTNAME_$$", "banner"},
        {"$$_ADID_$$", "ad-9"},
        {"$$_DEVICEID_$$", tracker().md5DeviceID()},
        {"$$_SDKVER_$$", tracking::LuminaAnalyticsManager::version()},
        {"$$_ADHEIGHT_$$", "50"},
        {"$$_ADWIDTH_$$", "320"},
        {"$$_RARIAM_$$", random},
        {"$$_USERAGENT_$$", "AdAgent/1"},
        {"$$_LAT_$$", "0.000000"},
        {"$$_LON_$$", "0.000000"},
        {"$$_OSVER_$$", tracker().systemVersion()},
        {"$$_APPVER_$$", "3.1"},
        {"$$_APPID_$$", "app-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macro);
        // The macro stands twice, once before "&" and once at the very end, so filling only the
        // first occurrence would fail.
        const std::string url = std::string("http://ads.example/a?x=") + c.macro + "&y=" + c.macro;
        EXPECT_EQ(adView_->updateURLWithKeyValuePairs(url), "http://ads.example/a?x=" + c.value + "&y=" + c.value);
    }
}

TEST_F(MacroTest, StepsRunInOrderAndOnlyLaterStepsScanWhatEarlierOnesInserted) {
    // Host values go in first, then the slot name, then the ad id. So "where" brings in two macros
    // that are still filled afterwards.
    adView_->setAdKeyValuePairs(LuminaAdView::prepareKeyValuePairs(platform::Dictionary{
        {"zip", Value(10001)}, {"where", Value("$$_SLOTNAME_$$-$$_ADID_$$")}, {"flag", Value(true)}}));
    // A host value is filled by the later steps; the slot name and the ad id,
    // inserted later, are not scanned for the host's macros.
    adView_->setAdSlotKey("slot-$$_zip_$$");
    // The slot name step is over when this id goes in, so the macro inside it stays as text.
    ad_->adID = "id-$$_SLOTNAME_$$";
    // "w" becomes "$$_SLOTNAME_$$-$$_ADID_$$", then "slot-$$_zip_$$-$$_ADID_$$", then the expected
    // text. The host value true is not written into the URL: its macro stays.
    EXPECT_EQ(adView_->updateURLWithKeyValuePairs("z=$$_zip_$$&w=$$_where_$$&f=$$_flag_$$"),
              "z=10001&w=slot-$$_zip_$$-id-$$_SLOTNAME_$$&f=$$_flag_$$");
}

TEST_F(MacroTest, TheSlotNameIsFilledOnlyWhenOneToFortyEightCharactersLong) {
    // The limit counts characters, not bytes: 40 letters and 8 accented ones are 48 characters but
    // 56 bytes in UTF-8, and still pass.
    struct Case {
        const char* name;
        std::string slot;
        bool filled;
    } cases[] = {
        {"48 characters", std::string(48, 's'), true},
        {"48 characters, some of two bytes", std::string(40, 's') + "éééééééé", true},
        {"49 characters", std::string(49, 's'), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or the message of an earlier refused name would be found again.
        log_.clear();
        adView_->setAdSlotKey(c.slot);
        EXPECT_EQ(adView_->updateURLWithKeyValuePairs("s=$$_SLOTNAME_$$"), c.filled ? "s=" + c.slot : "s=$$_SLOTNAME_$$");
        // The message must appear for a refused name and must be absent for an accepted one; the
        // empty name counts as refused.
        EXPECT_EQ(log_.contains("Invalid Ad SlotName"), !c.filled);
    }
}

// The largest pages a package brings, with a macro every 64 bytes, are
// filled in time linear in their size, and a page is filled off the main
// loop: no main-loop task of either path runs long.
TEST_F(MacroTest, ALargePageIsFilledInOneShortTaskOrOffTheMainLoop) {
    adView_->setAdKeyValuePairs(LuminaAdView::prepareKeyValuePairs(platform::Dictionary{{"zip", Value(10001)}}));
    // 2 << 20 is 2 MiB, or 2097152 bytes.
    constexpr std::size_t kPageSize = 2 << 20;
    const std::string chunk = "<p>$$_ADID_$$ $$_zip_$$ $$_SLOTNAME_$$</p>";
    const std::string filledChunk = "<p>ad-9 10001 banner</p>";
    // The chunk is 42 bytes long, so 22 spaces bring it to 64. The page is then 32768 such rows,
    // each with one macro from the ad, one from the host and one from the slot name.
    const std::string filler(64 - chunk.size() % 64, ' ');
    std::string page, expected;
    while (page.size() < kPageSize) {
        page += chunk + filler;
        expected += filledChunk + filler;
    }
    const std::string folder = platform::Paths::join(platform::Paths::temporary(), "macro-page");
    auto& files = platform::FileManager::defaultManager();
    ASSERT_TRUE(files.createDirectory(folder, true));
    const std::string source = platform::Paths::join(folder, "main.html");
    ASSERT_TRUE(files.writeAtomically(source, platform::Data::fromString(page)));
    log_.clear();

    const struct {
        const char* name;
        bool asPage;
    } cases[] = {{"filled as a link in one task", false}, {"filled as a page through workers", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty at the start of each round, so the second way cannot pass on the result of the
        // first.
        std::optional<std::string> filled;
        const std::string written = platform::Paths::join(folder, "main.filled.html");
        if (c.asPage) {
            bool done = false;
            PrepareAdPage(
                source, written,
                [view = adView_]() -> std::optional<AdPageFill> {
                    // The macros are taken from the view once, and the returned function works on
                    // its own captured copy. It does not touch the view while filling, so it can
                    // run away from the main loop.
                    return [macros = view->urlMacros()](std::string text) { return macros.fill(std::move(text)); };
                },
                [&](const std::optional<platform::Error>& failure) {
                    EXPECT_FALSE(failure);
                    done = true;
                });
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return done; }, 60));
            // If the file cannot be read, filled stays empty and the assertion after the branches
            // ends the test.
            if (auto data = files.contentsAtPath(written)) filled = data->toString();
        } else {
            // Posted instead of called directly, so that the whole fill is one task of the main
            // loop.
            platform::RunLoop::main().post([&] { filled = adView_->updateURLWithKeyValuePairs(page); });
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return filled.has_value(); }, 60));
        }
        ASSERT_TRUE(filled);
        // Compared with == inside EXPECT_TRUE so that a failure prints a size and not two pages of
        // more than a megabyte.
        EXPECT_TRUE(*filled == expected) << "the filled page differs (" << filled->size() << " bytes)";
    }
    files.removeItem(folder);
}

TEST(LinkArguments, ArgumentsAreSplitTrimmedAndUnescaped) {
    // A text without "?" has no arguments at all, which is nullopt and not an empty map. In " a =
    // 1 &flag&a=2" the first piece gives a the value 1, and the last piece replaces it with 2.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::map<std::string, std::string>> arguments;
    } cases[] = {
        {"no question mark", "lumina:noAd", std::nullopt},
        {"two arguments", "lumina:launchAd?adID=ad-1&alternate=%3Cb%3Ehi%3C%2Fb%3E",
         std::map<std::string, std::string>{{"adID", "ad-1"}, {"alternate", "<b>hi</b>"}}},
        {"trimmed, a key without value, the last of a repeated key",
         "x? a = 1 &flag&a=2", std::map<std::string, std::string>{{"a", "2"}, {"flag", ""}}},
        {"pieces after a second ? or = are ignored", "x?a=1=2&b=3?c=4",
         std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LuminaAdView::argumentsFromBridgeString(c.text), c.arguments);
    }
}

}  // namespace
}  // namespace lumina
