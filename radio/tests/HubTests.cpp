/*
 * Checks how the application delegate is registered, the values it has before any configuration,
 * its class-level settings, and what the stores do before start-up. The fixture resets the radio
 * state before and after each test but registers no delegate. Tests that need one create a
 * FakeAppDelegate, and those that reach it through Instance() must first pass it to SetInstance.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "platform/foundation/UserDefaults.h"
#include "radio/CFavoriteMgr.h"
#include "radio/DefaultStationMgr.h"
#include "radio/LocalDatabase.h"
#include "radio/StationPlayerAppDelegate.h"
#include "radio/tests/FakeAppDelegate.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio {
namespace {

using testing::FakeAppDelegate;

class HubTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ResetRadioState(); }
    void TearDown() override {
        // The registration is class-wide, so it is withdrawn here lest the next test find a
        // delegate it never set.
        StationPlayerAppDelegate::SetInstance(nullptr);
        testing::ResetRadioState();
    }
};

TEST_F(HubTest, InstanceIsNullUntilTheApplicationRegisters) {
    EXPECT_EQ(StationPlayerAppDelegate::Instance(), nullptr);
    auto app = std::make_unique<FakeAppDelegate>();
    // Constructing a delegate does not register it; only SetInstance does.
    EXPECT_EQ(StationPlayerAppDelegate::Instance(), nullptr);
    StationPlayerAppDelegate::SetInstance(app.get());
    EXPECT_EQ(StationPlayerAppDelegate::Instance(), app.get());
    app.reset();  // a delegate that ends withdraws itself
    EXPECT_EQ(StationPlayerAppDelegate::Instance(), nullptr);
}

TEST_F(HubTest, StoresUsedBeforeStartUpDoNothingHarmful) {
    EXPECT_EQ(LocalDatabase::Current(), nullptr);
    auto info = testing::AddDirectoryStation(9, "Early");
    // With no database open the favourite is held in memory only: it is counted, but gets no row
    // key.
    CFavoriteMgr::Instance()->ToggleFavorite(info, 0);
    EXPECT_EQ(CFavoriteMgr::Instance()->GetStationCount(), 1u);
    EXPECT_EQ(info->favoritesPrimaryKey(), CBaseStationInfo::kNoPrimaryKey);

    // The default station can be read without a database, because this value comes from the user
    // defaults.
    platform::UserDefaults::standard().setInteger("FavoriteStationKey", 31);
    EXPECT_EQ(DefaultStationMgr::shard()->SelectStationId(), 31);
}

TEST_F(HubTest, ValuesBeforeTheConfigurationArrives) {
    FakeAppDelegate app;
    EXPECT_EQ(app.nMaxStationFav(), 20);
    EXPECT_EQ(app.m_perturns(), 5);
    EXPECT_FALSE(app.showPreroll());
    EXPECT_FALSE(app.showPrerollOnlyOnWiFi());
    EXPECT_FALSE(app.showStaticBanner());
    EXPECT_EQ(app.setID(), "5427");
    EXPECT_EQ(app.interstitialsSetID(), "5428");
    EXPECT_EQ(app.listenerSession(), "");
    EXPECT_EQ(app.radio(), nullptr);
    const std::string partner = app.parterID();
    EXPECT_EQ(partner.size(), 16u);
    // Sixteen lower-case hex digits. The cast matters because isxdigit is undefined for a negative
    // char.
    for (char c : partner) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << partner;
    EXPECT_EQ(app.interstitialsParterID(), partner);
    EXPECT_EQ(app.getVersion(), "0.1");  // the shipped Info.plist
}

TEST_F(HubTest, ClassLevelSourceAndAudienceId) {
    struct Case {
        const char* text;
        // Parsing takes the leading digits and ignores the rest, so "77x" gives 77, while text
        // that starts with no digit gives 0.
        int value;
    } cases[] = {{"1234", 1234}, {"abc", 0}, {"", 0}, {"77x", 77}};
    for (const auto& c : cases) {
        StationPlayerAppDelegate::SetCurAriaMedia(c.text);
        EXPECT_EQ(StationPlayerAppDelegate::GetCurAriaMedia(), c.value) << c.text;
    }
    std::string source = "mobile";
    StationPlayerAppDelegate::SetCurSource(source);
    // Changing the caller's string afterwards shows that the class keeps a copy and not a
    // reference.
    source = "changed";
    EXPECT_EQ(StationPlayerAppDelegate::GetCurSource(), "mobile");
}

TEST_F(HubTest, AlertTakesTheMessageFirst) {
    FakeAppDelegate app;
    StationPlayerAppDelegate::SetInstance(&app);
    // Both arguments are text, so swapping them would still compile; two different strings make
    // the order visible.
    StationPlayerAppDelegate::Instance()->Alert("City list is empty.", "Failure");
    ASSERT_EQ(app.alerts.size(), 1u);
    EXPECT_EQ(app.alerts[0].message, "City list is empty.");
    EXPECT_EQ(app.alerts[0].title, "Failure");
}

}  // namespace
}  // namespace radio
