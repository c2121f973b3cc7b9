/*
 * Runs a one-line text field: when editing starts and ends, how typed text changes the string, and
 * how the result is drawn. An edit asks the delegate, changes the text, then goes through
 * textChanged, which redraws and tells the control's targets and the notification center; the
 * setters just store and redraw. The fields share one count of those being edited, which decides
 * when the keyboard notices go out, so each successful start of editing must be matched by a
 * resign or by the destructor.
 */
#include "platform/ui/TextField.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {

// The keyboard is shown while some text field edits; its notices come when
// the first field starts and the last one ends.
int gEditingFields = 0;

// On a 320 by 480 screen the shown frame is (0, 264, 320, 216) and the hidden one is (0, 480, 320,
// 216), just below the bottom edge. Showing moves from the second to the first, hiding the other
// way.
Value keyboardInfo(bool showing) {
    Rect screen = Screen::mainScreen().bounds();
    Rect on(screen.minX(), screen.maxY() - 216, screen.width(), 216);
    Rect off(screen.minX(), screen.maxY(), screen.width(), 216);
    return Value::dict({{kKeyboardFrameBeginUserInfoKey, (showing ? off : on).description()},
                        {kKeyboardFrameEndUserInfoKey, (showing ? on : off).description()},
                        {kKeyboardAnimationDurationUserInfoKey, 0.3}});
}

// Byte length of the last UTF-8 character of `s`.
std::size_t lastCharacterLength(const std::string& s) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte: in "aé" the last character
    // is C3 A9, so n goes from 1 to 2.
    std::size_t n = 1;
    while (n < s.size() && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
    // Gives 0 for an empty string, since n starts at 1.
    return std::min(n, s.size());
}

}  // namespace

// Not opaque, because the None and Line borders leave the background unpainted and RoundedRect
// leaves the corners.
TextField::TextField() { setOpaque(false); }

TextField::TextField(const Rect& frame) : Control(frame) { setOpaque(false); }

TextField::~TextField() {
    // A field destroyed while editing no longer holds the keyboard up.
    if (editing_ && gEditingFields > 0) --gEditingFields;
}

// Neither asks the delegate nor sends a change event, so a callback can set the text without
// setting off another round of notices.
void TextField::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}
void TextField::setPlaceholder(std::string text) {
    placeholder_ = std::move(text);
    setNeedsDisplay();
}
void TextField::setFont(const Font& font) {
    font_ = font;
    setNeedsDisplay();
}
void TextField::setTextColor(const Color& color) {
    textColor_ = color;
    setNeedsDisplay();
}
void TextField::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}
void TextField::setBorderStyle(TextBorderStyle style) {
    borderStyle_ = style;
    setNeedsDisplay();
}
void TextField::setSecureTextEntry(bool v) {
    secure_ = v;
    setNeedsDisplay();
}

bool TextField::canBecomeFirstResponder() const { return isEnabled(); }

bool TextField::becomeFirstResponder() {
    // A field that is already first responder must not raise the shared count a second time.
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    // Keeps the field alive through the callbacks below, which may drop its last owner. It is null
    // when no shared_ptr owns the field.
    auto keep = weak_from_this().lock();
    // An empty optional is not equal to false, so a delegate that gives no answer lets editing
    // start.
    if (auto d = delegate_.lock())
        if (d->textFieldShouldBeginEditing(*this) == false) return false;
    if (!Control::becomeFirstResponder()) return false;
    // Set before the notices go out, so listeners already see isEditing as true.
    editing_ = true;
    if (clearsOnBeginEditing_) text_.clear();
    // The old count is compared: going from 0 to 1 shows the keyboard, going from 1 to 2 finds it
    // already up.
    bool showKeyboard = gEditingFields++ == 0;
    if (showKeyboard)
        NotificationCenter::defaultCenter().post(kKeyboardWillShowNotification, nullptr, keyboardInfo(true));
    // Locked afresh, as the calls above may have released or replaced the delegate.
    if (auto d = delegate_.lock()) d->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(kControlEventEditingDidBegin);
    NotificationCenter::defaultCenter().post(kTextFieldTextDidBeginEditingNotification, this);
    if (showKeyboard)
        NotificationCenter::defaultCenter().post(kKeyboardDidShowNotification, nullptr, keyboardInfo(true));
    setNeedsDisplay();
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto keep = weak_from_this().lock();
    if (auto d = delegate_.lock())
        if (d->textFieldShouldEndEditing(*this) == false) return false;
    if (!Control::resignFirstResponder()) return false;
    editing_ = false;
    // The last editing field takes the count from 1 to 0 and hides the keyboard; with two fields
    // editing, 2 to 1 leaves it up.
    bool hideKeyboard = --gEditingFields <= 0;
    if (gEditingFields < 0) gEditingFields = 0;
    if (hideKeyboard)
        NotificationCenter::defaultCenter().post(kKeyboardWillHideNotification, nullptr, keyboardInfo(false));
    if (auto d = delegate_.lock()) d->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(kControlEventEditingDidEnd);
    NotificationCenter::defaultCenter().post(kTextFieldTextDidEndEditingNotification, this);
    if (hideKeyboard)
        NotificationCenter::defaultCenter().post(kKeyboardDidHideNotification, nullptr, keyboardInfo(false));
    setNeedsDisplay();
    return true;
}

// The common end of insertText, deleteBackward and pressClearButton. Call it after text_ has
// changed, so listeners read the new text.
void TextField::textChanged() {
    setNeedsDisplay();
    sendActionsForControlEvents(kControlEventEditingChanged);
    NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
}

bool TextField::insertText(const std::string& text) {
    if (!isEnabled() || text.empty()) return false;
    auto keep = weak_from_this().lock();
    // The insertion point is the end, in bytes: adding "b" to "aé" asks about location 3, length
    // 0.
    if (auto d = delegate_.lock())
        if (d->shouldChangeCharacters(*this, text_.size(), 0, text) == false) return false;
    text_ += text;
    textChanged();
    return true;
}

bool TextField::deleteBackward() {
    if (!isEnabled() || text_.empty()) return false;
    auto keep = weak_from_this().lock();
    std::size_t n = lastCharacterLength(text_);
    // For "aé" the question is about location 1, length 2, with an empty replacement.
    if (auto d = delegate_.lock())
        if (d->shouldChangeCharacters(*this, text_.size() - n, n, "") == false) return false;
    text_.erase(text_.size() - n);
    textChanged();
    return true;
}

void TextField::pressReturn() {
    auto keep = weak_from_this().lock();
    bool proceed = true;
    if (auto d = delegate_.lock())
        if (auto answer = d->textFieldShouldReturn(*this)) proceed = *answer;
    // This method doesn't resign first responder itself; that is left to the delegate or to a
    // target of the event.
    if (proceed) sendActionsForControlEvents(kControlEventEditingDidEndOnExit);
}

bool TextField::pressClearButton() {
    if (text_.empty()) return false;
    auto keep = weak_from_this().lock();
    if (auto d = delegate_.lock())
        if (d->textFieldShouldClear(*this) == false) return false;
    text_.clear();
    textChanged();
    return true;
}

void TextField::touchesEnded(const std::vector<Touch>& touches, const Event& event) {
    Control::touchesEnded(touches, event);
    // A finger lifted outside the field doesn't start editing.
    if (!touches.empty() && bounds().contains(touches.front().locationInView(this))) becomeFirstResponder();
}

void TextField::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    switch (borderStyle_) {
        case TextBorderStyle::None: break;
        case TextBorderStyle::Line:
            ctx.setStrokeColor(Color::blackColor());
            ctx.setLineWidth(1);
            // A stroke is centred on its path, so the half-point inset keeps the 1-point line
            // wholly inside the bounds.
            ctx.strokeRect(b.insetBy(0.5, 0.5));
            break;
        case TextBorderStyle::Bezel:
            ctx.setFillColor(Color::whiteColor());
            ctx.fillRect(b);
            ctx.setStrokeColor(Color::grayColor());
            ctx.setLineWidth(1);
            ctx.strokeRect(b.insetBy(0.5, 0.5));
            break;
        case TextBorderStyle::RoundedRect:
            ctx.setFillColor(Color::whiteColor());
            ctx.beginPath();
            ctx.addRoundedRect(b.insetBy(0.5, 0.5), 7);
            ctx.fillPath();
            ctx.setStrokeColor(Color::colorWithWhite(0.6));
            ctx.setLineWidth(1);
            ctx.beginPath();
            ctx.addRoundedRect(b.insetBy(0.5, 0.5), 7);
            ctx.strokePath();
            break;
    }
    double inset = borderStyle_ == TextBorderStyle::None ? 0 : 7;
    bool showClear = !text_.empty() && (clearButtonMode_ == TextFieldViewMode::Always ||
                                        (clearButtonMode_ == TextFieldViewMode::WhileEditing && editing_) ||
                                        (clearButtonMode_ == TextFieldViewMode::UnlessEditing && !editing_));
    // A bordered field 200 wide with the clear button has 200 - 14 - 20 = 166 for its text, from 7
    // to 173; the button starts at 176.
    Rect textRect(b.minX() + inset, b.minY(), b.width() - 2 * inset - (showClear ? 20 : 0), b.height());
    std::string shown = text_;
    if (secure_) {
        shown.clear();
        // One bullet for each byte that isn't a continuation byte, so a two-byte "é" shows as a
        // single bullet.
        for (std::size_t i = 0; i < text_.size(); ++i)
            if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) shown += "\u2022";
    }
    Font font = font_;
    // Shrinks a point at a time until the text fits or the minimum is reached: from 12 with a
    // minimum of 10 it tries 11, then 10. The floor of 1 ends the loop when no minimum is set.
    if (adjustsFontSize_)
        while (font.pointSize() > std::max(minimumFontSize_, 1.0) && font.sizeOfText(shown).width > textRect.width())
            font = font.fontWithSize(font.pointSize() - 1);
    double lh = font.lineHeight();
    Rect line(textRect.minX(), textRect.minY() + (textRect.height() - lh) / 2, textRect.width(), lh);
    if (shown.empty()) {
        ctx.setFillColor(Color::colorWithWhite(0.7));
        ctx.drawText(placeholder_, line, font, LineBreakMode::TailTruncation, alignment_);
    } else {
        ctx.setFillColor(textColor_);
        // While editing, the head is cut instead of the tail, so the end of the text, where typing
        // goes, stays in sight.
        ctx.drawText(shown, line, font, editing_ ? LineBreakMode::HeadTruncation : LineBreakMode::TailTruncation,
                     alignment_);
    }
    if (showClear) {
        Rect c(b.maxX() - inset - 17, b.midY() - 8, 16, 16);
        ctx.setFillColor(Color::colorWithWhite(0.7));
        ctx.fillEllipseInRect(c);
        ctx.setStrokeColor(Color::whiteColor());
        ctx.setLineWidth(1.5);
        ctx.strokeLineSegments({{c.minX() + 5, c.minY() + 5}, {c.maxX() - 5, c.maxY() - 5},
                                {c.maxX() - 5, c.minY() + 5}, {c.minX() + 5, c.maxY() - 5}});
    }
    if (editing_) {
        // The caret after the text.
        double w = std::min(font.sizeOfText(shown).width, line.width());
        // Centred text spreads both ways from the middle, so its end is half its width to the
        // right: 40 wide in a line from 0 to 100 puts x at 70. The cap on w keeps x within the
        // line for long text.
        double x = alignment_ == TextAlignment::Left     ? line.minX() + w
                   : alignment_ == TextAlignment::Center ? line.midX() + w / 2
                                                         : line.maxX();
        ctx.setFillColor(Color::colorWithRed(0.26, 0.42, 0.95));
        ctx.fillRect(Rect(x + 1, line.minY(), 2, line.height()));
    }
}

}  // namespace platform::ui
