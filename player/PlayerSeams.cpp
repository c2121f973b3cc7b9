/*
 * Wraps the concrete radio engines and browse screens in the interfaces of PlayerSeams.h. A
 * factory method asks the radio class for an engine with its first station and puts an adapter
 * around it, which then forwards the calls for later stations. The screen factory supplies the
 * browse tabs and a plain player screen that keeps its station and shows the station's name as
 * title. The classes sit in an unnamed namespace, so other files reach them only through the two
 * functions at the end.
 */
#include "player/PlayerSeams.h"

#include "platform/ui/ViewController.h"
#include "player/CFavoritesTableViewController.h"
#include "player/CGenreTableViewController.h"
#include "player/CHistoryTableViewController.h"
#include "player/CLocationTableViewController.h"
#include "radio/CInteractiveRadio.h"
#include "radio/CRadio.h"
#include "radio/CStationInfo.h"

namespace player {

namespace {

class CRadioEngine : public LiveEngine {
public:
    explicit CRadioEngine(std::shared_ptr<radio::CRadio> radio) : radio_(std::move(radio)) {}
    // Caller and adapter share one engine: the pointer is converted to its base type and no second
    // radio is made. The conversion needs the complete class, so a forward declaration of CRadio
    // would not do here.
    std::shared_ptr<radio::CBaseRadio> engine() const override { return radio_; }
    void ChangeStation(std::shared_ptr<radio::CStation> station) override { radio_->ChangeStation(std::move(station)); }

private:
    std::shared_ptr<radio::CRadio> radio_;
};

class CInteractiveRadioEngine : public InteractiveEngine {
public:
    explicit CInteractiveRadioEngine(std::shared_ptr<radio::CInteractiveRadio> radio) : radio_(std::move(radio)) {}
    std::shared_ptr<radio::CBaseRadio> engine() const override { return radio_; }
    bool ChangeStation(std::shared_ptr<radio::CStation> station) override {
        return radio_->ChangeStation(std::move(station));
    }
    void ChangeSong() override { radio_->ChangeSong(); }
    void ConnectStop() override { radio_->ConnectStop(); }
    void setBStationChange(bool change) override { radio_->setBStationChange(change); }

private:
    std::shared_ptr<radio::CInteractiveRadio> radio_;
};

class DefaultEngineFactory : public EngineFactory {
public:
    std::shared_ptr<LiveEngine> MakeLive(std::shared_ptr<radio::CStation> station) override {
        auto radio = radio::CRadio::WithStation(std::move(station));
        // A failed creation has to stay null. Inside an adapter it would look like a working
        // engine, and the first forwarded call would go through an empty radio_.
        if (!radio) return nullptr;
        return std::make_shared<CRadioEngine>(std::move(radio));
    }
    std::shared_ptr<InteractiveEngine> MakeInteractive(std::shared_ptr<radio::CStation> station) override {
        auto radio = radio::CInteractiveRadio::WithStation(std::move(station));
        if (!radio) return nullptr;
        return std::make_shared<CInteractiveRadioEngine>(std::move(radio));
    }
};

// A titled empty screen in place of the now-playing screen.
class PlaceholderPlayerScreen : public PlayerScreen {
public:
    std::shared_ptr<platform::ui::ViewController> controller() override {
        // Built on first request and then kept, so later calls answer the same object.
        // SetStationInfo can be the call that creates it.
        if (!controller_) controller_ = std::make_shared<platform::ui::ViewController>("PlayerView");
        return controller_;
    }
    std::shared_ptr<radio::CStationInfo> stationInfo() const override { return station_; }
    void SetStationInfo(std::shared_ptr<radio::CStationInfo> station) override {
        station_ = std::move(station);
        // A null station replaces the kept one, but leaves the title as it was and creates no
        // controller.
        if (station_) controller()->setTitle(station_->name());
    }
    void SetBackButtomTitle(const std::string& title) override { backTitle_ = title; }

private:
    std::shared_ptr<platform::ui::ViewController> controller_;
    std::shared_ptr<radio::CStationInfo> station_;
    std::string backTitle_;
};

class PlaceholderScreens : public ScreenFactory {
public:
    std::vector<std::shared_ptr<platform::ui::ViewController>> MakeTabRoots() override {
        std::vector<std::shared_ptr<platform::ui::ViewController>> roots;
        // The order of these lines is the tab order that MakeTabRoots promises, so moving one
        // moves its tab.
        roots.push_back(CGenreTableViewController::Create());
        roots.push_back(CFavoritesTableViewController::Create());
        roots.push_back(CHistoryTableViewController::Create());
        roots.push_back(CLocationTableViewController::Create());
        return roots;
    }
    std::shared_ptr<PlayerScreen> MakePlayerScreen() override { return std::make_shared<PlaceholderPlayerScreen>(); }
};

}  // namespace

std::shared_ptr<EngineFactory> MakeDefaultEngineFactory() { return std::make_shared<DefaultEngineFactory>(); }

std::shared_ptr<ScreenFactory> MakePlaceholderScreens() { return std::make_shared<PlaceholderScreens>(); }

}  // namespace player
