// The ad view's URL macros, in their order, with the slot name's limits, and
// the arguments of its links.

#include <gtest/gtest.h>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {
namespace {

using platform::Value;

class MacroTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        setDefault("LuminaLogLevel", "DEBUG");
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
    const auto prepared = LuminaAdView::prepareKeyValuePairs(platform::Dictionary{
        {"zip", Value(10001)}, {"$$_a", Value("1")}, {"b_$$", Value("2")}, {"$$_c_$$", Value("3")}});
    ASSERT_TRUE(prepared);
    EXPECT_EQ(*prepared, (platform::Dictionary{
                             {"$$_zip_$$", Value(10001)}, {"$$_a_$$", Value("1")}, {"$$_b_$$", Value("2")},
                             {"$$_c_$$", Value("3")}}));
    EXPECT_FALSE(LuminaAdView::prepareKeyValuePairs(std::nullopt));
}

TEST_F(MacroTest, EveryMacroIsFilledFromItsSource) {
    const std::string random = std::to_string(ad_->randomValue);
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
        const std::string url = std::string("http://ads.example/a?x=") + c.macro + "&y=" + c.macro;
        EXPECT_EQ(adView_->updateURLWithKeyValuePairs(url), "http://ads.example/a?x=" + c.value + "&y=" + c.value);
    }
}

TEST_F(MacroTest, StepsRunInOrderAndOnlyLaterStepsScanWhatEarlierOnesInserted) {
    adView_->setAdKeyValuePairs(LuminaAdView::prepareKeyValuePairs(platform::Dictionary{
        {"zip", Value(10001)}, {"where", Value("$$_SLOTNAME_$$-$$_ADID_$$")}, {"flag", Value(true)}}));
    // A host value is filled by the later steps; the slot name and the ad id,
    // inserted later, are not scanned for the host's macros.
    adView_->setAdSlotKey("slot-$$_zip_$$");
    ad_->adID = "id-$$_SLOTNAME_$$";
    EXPECT_EQ(adView_->updateURLWithKeyValuePairs("z=$$_zip_$$&w=$$_where_$$&f=$$_flag_$$"),
              "z=10001&w=slot-$$_zip_$$-id-$$_SLOTNAME_$$&f=$$_flag_$$");
}

TEST_F(MacroTest, TheSlotNameIsFilledOnlyWhenOneToFortyEightCharactersLong) {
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
        log_.clear();
        adView_->setAdSlotKey(c.slot);
        EXPECT_EQ(adView_->updateURLWithKeyValuePairs("s=$$_SLOTNAME_$$"), c.filled ? "s=" + c.slot : "s=$$_SLOTNAME_$$");
        EXPECT_EQ(log_.contains("Invalid Ad SlotName"), !c.filled);
    }
}

TEST(LinkArguments, ArgumentsAreSplitTrimmedAndUnescaped) {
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
