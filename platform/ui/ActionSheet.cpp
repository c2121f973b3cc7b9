#include "platform/ui/ActionSheet.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

const Font kTitleFont = Font::systemFontOfSize(13);
const Font kButtonFont = Font::boldSystemFontOfSize(19);

std::vector<std::shared_ptr<ActionSheet>>& shown() {
    static std::vector<std::shared_ptr<ActionSheet>> sheets;
    return sheets;
}

class Backdrop : public View {
public:
    using View::View;
    void touchesBegan(const std::vector<Touch>&, const Event&) override {}
    void touchesEnded(const std::vector<Touch>&, const Event&) override {}
};

}  // namespace

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : View(Rect(0, 0, 320, 100)), title_(std::move(title)), delegate_(std::move(delegate)) {
    setOpaque(false);
    if (destructiveButtonTitle) {
        destructiveIndex_ = int(buttons_.size());
        buttons_.push_back(*destructiveButtonTitle);
    }
    for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
    if (cancelButtonTitle) {
        cancelIndex_ = int(buttons_.size());
        buttons_.push_back(*cancelButtonTitle);
    }
}

int ActionSheet::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return int(buttons_.size()) - 1;
}

std::string ActionSheet::buttonTitleAtIndex(int index) const {
    if (index < 0 || index >= int(buttons_.size())) return {};
    return buttons_[std::size_t(index)];
}

int ActionSheet::firstOtherButtonIndex() const {
    for (int i = 0; i < int(buttons_.size()); ++i)
        if (i != cancelIndex_ && i != destructiveIndex_) return i;
    return -1;
}

double ActionSheet::titleHeight() const {
    return title_.empty() ? 0 : kTitleFont.sizeOfText(title_, bounds().width() - 40).height + 12;
}

Rect ActionSheet::rectForButtonAtIndex(int index) const {
    if (index < 0 || index >= int(buttons_.size())) return Rect::null();
    double y = 14 + titleHeight() + index * 52.0;
    if (index == cancelIndex_ && index == int(buttons_.size()) - 1) y += 8;  // set apart
    return Rect(20, y, bounds().width() - 40, 44);
}

void ActionSheet::showInView(View* view) {
    auto self = std::static_pointer_cast<ActionSheet>(weak_from_this().lock());
    if (visible_ || !self) return;
    Window* window = view ? view->window() : nullptr;
    if (!window) window = Window::keyWindow();
    if (!window) return;
    visible_ = true;
    shown().push_back(self);
    if (auto d = delegate_.lock()) d->willPresentActionSheet(*this);
    Rect wb = window->bounds();
    backdrop_ = std::make_shared<Backdrop>(wb);
    backdrop_->setBackgroundColor(Color::colorWithWhite(0, 0.4));
    window->addSubview(backdrop_);
    double h = 14 + titleHeight() + buttons_.size() * 52.0 + (cancelIndex_ >= 0 ? 8 : 0) + 10;
    setFrame(Rect(wb.minX(), wb.maxY() - h, wb.width(), h));
    window->addSubview(self);
    if (auto d = delegate_.lock()) d->didPresentActionSheet(*this);
}

void ActionSheet::takeDown() {
    auto self = std::static_pointer_cast<ActionSheet>(weak_from_this().lock());
    visible_ = false;
    auto& list = shown();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    removeFromSuperview();
    if (backdrop_) backdrop_->removeFromSuperview();
    backdrop_.reset();
}

void ActionSheet::dismissWithClickedButtonIndex(int index, bool) {
    if (!visible_) return;
    auto keep = weak_from_this().lock();
    if (auto d = delegate_.lock()) d->willDismissWithButtonIndex(*this, index);
    takeDown();
    if (auto d = delegate_.lock()) d->didDismissWithButtonIndex(*this, index);
}

bool ActionSheet::pressButtonAtIndex(int index) {
    if (!visible_ || index < 0 || index >= int(buttons_.size())) return false;
    auto keep = weak_from_this().lock();
    if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, index);
    if (clickHandler_) {
        auto handler = clickHandler_;
        handler(*this, index);
    }
    dismissWithClickedButtonIndex(index, true);
    return true;
}

bool ActionSheet::pressButtonWithTitle(std::string_view title) {
    for (int i = 0; i < int(buttons_.size()); ++i)
        if (buttons_[std::size_t(i)] == title) return pressButtonAtIndex(i);
    return false;
}

void ActionSheet::cancel() {
    if (!visible_) return;
    auto keep = weak_from_this().lock();
    if (auto d = delegate_.lock())
        if (d->actionSheetCancel(*this)) {
            takeDown();
            return;
        }
    if (cancelIndex_ >= 0) pressButtonAtIndex(cancelIndex_);
    else dismissWithClickedButtonIndex(-1, false);
}

std::vector<std::shared_ptr<ActionSheet>> ActionSheet::visibleSheets() { return shown(); }

void ActionSheet::dismissAllSilently() {
    auto all = shown();
    for (auto& s : all) s->takeDown();
    shown().clear();
}

void ActionSheet::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    ctx.drawLinearGradient(Gradient::withColors({Color::colorWithWhite(0.35, 0.95), Color::colorWithWhite(0.1, 0.95)}),
                           Point{0, b.minY()}, Point{0, b.maxY()});
    if (!title_.empty()) {
        ctx.setFillColor(Color::colorWithWhite(0.85));
        ctx.drawText(title_, Rect(20, 12, b.width() - 40, titleHeight()), kTitleFont, LineBreakMode::WordWrap,
                     TextAlignment::Center);
    }
    for (int i = 0; i < int(buttons_.size()); ++i) {
        Rect r = rectForButtonAtIndex(i);
        Color fill = i == destructiveIndex_ ? Color::colorWithRed(0.8, 0.1, 0.1)
                     : i == cancelIndex_   ? Color::colorWithWhite(0.2)
                                           : Color::colorWithWhite(0.92);
        ctx.beginPath();
        ctx.addRoundedRect(r, 8);
        ctx.setFillColor(fill);
        ctx.setStrokeColor(Color::colorWithWhite(0, 0.6));
        ctx.setLineWidth(1);
        ctx.drawPath(PathDrawingMode::FillStroke);
        ctx.setFillColor(i == destructiveIndex_ || i == cancelIndex_ ? Color::whiteColor() : Color::blackColor());
        ctx.drawText(buttons_[std::size_t(i)],
                     Rect(r.minX() + 6, r.midY() - kButtonFont.lineHeight() / 2, r.width() - 12, kButtonFont.lineHeight()),
                     kButtonFont, LineBreakMode::TailTruncation, TextAlignment::Center);
    }
}

void ActionSheet::touchesEnded(const std::vector<Touch>& touches, const Event&) {
    if (touches.empty()) return;
    Point p = touches.front().locationInView(this);
    for (int i = 0; i < int(buttons_.size()); ++i)
        if (rectForButtonAtIndex(i).contains(p)) {
            pressButtonAtIndex(i);
            return;
        }
}

}  // namespace platform::ui
