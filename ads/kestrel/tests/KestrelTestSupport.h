#pragma once
// A known device, screen and clock for the Kestrel tests, and the client's
// process-wide objects dropped around each case (their stores save on the
// way out, so they go in TearDown, before the test's home goes).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADIdentifierUtilities.h"
#include "ads/kestrel/KADNetworkChecker.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/AudioSession.h"
#include "platform/net/Reachability.h"
#include "platform/net/URL.h"
#include "platform/testing/Pump.h"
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

// A cached file's shared text as a value to compare (nothing for none).
inline std::optional<std::string> TextOf(const KADCachedFile::Text& text) {
    if (!text) return std::nullopt;
    return *text;
}

// The text cached for `url`, read as the client reads it: on the cached
// files' worker (nothing when there is no file).
inline std::optional<std::string> CachedText(const platform::net::URL& url) {
    auto file = KADCachedFile::initWithDelegate({}, url);
    bool loaded = false;
    file->loadThen([&loaded] { loaded = true; });
    platform::testing::PumpUntil([&loaded] { return loaded; }, 30);
    return TextOf(file->content());
}

// Deletes what is cached for `url` and waits until it is gone.
inline void ForgetCached(const platform::net::URL& url) {
    KADCachedFile::initWithDelegate({}, url)->invalidate();
    KADCachedFile::waitForFiles();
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
        // What was handed to the cached files' worker lands before the test's home goes.
        KADCachedFile::waitForFiles();
    }
};

}  // namespace ads::kestrel::testing
