/*
 * Keeps a button's titles, colours and images per control state and shows those that fit the
 * current state. Setters and state changes end in refresh, which looks the values up, pushes them
 * into a label and an image view made on demand, and asks for layout and drawing. layoutSubviews
 * then places image and title side by side as one group, and sizeThatFits measures the same values
 * without needing the subviews. drawRect paints what lies behind them: the background image or the
 * look of the button's type.
 */
#include "platform/ui/Button.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

namespace {

const Color kRoundedTitle = Color::colorWithRed(0.196, 0.310, 0.522);
const Color kSelectionBlue = Color::colorWithRed(0.02, 0.45, 0.93);

}  // namespace

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) { return std::make_shared<Button>(type); }

Button::Button() : Button(ButtonType::Custom) {}

Button::Button(const Rect& frame) : Button(ButtonType::Custom) { setFrame(frame); }

// Fills the colour maps directly instead of through the setters, so no refresh runs here and no
// label is made before there is a title to show.
Button::Button(ButtonType type) : type_(type) {
    setOpaque(false);
    switch (type) {
        case ButtonType::RoundedRect:
            titleColors_[kControlStateNormal] = kRoundedTitle;
            titleColors_[kControlStateHighlighted] = Color::whiteColor();
            break;
        case ButtonType::DetailDisclosure:
        case ButtonType::InfoLight:
        case ButtonType::InfoDark:
            setFrame(Rect(0, 0, 18, 19));
            setShowsTouchWhenHighlighted(true);
            break;
        case ButtonType::ContactAdd: setFrame(Rect(0, 0, 29, 29)); break;
        case ButtonType::Custom: titleColors_[kControlStateNormal] = Color::whiteColor(); break;
    }
}

// An entry for the exact combination of state bits wins. Otherwise each bit is tried alone: in a
// highlighted and selected state with entries only for selected and normal, the selected one is
// returned. Nothing comes back only when the normal state has no entry either.
template <class T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& values, unsigned state) {
    auto it = values.find(state);
    if (it != values.end()) return it->second;
    // Highlighted over selected, then the normal state.
    if (state & kControlStateHighlighted) {
        it = values.find(kControlStateHighlighted);
        if (it != values.end()) return it->second;
    }
    if (state & kControlStateSelected) {
        it = values.find(kControlStateSelected);
        if (it != values.end()) return it->second;
    }
    if (state & kControlStateDisabled) {
        it = values.find(kControlStateDisabled);
        if (it != values.end()) return it->second;
    }
    it = values.find(kControlStateNormal);
    if (it != values.end()) return it->second;
    return std::nullopt;
}

// No title removes the entry, so the state falls back again. An empty string is stored instead and
// stops the fallback: set for the highlighted state, it hides the label while the button is
// pressed.
void Button::setTitle(std::optional<std::string> title, unsigned state) {
    if (title) titles_[state] = std::move(*title);
    else titles_.erase(state);
    refresh();
}
std::optional<std::string> Button::titleForState(unsigned state) const { return lookup(titles_, state); }

void Button::setTitleColor(std::optional<Color> color, unsigned state) {
    if (color) titleColors_[state] = *color;
    else titleColors_.erase(state);
    refresh();
}
std::optional<Color> Button::titleColorForState(unsigned state) const { return lookup(titleColors_, state); }

void Button::setTitleShadowColor(std::optional<Color> color, unsigned state) {
    if (color) shadowColors_[state] = *color;
    else shadowColors_.erase(state);
    refresh();
}
std::optional<Color> Button::titleShadowColorForState(unsigned state) const { return lookup(shadowColors_, state); }

// Null erases the entry rather than being stored, so a stored image is never null and cannot hide
// the normal state's image.
void Button::setImage(std::shared_ptr<Image> image, unsigned state) {
    if (image) images_[state] = std::move(image);
    else images_.erase(state);
    refresh();
}
std::shared_ptr<Image> Button::imageForState(unsigned state) const {
    auto v = lookup(images_, state);
    return v ? *v : nullptr;
}

void Button::setBackgroundImage(std::shared_ptr<Image> image, unsigned state) {
    if (image) backgrounds_[state] = std::move(image);
    else backgrounds_.erase(state);
    refresh();
}
std::shared_ptr<Image> Button::backgroundImageForState(unsigned state) const {
    auto v = lookup(backgrounds_, state);
    return v ? *v : nullptr;
}

// The label is stored before refresh is called. refresh calls back here when a title exists
// without a label, and the pointer already being set is what ends that recursion.
const std::shared_ptr<Label>& Button::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<Label>();
        titleLabel_->setBackgroundColor(std::nullopt);
        titleLabel_->setOpaque(false);
        titleLabel_->setFont(Font::boldSystemFontOfSize(15));
        titleLabel_->setLineBreakMode(LineBreakMode::MiddleTruncation);
        addSubview(titleLabel_);
        refresh();
    }
    return titleLabel_;
}

const std::shared_ptr<ImageView>& Button::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        imageView_->setContentMode(ContentMode::Center);
        // Index 0 puts the image beneath the title, whichever of the two views is made first.
        insertSubview(imageView_, 0);
        refresh();
    }
    return imageView_;
}

void Button::setContentEdgeInsets(const EdgeInsets& e) {
    contentInsets_ = e;
    setNeedsLayout();
}
void Button::setTitleEdgeInsets(const EdgeInsets& e) {
    titleInsets_ = e;
    setNeedsLayout();
}
void Button::setImageEdgeInsets(const EdgeInsets& e) {
    imageInsets_ = e;
    setNeedsLayout();
}

// The base class goes first because refresh picks its values by state(), which must already
// reflect the change. The same order holds in the next two methods.
void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    refresh();
}
void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    refresh();
}
void Button::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    refresh();
}

void Button::refresh() {
    unsigned s = state();
    auto title = titleForState(s);
    // A label that already exists is updated even when this state has no title, or it would keep
    // showing the previous state's text.
    if (title || titleLabel_) {
        if (!titleLabel_) titleLabel();  // adds the label; refresh runs again from there
        titleLabel_->setText(title.value_or(""));
        titleLabel_->setHidden(!title || title->empty());
        // With no colour for this state or the normal one, the label keeps the colour it had; a
        // missing shadow colour is passed on and so replaces the old one.
        if (auto c = titleColorForState(s)) titleLabel_->setTextColor(*c);
        titleLabel_->setShadowColor(titleShadowColorForState(s));
    }
    auto image = imageForState(s);
    if (image || imageView_) {
        if (!imageView_) imageView();
        imageView_->setImage(image);
        imageView_->setHidden(!image);
        // Dimming stands in for a missing image: a state with its own entry shows that image at
        // full strength. Pressed with only a normal image gives alpha 0.6.
        bool dim = (isHighlighted() && adjustsImageWhenHighlighted_ && !images_.count(kControlStateHighlighted)) ||
                   (!isEnabled() && adjustsImageWhenDisabled_ && !images_.count(kControlStateDisabled));
        imageView_->setAlpha(dim ? 0.6 : 1.0);
    }
    setNeedsLayout();
    setNeedsDisplay();
}

// Lays image and title out in a row. With a content width of 100, a 20-wide image, 50-wide text,
// no insets and centring, the total is 70, so the image starts at 15 and the title at 35.
void Button::layoutSubviews() {
    Rect content = bounds().inset(contentInsets_);
    Size imageSize = imageView_ && imageView_->image() ? imageView_->image()->size() : Size{};
    Size titleSize{};
    if (titleLabel_ && !titleLabel_->isHidden()) titleSize = titleLabel_->font().sizeOfText(titleLabel_->text());
    // The title's insets take their room from the content, beside the text,
    // not from the text's own width.
    const EdgeInsets& ti = titleInsets_;
    // Text is cut to the room left beside the image and never goes below zero. With content 60,
    // image 20 and a left title inset of 10, 50-wide text gets 30.
    titleSize.width = std::min(titleSize.width, std::max(0.0, content.width() - imageSize.width - ti.left - ti.right));
    const Size titleBox{titleSize.width + ti.left + ti.right, titleSize.height + ti.top + ti.bottom};
    double total = imageSize.width + titleBox.width;
    double x = content.minX();
    switch (contentHorizontalAlignment()) {
        case ContentHorizontalAlignment::Center: x += (content.width() - total) / 2; break;
        case ContentHorizontalAlignment::Right: x += content.width() - total; break;
        default: break;
    }
    auto top = [&](double h) {
        switch (contentVerticalAlignment()) {
            case ContentVerticalAlignment::Top: return content.minY();
            case ContentVerticalAlignment::Bottom: return content.maxY() - h;
            default: return content.minY() + (content.height() - h) / 2;
        }
    };
    if (imageView_) {
        Rect r(x, top(imageSize.height), imageSize.width, imageSize.height);
        // Without a visible title, Fill gives the image view the whole content width instead of
        // the image's own.
        if (contentHorizontalAlignment() == ContentHorizontalAlignment::Fill && titleSize.width == 0)
            r = Rect(content.minX(), r.minY(), content.width(), r.height());
        imageView_->setFrame(r.inset(imageInsets_));
    }
    if (titleLabel_) {
        // The box includes the title's insets, so taking them off again leaves the text its
        // measured width.
        Rect r(x + imageSize.width, top(titleBox.height), titleBox.width, titleBox.height);
        titleLabel_->setFrame(r.inset(titleInsets_).integral());
    }
}

// Ignores the offered size. A 20 by 20 image, 50 by 18 text and content insets of 8 left and right
// only give 86 by 20. A larger background image raises either side to its own size.
Size Button::sizeThatFits(Size) const {
    Size imageSize = imageForState(state()) ? imageForState(state())->size() : Size{};
    Size titleSize{};
    if (auto title = titleForState(state()))
        titleSize = (titleLabel_ ? titleLabel_->font() : Font::boldSystemFontOfSize(15)).sizeOfText(*title);
    Size s{imageSize.width + titleSize.width + contentInsets_.left + contentInsets_.right,
           std::max(imageSize.height, titleSize.height) + contentInsets_.top + contentInsets_.bottom};
    if (auto bg = backgroundImageForState(state())) {
        s.width = std::max(s.width, bg->size().width);
        s.height = std::max(s.height, bg->size().height);
    }
    return s;
}

// A background image replaces the look of the type. A custom button without one draws nothing here
// but the touch glow.
void Button::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    if (auto bg = currentBackgroundImage()) {
        ctx.drawImage(b, *bg);
        if (isHighlighted() && adjustsImageWhenHighlighted_ && !backgrounds_.count(kControlStateHighlighted)) {
            ctx.setFillColor(Color::colorWithWhite(0, 0.3));
            ctx.fillRect(b);
        }
    } else if (type_ == ButtonType::RoundedRect) {
        Rect r = b.insetBy(0.5, 0.5);
        ctx.beginPath();
        ctx.addRoundedRect(r, 9);
        if (isHighlighted()) {
            // The saved state confines the clip to the gradient; left in force, it would also cut
            // the outline's outer half and the glow below.
            ctx.saveGState();
            ctx.clip();
            ctx.drawLinearGradient(Gradient::withColors({Color::colorWithRed(0.02, 0.55, 0.96), kSelectionBlue}),
                                   Point{0, b.minY()}, Point{0, b.maxY()});
            ctx.restoreGState();
        } else {
            ctx.setFillColor(Color::whiteColor());
            ctx.fillPath();
        }
        ctx.setStrokeColor(Color::colorWithWhite(0.55));
        ctx.setLineWidth(1);
        // The outline is built afresh, not relying on what clip or fillPath leaves of the first
        // path.
        ctx.beginPath();
        ctx.addRoundedRect(r, 9);
        ctx.strokePath();
    } else if (type_ == ButtonType::InfoLight || type_ == ButtonType::InfoDark ||
               type_ == ButtonType::DetailDisclosure || type_ == ButtonType::ContactAdd) {
        Color c = type_ == ButtonType::InfoLight ? Color::whiteColor()
                  : type_ == ButtonType::InfoDark ? Color::darkGrayColor()
                                                  : kSelectionBlue;
        // The disc fits the shorter side with a point to spare at each end: an 18 by 19 button
        // gets a diameter of 16 and an 11.2 glyph font.
        double d = std::min(b.width(), b.height()) - 2;
        Rect circle(b.midX() - d / 2, b.midY() - d / 2, d, d);
        ctx.setFillColor(c);
        ctx.fillEllipseInRect(circle);
        ctx.setFillColor(type_ == ButtonType::InfoLight ? Color::darkGrayColor() : Color::whiteColor());
        Font f = Font::boldSystemFontOfSize(d * 0.7);
        std::string glyph = type_ == ButtonType::ContactAdd ? "+" : type_ == ButtonType::DetailDisclosure ? ">" : "i";
        ctx.drawText(glyph, circle, f, LineBreakMode::Clip, TextAlignment::Center);
    }
    if (showsTouchWhenHighlighted_ && isHighlighted()) {
        ctx.setFillColor(Color::colorWithWhite(1, 0.5));
        // Negative insets grow the oval by 4 on each side, so it reaches past the bounds: 18 by 19
        // becomes 26 by 27.
        ctx.fillEllipseInRect(b.insetBy(-4, -4));
    }
}

}  // namespace platform::ui
