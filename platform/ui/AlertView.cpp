/*
 * Lays out, paints and presents an alert in a window of its own. The constructor puts the cancel
 * button first in the list, but rectForButtonAtIndex decides where each index appears, so index
 * order and screen order can differ. textHeight sets where the buttons start and how tall the
 * panel is, and drawRect repeats its spacings while painting the text. show() borrows key status
 * for the alert's window, and removePresentation hands it back.
 */
#include "platform/ui/AlertView.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

constexpr double kWidth = 284;
constexpr double kMargin = 12;
const Font kAlertTitleFont = Font::boldSystemFontOfSize(18);
const Font kAlertMessageFont = Font::systemFontOfSize(16);
const Font kAlertButtonFont = Font::boldSystemFontOfSize(18);
constexpr double kSmallestButtonFont = 12;

}  // namespace

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : ModalButtonPanel(Rect(0, 0, kWidth, 100), std::move(delegate)), title_(std::move(title)),
      message_(std::move(message)) {
    // With a cancel title and two others the indices are 0, 1 and 2; without one the others start
    // at 0 and cancelIndex_ is left alone.
    if (cancelButtonTitle) {
        buttons_.push_back(*cancelButtonTitle);
        cancelIndex_ = 0;
    }
    for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
}

AlertView::~AlertView() = default;

void AlertView::setTitle(std::string t) {
    title_ = std::move(t);
    // New text can change textHeight, and with it the panel's height and the buttons' places, so a
    // redraw alone would not do.
    setNeedsLayout();
    setNeedsDisplay();
}

void AlertView::setMessage(std::string m) {
    message_ = std::move(m);
    setNeedsLayout();
    setNeedsDisplay();
}

int AlertView::firstOtherButtonIndex() const { return firstButtonIndexOtherThan(cancelIndex_); }

double AlertView::textHeight() const {
    double w = kWidth - 2 * kMargin;
    double h = 0;
    if (!title_.empty()) h += kAlertTitleFont.sizeOfText(title_, w).height;
    // The 8 is the gap above the message; it counts even without a title, as it does in drawRect.
    if (!message_.empty()) h += 8 + kAlertMessageFont.sizeOfText(message_, w).height;
    return h;
}

Rect AlertView::rectForButtonAtIndex(int index) const {
    int n = int(buttons_.size());
    if (index < 0 || index >= n) return Rect::null();
    double top = 16 + textHeight() + 14;
    double w = kWidth - 2 * kMargin;
    // Each button gets (260 - 8) / 2 = 126 of width, so the two start at x = 12 and x = 146.
    if (n == 2) {
        // Side by side, the cancel button on the left.
        int slot = cancelIndex_ == -1 ? index : (index == cancelIndex_ ? 0 : 1);
        double bw = (w - 8) / 2;
        return Rect(kMargin + slot * (bw + 8), top, bw, 43);
    }
    // Stacked, the cancel button last.
    int slot = index;
    // Buttons after the cancel button move up one slot to fill its place: with cancel at 0 of
    // three, indices 0, 1 and 2 take slots 2, 0 and 1.
    if (cancelIndex_ >= 0) slot = index == cancelIndex_ ? n - 1 : (index > cancelIndex_ ? index - 1 : index);
    return Rect(kMargin, top + slot * 51.0, w, 43);
}

Font AlertView::titleFontForButtonAtIndex(int index) const {
    if (index < 0 || index >= int(buttons_.size())) return kAlertButtonFont;
    // The 8 is the inset of 4 on each side that drawRect leaves around a button's title.
    const double room = rectForButtonAtIndex(index).width() - 8;
    const std::string& title = buttons_[std::size_t(index)];
    Font font = kAlertButtonFont;
    // Shrinks from 18 a point at a time and stops at 12 even if the title is still too wide;
    // drawRect then cuts its tail.
    while (font.pointSize() > kSmallestButtonFont && font.sizeOfText(title).width > room)
        font = font.fontWithSize(font.pointSize() - 1);
    return font;
}

void AlertView::layoutSubviews() {
    int n = int(buttons_.size());
    // Stacked buttons take 43 each with gaps of 8 between them, so three need 3 * 51 - 8 = 145. No
    // buttons is a case of its own, as the formula would give -8.
    double buttons = n == 0 ? 0 : n == 2 ? 43 : n * 51.0 - 8;
    double h = 16 + textHeight() + 14 + buttons + 16;
    Rect screen = Screen::mainScreen().bounds();
    // Setting bounds and centre, not an origin, keeps the alert in the middle of the screen
    // however tall its text makes it.
    setBounds(Rect(0, 0, kWidth, h));
    setCenter(Point{screen.midX(), screen.midY()});
}

void AlertView::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds().insetBy(1, 1);
    ctx.beginPath();
    ctx.addRoundedRect(b, 10);
    // Keeps the clip to the gradient alone; left in force, it would cut off the outer half of the
    // border, which is stroked along the same outline.
    ctx.saveGState();
    ctx.clip();
    // Opaque: what is behind the alert does not show through its text.
    ctx.drawLinearGradient(Gradient::withColors({Color::colorWithRed(0.2, 0.27, 0.45),
                                                 Color::colorWithRed(0.05, 0.1, 0.3)}),
                           Point{0, b.minY()}, Point{0, b.maxY()});
    ctx.restoreGState();
    ctx.setStrokeColor(Color::colorWithWhite(1, 0.8));
    ctx.setLineWidth(2);
    ctx.beginPath();
    ctx.addRoundedRect(b, 10);
    ctx.strokePath();
    double w = kWidth - 2 * kMargin, y = 16;
    ctx.setFillColor(Color::whiteColor());
    if (!title_.empty()) {
        Size s = kAlertTitleFont.sizeOfText(title_, w);
        ctx.drawText(title_, Rect(kMargin, y, w, s.height), kAlertTitleFont, LineBreakMode::WordWrap,
                     TextAlignment::Center);
        // Moves on by the same amount that textHeight counts, so the message ends 14 above the
        // first button.
        y += s.height;
    }
    if (!message_.empty()) {
        y += 8;
        Size s = kAlertMessageFont.sizeOfText(message_, w);
        ctx.drawText(message_, Rect(kMargin, y, w, s.height), kAlertMessageFont, LineBreakMode::WordWrap,
                     TextAlignment::Center);
    }
    for (int i = 0; i < int(buttons_.size()); ++i) {
        Rect r = rectForButtonAtIndex(i);
        ctx.beginPath();
        ctx.addRoundedRect(r, 6);
        ctx.setFillColor(i == cancelIndex_ ? Color::colorWithWhite(1, 0.15) : Color::colorWithWhite(1, 0.28));
        ctx.setStrokeColor(Color::colorWithWhite(0, 0.5));
        ctx.setLineWidth(1);
        ctx.drawPath(PathDrawingMode::FillStroke);
        ctx.setFillColor(Color::whiteColor());
        const Font font = titleFontForButtonAtIndex(i);
        ctx.drawText(buttons_[std::size_t(i)],
                     Rect(r.minX() + 4, r.midY() - font.lineHeight() / 2, r.width() - 8, font.lineHeight()), font,
                     LineBreakMode::TailTruncation, TextAlignment::Center);
    }
}

void AlertView::show() {
    auto self = panelToShow();
    if (!self) return;
    markShown(self);
    if (auto d = delegate().lock()) d->willPresentAlertView(*this);
    window_ = std::make_shared<Window>(Screen::mainScreen().bounds());
    window_->setWindowLevel(kWindowLevelAlert);
    window_->setOpaque(false);
    auto backdrop = makeModalBackdrop(window_->bounds());
    backdrop->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    window_->addSubview(backdrop);
    window_->addSubview(self);
    // Called directly so that the panel has its size and place before the window appears and
    // before didPresentAlertView runs.
    layoutSubviews();
    // The alert's own window: another attempt's screen put there would go with it.
    window_->setHostsOtherScreens(false);
    // Must come before makeKeyAndVisible, which makes the alert's own window the key one.
    keyLoan_.remember(window_.get());
    window_->makeKeyAndVisible();
    if (auto d = delegate().lock()) d->didPresentAlertView(*this);
}

void AlertView::removePresentation() {
    // Emptying window_ first makes a second call, even one from within this one, return at the
    // check below, while the local keeps the window alive until key status is settled.
    auto window = std::move(window_);
    if (!window) return;
    window->setHidden(true);
    // Key status goes back only to a window someone sees (a hidden key
    // window would take the keyboard from the screen in front of the
    // listener), and only if the alert still has it.
    keyLoan_.giveBack(*window);
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return shown(); }

}  // namespace platform::ui
