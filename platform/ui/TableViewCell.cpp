/*
 * Lays out and paints one table row, keeping the space reserved for its controls in step with the
 * marks drawn there. Setters store state and request layout, repainting or both; selection and
 * highlight changes go through showSelection, which updates the subviews. layoutSubviews then
 * divides the bounds into an editing indent on the left, the content view, and a strip on the
 * right for a control or accessory. drawRect fills those margins with the marks that are not
 * subviews, from the same state and width constants, so a size changed for one must suit the
 * other.
 */
#include "platform/ui/TableViewCell.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

namespace {
constexpr double kAccessoryWidth = 30;
constexpr double kEditingIndent = 32;
constexpr double kDeleteButtonWidth = 64;
constexpr double kDeleteButtonMargin = 8;
constexpr double kReorderControlWidth = 40;
}  // namespace

// The content view is added here and holds the labels and image, so narrowing that one view moves
// them clear of the controls at either edge.
TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), reuseIdentifier_(std::move(reuseIdentifier)), style_(style) {
    setBackgroundColor(Color::whiteColor());
    contentView_ = std::make_shared<View>(bounds());
    contentView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    addSubview(contentView_);
}

TableViewCell::TableViewCell(const Rect& frame, std::string reuseIdentifier)
    : TableViewCell(TableViewCellStyle::Default, std::move(reuseIdentifier)) {
    setFrame(frame);
}

// The label is made on the first call, even one that only means to read it. Layout and selection
// code therefore test textLabel_ directly, so that a cell without text never gains an empty label.
const std::shared_ptr<Label>& TableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<Label>();
        textLabel_->setBackgroundColor(std::nullopt);
        textLabel_->setOpaque(false);
        // Value2 gets 12 points and Default keeps 20; the next test replaces the 20 with 17 for
        // Subtitle and Value1, which share the row with a detail text.
        textLabel_->setFont(Font::boldSystemFontOfSize(style_ == TableViewCellStyle::Value2 ? 12 : 20));
        if (style_ == TableViewCellStyle::Subtitle || style_ == TableViewCellStyle::Value1)
            textLabel_->setFont(Font::boldSystemFontOfSize(17));
        if (style_ == TableViewCellStyle::Value2) {
            textLabel_->setTextColor(Color::colorWithRed(0.32, 0.4, 0.57));
            textLabel_->setTextAlignment(TextAlignment::Right);
        }
        textLabel_->setHighlightedTextColor(Color::whiteColor());
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

const std::shared_ptr<Label>& TableViewCell::detailTextLabel() {
    if (!detailTextLabel_) {
        detailTextLabel_ = std::make_shared<Label>();
        detailTextLabel_->setBackgroundColor(std::nullopt);
        detailTextLabel_->setOpaque(false);
        switch (style_) {
            case TableViewCellStyle::Value1:
                detailTextLabel_->setFont(Font::systemFontOfSize(17));
                detailTextLabel_->setTextColor(Color::colorWithRed(0.22, 0.33, 0.53));
                detailTextLabel_->setTextAlignment(TextAlignment::Right);
                break;
            case TableViewCellStyle::Value2: detailTextLabel_->setFont(Font::boldSystemFontOfSize(15)); break;
            // Default and Subtitle both land here, though the Default layout gives the detail
            // label an empty frame.
            default:
                detailTextLabel_->setFont(Font::systemFontOfSize(14));
                detailTextLabel_->setTextColor(Color::grayColor());
                break;
        }
        detailTextLabel_->setHighlightedTextColor(Color::whiteColor());
        contentView_->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_;
}

const std::shared_ptr<ImageView>& TableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        contentView_->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    accessoryType_ = type;
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    // The superview is checked because the view may have been moved to another parent since;
    // removing it then would take it away from its new place. Null just clears the accessory.
    if (accessoryView_ && accessoryView_->superviewPointer() == this) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    if (accessoryView_) addSubview(accessoryView_);
    setNeedsLayout();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> view) {
    if (backgroundView_ && backgroundView_->superviewPointer() == this) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    // Index 0 puts it below the content view and below a selected background already in place,
    // which showSelection otherwise inserts just above it.
    if (backgroundView_) insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
    if (selectedBackgroundView_ && selectedBackgroundView_->superviewPointer() == this)
        selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    // The new view joins the cell only if the cell is selected or highlighted now; otherwise it is
    // just kept until then.
    showSelection();
}

void TableViewCell::setSelected(bool selected, bool) {
    selected_ = selected;
    showSelection();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    highlighted_ = highlighted;
    showSelection();
}

void TableViewCell::setEditing(bool editing, bool) {
    editing_ = editing;
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setEditingStyle(TableViewCellEditingStyle style) {
    if (style == editingStyle_) return;
    editingStyle_ = style;
    // No layout is needed: the indent depends on editing_ alone, so a style change only alters
    // what is painted inside it.
    setNeedsDisplay();
}

void TableViewCell::setShowingDeleteConfirmation(bool showing) {
    if (showing == showingDeleteConfirmation_) return;
    showingDeleteConfirmation_ = showing;
    setNeedsLayout();
    setNeedsDisplay();
}

// The button is 30 high at most and keeps 5 points free above and below in lower rows. In a 320 by
// 44 cell it is 64 by 30 at (248, 7); in a row 24 high it shrinks to 14.
Rect TableViewCell::deleteConfirmationRect() const {
    Rect b = bounds();
    double height = std::min(30.0, std::max(0.0, b.height() - 10));
    return Rect(b.maxX() - kDeleteButtonWidth - kDeleteButtonMargin, std::round((b.height() - height) / 2),
                kDeleteButtonWidth, height);
}

void TableViewCell::setShowsReorderControl(bool v) {
    if (v == showsReorderControl_) return;
    showsReorderControl_ = v;
    setNeedsLayout();
    setNeedsDisplay();
}

Rect TableViewCell::reorderControlRect() const {
    Rect b = bounds();
    return Rect(b.maxX() - kReorderControlWidth, b.minY(), kReorderControlWidth, b.height());
}

// The 20 point square starts 6 points in and ends at 26, inside the 32 point editing indent.
Rect TableViewCell::editingControlRect() const {
    Rect b = bounds();
    return Rect(b.minX() + 6, std::round(b.midY() - 10), 20, 20);
}

void TableViewCell::showSelection() {
    // A selection style of None suppresses the look only; selected_ and highlighted_ keep their
    // values.
    bool on = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    if (textLabel_) textLabel_->setHighlighted(on);
    if (detailTextLabel_) detailTextLabel_->setHighlighted(on);
    if (imageView_) imageView_->setHighlighted(on);
    if (selectedBackgroundView_) {
        // The superview pointer serves as the record of whether the view is in place, so repeated
        // calls neither insert it twice nor remove it when absent.
        bool shown = selectedBackgroundView_->superviewPointer() == this;
        if (on && !shown) {
            // Above the plain background, below the content.
            std::size_t at = backgroundView_ && backgroundView_->superviewPointer() == this ? 1 : 0;
            insertSubview(selectedBackgroundView_, at);
            selectedBackgroundView_->setFrame(bounds());
        } else if (!on && shown) {
            selectedBackgroundView_->removeFromSuperview();
        }
    }
    // The gradient and the accessory colour depend on this state too, and they are painted rather
    // than held in subviews.
    setNeedsDisplay();
}

// Works from the outside in: margins, content view, then labels within it. A 320 wide cell being
// edited at indentation level 1 with a disclosure mark and no grip has left 42 and right 30, so
// its content is 248 wide.
void TableViewCell::layoutSubviews() {
    Rect b = bounds();
    double left = editing_ ? kEditingIndent : 0;
    left += indentationLevel_ * 10.0;
    bool accessory = accessoryView_ || accessoryType_ != TableViewCellAccessoryType::None;
    // A custom accessory keeps 10 points free on each side, hence the 20. The two overrides below
    // run in rising priority, so the Delete button's 80 points win over the grip.
    double right = accessory ? (accessoryView_ ? accessoryView_->frame().width() + 20 : kAccessoryWidth) : 0;
    // The grip takes the accessory's place.
    if (showingReorderControl()) right = accessoryView_ ? std::max(right, kReorderControlWidth) : kReorderControlWidth;
    // The Delete button takes the accessory's place.
    if (showingDeleteConfirmation_) right = kDeleteButtonWidth + 2 * kDeleteButtonMargin;
    // The flag holds the state last applied, so the accessory's visibility is touched only when
    // the confirmation comes or goes, not on each layout.
    if (accessoryView_ && showingDeleteConfirmation_ != accessoryHiddenForDelete_) {
        accessoryHiddenForDelete_ = showingDeleteConfirmation_;
        if (showingDeleteConfirmation_ || accessoryView_->isHidden()) accessoryView_->setHidden(showingDeleteConfirmation_);
    }
    contentView_->setFrame(Rect(b.minX() + left, b.minY(), std::max(0.0, b.width() - left - right), b.height()));
    if (backgroundView_) backgroundView_->setFrame(b);
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);
    if (accessoryView_) {
        Rect a = accessoryView_->frame();
        accessoryView_->setFrame(Rect(b.maxX() - a.width() - 10, std::round((b.height() - a.height()) / 2), a.width(),
                                      a.height()));
    }
    Rect c = contentView_->bounds();
    double x = 10;
    // An image view without an image takes no room, and the text then starts at 10.
    if (imageView_ && imageView_->image()) {
        Size s = imageView_->image()->size();
        // Shrinks a tall image to the row and keeps its proportions, but never enlarges one. An
        // image of 60 by 88 in a 44 high row becomes 30 by 44, and the text starts at 50. The
        // height test avoids dividing by zero.
        double h = std::min(s.height, c.height());
        double w = s.height > 0 ? s.width * h / s.height : s.width;
        imageView_->setFrame(Rect(x, std::round((c.height() - h) / 2), w, h));
        x += w + 10;
    }
    double width = std::max(0.0, c.width() - x - 10);
    // An empty detail text counts as absent, which gives the title the whole row in the Subtitle
    // and Value1 styles.
    bool hasDetail = detailTextLabel_ && !detailTextLabel_->text().empty();
    switch (style_) {
        case TableViewCellStyle::Subtitle:
            if (textLabel_) textLabel_->setFrame(Rect(x, hasDetail ? 2 : 0, width, hasDetail ? c.height() * 0.55 : c.height()));
            if (detailTextLabel_) detailTextLabel_->setFrame(Rect(x, c.height() * 0.55, width, c.height() * 0.4));
            break;
        case TableViewCellStyle::Value1: {
            // The detail gets its natural width up to half the space, the title the rest less a
            // gap of 6. With 300 available and a detail of 80, the title is 214 wide and the
            // detail starts 220 in.
            double dw = hasDetail ? std::min(width / 2, detailTextLabel_->font().sizeOfText(detailTextLabel_->text()).width) : 0;
            if (textLabel_) textLabel_->setFrame(Rect(x, 0, width - dw - (dw > 0 ? 6 : 0), c.height()));
            if (detailTextLabel_) detailTextLabel_->setFrame(Rect(x + width - dw, 0, dw, c.height()));
            break;
        }
        case TableViewCellStyle::Value2:
            // A fixed 67 point column with a gap of 6 lines up the right-aligned titles from row
            // to row, whatever their length.
            if (textLabel_) textLabel_->setFrame(Rect(x, 0, 67, c.height()));
            if (detailTextLabel_) detailTextLabel_->setFrame(Rect(x + 73, 0, std::max(0.0, width - 73), c.height()));
            break;
        case TableViewCellStyle::Default:
            if (textLabel_) textLabel_->setFrame(Rect(x, 0, width, c.height()));
            if (detailTextLabel_) detailTextLabel_->setFrame(Rect());
            break;
    }
}

// The right edge shows one thing at a time, decided by the early returns in this order: Delete
// button, grip, accessory view, drawn accessory mark.
void TableViewCell::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    bool on = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    // A selected background view replaces the painted gradient.
    if (on && !selectedBackgroundView_) {
        bool blue = selectionStyle_ == TableViewCellSelectionStyle::Blue;
        ctx.drawLinearGradient(
            blue ? Gradient::withColors({Color::colorWithRed(0.02, 0.55, 0.96), Color::colorWithRed(0.0, 0.37, 0.9)})
                 : Gradient::withColors({Color::colorWithWhite(0.73), Color::colorWithWhite(0.55)}),
            Point{0, b.minY()}, Point{0, b.maxY()});
    }
    if (editing_ && editingStyle_ == TableViewCellEditingStyle::Delete) {
        // A red disc with a white bar: across, and turned upright while the
        // Delete button is out.
        Rect m = editingControlRect();
        ctx.setFillColor(Color::colorWithRed(0.86, 0.1, 0.1));
        ctx.fillEllipseInRect(m);
        ctx.setFillColor(Color::whiteColor());
        // On the 20 point disc the bar is 12 by 3 lying flat and 3 by 12 upright.
        ctx.fillRect(showingDeleteConfirmation_ ? Rect(m.midX() - 1.5, m.minY() + 4, 3, m.height() - 8)
                                                : Rect(m.minX() + 4, m.midY() - 1.5, m.width() - 8, 3));
    }
    if (showingDeleteConfirmation_) {
        Rect d = deleteConfirmationRect();
        ctx.setFillColor(Color::colorWithRed(0.84, 0.08, 0.08));
        ctx.beginPath();
        ctx.addRoundedRect(d, 5);
        ctx.fillPath();
        ctx.setFillColor(Color::whiteColor());
        Font font = Font::boldSystemFontOfSize(14);
        Size text = font.sizeOfText("Delete");
        ctx.drawText("Delete", Point{d.midX() - text.width / 2, d.midY() - text.height / 2}, font);
        return;
    }
    if (showingReorderControl()) {
        Rect g = reorderControlRect();
        ctx.setFillColor(Color::colorWithWhite(0.6));
        // Three bars of 18 by 2, centred 5 points above, on and 5 below the middle of the grip.
        for (int bar = -1; bar <= 1; ++bar) ctx.fillRect(Rect(g.midX() - 9, g.midY() + bar * 5 - 1, 18, 2));
        return;
    }
    if (accessoryView_) return;
    // Centres a 20 point box in the 30 points layout reserved: 295 to 315 in a 320 wide cell.
    Rect a(b.maxX() - kAccessoryWidth + 5, b.midY() - 10, 20, 20);
    Color mark = on ? Color::whiteColor() : Color::colorWithWhite(0.5);
    switch (accessoryType_) {
        case TableViewCellAccessoryType::None: break;
        case TableViewCellAccessoryType::DisclosureIndicator:
            ctx.setStrokeColor(mark);
            ctx.setLineWidth(3);
            ctx.setLineCap(LineCap::Round);
            ctx.beginPath();
            ctx.moveToPoint(a.midX() - 3, a.midY() - 6);
            ctx.addLineToPoint(a.midX() + 3, a.midY());
            ctx.addLineToPoint(a.midX() - 3, a.midY() + 6);
            ctx.strokePath();
            break;
        case TableViewCellAccessoryType::DetailDisclosureButton:
            ctx.setFillColor(Color::colorWithRed(0.14, 0.44, 0.86));
            // Grows the box to 24 points, still within the reserved strip. The disc stays blue on
            // a selected row, unlike the other marks, which turn white.
            ctx.fillEllipseInRect(a.insetBy(-2, -2));
            ctx.setStrokeColor(Color::whiteColor());
            ctx.setLineWidth(3);
            ctx.beginPath();
            ctx.moveToPoint(a.midX() - 2, a.midY() - 5);
            ctx.addLineToPoint(a.midX() + 3, a.midY());
            ctx.addLineToPoint(a.midX() - 2, a.midY() + 5);
            ctx.strokePath();
            break;
        case TableViewCellAccessoryType::Checkmark:
            ctx.setStrokeColor(on ? Color::whiteColor() : Color::colorWithRed(0.2, 0.3, 0.5));
            ctx.setLineWidth(3);
            ctx.beginPath();
            // A short stroke down to the low point, then a long one up to the right.
            ctx.moveToPoint(a.minX() + 3, a.midY());
            ctx.addLineToPoint(a.midX() - 1, a.maxY() - 4);
            ctx.addLineToPoint(a.maxX() - 2, a.minY() + 3);
            ctx.strokePath();
            break;
    }
}

}  // namespace platform::ui
