/*
 * Shows one bar button item as a button. The constructor copies the item's title, image shape,
 * enabled state and tag once, then sizes itself, while style and width are read from the item
 * whenever it draws or measures. Touches go back through the item's own press. drawRect paints the
 * bordered or arrow-shaped background, and the title and image lie over it as subviews.
 */
#include "platform/ui/BarItemView.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"

namespace platform::ui {

namespace {

// Bar items show their image's shape, light over the bar, whatever colour
// the image was drawn in: the platform takes only an item image's alpha.
std::shared_ptr<Image> ItemShape(const Image& image) {
    const auto& from = image.pixels();
    auto shape = Image::Pixels::make(from.width, from.height);
    // Null here makes setImage clear the normal image, so the item shows without one.
    if (!shape) return nullptr;
    for (int y = 0; y < from.height; ++y) {
        const std::uint32_t* in = from.row(y);
        std::uint32_t* out = shape->row(y);
        for (int x = 0; x < from.width; ++x) {
            const std::uint32_t a = in[x] >> 24;
            // All four bytes take the alpha: 0x80 gives 0x80808080, half-transparent white.
            out[x] = (a << 24) | (a << 16) | (a << 8) | a;  // premultiplied white
        }
    }
    return std::make_shared<Image>(std::move(shape));
}

}  // namespace

BarItemView::BarItemView(std::shared_ptr<BarButtonItem> item, std::optional<Color> tint, bool back)
    : Button(ButtonType::Custom), item_(std::move(item)), tint_(tint), back_(back) {
    if (!item_) return;
    std::string title = item_->displayTitle();
    if (!title.empty()) setTitle(title, kControlStateNormal);
    if (item_->image()) setImage(ItemShape(*item_->image()), kControlStateNormal);
    setFont(Font::boldSystemFontOfSize(12));
    setEnabled(item_->isEnabled());
    setTag(item_->tag());
    // The wider left margin keeps a back button's title clear of the arrow, which slants over 12
    // points.
    setContentEdgeInsets(EdgeInsets{0, back ? 14.0 : 8.0, 0, 8});
    std::weak_ptr<BarButtonItem> weak = item_;
    addTarget(this, kControlEventTouchUpInside, [weak] {
        // The locked pointer keeps the item alive while its action runs, even if that action drops
        // this view.
        if (auto item = weak.lock()) item->press();
    });
    // Comes last, as the width depends on the title, image, font and insets set above.
    setFrame(Rect(0, 0, preferredWidth(), 30));
}

double BarItemView::preferredWidth() const {
    if (item_ && item_->width() > 0) return item_->width();
    return std::max(32.0, std::ceil(sizeThatFits({}).width));
}

void BarItemView::drawRect(GraphicsContext& ctx, const Rect& rect) {
    bool bordered = !item_ || item_->style() != BarButtonItemStyle::Plain || back_;
    if (bordered) {
        Color base = tint_.value_or(Color::colorWithRed(0.42, 0.52, 0.66));
        if (item_ && item_->style() == BarButtonItemStyle::Done)
            base = Color::colorWithRed(0.16, 0.37, 0.85);
        double k = isHighlighted() ? 0.6 : 0.85;
        Color fill = Color::colorWithRed(base.red * k, base.green * k, base.blue * k, 1);
        // Half a point in, so the 1-wide stroke stays inside the bounds.
        Rect b = bounds().insetBy(0.5, 0.5);
        ctx.beginPath();
        if (back_) {
            // An arrow-shaped left end.
            double r = 5;
            ctx.moveToPoint(b.minX(), b.midY());
            ctx.addLineToPoint(b.minX() + 12, b.minY());
            ctx.addLineToPoint(b.maxX() - r, b.minY());
            ctx.addArcToPoint(b.maxX(), b.minY(), b.maxX(), b.minY() + r, r);
            ctx.addLineToPoint(b.maxX(), b.maxY() - r);
            ctx.addArcToPoint(b.maxX(), b.maxY(), b.maxX() - r, b.maxY(), r);
            ctx.addLineToPoint(b.minX() + 12, b.maxY());
            ctx.closePath();
        } else {
            ctx.addRoundedRect(b, 5);
        }
        ctx.setFillColor(fill);
        ctx.setStrokeColor(Color::colorWithWhite(0, 0.45));
        ctx.setLineWidth(1);
        ctx.drawPath(PathDrawingMode::FillStroke);
    }
    Button::drawRect(ctx, rect);
}

}  // namespace platform::ui
