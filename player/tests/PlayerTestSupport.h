#pragma once
// Doubles for what the player stands on (engines, screens, network) and the
// fixture of the player's tests: the simulator serving every service on
// loopback, a fresh radio core, and the delegate made with the doubles.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/Pump.h"
#include "player/PlayerSeams.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/CBaseRadio.h"
#include "sim/Server.h"

namespace player::testing {

// Every call the engine doubles receive, in order ("live:Stop", "interactive:ConnectStop", ...).
class CallLog {
public:
    void add(std::string call);
    std::vector<std::string> take();  // and forget

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class FakeEngine : public radio::CBaseRadio {
public:
    FakeEngine(std::string name, unsigned style, std::shared_ptr<CallLog> log);
    void Play() override;
    void Stop() override;
    bool IsPlaying() const override { return playing_; }
    void ChangeVolume(float) override {}
    double GetElapsedTime() override { return 12; }
    bool pause() override;
    bool resume() override;

private:
    std::string name_;
    std::shared_ptr<CallLog> log_;
    bool playing_ = false;
};

class FakeEngines : public EngineFactory {
public:
    std::shared_ptr<LiveEngine> MakeLive(std::shared_ptr<radio::CStation> station) override;
    std::shared_ptr<InteractiveEngine> MakeInteractive(std::shared_ptr<radio::CStation> station) override;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<FakeEngine> live, interactive;
};

// The placeholder screens, counting how often the tabs are made and how
// often the player screen is touched off the main thread.
class CountingScreens : public ScreenFactory {
public:
    std::vector<std::shared_ptr<platform::ui::ViewController>> MakeTabRoots() override;
    std::shared_ptr<PlayerScreen> MakePlayerScreen() override;
    int tabBuilds = 0;
    // Runs as the tabs are made (before their screens).
    std::function<void()> onMakeTabRoots;
    std::shared_ptr<std::atomic<int>> offMainCalls = std::make_shared<std::atomic<int>>(0);
    // What the delegate asked of the player screen beyond showing a station
    // (remote control, sheets, artwork), in order; and whether its loading
    // view counts as showing.
    std::shared_ptr<std::vector<std::string>> playerCalls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<bool> loadingVisible = std::make_shared<bool>(false);

private:
    std::shared_ptr<ScreenFactory> inner_ = MakePlaceholderScreens();
};

using platform::testing::PumpUntil;

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the delegate with the doubles and launches it; in manual time
    // the start-up then runs after its 2.0 s.
    void Launch();
    // Launch() and run until the tab bar stands (start-up complete, the
    // configuration fetched).
    void LaunchToTabs();
    // The application ends (terminates, its delegate goes) and the process's
    // shared state with it; a new one is made with the doubles and launched.
    void Relaunch();
    // A station of the guide with a station object, live or interactive.
    std::shared_ptr<radio::CStationInfo> MakeStation(unsigned id, bool interactive);

    sim::Server server;
    std::atomic<bool> network{true};
    std::shared_ptr<FakeEngines> engines = std::make_shared<FakeEngines>();
    std::shared_ptr<CountingScreens> screens = std::make_shared<CountingScreens>();
    std::shared_ptr<SharingAgents> sharing;  // none unless a test sets one before Launch()
    bool ads = false;                        // the mediation layer's ads, when a test sets it before Launch()
    // The database worker's body, when a test sets it before Launch().
    std::function<StationPlayerAppDelegate::DatabaseOpening()> openDatabase;
    // The program's way out, when a test sets it before Launch().
    std::function<void()> endProgram;
    std::shared_ptr<StationPlayerAppDelegate> app;
};

}  // namespace player::testing
