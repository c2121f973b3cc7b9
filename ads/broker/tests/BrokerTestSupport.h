#pragma once
// Shared by the ad-mediation tests: a fixture that puts every process-wide
// piece back (toolkit, device, screen, reachability, the utilities), and
// delegates that record what they are told.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerReachability.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace brokertest {

// The application's side: the controller that presents, and the notices it hears.
struct RecordingAdDelegate : broker::AdBrokerDelegate {
    // Null until a test sets it, so by default the ad layer is told there is no controller to
    // present from.
    std::shared_ptr<platform::ui::ViewController> controller;
    std::vector<std::string> notices;
    std::optional<platform::ui::Rect> frame;
    std::optional<platform::ui::Color> toolBarColor;
    std::optional<int> toolBarStyle;

    std::shared_ptr<platform::ui::ViewController> applicationUIViewController() override { return controller; }
    std::string siteId() override { return "site"; }
    std::string partnerId() override { return "partner"; }
    bool adDidExpand() override { return note("adDidExpand"); }
    bool adDidCollapse() override { return note("adDidCollapse"); }
    std::optional<platform::ui::Rect> adBrokerViewFrame() override { return frame; }
    std::optional<platform::ui::Color> fullScreenToolBarColor() override { return toolBarColor; }
    std::optional<int> fullScreenToolBarStyle() override { return toolBarStyle; }

    // Answers true so that an override can record and return in one expression; a notice is
    // appended each time it is heard, repeats included.
    bool note(std::string notice) {
        notices.push_back(std::move(notice));
        return true;
    }
};

// The ad engine's side of the full-screen views.
struct RecordingFullScreenDelegate : broker::AdBrokerFullScreenDelegate {
    std::vector<std::string> notices;
    bool closeFullScreenView() override { return note("closeFullScreenView"); }
    bool closeFullScreenViewFinished() override { return note("closeFullScreenViewFinished"); }
    bool openFullScreenViewFinished() override { return note("openFullScreenViewFinished"); }
    bool fullScreenControllerViewDidAppear() override { return note("fullScreenControllerViewDidAppear"); }
    bool fullScreenControllerViewDidDisappear() override { return note("fullScreenControllerViewDidDisappear"); }
    bool note(std::string notice) {
        notices.push_back(std::move(notice));
        return true;
    }
    // Matches the whole text, so closeFullScreenView does not count closeFullScreenViewFinished.
    int count(const std::string& notice) const {
        int n = 0;
        for (const auto& s : notices) n += s == notice ? 1 : 0;
        return n;
    }
};

class BrokerTest : public testing::Test {
protected:
    // Resets here as well as in TearDown, so a test does not depend on what ran before it. A
    // derived fixture that overrides SetUp or TearDown must call these, as MediationTest does.
    void SetUp() override { resetAll(); }
    void TearDown() override {
        // There is a window only if the test called showApplication.
        if (window) window->setHidden(true);
        window.reset();
        // Work already posted to the main loop runs now, before the reset. Left queued, it could
        // run in the next test against that test's shared objects.
        platform::RunLoop::main().runPending();
        resetAll();
    }
    static void resetAll() {
        platform::ui::Application::resetShared();
        platform::ui::Device::resetCurrent();
        platform::ui::Screen::resetMain();
        platform::net::Reachability::clearOverrides();
        broker::AdBrokerReachability::resetShared();
        broker::AdBrokerUtilities::resetShared();
    }
    // A window whose root controller presents the ad layer's full-screen views.
    std::shared_ptr<platform::ui::ViewController> showApplication() {
        auto root = std::make_shared<platform::ui::ViewController>();
        window = std::make_shared<platform::ui::Window>(platform::ui::Screen::mainScreen().bounds());
        // The root goes in before the window is shown, so the window never appears without a
        // controller.
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Lets work posted while the window was shown finish before the caller presents anything
        // from the root.
        platform::RunLoop::main().runPending();
        return root;
    }
    // The time limit keeps a condition that never comes true from hanging the test; callers should
    // check the result.
    static bool runUntil(const std::function<bool()>& done, double seconds = 20) {
        return platform::RunLoop::main().runUntil(done, seconds);
    }

    // Held here because showApplication returns only the controller; a second call replaces the
    // window.
    std::shared_ptr<platform::ui::Window> window;
};

}  // namespace brokertest
