#include "player/CPlayerViewController.h"
#include "player/PlayerSeams.h"
#include "player/Sharing.h"

namespace player {

namespace {

// The four browse tabs and the real now-playing screen.
class DefaultScreens : public ScreenFactory {
public:
    std::vector<std::shared_ptr<platform::ui::ViewController>> MakeTabRoots() override {
        // The tabs come up at start-up, long before a station is chosen: the
        // now-playing screen's pictures are decoded meanwhile, on a worker.
        CPlayerViewController::PreparePictures();
        return tabs_->MakeTabRoots();
    }
    std::shared_ptr<PlayerScreen> MakePlayerScreen() override { return CPlayerViewController::Create(); }

private:
    std::shared_ptr<ScreenFactory> tabs_ = MakePlaceholderScreens();
};

}  // namespace

std::shared_ptr<ScreenFactory> MakeDefaultScreens() { return std::make_shared<DefaultScreens>(); }

}  // namespace player
