// A web or mail address the desktop cannot open ("Upgrade Now" with no
// browser installed) is said in the window, as mail's absence is.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "apps/shell/DesktopLinks.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/DesktopPrograms.h"
#include "platform/ui/Window.h"

namespace shell {
namespace {

using platform::ui::AlertView;

// Each test runs with PATH naming just one folder of its own, so whether an opener exists is
// decided by what the test puts there. SetUp builds a fresh application with a key window and
// turns on desktop opening and its failure message. A test then opens an address and waits on the
// main run loop for the alert. PATH, the opener settings, the alerts and the shared application
// are process-wide, so TearDown puts each back for the next test.
class DesktopLinks : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        savedPath_ = path ? path : "";
        bin_ = platform::Paths::join(platform::Paths::home(), "desktop-links-bin");
        ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(bin_, true));
        setenv("PATH", bin_.c_str(), 1);
        platform::ui::Application::resetShared();
        window_ = std::make_shared<platform::ui::Window>();
        window_->makeKeyAndVisible();
        platform::ui::DesktopPrograms::setEnabled(true);
        SayWhenAddressesDoNotOpen();
    }
    void TearDown() override {
        platform::ui::DesktopPrograms::setOpenFailedHandler(nullptr);
        platform::ui::DesktopPrograms::setEnabled(false);
        AlertView::dismissAllSilently();
        setenv("PATH", savedPath_.c_str(), 1);
        window_.reset();
        platform::ui::Application::resetShared();
        platform::RunLoop::main().reset();
    }
    // An opener that finds nothing to open with, as xdg-open without a browser.
    void InstallFailingOpener() {
        // The interpreter is given by absolute path and exit is built into the shell, so the
        // script runs although PATH holds no system folders.
        const std::string script = "#!/bin/sh\nexit 3\n";
        const std::string file = platform::Paths::join(bin_, "xdg-open");
        ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(
            file, platform::Data(script.data(), script.size())));
        // Without the execute bit a PATH search passes the script over, and the case would test a
        // missing opener instead of a failing one.
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    }
    // Turns the main loop until an alert is visible or the bound of 30 runs out; null means none
    // came.
    std::shared_ptr<AlertView> Shown() {
        platform::RunLoop::main().runUntil([] { return !AlertView::visibleAlerts().empty(); }, 30);
        const auto alerts = AlertView::visibleAlerts();
        return alerts.empty() ? nullptr : alerts.back();
    }

    std::string savedPath_, bin_;
    std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(DesktopLinks, AnAddressThatDoesNotOpenIsSaidInTheWindow) {
    struct Case {
        const char* name;
        bool opener;
        const char* url;
        const char* title;
        const char* says;
    };
    // The address scheme picks the wording: the first and third cases share the same failing
    // opener yet expect different titles.
    const Case cases[] = {
        {"upgrade link, no browser", true, "http://apps.tavio.example/player/upgrade", "Web browser unavailable",
         "No web browser on this computer could open http://apps.tavio.example/player/upgrade."},
        {"store link, no opener at all", false, "https://store.example/buy", "Web browser unavailable",
         "No web browser on this computer could open https://store.example/buy."},
        {"mail address, no mail program", true, "mailto:support@tavio.example", "Email is currently unavailable.",
         "No mail program on this computer could open mailto:support@tavio.example."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the script left by the case before: the second case needs the folder empty after
        // the first filled it.
        platform::FileManager::defaultManager().removeItem(platform::Paths::join(bin_, "xdg-open"));
        if (c.opener) InstallFailingOpener();
        platform::ui::Application::sharedApplication().openURL(c.url);
        auto alert = Shown();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.title);
        EXPECT_EQ(alert->message(), c.says);
        // OK is its way back.
        ASSERT_EQ(alert->numberOfButtons(), 1);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
        // An alert left up would satisfy the next Shown() at once, with the old text.
        AlertView::dismissAllSilently();
    }
}

}  // namespace
}  // namespace shell
