/*
 * Lays out one ad question as a card, collects the reply and hands it to a delegate at most once.
 * createQuery must come first, on a page owned by a shared_ptr: it stores the query, builds the
 * input control in formElement_ and starts the pop-in. Touches and the end of editing then lead to
 * handleSubmit or handleSkip, and both leave through finish. finish sets done_, which turns later
 * submits and skips away, so a tap and the end of editing it causes cannot send two replies.
 */
#include "ads/vireo/QueryPage.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Date.h"
#include "platform/net/ServiceURL.h"
#include "platform/ui/Application.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/Device.h"
#include "platform/ui/Event.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WindowLookup.h"

namespace vireo {

namespace ui = platform::ui;

namespace {

// A dark grey: drawRect fills the whole card with it.
const ui::Color kBorderBlack = ui::Color::colorWithRed(0.3, 0.3, 0.3, 1.0);
const ui::Color kPlazaBlue = ui::Color::colorWithRed(0.188, 0.451, 0.887, 1.0);

// 7,665 days (21 years of 365 days): the preset of a date question without a date.
constexpr double kDefaultAgeSeconds = 662'256'000;

// Only the ASCII characters of a wheel's title are kept in the answer.
std::string Ascii(const std::string& text) {
    // Works byte by byte. In UTF-8 all bytes of a non-ASCII character are 0x80 or above, so such a
    // character vanishes whole and leaves no stray byte: "Café" becomes "Caf".
    std::string out;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x80) out += c;
    return out;
}

// A rounded rectangle (a plain one for radius 0) filled with `color`.
void FillRounded(ui::GraphicsContext& context, const ui::Rect& rect, const ui::Color& color, double radius) {
    // Saved and restored so that the fill colour does not leak into later drawing.
    context.saveGState();
    context.setFillColor(color);
    if (radius != 0) {
        context.beginPath();
        // Inset by half a point on each side: a rectangle at 0 that is 100 wide is filled from 0.5
        // to 99.5.
        context.addRoundedRect({rect.origin.x + 0.5, rect.origin.y + 0.5, rect.size.width - 1, rect.size.height - 1},
                               radius);
        context.fillPath();
    } else {
        context.fillRect(rect);
    }
    context.restoreGState();
}

}  // namespace

std::shared_ptr<QueryPage> QueryPage::create() { return std::make_shared<QueryPage>(); }

// Makes the heading alone, while the page still has an empty frame. The rest waits for
// createQuery, which places it below this label and needs shared_from_this, not usable until
// construction has ended.
QueryPage::QueryPage() : View(ui::Rect{}) {
    const ui::Rect a = ui::Screen::mainScreen().applicationFrame();
    titleLabel_ = std::make_shared<ui::Label>(ui::Rect{20, 10, a.size.width - 20, 30});
    titleLabel_->setText(kDefaultTitle);
    titleLabel_->setBackgroundColor(ui::Color::clearColor());
    titleLabel_->setTextColor(ui::Color::whiteColor());
    titleLabel_->setFont(ui::Font::boldSystemFontOfSize(ui::IsTablet() ? 26 : 14));
    titleLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleRightMargin | ui::kAutoresizingFlexibleBottomMargin);
}

QueryPage::~QueryPage() = default;

std::string QueryPage::privacyAddress() {
    return platform::net::ServiceURL("TavioVireoAdServerURL") + "/?page=userPrivacy";
}

// Measures each wheel by the byte count of its longest title, not by drawn width. Longest titles
// of 3 and 9 bytes in a width of 240 give 60 and 180. A wheel with nothing but empty titles beside
// a filled one gets 0, and a value that is not an array gives an empty list.
std::vector<double> QueryPage::wheelWidths(const platform::Value& wheels, double width) {
    std::vector<double> lengths;
    double sum = 0;
    if (const auto* list = wheels.array()) {
        for (const auto& wheel : *list) {
            std::size_t longest = 0;
            if (const auto* titles = wheel.array())
                for (const auto& title : *titles) longest = std::max(longest, title.asString().size());
            lengths.push_back(static_cast<double>(longest));
            sum += static_cast<double>(longest);
        }
    }
    // Wheels whose titles are all empty share the width evenly.
    for (auto& length : lengths) length = sum > 0 ? length / sum * width : width / static_cast<double>(lengths.size());
    return lengths;
}

bool QueryPage::createQuery(const platform::Value& query) {
    // Kept whole, because answer() sends a copy of it back with the reply added.
    query_ = query;
    const bool tablet = ui::IsTablet();
    const ui::Rect a = ui::Screen::mainScreen().applicationFrame();
    setFrame({a.origin.x + 10, a.origin.y + 10, a.size.width - 20, a.size.height - 20});
    const double w = frame().size.width;
    const double h = frame().size.height;
    setBackgroundColor(ui::Color::clearColor());
    setClipsToBounds(true);
    addSubview(titleLabel_);
    const ui::Rect t = titleLabel_->frame();
    const double y0 = t.origin.y + t.size.height + 10;
    const double room = h - t.size.height - t.origin.y;
    const double third = room / 3;

    auto age = std::make_shared<ui::TextField>(ui::Rect{10, y0 + third - 40, w - 20, 20});
    // Disabled, a text field serves as a framed caption that takes no typing. The question below
    // is built the same way.
    age->setEnabled(false);
    age->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    age->setBackgroundColor(ui::Color::clearColor());
    age->setTextColor(ui::Color::blackColor());
    age->setText(kAgeLine);
    age->setFont(ui::Font::systemFontOfSize(tablet ? 24 : 12));
    addSubview(age);

    infoButton_ = ui::Button::buttonWithType(ui::ButtonType::InfoLight);
    // Sized from the heading: for a label 30 high, a 15 by 15 button that starts 52.5 before the
    // label's right edge and 7.5 below its top.
    infoButton_->setFrame({t.origin.x + t.size.width - 1.75 * t.size.height, t.origin.y + t.size.height / 4,
                           t.size.height / 2, t.size.height / 2});
    infoButton_->setShowsTouchWhenHighlighted(true);
    // The button may be held past the page (a touch on its way): it holds the page weakly.
    std::weak_ptr<View> weak = weak_from_this();
    infoButton_->addTarget(this, ui::kControlEventTouchUpInside, [weak] {
        if (auto page = std::static_pointer_cast<QueryPage>(weak.lock())) page->infoPress();
    });
    addSubview(infoButton_);

    questionField_ = std::make_shared<ui::TextField>(ui::Rect{10, y0, w - 20, third - 50});
    questionField_->setEnabled(false);
    questionField_->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    questionField_->setBackgroundColor(ui::Color::clearColor());
    questionField_->setTextColor(ui::Color::blackColor());
    questionField_->setAdjustsFontSizeToFitWidth(true);
    questionField_->setText(query["q"].asString());
    addSubview(questionField_);

    skipButton_ = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
    skipButton_->setFrame({10, y0 + room - 50, w / 2 - 20, 30});
    skipButton_->setContentEdgeInsets({3, 3, 3, 3});
    skipButton_->setTitle("Skip", ui::kControlStateNormal);
    skipButton_->setTitleColor(ui::Color::blackColor(), ui::kControlStateNormal);
    skipButton_->setTitleColor(ui::Color::whiteColor(), ui::kControlStateHighlighted);
    skipButton_->setShowsTouchWhenHighlighted(false);
    // With interaction off, a touch here goes to the page's touchesBegan and touchesEnded, which
    // do their own hit test against the button's frame.
    skipButton_->setUserInteractionEnabled(false);
    addSubview(skipButton_);
    // Created for every type but added to the page by the date and picker branches alone, so its
    // superview tells the touch code whether it is on the card.
    submitButton_ = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
    submitButton_->setFrame({w / 2 + 10, y0 + room - 50, w / 2 - 20, 30});
    submitButton_->setTitle("Continue", ui::kControlStateNormal);
    submitButton_->setUserInteractionEnabled(false);

    auto self = std::static_pointer_cast<QueryPage>(shared_from_this());
    const std::string type = query["type"].asString();
    // Shrinks a date or wheel picker to the card's inner width: on a screen 320 wide, w is 300 and
    // the scale is 280 / 320, or 0.875.
    const double scale = (w - 20) / a.size.width;
    if (type == "date") {
        auto picker = std::make_shared<ui::DatePicker>(ui::Rect{-10, y0 + third, w, third});
        picker->setDatePickerMode(ui::DatePickerMode::Date);
        picker->setTransform(ui::AffineTransform::makeScale(scale, scale));
        // Null when "value" is missing or not a date; the preset age then applies.
        const auto* preset = query["value"].date();
        picker->setDate(preset ? *preset : platform::Date::now().addingTimeInterval(-kDefaultAgeSeconds));
        picker->setBackgroundColor(ui::Color::clearColor());
        formElement_ = picker;
        addSubview(submitButton_);
        addSubview(formElement_);
    } else if (type == "picker") {
        auto picker = std::make_shared<ui::PickerView>(ui::Rect{-10, y0 + third, w, third});
        // Anything but an array becomes an empty one, which means no wheels. Titles and widths are
        // filled in before the picker gets its delegate and data source, because those callbacks
        // read them.
        pickerArray_ = query["extra"].isArray() ? query["extra"] : platform::Value(platform::Array{});
        componentWidths_ = wheelWidths(pickerArray_, w - 20);
        picker->setDelegate(self);
        picker->setDataSource(self);
        picker->setBackgroundColor(ui::Color::whiteColor());
        picker->setShowsSelectionIndicator(true);
        picker->setTransform(ui::AffineTransform::makeScale(scale, scale));
        formElement_ = picker;
        addSubview(formElement_);
        addSubview(submitButton_);
    } else if (type == "text" || type == "number" || type == "email" || type == "phone") {
        auto field = std::make_shared<ui::TextField>(ui::Rect{10, y0 + third, w - 20, 25});
        // "number" and "phone" both end up with the phone pad.
        field->setKeyboardType(type == "text"    ? ui::KeyboardType::Default
                               : type == "email" ? ui::KeyboardType::EmailAddress
                                                 : ui::KeyboardType::PhonePad);
        field->setAdjustsFontSizeToFitWidth(true);
        field->setPlaceholder("<enter response>");
        field->setBackgroundColor(ui::Color::clearColor());
        field->setAutocorrectionType(ui::TextAutocorrectionType::No);
        field->setBorderStyle(ui::TextBorderStyle::RoundedRect);
        field->setReturnKeyType(ui::ReturnKeyType::Done);
        field->setTextColor(ui::Color::blackColor());
        field->setDelegate(self);
        field->setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
        // A typed answer is sent when editing ends: Skip takes the whole row.
        skipButton_->setFrame({10, y0 + room - 50, w - 20, 30});
        formElement_ = field;
        addSubview(formElement_);
    } else {
        // A refused page already holds the heading, the question and the Skip button, but it gets
        // no pop-in.
        return false;
    }
    showAnimation();
    makeSelfTapable();
    return true;
}

// Grows the page from a tenth to full size in 0.3 seconds, dips to 0.9 and comes back, 0.1 seconds
// each. Each stage starts when the one before completes and looks the page up weakly there, so the
// chain ends if the page has been released.
void QueryPage::showAnimation() {
    setTransform(ui::AffineTransform::makeScale(0.1, 0.1));
    std::weak_ptr<View> weak = weak_from_this();
    ui::View::animateWithDuration(
        0.3, [this] { setTransform(ui::AffineTransform::identity()); },
        [weak](bool) {
            auto page = weak.lock();
            if (!page) return;
            ui::View::animateWithDuration(
                0.1, [page] { page->setTransform(ui::AffineTransform::makeScale(0.9, 0.9)); },
                [weak](bool) {
                    if (auto again = weak.lock())
                        ui::View::animateWithDuration(0.1, [again] { again->setTransform(ui::AffineTransform::identity()); });
                });
        });
}

// Turns touches on for the page and each view above it, since a disabled ancestor keeps touches
// from everything inside it. Only the ancestors present at the time of the call are reached.
void QueryPage::makeSelfTapable() {
    for (View* view = this; view; view = view->superview().get())
        if (!view->isUserInteractionEnabled()) view->setUserInteractionEnabled(true);
}

// The one way out for answers and skips. done_ is set before the delegate is told, so an end of
// editing set off by the page's removal is turned away in handleSubmit. With the delegate gone,
// the page removes itself.
void QueryPage::finish(const std::optional<platform::Value>& answer) {
    done_ = true;
    auto keep = shared_from_this();  // the delegate removes the page
    if (auto delegate = delegate_.lock())
        delegate->queryDone(answer);
    else
        removeFromSuperview();
}

// Works on a copy, so query_ stays as it came. The reply goes under "value", the key that also
// carries a date question's preset, and "qtime" is the moment of the reply.
void QueryPage::answer(platform::Value value) {
    platform::Value record = query_;
    record.set("qtime", platform::Date::now());
    record.set("value", std::move(value));
    finish(record);
}

// The class of the control, not the query's "type", decides how the reply is read. If no control
// was built, nothing is sent.
void QueryPage::handleSubmit() {
    if (done_) return;
    if (auto* picker = dynamic_cast<ui::DatePicker*>(formElement_.get())) {
        answer(picker->date());
    } else if (auto* field = dynamic_cast<ui::TextField*>(formElement_.get())) {
        if (field->text().empty()) return;  // the user types or skips
        answer(field->text());
    } else if (auto* wheels = dynamic_cast<ui::PickerView*>(formElement_.get())) {
        // One title for each wheel, in wheel order, with ";" between them. A wheel without a
        // selected row adds an empty part, so the places hold: "Red" followed by no choice gives
        // "Red;".
        std::string joined;
        const int count = wheels->numberOfComponents();
        for (int c = 0; c < count; ++c) {
            if (c > 0) joined += ";";
            joined += Ascii(titleForRow(*wheels, wheels->selectedRowInComponent(c), c).value_or(""));
        }
        answer(joined);
    }
}

void QueryPage::handleSkip() {
    if (done_) return;
    // Emptied first, so the end of editing that follows submits nothing.
    if (auto* field = dynamic_cast<ui::TextField*>(formElement_.get())) field->setText({});
    finish(std::nullopt);
}

void QueryPage::infoPress() { (void)ui::Application::sharedApplication().openURL(privacyAddress()); }

// An entry of pickerArray_ is one wheel, and the entries inside it are that wheel's titles from
// top to bottom.
int QueryPage::numberOfComponentsInPickerView(ui::PickerView&) { return static_cast<int>(pickerArray_.size()); }

int QueryPage::numberOfRowsInComponent(ui::PickerView&, int component) {
    return static_cast<int>(pickerArray_[component].size());
}

std::optional<std::string> QueryPage::titleForRow(ui::PickerView&, int row, int component) {
    // A negative row is how a picker says that nothing is selected; it must not be used as an
    // index.
    if (row < 0) return std::nullopt;
    return pickerArray_[component][row].asString();
}

std::optional<double> QueryPage::widthForComponent(ui::PickerView&, int component) {
    if (component < 0 || static_cast<std::size_t>(component) >= componentWidths_.size()) return std::nullopt;
    return componentWidths_[static_cast<std::size_t>(component)];
}

std::optional<double> QueryPage::rowHeightForComponent(ui::PickerView&, int) { return 40.0; }

// Giving up the focus is what sends a typed answer, because the end of editing calls
// textFieldDidEndEditing. touchesEnded uses this method as well, to close the keyboard.
std::optional<bool> QueryPage::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void QueryPage::textFieldDidEndEditing(ui::TextField& field) {
    // Keeps the end of editing in any other field from submitting.
    if (&field == formElement_.get()) handleSubmit();
}

// The highlight set here is more than a visual effect: it records that a touch began on the
// button, and touchesEnded asks for it before it fires.
void QueryPage::touchesBegan(const std::vector<ui::Touch>& touches, const ui::Event&) {
    for (const auto& touch : touches) {
        if (touch.phase != ui::TouchPhase::Began) continue;
        const ui::Point p = touch.locationInView(this);
        if (skipButton_ && skipButton_->frame().contains(p))
            skipButton_->setHighlighted(true);
        else if (submitButton_ && submitButton_->superview() && submitButton_->frame().contains(p))
            submitButton_->setHighlighted(true);
    }
}

void QueryPage::touchesEnded(const std::vector<ui::Touch>& touches, const ui::Event&) {
    for (const auto& touch : touches) {
        if (touch.phase != ui::TouchPhase::Ended) continue;
        const ui::Point p = touch.locationInView(this);
        if (skipButton_ && skipButton_->frame().contains(p) && skipButton_->isHighlighted()) {
            handleSkip();
        } else if (submitButton_ && submitButton_->superview() && submitButton_->frame().contains(p) &&
                   submitButton_->isHighlighted()) {
            handleSubmit();
        } else {
            // Reached when a touch ends anywhere but on a highlighted button. Closing the keyboard
            // submits a typed answer that is not empty, and clearing both highlights makes the
            // next touch start afresh.
            if (auto* field = dynamic_cast<ui::TextField*>(formElement_.get())) (void)textFieldShouldReturn(*field);
            if (skipButton_) skipButton_->setHighlighted(false);
            if (submitButton_) submitButton_->setHighlighted(false);
        }
    }
}

void QueryPage::drawRect(ui::GraphicsContext& context, const ui::Rect& rect) {
    // The shift by half a point cancels the inset in FillRounded: for an origin of 0 and a width
    // of 300 the fill runs from 0 to 299.
    FillRounded(context, {rect.origin.x - 0.5, rect.origin.y - 0.5, rect.size.width, rect.size.height}, kBorderBlack,
                10);
    // The band borrows the label's height but has its own fixed offset of 10, so moving the
    // heading means changing this offset too.
    const ui::Rect t = titleLabel_->frame();
    FillRounded(context,
                {std::ceil(rect.origin.x + 10), std::ceil(rect.origin.y + 10), rect.size.width - 20, t.size.height},
                kPlazaBlue, 5);
}

}  // namespace vireo
