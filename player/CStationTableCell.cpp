/*
 * Builds a station row from two labels and an optional star button, and fills it from a station
 * record. Setting a station stores it and draws both texts and the star; pressing the star draws
 * the opposite state at once, then passes the station to the favourites manager. The button exists
 * only if the constructor was asked for it, so code that touches it must allow for null.
 */
#include "player/CStationTableCell.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CStationInfo.h"
#include "radio/CUIUtil.h"

namespace player {

using namespace platform::ui;

CStationTableCell::CStationTableCell(const Rect& frame, const std::string& reuseIdentifier, bool showFavorite)
    : TableViewCell(frame, reuseIdentifier) {
    stationSloganLabel_ = radio::CUIUtil::NewLabelWithPrimaryColor(Color::blackColor(), Color::grayColor(), 11, false);
    stationSloganLabel_->setTextAlignment(TextAlignment::Left);
    contentView()->addSubview(stationSloganLabel_);
    stationNameLabel_ = radio::CUIUtil::NewLabelWithPrimaryColor(Color::blackColor(), Color::grayColor(), 19, true);
    stationNameLabel_->setTextAlignment(TextAlignment::Left);
    contentView()->addSubview(stationNameLabel_);
    if (showFavorite) {
        favoritesButton_ = Button::buttonWithType(ButtonType::Custom);
        favoritesButton_->setFrame(Rect{275, 1, 38, 40});
        favoritesButton_->setBackgroundColor(Color::clearColor());
        favoritesButton_->setImage(Image::imageNamed(kStarOffImage), kControlStateNormal);
        // The callback holds a plain pointer to the cell, so the button must not be pressed once
        // the cell is gone. A shared pointer here would form a cycle: cell, button, callback,
        // cell.
        favoritesButton_->addTarget(this, kControlEventTouchUpInside, [this] { OnFavoritesButtonPressed(); });
        contentView()->addSubview(favoritesButton_);
    }
    setSelectionStyle(TableViewCellSelectionStyle::None);
}

void CStationTableCell::setStationInfo(std::shared_ptr<radio::CStationInfo> info) {
    // Because of this test, stationInfo_ is either null or a station that had both texts when it
    // was stored.
    if (!info || info->name().empty() || info->slogan().empty()) return;
    // The move leaves info null, so the lines below read the member instead.
    stationInfo_ = std::move(info);
    stationNameLabel_->setText(stationInfo_->name());
    stationSloganLabel_->setText(stationInfo_->slogan());
    UpdateIcon(stationInfo_->favorite());
}

void CStationTableCell::UpdateIcon(bool on) {
    if (!favoritesButton_) return;
    favoritesButton_->setImage(Image::imageNamed(on ? kStarOnImage : kStarOffImage), kControlStateNormal);
    // The constructor sets the off image but no alpha, so the faded look of an off star starts
    // with the first call here.
    favoritesButton_->setAlpha(on ? 1.0 : 0.5);
}

void CStationTableCell::OnFavoritesButtonPressed() {
    if (!stationInfo_) return;
    // The new state is worked out before the toggle, while favorite() still gives the old one:
    // false draws the lit star. Reading it after the toggle would turn the meaning round.
    UpdateIcon(!stationInfo_->favorite());
    // Zero is the member's initial value and stands for "not set". It is only logged; the toggle
    // goes ahead with event 0.
    if (analyticEvent_ == 0) platform::Log("OnFavoritesButtonPress - analyticEvent not set");
    radio::CFavoriteMgr::Instance()->ToggleFavorite(stationInfo_, analyticEvent_);
}

void CStationTableCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    // While the row is being edited, the labels keep the frames they had.
    if (isEditing()) return;
    stationNameLabel_->setFrame(Rect{contentView()->bounds().origin.x + 4, 6, 270, 20});
    stationSloganLabel_->setFrame(Rect{5, 12, 270, 38});
}

void CStationTableCell::setSelected(bool selected, bool animated) {
    TableViewCell::setSelected(selected, animated);
    for (const auto& label : {stationNameLabel_, stationSloganLabel_}) {
        // The label frames overlap between y 12 and y 26, so a filled background on one could
        // cover part of the other's text.
        label->setBackgroundColor(Color::clearColor());
        label->setHighlighted(selected);
        label->setOpaque(!selected);
    }
}

}  // namespace player
