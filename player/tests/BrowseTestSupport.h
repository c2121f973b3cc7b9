#pragma once
// The fixture of the browse screens' tests: the player launched to its tabs
// against the simulator's guide, the pre-play step answered at once, and
// helpers that read a screen through its table.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/IndexPath.h"
#include "player/PlayerSeams.h"
#include "player/tests/PlayerTestSupport.h"

namespace platform::ui {
class AlertView;
class TableViewCell;
class View;
class TableViewController;
class ViewController;
}

namespace radio {
class CSong;
}

namespace player::testing {

// Records what the screens post; Warbler answers `answer`.
class RecordingSharing : public SharingAgents {
public:
    struct PlazaPost {
        std::string station;
        std::shared_ptr<radio::CSong> song;
        std::string art;
        int source;
    };
    void SetWarblerConsumer(const std::string&, const std::string&) override {}
    void LogoutWarbler() override {}
    void LogoutPlaza() override {}
    bool isPZURLScheme(const std::string&) override { return false; }
    void handlePlazaURL(const std::string&) override {}
    void postToPlaza(const std::string& station, std::shared_ptr<radio::CSong> song, const std::string& art,
                     int source) override {
        plaza.push_back({station, std::move(song), art, source});
    }
    int postMessage(const std::string& message, std::shared_ptr<platform::ui::ViewController>) override {
        warbler.push_back(message);
        return answer;
    }
    std::string errorDesc() const override { return "rate limited"; }

    std::vector<PlazaPost> plaza;
    std::vector<std::string> warbler;
    int answer = 0;
};

class BrowseTest : public PlayerTest {
protected:
    void SetUp() override;
    // A station of the guide's directory, live, named "Station <id>".
    std::shared_ptr<radio::CStationInfo> GuideStation(unsigned id);
    static std::shared_ptr<radio::CSong> Song(const std::string& artist, const std::string& title,
                                              const std::string& purchaseURL);
    // The root screen of tab `index` (0 stations, 1 favourites, 2 history, 3 locals).
    std::shared_ptr<platform::ui::ViewController> TabRoot(std::size_t index) const;
    // Shows tab `index` and runs its appearance.
    void SelectTab(std::size_t index);
    // Runs the main loop until the player screen shows `stationID`.
    bool PlayerShows(unsigned stationID);
    // The alert on top, or null.
    static std::shared_ptr<platform::ui::AlertView> TopAlert();

    static int Rows(platform::ui::TableViewController& screen, int section);
    static std::shared_ptr<platform::ui::TableViewCell> Cell(platform::ui::TableViewController& screen, int row,
                                                             int section = 0);
    static void Select(platform::ui::TableViewController& screen, int row, int section = 0);
    // Dark pixels of `view` drawn alone, inside `area` (its own coordinates).
    static int DarkPixels(platform::ui::View& view, platform::ui::Rect area);
};

}  // namespace player::testing
