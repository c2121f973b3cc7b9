#include "apps/shell/ScreenComposer.h"

#include <functional>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/Window.h"

namespace shell {

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;
using platform::ui::Window;

std::shared_ptr<platform::ui::Image> RenderScreen(double scale) {
    return RenderScreenArea(platform::ui::Screen::mainScreen().bounds(), scale);
}

std::shared_ptr<platform::ui::Image> RenderScreenArea(const Rect& area, double scale) {
    const Rect screen = platform::ui::Screen::mainScreen().bounds();
    auto context = platform::ui::GraphicsContext::makeBitmap(area.size, scale, true);
    if (!context) return nullptr;
    // The area's corner at the picture's: whole points keep every pixel
    // where the screen's picture has it (the drawing's smoothing with it).
    context->translateCTM(-area.minX(), -area.minY());
    context->setFillColor(platform::ui::Color::blackColor());
    context->fillRect(screen);
    for (const auto& window : Window::visibleWindows()) {
        const Rect frame = window->frame();
        const Rect bounds = window->bounds();
        context->saveGState();
        context->translateCTM(frame.minX() - bounds.minX(), frame.minY() - bounds.minY());
        window->renderInContext(*context);
        context->restoreGState();
    }
    return context->makeImage();
}

namespace {

bool Shows(const View& view) { return !view.isHidden() && view.alpha() > 0.01; }

// Whether a finger at `center` (window coordinates) would reach `view`: the
// window is the front-most one there, and the view hit is the view, one of
// its ancestors (a row holding a label) or one of its subviews, not
// something laid over it (an alert's or a sheet's backdrop).
bool Reachable(const std::shared_ptr<Window>& window, const View& view, Point center) {
    const Rect frame = window->frame();
    const Rect bounds = window->bounds();
    const Point onScreen{center.x - bounds.minX() + frame.minX(), center.y - bounds.minY() + frame.minY()};
    if (WindowAt(onScreen) != window) return false;
    auto hit = window->hitTest(center, nullptr);
    return hit && (hit.get() == &view || view.isDescendantOfView(hit.get()) || hit->isDescendantOfView(&view));
}

// The texts a modal panel draws itself: its title and message, then its
// buttons where they are drawn.
template <class Panel>
void AddPanelTexts(const Panel& panel, const std::vector<std::string>& texts,
                   const std::function<void(const std::string&, const Rect&)>& add, const Window& window) {
    const Rect inWindow = panel.convertRect(panel.bounds(), &window);
    for (const auto& text : texts) add(text, inWindow);
    for (int i = 0; i < panel.numberOfButtons(); ++i)
        add(panel.buttonTitleAtIndex(i), panel.convertRect(panel.rectForButtonAtIndex(i), &window));
}

void Collect(const std::shared_ptr<Window>& window, const View& view, Rect visible, std::vector<ShownText>& out) {
    if (!Shows(view)) return;
    const Rect inWindow = view.convertRect(view.bounds(), window.get());
    if (view.clipsToBounds()) visible = visible.intersection(inWindow);
    std::function<void(const std::string&, const Rect&)> add = [&](const std::string& text, const Rect& rect) {
        if (text.empty()) return;
        const Point center{rect.midX(), rect.midY()};
        if (visible.contains(center)) out.push_back({text, window, center, Reachable(window, view, center)});
    };
    if (auto* label = dynamic_cast<const platform::ui::Label*>(&view)) add(label->text(), inWindow);
    if (auto* button = dynamic_cast<const platform::ui::Button*>(&view)) {
        // Its title, and the name it is known by when that differs (a back
        // button shows the screen it goes back to and is named "Back").
        const std::string title = button->currentTitle().value_or("");
        add(title, inWindow);
        if (view.accessibilityLabel() != title) add(view.accessibilityLabel(), inWindow);
    }
    if (auto* segments = dynamic_cast<const platform::ui::SegmentedControl*>(&view)) {
        for (std::size_t i = 0; i < segments->numberOfSegments(); ++i)
            add(segments->titleForSegmentAtIndex(i).value_or(""),
                view.convertRect(segments->rectForSegmentAtIndex(i), window.get()));
    }
    if (auto* bar = dynamic_cast<const platform::ui::TabBar*>(&view)) {
        for (std::size_t i = 0; i < bar->items().size(); ++i)
            if (bar->items()[i]) add(bar->items()[i]->title(), view.convertRect(bar->rectForItemAtIndex(i), window.get()));
    }
    if (auto* alert = dynamic_cast<const platform::ui::AlertView*>(&view))
        AddPanelTexts(*alert, {alert->title(), alert->message()}, add, *window);
    if (auto* sheet = dynamic_cast<const platform::ui::ActionSheet*>(&view))
        AddPanelTexts(*sheet, {sheet->title()}, add, *window);
    for (const auto& sub : view.subviews())
        if (sub) Collect(window, *sub, visible, out);
}

}  // namespace

std::vector<ShownText> ShownTexts() {
    std::vector<ShownText> texts;
    for (const auto& window : Window::visibleWindows()) {
        // Where things are now, not where they were before the last change.
        window->layoutIfNeeded();
        Collect(window, *window, window->bounds(), texts);
    }
    return texts;
}

std::unique_ptr<ShownText> FindShownText(const std::string& text) {
    auto texts = ShownTexts();
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
        if (it->text == text) return std::make_unique<ShownText>(std::move(*it));
    return nullptr;
}

std::unique_ptr<ShownText> FindTappableText(const std::string& text) {
    auto texts = ShownTexts();
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
        if (it->text == text && it->reachable) return std::make_unique<ShownText>(std::move(*it));
    return nullptr;
}

std::shared_ptr<Window> WindowAt(Point point) {
    auto windows = Window::visibleWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if ((*it)->frame().contains(point)) return *it;
    return nullptr;
}

}  // namespace shell
