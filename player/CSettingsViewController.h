#pragma once
// The player's own settings screen: the same settings as the settings page
// (resources/Settings.bundle) as a grouped table. Nothing opens it today, and
// its switches are not bound to the user defaults: the settings are changed
// on the settings page and read by the player at the moments each is used.
//
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TableViewController.h"

namespace platform::ui {
class Switch;
}

namespace player {

class CSettingsViewController : public platform::ui::TableViewController {
public:
    static constexpr double kRowHeight = 40;

    // One shared screen, made on first call.
    static std::shared_ptr<CSettingsViewController> Instance();
    static void ResetInstance();  // tests

    CSettingsViewController();
    // Stores the screen title.
    void initWithMessage(const std::string& message) { message_ = message; }
    const std::string& message() const { return message_; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    void didReceiveMemoryWarning() override;

    int numberOfSectionsInTableView(platform::ui::TableView& table) override;
    int numberOfRowsInSection(platform::ui::TableView& table, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       platform::ui::IndexPath indexPath) override;
    std::optional<double> heightForRowAtIndexPath(platform::ui::TableView& table,
                                                  platform::ui::IndexPath indexPath) override {
        return kRowHeight;
    }

    const std::vector<std::vector<std::string>>& list() const { return list_; }
    const std::shared_ptr<platform::ui::Switch>& PlazaSwitch() const { return plazaSwitch_; }
    const std::shared_ptr<platform::ui::Switch>& WarblerSwitch() const { return warblerSwitch_; }
    const std::shared_ptr<platform::ui::Switch>& HighqualitySwitch() const { return highQualitySwitch_; }

private:
    std::string message_;
    std::vector<std::vector<std::string>> list_;
    std::shared_ptr<platform::ui::Switch> plazaSwitch_, warblerSwitch_, highQualitySwitch_;
};

}  // namespace player
