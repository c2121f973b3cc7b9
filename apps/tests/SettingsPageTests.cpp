// The application's settings page, as the desktop shows it in place of the
// phone's Settings application: read from the shipped Root.plist, its
// switches write the user defaults the player reads, and Done closes it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/shell/SettingsPage.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace shell {
namespace {

using platform::ui::Window;

// The resources the build stages beside the program.
std::string Resources() { return platform::Paths::join(platform::Paths::deletingLastComponent(TAVIO_PROGRAM), "resources"); }

class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TAVIO_RESOURCES", Resources().c_str(), 1);
        platform::Bundle::resetMain();
        platform::UserDefaults::resetStandard();
        platform::ui::Application::resetShared();
    }
    void TearDown() override {
        SettingsWindow::Close();
        platform::ui::Application::resetShared();
        platform::RunLoop::main().reset();
        unsetenv("TAVIO_RESOURCES");
        platform::Bundle::resetMain();
    }
    static void Turn() { platform::RunLoop::main().runPending(); }
    // Shows the page as the window does: read on a worker, shown on a later
    // turn of the main loop.
    static ::testing::AssertionResult ShowPage() {
        bool answered = false, shown = false;
        std::string why;
        SettingsWindow::Show([&](bool up, const std::string& error) {
            answered = true;
            shown = up;
            why = error;
        });
        if (!platform::testing::PumpUntil([&] { return answered; })) return ::testing::AssertionFailure() << "no answer";
        if (!shown) return ::testing::AssertionFailure() << why;
        return ::testing::AssertionSuccess();
    }
    // Reads a page off the main loop, as the window does.
    static std::optional<std::vector<SettingsGroup>> Read(const std::string& path, std::string& error) {
        return platform::testing::OnWorker([&] { return ReadSettingsPage(path, error); });
    }
};

TEST_F(SettingsPageTest, TheShippedPageOffersThePlayersSwitchesOffByDefault) {
    std::string error;
    auto groups = Read(Resources() + "/Settings.bundle/Root.plist", error);
    ASSERT_TRUE(groups) << error;
    std::vector<std::string> keys;
    for (const auto& group : *groups)
        for (const auto& toggle : group.toggles) {
            keys.push_back(toggle.key);
            EXPECT_FALSE(toggle.defaultValue) << toggle.key;
            EXPECT_FALSE(toggle.title.empty()) << toggle.key;
        }
    EXPECT_EQ(keys, (std::vector<std::string>{"plaza_logout_on_shutdown", "warbler_logout_on_shutdown", "high_quality",
                                              "store_warbler_account"}));
    // The Warbler form's note sends the listener to this switch by its name.
    bool named = false;
    for (const auto& group : *groups)
        for (const auto& toggle : group.toggles)
            named = named || (toggle.key == "store_warbler_account" && toggle.title == "Store Warbler Login");
    EXPECT_TRUE(named);
}

// Every row of the shipped page shows its title whole beside its switch, as
// the table lays the row out ("Store Warbler Login" was cut to "Store Warbl...").
TEST_F(SettingsPageTest, EveryRowShowsItsWholeTitleBesideItsSwitch) {
    ASSERT_TRUE(ShowPage());
    Turn();
    auto page = SettingsWindow::Page();
    ASSERT_TRUE(page);
    auto table = page->tableView();
    table->layoutIfNeeded();
    int rows = 0;
    for (int section = 0; section < table->numberOfSections(); ++section) {
        for (int row = 0; row < table->numberOfRowsInSection(section); ++row) {
            auto cell = table->cellForRowAtIndexPath(platform::ui::IndexPath{section, row});
            ASSERT_TRUE(cell) << section << "/" << row;
            cell->layoutIfNeeded();
            auto label = cell->textLabel();
            SCOPED_TRACE(label->text());
            ++rows;
            // The font it is drawn in (a title too long for its size shrinks).
            const auto drawn = label->fittedFont();
            const double width = drawn.sizeOfText(label->text()).width;
            EXPECT_LE(width, label->frame().width()) << "drawn at " << drawn.pointSize() << " points";
            EXPECT_GE(drawn.pointSize(), SettingsPage::kMinimumTitleFontSize);
            // The title ends before its switch begins.
            ASSERT_TRUE(cell->accessoryView());
            const auto labelFrame = label->convertRect(label->bounds(), cell.get());
            EXPECT_LE(labelFrame.maxX(), cell->accessoryView()->frame().minX());
        }
    }
    EXPECT_EQ(rows, 4);
}

TEST_F(SettingsPageTest, PagesThatAreNotSettingsPagesAreRefusedWithTheReason) {
    const std::string home = platform::Paths::home();
    struct Case {
        const char* name;
        const char* text;  // null: no file
        const char* says;
    };
    const Case cases[] = {
        {"missing", nullptr, "cannot read"},
        {"not a property list", "\x01\x02 not a plist {", "cannot read"},
        {"no specifiers", "<plist version=\"1.0\"><dict><key>X</key><string>y</string></dict></plist>",
         "has no PreferenceSpecifiers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home + "/" + c.name + ".plist";
        if (c.text) platform::FileManager::defaultManager().writeAtomically(path, platform::Data(c.text, std::strlen(c.text)));
        std::string error;
        EXPECT_FALSE(Read(path, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST_F(SettingsPageTest, ASwitchWritesItsUserDefaultAndDoneGivesThePlayerBack) {
    // The player's window, key before the page shows.
    auto player = std::make_shared<Window>();
    player->setRootViewController(std::make_shared<platform::ui::ViewController>());
    player->makeKeyAndVisible();
    platform::UserDefaults::standard().setBool("warbler_logout_on_shutdown", true);

    ASSERT_TRUE(ShowPage());
    Turn();
    ASSERT_TRUE(SettingsWindow::IsShowing());
    auto page = SettingsWindow::Page();
    ASSERT_TRUE(page);
    // On top of the player, and key.
    auto windows = Window::visibleWindows();
    ASSERT_GE(windows.size(), 2u);
    EXPECT_EQ(page->view()->window(), windows.back().get());
    EXPECT_TRUE(windows.back()->isKeyWindow());
    // Each switch is in its row and shows the stored value.
    auto table = page->tableView();
    EXPECT_EQ(table->numberOfSections(), 3);
    auto highQuality = page->switchForKey("high_quality");
    ASSERT_TRUE(highQuality);
    EXPECT_FALSE(highQuality->isOn());
    ASSERT_TRUE(page->switchForKey("warbler_logout_on_shutdown"));
    EXPECT_TRUE(page->switchForKey("warbler_logout_on_shutdown")->isOn());
    auto cell = page->cellForRowAtIndexPath(*table, platform::ui::IndexPath{1, 0});
    EXPECT_EQ(cell->textLabel()->text(), "High quality");
    EXPECT_EQ(cell->accessoryView(), highQuality);

    // The listener flips it: the user default is written to disk at once.
    highQuality->toggle();
    EXPECT_TRUE(highQuality->isOn());
    platform::UserDefaults::resetStandard();
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("high_quality"));
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("warbler_logout_on_shutdown"));

    // Done closes the page; the player's window is key again.
    auto done = page->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->title(), "Done");
    done->press();
    Turn();
    EXPECT_FALSE(SettingsWindow::IsShowing());
    EXPECT_TRUE(player->isKeyWindow());
    EXPECT_EQ(Window::visibleWindows().size(), 1u);
}

}  // namespace
}  // namespace shell
