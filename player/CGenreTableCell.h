/*
 * Declares a table cell that owns a name label and possibly an arrow. Callers make it through
 * InitWithFrame and then write the name straight into the label they get from genreNameLabel().
 */
#pragma once
// A row naming a genre (or a city), with the row arrow when asked for.
//
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/TableViewCell.h"

namespace platform::ui {
class ImageView;
class Label;
}

namespace player {

class CGenreTableCell : public platform::ui::TableViewCell {
public:
    CGenreTableCell(const platform::ui::Rect& frame, const std::string& reuseIdentifier, bool showIcon);
    static std::shared_ptr<CGenreTableCell> InitWithFrame(const platform::ui::Rect& frame,
                                                          const std::string& reuseIdentifier, bool showIcon) {
        return std::make_shared<CGenreTableCell>(frame, reuseIdentifier, showIcon);
    }

    // Both calls only switch the hidden flag; a cell made without the arrow does not gain one.
    void ShowIcon();
    void HideIcon();
    void layoutSubviews() override;
    void setSelected(bool selected, bool animated) override;

    const std::shared_ptr<platform::ui::Label>& genreNameLabel() const { return genreNameLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& accessoryImage() const { return accessoryImage_; }

private:
    std::shared_ptr<platform::ui::Label> genreNameLabel_;
    // Null for the whole life of a cell made with showIcon false.
    std::shared_ptr<platform::ui::ImageView> accessoryImage_;
};

}  // namespace player
