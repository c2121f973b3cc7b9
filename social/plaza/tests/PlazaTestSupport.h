#pragma once
// The Plaza tests' world: the simulator's Plaza service on loopback with the
// client's three service addresses pointed at it, a key window for dialogs,
// and a session delegate that records what it is told.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sim/Server.h"
#include "social/plaza/Plaza.h"

namespace plazatest {

inline constexpr const char* kAppId = "123456789012345";

struct RecordingSession : social::PZSessionDelegate {
    // "login", "not login cancelled", "not login failed", "logout", "post complete", in order.
    std::vector<std::string> events;
    void pzDidLogin() override { events.push_back("login"); }
    void pzDidNotLogin(bool cancelled) override {
        events.push_back(cancelled ? "not login cancelled" : "not login failed");
    }
    void pzDidLogout() override { events.push_back("logout"); }
    void pzPostComplete() override { events.push_back("post complete"); }
};

class PlazaTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("plaza"));
        for (const char* key : {social::Plaza::kDialogURLKey, social::Plaza::kGraphURLKey, social::Plaza::kRESTURLKey})
            setenv(key, server.baseURL().c_str(), 1);
        platform::ui::Application::resetShared();
        platform::net::HTTPCookieStorage::shared().deleteAllCookies();
        window = std::make_shared<platform::ui::Window>(platform::ui::Screen::mainScreen().bounds());
        window->makeKeyAndVisible();
        plaza = social::Plaza::initWithAppId(kAppId);
        plaza->setSessionDelegate(session);
    }
    void TearDown() override {
        plaza.reset();
        window.reset();
        platform::ui::Application::resetShared();
        platform::net::HTTPCookieStorage::shared().deleteAllCookies();
        for (const char* key : {social::Plaza::kDialogURLKey, social::Plaza::kGraphURLKey, social::Plaza::kRESTURLKey})
            unsetenv(key);
    }

    // Runs the main loop until `done`, for at most 10 real seconds.
    static bool waitFor(const std::function<bool()>& done) {
        return platform::RunLoop::main().runUntil(done, 10.0);
    }
    bool waitForEvents(std::size_t count) {
        return waitFor([&] { return session->events.size() >= count; });
    }
    // Until the dialog has finished loading its page (every simulated page has a title).
    static bool waitForPage(social::PZDialog& dialog) {
        return waitFor([&] { return dialog.title() != social::PZDialog::kDefaultTitle; });
    }
    // Runs the main loop (which starts connections) until the simulator has
    // received a request for `path`; answers the first one.
    std::optional<sim::Request> waitForRequest(const std::string& path) {
        if (!waitFor([&] { return !server.requestsTo(path).empty(); })) return std::nullopt;
        return server.requestsTo(path).front();
    }
    // The dialog's panel has left the window.
    static bool waitForDismissal(social::PZDialog& dialog) {
        return waitFor([&] { return dialog.superview() == nullptr; });
    }

    sim::Server server;
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
    std::shared_ptr<social::Plaza> plaza;
};

}  // namespace plazatest
