/*
 * Shows a grouped table whose sections and rows come from a nested list of titles, with two
 * caption labels laid over it. viewDidLoad fills the list and makes the switches, the table
 * callbacks answer from the list alone, and viewDidUnload empties both. Before a load and after an
 * unload the table therefore reports zero sections.
 */
#include "player/CSettingsViewController.h"

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"
#include "radio/Trace.h"

namespace player {

using namespace platform::ui;

namespace {
// Returns a reference to the pointer itself, so that Instance() and ResetInstance() change the
// same slot.
std::shared_ptr<CSettingsViewController>& Shared() {
    static std::shared_ptr<CSettingsViewController> instance;
    return instance;
}
}  // namespace

std::shared_ptr<CSettingsViewController> CSettingsViewController::Instance() {
    if (!Shared()) Shared() = std::make_shared<CSettingsViewController>();
    return Shared();
}

// Drops only this reference: a caller still holding the old screen keeps it alive, while the next
// Instance() makes a new one with an empty message.
void CSettingsViewController::ResetInstance() { Shared().reset(); }

CSettingsViewController::CSettingsViewController() : TableViewController(TableViewStyle::Grouped) {}

void CSettingsViewController::viewDidLoad() {
    // The title is read from message_ once per load, so initWithMessage() has to come first; a
    // later call changes message() but not the title shown.
    setTitle(message_);
    tableView()->setFrame(Rect{0, 0, 320, 480});
    list_ = {{"Store Plaza Login", "Store Warbler Login"}, {"High quality"}, {"Default Station"}};
    struct Caption {
        const char* text;
        Rect frame;
    };
    // The captions sit at fixed positions, y 95 to 135 and y 180 to 220, and don't follow the
    // table's sections. Changing the rows in list_ or kRowHeight means moving these frames by
    // hand.
    for (const Caption& c : {Caption{"Cell Network Audio Quality", {17, 95, 240, 40}},
                             Caption{"On Player Launch", {17, 180, 240, 40}}}) {
        auto label = std::make_shared<Label>(c.frame);
        label->setBackgroundColor(Color::clearColor());
        label->setTextColor(Color::darkGrayColor());
        label->setFont(Font::systemFontOfSize(17));
        label->setText(c.text);
        view()->addSubview(label);
    }
    plazaSwitch_ = std::make_shared<Switch>();
    warblerSwitch_ = std::make_shared<Switch>();
    highQualitySwitch_ = std::make_shared<Switch>();
}

void CSettingsViewController::viewDidUnload() {
    plazaSwitch_.reset();
    warblerSwitch_.reset();
    highQualitySwitch_.reset();
    list_.clear();
}

void CSettingsViewController::didReceiveMemoryWarning() {
    radio::Trace::shared().trace(radio::Trace::kTypeMemoryWarning, "CSettingsViewController",
                                 "received memory warning");
}

int CSettingsViewController::numberOfSectionsInTableView(TableView&) { return static_cast<int>(list_.size()); }

int CSettingsViewController::numberOfRowsInSection(TableView&, int section) {
    // With sections of 2, 1 and 1 rows, section 2 gives 1 and section 3 gives 0.
    if (section < 0 || section >= static_cast<int>(list_.size())) return 0;
    return static_cast<int>(list_[static_cast<std::size_t>(section)].size());
}

std::shared_ptr<TableViewCell> CSettingsViewController::cellForRowAtIndexPath(TableView&, IndexPath indexPath) {
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
    const auto section = static_cast<std::size_t>(indexPath.section);
    const auto row = static_cast<std::size_t>(indexPath.row);
    // A negative index has become a huge unsigned value in the casts above, so the upper bound
    // alone rejects it. The section test must stay first, because list_[section] relies on it. A
    // cell out of range is still returned, without text.
    if (section < list_.size() && row < list_[section].size()) cell->textLabel()->setText(list_[section][row]);
    cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    return cell;
}

}  // namespace player
