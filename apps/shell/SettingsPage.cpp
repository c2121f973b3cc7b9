/*
 * Turns a property list of grouped switches into a table page and manages the one window that
 * shows it. Show starts a worker that runs ReadSettingsPage, then posts the groups to the main run
 * loop, where ShowPage builds the page and its window. The page creates its switches in
 * viewDidLoad, and the table methods then pair groups and toggles with sections and rows. Window,
 * page and the reading flag live in one shared Showing record, touched only from the main loop, so
 * it has no lock.
 */
#include "apps/shell/SettingsPage.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace shell {

using namespace platform::ui;

namespace {

// Above the player's windows, below its alerts.
constexpr double kSettingsWindowLevel = kWindowLevelStatusBar - 1;
// The page's title, as the settings application names the player.
constexpr const char* kPageTitle = "Tavio";

// With no window and `reading` false, nothing is up or on its way. `window` alone decides whether
// the page counts as showing; ShowPage sets it together with `page`, and Close clears both.
struct Showing {
    std::shared_ptr<Window> window;
    std::shared_ptr<SettingsPage> page;
    platform::ui::KeyWindowLoan keyLoan;
    bool reading = false;  // the page is being read on its worker
};

Showing& Current() {
    static Showing showing;
    return showing;
}

// A missing key and a value that is not a string both come back as an empty string, so callers
// test for emptiness only.
std::string Text(const platform::Value& entry, const char* key) {
    const platform::Value* v = entry.find(key);
    return v && v->string() ? v->string()->str() : std::string();
}

}  // namespace

// Groups and switches lie side by side in one flat list: a group entry opens a section, and the
// switches after it belong to it until the next group. A file that cannot be read or has no list
// gives nothing, while an empty list gives an empty page.
std::optional<std::vector<SettingsGroup>> ReadSettingsPage(const std::string& path, std::string& error) {
    platform::AssertOffMainThread("reading the settings page");
    platform::Error readError;
    auto page = platform::PropertyList::readFile(path, &readError);
    if (!page) {
        error = "cannot read " + path + ": " + readError.localizedDescription();
        return std::nullopt;
    }
    const platform::Value* specifiers = page->find("PreferenceSpecifiers");
    if (!specifiers || !specifiers->array()) {
        error = path + " has no PreferenceSpecifiers list";
        return std::nullopt;
    }
    std::vector<SettingsGroup> groups;
    for (const platform::Value& entry : *specifiers->array()) {
        const std::string type = Text(entry, "Type");
        if (type == "PSGroupSpecifier") {
            groups.push_back({Text(entry, "Title"), {}});
        } else if (type == "PSToggleSwitchSpecifier") {
            const std::string key = Text(entry, "Key");
            if (key.empty()) continue;
            // A switch ahead of the first group gets an untitled one: switch A, group "Sound",
            // switch B makes two sections, the first holding A without a header. Keyless switches
            // were skipped above, so they never open a section.
            if (groups.empty()) groups.push_back({});
            const platform::Value* fallback = entry.find("DefaultValue");
            // Without a DefaultValue the switch defaults to off.
            groups.back().toggles.push_back({Text(entry, "Title"), key, fallback && fallback->asBool()});
        }
    }
    return groups;
}

SettingsPage::SettingsPage(std::vector<SettingsGroup> groups)
    : TableViewController(TableViewStyle::Grouped), groups_(std::move(groups)) {
    setTitle(kPageTitle);
}

// Null before viewDidLoad has filled the list, and for a key the page does not have.
std::shared_ptr<Switch> SettingsPage::switchForKey(const std::string& key) const {
    for (const auto& [k, s] : switches_)
        if (k == key) return s;
    return nullptr;
}

void SettingsPage::viewDidLoad() {
    // One switch per key, made once and kept, so a cell made again shows the same switch.
    auto& defaults = platform::UserDefaults::standard();
    for (const auto& group : groups_) {
        for (const auto& toggle : group.toggles) {
            auto control = std::make_shared<Switch>();
            const platform::Value stored = defaults.objectForKey(toggle.key);
            // The default counts only while nothing is stored: with a default of on and a stored
            // false, the switch starts off. The state is set before the target is added, so this
            // first setting cannot reach the write below.
            control->setOn(stored.isNull() ? toggle.defaultValue : stored.asBool());
            control->setAccessibilityLabel(toggle.title);
            const std::string key = toggle.key;
            // The action holds a plain pointer because the switch owns the action; a shared
            // pointer there would keep the switch alive through itself.
            Switch* raw = control.get();
            control->addTarget(this, kControlEventValueChanged, [key, raw] {
                auto& d = platform::UserDefaults::standard();
                d.setBool(key, raw->isOn());
                d.synchronize();
            });
            switches_.emplace_back(key, std::move(control));
        }
    }
}

int SettingsPage::numberOfSectionsInTableView(TableView&) { return int(groups_.size()); }

int SettingsPage::numberOfRowsInSection(TableView&, int section) {
    // Checked while still signed: cast to size_t, a section of -1 would become a huge index.
    if (section < 0 || section >= int(groups_.size())) return 0;
    return int(groups_[std::size_t(section)].toggles.size());
}

std::optional<std::string> SettingsPage::titleForHeaderInSection(TableView&, int section) {
    if (section < 0 || section >= int(groups_.size()) || groups_[std::size_t(section)].title.empty())
        return std::nullopt;
    return groups_[std::size_t(section)].title;
}

// Makes a new cell on every call. Nothing is lost by that, since the on/off state lives in the
// page's kept switches; an index out of range gets a blank cell.
std::shared_ptr<TableViewCell> SettingsPage::cellForRowAtIndexPath(TableView&, IndexPath indexPath) {
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Toggle");
    cell->setSelectionStyle(TableViewCellSelectionStyle::None);
    if (indexPath.section < 0 || indexPath.section >= int(groups_.size())) return cell;
    const auto& toggles = groups_[std::size_t(indexPath.section)].toggles;
    if (indexPath.row < 0 || indexPath.row >= int(toggles.size())) return cell;
    const auto& toggle = toggles[std::size_t(indexPath.row)];
    // A settings row's title is the text the phone's Settings shows (17
    // points), beside its switch; a title longer than the room left shrinks
    // rather than being cut.
    cell->textLabel()->setFont(platform::ui::Font::boldSystemFontOfSize(kTitleFontSize));
    cell->textLabel()->setAdjustsFontSizeToFitWidth(true);
    cell->textLabel()->setMinimumFontSize(kMinimumTitleFontSize);
    cell->textLabel()->setText(toggle.title);
    cell->setAccessoryView(switchForKey(toggle.key));
    return cell;
}

void SettingsWindow::Show(Shown done) {
    const auto tell = [](const Shown& done, bool shown, const std::string& error) {
        if (done) done(shown, error);
    };
    Showing& showing = Current();
    // IsShowing() stays false while the worker reads, so `reading` is tested too; otherwise a
    // second call would start a second read. The answer is posted, so `done` never runs inside
    // Show itself.
    if (IsShowing() || showing.reading) {
        platform::RunLoop::main().post([done, tell] { tell(done, true, ""); });
        return;
    }
    showing.reading = true;
    platform::Thread::detachNew("SettingsPage", [done, tell](platform::Thread&) {
        std::string error;
        std::optional<std::vector<SettingsGroup>> groups;
        if (const auto path = platform::Bundle::main().pathForResource("Settings.bundle/Root", "plist")) {
            groups = ReadSettingsPage(*path, error);
        } else {
            error = "the resources hold no Settings.bundle/Root.plist";
        }
        platform::RunLoop::main().post([done, tell, groups = std::move(groups), error]() mutable {
            // Cleared before the outcome is looked at, so that after a failed read Show can try
            // again.
            Current().reading = false;
            if (!groups) {
                tell(done, false, error);
                return;
            }
            ShowPage(std::move(*groups));
            tell(done, true, "");
        });
    });
}

void SettingsWindow::ShowPage(std::vector<SettingsGroup> groups) {
    if (IsShowing()) return;
    auto page = std::make_shared<SettingsPage>(std::move(groups));
    auto navigation = std::make_shared<NavigationController>(page);
    // The button's action captures nothing and goes through the static Close, so it does not hold
    // the page that owns the button.
    page->navigationItem()->setLeftBarButtonItem(
        std::make_shared<BarButtonItem>("Done", BarButtonItemStyle::Done, [](BarButtonItem&) { Close(); }));
    auto window = std::make_shared<Window>(Screen::mainScreen().bounds());
    window->setWindowLevel(kSettingsWindowLevel);
    window->setRootViewController(navigation);
    Showing& showing = Current();
    // The page's own window: another attempt's screen put there would go with it.
    window->setHostsOtherScreens(false);
    // Must come before makeKeyAndVisible, which makes this window the key one; Close hands key
    // status back through the same loan.
    showing.keyLoan.remember(window.get());
    window->makeKeyAndVisible();
    showing.window = std::move(window);
    showing.page = std::move(page);
}

void SettingsWindow::Close() {
    Showing& showing = Current();
    if (!showing.window) return;
    // Moving the window out empties the record first, so IsShowing() is already false while the
    // window is hidden and a repeated Close returns early. The local pointer keeps the window
    // alive for giveBack.
    auto window = std::move(showing.window);
    showing.page.reset();
    window->setHidden(true);
    showing.keyLoan.giveBack(*window);
    // The window goes once this turn of the run loop (its button's action) is over.
    platform::RunLoop::main().post([window] {});
}

bool SettingsWindow::IsShowing() { return Current().window != nullptr; }

std::shared_ptr<SettingsPage> SettingsWindow::Page() { return Current().page; }

}  // namespace shell
