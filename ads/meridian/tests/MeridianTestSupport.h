#pragma once
// A known device and locale, the simulated Meridian server behind
// TavioMeridianAdServerURL, and the handshake singleton dropped around each case.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMHandshake.h"
#include "ads/meridian/MMJSONAd.h"
#include "ads/meridian/MMVideoCache.h"
#include "ads/meridian/sim/MeridianAdServerService.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Device.h"
#include "platform/ui/ViewController.h"
#include "sim/Server.h"

namespace ads::meridian::testing {

// Reads an answer into an ad as the client does: on a worker (reading one
// on the main thread fails the test).
inline std::shared_ptr<MMJSONAd> ReadAdOnWorker(const platform::Data& body, std::weak_ptr<MMJSONAdView> view) {
    return platform::testing::OnWorker([&] { return std::make_shared<MMJSONAd>(body, view); });
}

// Counts the main loop's turns while it lives: a task that counts itself
// and queues itself again for the next turn. A test that waits for work
// done elsewhere sees the loop go on turning meanwhile, without timing it.
class MainLoopTurns {
public:
    MainLoopTurns() : state_(std::make_shared<State>()) { Queue(state_); }
    ~MainLoopTurns() { state_->stopped = true; }
    MainLoopTurns(const MainLoopTurns&) = delete;
    MainLoopTurns& operator=(const MainLoopTurns&) = delete;
    int count() const { return state_->turns; }

private:
    struct State {
        int turns = 0;
        bool stopped = false;
    };
    static void Queue(std::shared_ptr<State> state) {
        platform::RunLoop::main().post([state] {
            if (state->stopped) return;
            ++state->turns;
            Queue(state);
        });
    }
    std::shared_ptr<State> state_;
};

inline constexpr const char* kDeviceID = "0123456789abcdef0123456789abcdef01234567";

class MeridianTest : public ::testing::Test {
protected:
    void SetUp() override {
        MMHandshake::resetShared();
        auto& device = platform::ui::Device::currentDevice();
        platform::ui::Device::resetCurrent();
        device.setModel("Phone");
        device.setMachine("Phone3,1");
        device.setSystemVersion("4.1");
        platform::FileManager::defaultManager().writeAtomically(
            platform::Paths::join(platform::Paths::library(), "DeviceIdentifier"),
            platform::Data::fromString(kDeviceID));
        (void)device.uniqueIdentifier();  // read now, as the program's start reads it
        setenv("LC_ALL", "en_GB.UTF-8", 1);
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.installService("meridian"));
        setenv("TavioMeridianAdServerURL", server_.baseURL().c_str(), 1);
        host_ = sim::MeridianAdServer::Of(server_);
    }
    void TearDown() override {
        // The records handed over are written before the test's home goes.
        MMVideoCache::waitForRecordFiles();
        MMHandshake::resetShared();
        server_.stop();
        unsetenv("TavioMeridianAdServerURL");
        unsetenv("LC_ALL");
        platform::ui::Device::resetCurrent();
        // Ad views patch every controller's orientation for the process.
        platform::ui::ViewController::replaceInterfaceOrientation(nullptr);
    }
    // The client's folders, which its workers make as they write there: made
    // by a test that writes its own files in them first.
    static void makeFolders() { MMMakeFolder(MMVideoCache::videoFolderPath()); }
    // Runs the main loop until `done` (generous real-time bound).
    static bool Pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30); }

    sim::Server server_;
    std::shared_ptr<sim::MeridianAdServer> host_;
};

}  // namespace ads::meridian::testing
