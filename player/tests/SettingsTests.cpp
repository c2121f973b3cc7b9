// The settings page and the player's own settings screen.

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "player/CSettingsViewController.h"

namespace player {
namespace {

// Uses no fixture, so nothing resets the shared screen around this test except its own last line.
TEST(SettingsScreenTest, ListsTheSettingsUnboundToTheDefaults) {
    // Stored as on so that the switch found off at the end proves the screen ignores the stored
    // value; with false stored, both cases would look alike.
    platform::UserDefaults::standard().setBool("high_quality", true);
    auto screen = CSettingsViewController::Instance();
    // Compares pointers: two calls must give the same object.
    EXPECT_EQ(CSettingsViewController::Instance(), screen);
    screen->initWithMessage("Settings");
    auto table = screen->tableView();
    EXPECT_EQ(screen->title(), "Settings");

    // The outer index is the section and the inner one the row, so the sections hold 2, 1 and 1
    // rows.
    const std::vector<std::vector<std::string>> rows = {
        {"Store Plaza Login", "Store Warbler Login"}, {"High quality"}, {"Default Station"}};
    ASSERT_EQ(screen->numberOfSectionsInTableView(*table), 3);
    for (int section = 0; section < 3; ++section) {
        SCOPED_TRACE(section);
        // Stops the test before it asks for a cell the table does not have.
        ASSERT_EQ(screen->numberOfRowsInSection(*table, section), int(rows[section].size()));
        for (int row = 0; row < int(rows[section].size()); ++row) {
            auto cell = screen->cellForRowAtIndexPath(*table, platform::ui::IndexPath::forRow(row, section));
            EXPECT_EQ(cell->textLabel()->text(), rows[section][row]);
            EXPECT_EQ(cell->accessoryType(), platform::ui::TableViewCellAccessoryType::DisclosureIndicator);
        }
    }
    // Guards the dereference on the next line.
    ASSERT_TRUE(screen->HighqualitySwitch());
    EXPECT_FALSE(screen->HighqualitySwitch()->isOn()) << "the switches do not read the defaults";
    // Drops the shared instance so that a later test in this process starts with a new screen.
    CSettingsViewController::ResetInstance();
}

// The settings page offers the three switches the player reads, each off by default.
TEST(SettingsPageTest, OffersTheThreeSwitchesOffByDefault) {
    auto path = platform::Bundle::main().pathForResource("Settings.bundle/Root", "plist");
    ASSERT_TRUE(path);
    auto page = platform::PropertyList::readFile(*path);
    ASSERT_TRUE(page);
    // Filled in file order and compared as a whole, so an extra, missing or moved switch fails the
    // test.
    std::vector<std::string> keys;
    const auto* items = (*page)["PreferenceSpecifiers"].array();
    ASSERT_TRUE(items);
    for (const auto& item : *items) {
        // Entries of other types are passed over and may change freely.
        if (item["Type"].asString() != "PSToggleSwitchSpecifier") continue;
        keys.push_back(item["Key"].asString());
        // The key is already in the list, so back() names the switch that failed.
        EXPECT_FALSE(item["DefaultValue"].asBool()) << keys.back();
    }
    // And the stored Warbler login that the Warbler form's note names.
    EXPECT_EQ(keys, (std::vector<std::string>{"plaza_logout_on_shutdown", "warbler_logout_on_shutdown", "high_quality",
                                              "store_warbler_account"}));
}

}  // namespace
}  // namespace player
