#pragma once
// A station row: name, slogan and the favourite star. The star toggles the
// station in the favourites and reports the screen's usage event.
//
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/TableViewCell.h"

namespace platform::ui {
class Button;
class Image;
class Label;
}
namespace radio {
class CStationInfo;
}

namespace player {

class CStationTableCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* kStarOffImage = "b_star_z.png";
    static constexpr const char* kStarOnImage = "b_star.png";

    CStationTableCell(const platform::ui::Rect& frame, const std::string& reuseIdentifier, bool showFavorite);
    static std::shared_ptr<CStationTableCell> InitWithFrame(const platform::ui::Rect& frame,
                                                            const std::string& reuseIdentifier, bool showFavorite) {
        return std::make_shared<CStationTableCell>(frame, reuseIdentifier, showFavorite);
    }

    // Shown only when the info has both a name and a slogan; otherwise the
    // cell stays as it was.
    void setStationInfo(std::shared_ptr<radio::CStationInfo> info);
    const std::shared_ptr<radio::CStationInfo>& stationInfo() const { return stationInfo_; }
    void UpdateIcon(bool on);
    void OnFavoritesButtonPressed();
    int analyticEvent() const { return analyticEvent_; }
    void setAnalyticEvent(int event) { analyticEvent_ = event; }

    void layoutSubviews() override;
    void setSelected(bool selected, bool animated) override;

    const std::shared_ptr<platform::ui::Label>& stationNameLabel() const { return stationNameLabel_; }
    const std::shared_ptr<platform::ui::Label>& stationSloganLabel() const { return stationSloganLabel_; }
    const std::shared_ptr<platform::ui::Button>& favoritesButton() const { return favoritesButton_; }

private:
    std::shared_ptr<platform::ui::Label> stationNameLabel_;
    std::shared_ptr<platform::ui::Label> stationSloganLabel_;
    std::shared_ptr<platform::ui::Button> favoritesButton_;
    std::shared_ptr<radio::CStationInfo> stationInfo_;
    int analyticEvent_ = 0;
};

}  // namespace player
