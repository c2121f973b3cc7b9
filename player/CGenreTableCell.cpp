/*
 * Builds and lays out a table row with one name label and an optional arrow image. The layout and
 * selection overrides call the base class first and then adjust the label and arrow on top of its
 * work.
 */
#include "player/CGenreTableCell.h"

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "radio/CUIUtil.h"

namespace player {

using namespace platform::ui;

CGenreTableCell::CGenreTableCell(const Rect& frame, const std::string& reuseIdentifier, bool showIcon)
    : TableViewCell(frame, reuseIdentifier) {
    genreNameLabel_ = radio::CUIUtil::NewLabelWithPrimaryColor(Color::blackColor(), Color::grayColor(), 20, true);
    genreNameLabel_->setTextAlignment(TextAlignment::Left);
    contentView()->addSubview(genreNameLabel_);
    // Without showIcon no image is created, so accessoryImage_ stays null and each later use has
    // to test it.
    if (showIcon) {
        accessoryImage_ = std::make_shared<ImageView>(Image::imageNamed("arrow_list.png"));
        contentView()->addSubview(accessoryImage_);
    }
    setSelectionStyle(TableViewCellSelectionStyle::None);
}

void CGenreTableCell::ShowIcon() {
    if (accessoryImage_) accessoryImage_->setHidden(false);
}

void CGenreTableCell::HideIcon() {
    if (accessoryImage_) accessoryImage_->setHidden(true);
}

void CGenreTableCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    if (isEditing()) return;
    const double x = contentView()->bounds().origin.x;
    // Offsets count from the content's left edge: at x = 0 the label spans 5 to 245 and the arrow
    // 300 to 310.
    genreNameLabel_->setFrame(Rect{x + 5, 2, 240, 40});
    if (accessoryImage_) accessoryImage_->setFrame(Rect{x + 300, 15, 10, 15});
}

void CGenreTableCell::setSelected(bool selected, bool animated) {
    TableViewCell::setSelected(selected, animated);
    genreNameLabel_->setBackgroundColor(Color::clearColor());
    // The constructor set the selection style to None, so the label's own highlight is what this
    // class shows for a selected row.
    genreNameLabel_->setHighlighted(selected);
    genreNameLabel_->setOpaque(!selected);
}

}  // namespace player
