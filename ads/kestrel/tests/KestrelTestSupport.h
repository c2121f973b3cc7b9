#pragma once
// A known device, screen and clock for the Kestrel tests, and the client's
// process-wide objects dropped around each case (their stores save on the
// way out, so they go in TearDown, before the test's home goes).

#include <gtest/gtest.h>

#include <string>

#include "ads/kestrel/KADIdentifierUtilities.h"
#include "ads/kestrel/KADNetworkChecker.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/AudioSession.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

namespace ads::kestrel::testing {

inline constexpr const char* kDeviceID = "0123456789abcdef0123456789abcdef01234567";

inline void UseKnownDevice() {
    auto& device = platform::ui::Device::currentDevice();
    platform::ui::Device::resetCurrent();
    device.setModel("Phone");
    device.setMachine("Phone3,1");
    device.setSystemVersion("4.1");
    platform::FileManager::defaultManager().writeAtomically(
        platform::Paths::join(platform::Paths::library(), "DeviceIdentifier"), platform::Data::fromString(kDeviceID));
    (void)device.uniqueIdentifier();  // read now, as the program's start reads it
    platform::ui::Screen::mainScreen().setBounds({0, 0, 320, 480});
    platform::ui::Screen::mainScreen().setScale(2);
    auto& app = platform::ui::Application::sharedApplication();
    app.setStatusBarHidden(false);
    app.setStatusBarOrientation(platform::ui::InterfaceOrientation::Portrait);
    app.setCanOpenURLAnswer([](const std::string& url) { return url.rfind("kindle:", 0) == 0; });
    platform::media::AudioSession::shared().setCurrentRoute(std::string("Headphone"));
}

class KestrelTest : public ::testing::Test {
protected:
    void SetUp() override {
        KADStatistics::releaseSharedStatistics();
        KADIdentifierUtilities::resetSharedInstance();
        KADNetworkChecker::resetSharedChecker();
        UseKnownDevice();
    }
    void TearDown() override {
        KADStatistics::releaseSharedStatistics();
        KADIdentifierUtilities::resetSharedInstance();
        KADNetworkChecker::resetSharedChecker();
        platform::net::Reachability::clearOverrides();
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
        platform::ui::Device::resetCurrent();
        platform::media::AudioSession::shared().setCurrentRoute(std::string("Speaker"));
    }
};

}  // namespace ads::kestrel::testing
