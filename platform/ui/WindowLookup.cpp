#include "platform/ui/WindowLookup.h"

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace platform::ui {

bool IsTablet() { return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::Pad; }

std::shared_ptr<Window> KeyOrFirstWindow() {
    auto& application = Application::sharedApplication();
    const auto windows = application.windows();
    for (const auto& w : windows)
        if (w.get() == application.keyWindow()) return w;
    return windows.empty() ? nullptr : windows.front();
}

Rect FirstWindowBounds() {
    const auto windows = Application::sharedApplication().windows();
    return windows.empty() ? Rect{0, 0, 320, 480} : windows.front()->bounds();
}

}  // namespace platform::ui
