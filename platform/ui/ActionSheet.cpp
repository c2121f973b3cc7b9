/*
 * Builds the button list of a sheet, places the sheet at the bottom of a window over a backdrop,
 * and paints it. The constructor fixes the button order and the special indices, and
 * rectForButtonAtIndex turns an index into the rectangle that drawRect paints. showInView adds up
 * the sheet's height from the same spacings, so a change to one needs the same change in the
 * other.
 */
#include "platform/ui/ActionSheet.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace platform::ui {

namespace {

const Font kTitleFont = Font::systemFontOfSize(13);
const Font kButtonFont = Font::boldSystemFontOfSize(19);

}  // namespace

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : ModalButtonPanel(Rect(0, 0, 320, 100), std::move(delegate)), title_(std::move(title)) {
    // Each special index is the list's size just before the push, which is where that title lands:
    // a destructive button, two others and cancel get 0, 1 and 2, and 3.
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

int ActionSheet::firstOtherButtonIndex() const { return firstButtonIndexOtherThan(cancelIndex_, destructiveIndex_); }

double ActionSheet::titleHeight() const {
    // The 40 is the 20 left free on each side, as where drawRect puts the title; the text wraps at
    // that width, so a long title pushes the buttons down.
    return title_.empty() ? 0 : kTitleFont.sizeOfText(title_, bounds().width() - 40).height + 12;
}

Rect ActionSheet::rectForButtonAtIndex(int index) const {
    if (index < 0 || index >= int(buttons_.size())) return Rect::null();
    // A step of 52 is a 44-high button and a gap of 8: without a title, button 1 starts at 14 + 52
    // = 66.
    double y = 14 + titleHeight() + index * 52.0;
    if (index == cancelIndex_ && index == int(buttons_.size()) - 1) y += 8;  // set apart
    return Rect(20, y, bounds().width() - 40, 44);
}

void ActionSheet::showInView(View* view) {
    auto self = panelToShow();
    if (!self) return;
    Window* window = view ? view->window() : nullptr;
    // Kept in a local so that the raw pointer taken from it stays good until the function ends.
    const auto host = window ? nullptr : HostWindow();
    if (!window) window = host.get();
    if (!window) return;
    // Comes after the window check, so a sheet with nowhere to go is not marked as shown and its
    // delegate hears nothing.
    markShown(self);
    if (auto d = delegate().lock()) d->willPresentActionSheet(*this);
    Rect wb = window->bounds();
    backdrop_ = makeModalBackdrop(wb);
    window->addSubview(backdrop_);
    // Two buttons, one of them cancel, and no title give 14 + 104 + 8 + 10 = 136.
    double h = 14 + titleHeight() + buttons_.size() * 52.0 + (cancelIndex_ >= 0 ? 8 : 0) + 10;
    setFrame(Rect(wb.minX(), wb.maxY() - h, wb.width(), h));
    window->addSubview(self);
    // Locked again, since the delegate may have gone away since the first call.
    if (auto d = delegate().lock()) d->didPresentActionSheet(*this);
}

void ActionSheet::removePresentation() {
    if (backdrop_) backdrop_->removeFromSuperview();
    backdrop_.reset();
}

std::vector<std::shared_ptr<ActionSheet>> ActionSheet::visibleSheets() { return shown(); }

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
        // The destructive colour wins if both indices name the same button.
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

}  // namespace platform::ui
