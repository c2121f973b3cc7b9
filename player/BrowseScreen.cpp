#include "player/BrowseScreen.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewController.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/CEventMgr.h"
#include "radio/Trace.h"

namespace player {

using namespace platform::ui;

void BrowseScreen::ShowNowPlayingButton(ViewController& screen, bool show) {
    if (!show) {
        screen.navigationItem()->setRightBarButtonItem(nullptr);
        return;
    }
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setFrame(Rect{0, 0, 64, 30});
    button->setBackgroundColor(Color::clearColor());
    button->setImage(Image::imageNamed("b_np.png"), kControlStateNormal);
    button->addTarget(&screen, kControlEventTouchUpInside, [] { NowPlayingButtonPressed(); });
    screen.navigationItem()->setRightBarButtonItem(std::make_shared<BarButtonItem>(button));
}

void BrowseScreen::NowPlayingButtonPressed() {
    if (auto* app = StationPlayerAppDelegate::Player()) app->ShowPlayerView();
}

void BrowseScreen::UpdateNowPlayingButton(ViewController& screen) {
    auto* app = StationPlayerAppDelegate::Player();
    ShowNowPlayingButton(screen, app && app->IsPlaying());
}

void BrowseScreen::TintNavigationBar(ViewController& screen) {
    if (auto* nav = screen.navigationController())
        nav->navigationBar()->setTintColor(Color::colorWithRed(0.309, 0, 0.388, 1.0));
}

void BrowseScreen::StyleCell(TableViewCell& cell) { cell.setSelectionStyle(TableViewCellSelectionStyle::Blue); }

void BrowseScreen::TraceMemoryWarning(const std::string& className) {
    radio::Trace::shared().trace(radio::Trace::kTypeMemoryWarning, className, "received memory warning");
}

bool BrowseScreen::IsNotConnected(const std::optional<platform::Error>& error) {
    return error && error->code == kNotConnectedErrorCode;
}

void BrowseScreen::FailureOnMain(const platform::Notification& n, std::weak_ptr<ViewController> screen,
                                 std::function<void(const std::optional<platform::Error>&)> handler) {
    auto error = radio::CEventMgr::ErrorFromNotification(n);
    auto run = [screen = std::move(screen), handler = std::move(handler), error] {
        if (screen.lock()) handler(error);
    };
    if (platform::RunLoop::isMainThread())
        run();
    else
        platform::RunLoop::main().post(std::move(run));
}

std::shared_ptr<AlertView> BrowseScreen::ShowAlert(const std::string& title, const std::string& message,
                                                   std::weak_ptr<AlertViewDelegate> delegate,
                                                   std::optional<std::string> cancel, std::vector<std::string> others) {
    auto alert = std::make_shared<AlertView>(title, message, std::move(delegate), std::move(cancel), std::move(others));
    alert->show();
    return alert;
}

}  // namespace player
