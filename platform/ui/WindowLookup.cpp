#include "platform/ui/WindowLookup.h"

#include <utility>

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

std::shared_ptr<Window> Shared(Window* window) {
    return window ? std::static_pointer_cast<Window>(window->weak_from_this().lock()) : nullptr;
}

// The front-most window on show other than `except` that hosts other
// screens, else the front-most on show at all.
std::shared_ptr<Window> FrontMostShown(const Window* except) {
    const auto shown = Window::visibleWindows();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (it->get() != except && (*it)->hostsOtherScreens()) return *it;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (it->get() != except) return *it;
    return nullptr;
}

}  // namespace

bool IsTablet() { return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::Pad; }

std::shared_ptr<Window> HostWindow() {
    if (auto key = Shared(Window::keyWindow()); key && !key->isHidden() && key->hostsOtherScreens()) return key;
    const auto shown = Window::visibleWindows();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if ((*it)->hostsOtherScreens()) return *it;
    // Only windows that attempts own are on show (a video's backdrop over
    // the application's, which it holds hidden): none of them may host the
    // screen, which would go with that attempt's end. Nothing does; the
    // screen's attempt ends at once, as with no window at all.
    return nullptr;
}

Rect FirstWindowBounds() {
    const auto windows = Application::sharedApplication().windows();
    return windows.empty() ? Rect{0, 0, 320, 480} : windows.front()->bounds();
}

void KeyWindowLoan::remember(const Window* borrower) {
    former_.reset();
    if (auto key = Shared(Window::keyWindow()); key && key.get() != borrower) former_ = key;
}

void KeyWindowLoan::giveBack(const Window& borrower) {
    auto former = std::exchange(former_, {}).lock();
    const Window* key = Window::keyWindow();
    if (key && key != &borrower && !key->isHidden()) return;  // taken meanwhile: its taker keeps it
    std::shared_ptr<Window> next;
    if (former && former.get() != &borrower && !former->isHidden()) next = std::move(former);
    else next = FrontMostShown(&borrower);
    if (next) next->makeKeyWindow();
}

}  // namespace platform::ui
