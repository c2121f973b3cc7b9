#pragma once
// What the application delegate stands on that is built elsewhere or later:
// the stream engines, the screens and the sharing agents. Each
// is a small interface; the player fills in what exists today (the live
// engine, the browse tabs, a placeholder player screen) and answers "absent"
// for the rest, and tests put doubles in their place.
//
// Every call here is made on the main thread.

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
class ViewController;
}
namespace radio {
class CBaseRadio;
class CSong;
class CStation;
class CStationInfo;
}

namespace player {

// One live engine, kept for the life of the process.
class LiveEngine {
public:
    virtual ~LiveEngine() = default;
    // The engine as the hub holds it (radio()).
    virtual std::shared_ptr<radio::CBaseRadio> engine() const = 0;
    // Takes the station and plays it.
    virtual void ChangeStation(std::shared_ptr<radio::CStation> station) = 0;
};

// One interactive engine, kept for the life of the process.
class InteractiveEngine {
public:
    virtual ~InteractiveEngine() = default;
    virtual std::shared_ptr<radio::CBaseRadio> engine() const = 0;
    // Answers whether the engine took the station.
    virtual bool ChangeStation(std::shared_ptr<radio::CStation> station) = 0;
    // The same station: the next song.
    virtual void ChangeSong() = 0;
    // Ends the relay connection.
    virtual void ConnectStop() = 0;
    // Set around a stop that is part of a station change.
    virtual void setBStationChange(bool change) = 0;
};

class EngineFactory {
public:
    virtual ~EngineFactory() = default;
    // A new engine initialised with the station, or null when it cannot be made.
    virtual std::shared_ptr<LiveEngine> MakeLive(std::shared_ptr<radio::CStation> station) = 0;
    virtual std::shared_ptr<InteractiveEngine> MakeInteractive(std::shared_ptr<radio::CStation> station) = 0;
};

// The live engine is radio::CRadio, the interactive engine radio::CInteractiveRadio.
std::shared_ptr<EngineFactory> MakeDefaultEngineFactory();

// The now-playing screen, as the delegate drives it.
class PlayerScreen {
public:
    virtual ~PlayerScreen() = default;
    virtual std::shared_ptr<platform::ui::ViewController> controller() = 0;
    virtual std::shared_ptr<radio::CStationInfo> stationInfo() const = 0;
    virtual void SetStationInfo(std::shared_ptr<radio::CStationInfo> station) = 0;
    virtual void SetBackButtomTitle(const std::string& title) = 0;
    // The screen lets itself be released (nothing of it is still needed).
    virtual bool readyToDestroy() const { return true; }
    virtual void Destroy() {}
    virtual void ShowBufferView() {}
    virtual void UpdateStopButton() {}
    // The remote-control events of every screen act on the player screen.
    virtual void OnStopButtonPressed() {}
    virtual void OnSkipButtonPressed() {}
    // Going to the background: an open action sheet is dismissed (button 0).
    virtual void DismissSheet() {}
    // Back in the foreground: the artwork is fetched again while the loading view shows.
    virtual bool IsLoadingVisible() const { return false; }
    virtual void RefreshArtwork() {}
    // An interactive station is between two items (one ended or was skipped,
    // the next is being fetched): it plays on, though no engine sounds.
    virtual bool ChangingItem() const { return false; }
};

class ScreenFactory {
public:
    virtual ~ScreenFactory() = default;
    // The four browse tabs in order: stations, favourites, history, locals.
    virtual std::vector<std::shared_ptr<platform::ui::ViewController>> MakeTabRoots() = 0;
    virtual std::shared_ptr<PlayerScreen> MakePlayerScreen() = 0;
};

// The four browse tabs, and a plain placeholder until the now-playing screen exists.
std::shared_ptr<ScreenFactory> MakePlaceholderScreens();
// What the application uses: the four browse tabs and the now-playing screen
// CPlayerViewController.
std::shared_ptr<ScreenFactory> MakeDefaultScreens();

// The Warbler and Plaza agents, as far as start-up and station links need them.
class SharingAgents {
public:
    virtual ~SharingAgents() = default;
    virtual void SetWarblerConsumer(const std::string& key, const std::string& secret) = 0;
    virtual void LogoutWarbler() = 0;
    virtual void LogoutPlaza() = 0;
    virtual bool isPZURLScheme(const std::string& url) = 0;
    virtual void handlePlazaURL(const std::string& url) = 0;

    // Sharing from the browse screens. Plaza: the station, the song when one
    // is given (none for a station share), the station's art address and the
    // usage event of the screen that shares.
    virtual void postToPlaza(const std::string& stationName, std::shared_ptr<radio::CSong> song,
                             const std::string& artURL, int source) {}
    // Warbler: posts `message`, logging in over `controller` first when
    // needed. The answer is an error code: 0 when the post went out,
    // anything else a failure that errorDesc() describes.
    virtual int postMessage(const std::string& message, std::shared_ptr<platform::ui::ViewController> controller) {
        return -1;
    }
    virtual std::string errorDesc() const { return {}; }
};

}  // namespace player
