#pragma once
// The application's page of the desktop's settings: what the phone's
// Settings application shows for the player, read from the resources'
// "Settings.bundle/Root.plist" (groups with titles, and on/off switches, each
// bound to a user-defaults key with its default). Flipping a switch writes
// the user default at once, where the player reads it (high quality at the
// next station change, the log-out switches at the next start).
//
// The page shows in a window of its own above the player's, with a Done
// button that closes it (SettingsWindow): Ctrl+, in the player's window, or
// `tavio --settings`.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/TableViewController.h"

namespace platform::ui {
class Window;
class Switch;
}  // namespace platform::ui

namespace shell {

struct SettingsGroup {
    struct Toggle {
        std::string title, key;
        bool defaultValue = false;
    };
    std::string title;
    std::vector<Toggle> toggles;
};

// Reads a settings page; nothing (with `error` set) when the file is missing
// or is not such a page. Entries of other kinds, and switches without a key,
// are left out.
std::optional<std::vector<SettingsGroup>> ReadSettingsPage(const std::string& path, std::string& error);

class SettingsPage : public platform::ui::TableViewController {
public:
    explicit SettingsPage(std::vector<SettingsGroup> groups);

    // The rows' titles: the size they are drawn at, and the least they shrink to.
    static constexpr double kTitleFontSize = 17;
    static constexpr double kMinimumTitleFontSize = 12;

    // The switch of a user-defaults key, once the page is loaded.
    std::shared_ptr<platform::ui::Switch> switchForKey(const std::string& key) const;

    void viewDidLoad() override;
    int numberOfSectionsInTableView(platform::ui::TableView& table) override;
    int numberOfRowsInSection(platform::ui::TableView& table, int section) override;
    std::optional<std::string> titleForHeaderInSection(platform::ui::TableView& table, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       platform::ui::IndexPath indexPath) override;

private:
    std::vector<SettingsGroup> groups_;
    std::vector<std::pair<std::string, std::shared_ptr<platform::ui::Switch>>> switches_;
};

class SettingsWindow {
public:
    // Shows the page of the resources above everything but alerts. The page
    // is read on a worker (a file and a property list: never on the main
    // loop) and shown on a later turn of the main loop; `done` then hears,
    // there, whether it is up, or why not. Showing it again while it is up
    // or on its way does nothing but tell.
    using Shown = std::function<void(bool shown, const std::string& error)>;
    static void Show(Shown done = {});
    // Closes it; the window that was key before is key again.
    static void Close();
    static bool IsShowing();
    // The page on show, or null.
    static std::shared_ptr<SettingsPage> Page();

private:
    // Main loop: the page read shows.
    static void ShowPage(std::vector<SettingsGroup> groups);
};

}  // namespace shell
