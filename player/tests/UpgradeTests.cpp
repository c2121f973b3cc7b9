// The upgrade link, forced and optional, handed to the desktop's opener: a
// stand-in xdg-open on PATH that opens it, finds nothing to open it with, or
// keeps running (as it does while the browser it started runs). What the
// listener sees, and whether the program ends, in every case. No browser runs.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/DesktopPrograms.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "player/tests/PlayerTestSupport.h"
#include "radio/CBaseXMLService.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "sim/ConfigService.h"
#include "sim/Response.h"

namespace player::testing {
namespace {

using platform::ui::AlertView;
using platform::ui::DesktopPrograms;

constexpr const char* kUpgradeLink = "http://apps.tavio.example/player/upgrade";

enum class Opener {
    Opens,      // xdg-open hands it to a browser and ends well
    NoBrowser,  // xdg-open finds no browser (status 3)
    None,       // no xdg-open at all
    Hangs,      // xdg-open keeps running (a browser it runs in the foreground)
};

class UpgradeTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        bin_ = platform::Paths::join(platform::Paths::home(), "upgrade-bin");
        ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(bin_, true));
        setenv("PATH", bin_.c_str(), 1);
        DesktopPrograms::setEnabled(true);
        DesktopPrograms::setOpenFailedHandler([this](const std::string& url) { told.push_back(url); });
        endProgram = [this] { ++ended; };
    }
    void TearDown() override {
        KillHungOpener();
        DesktopPrograms::setOpenFailedHandler(nullptr);
        DesktopPrograms::setEnabled(false);
        setenv("PATH", savedPath_.c_str(), 1);
        PlayerTest::TearDown();
    }

    std::string PidFile() const { return platform::Paths::join(platform::Paths::home(), "xdg-open.pid"); }

    // The stand-in writes its process id (aside, then renamed, so it appears
    // whole), then does as `opener` says.
    void Install(Opener opener) {
        auto& files = platform::FileManager::defaultManager();
        files.removeItem(platform::Paths::join(bin_, "xdg-open"));
        files.removeItem(PidFile());
        if (opener == Opener::None) return;
        const std::string tail = opener == Opener::Opens       ? "exit 0\n"
                                 : opener == Opener::NoBrowser ? "exit 3\n"
                                                               : "exec /bin/sleep 600\n";
        const std::string script = "#!/bin/sh\necho $$ > '" + PidFile() + ".part'\n/bin/mv '" + PidFile() +
                                   ".part' '" + PidFile() + "'\n" + tail;
        const std::string file = platform::Paths::join(bin_, "xdg-open");
        ASSERT_TRUE(files.writeAtomically(file, platform::Data(script.data(), script.size())));
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    }

    // The stand-in's process id, once it has started (0: it has not).
    pid_t OpenerPid() {
        if (!PumpUntil([&] { return platform::FileManager::defaultManager().fileExists(PidFile()); }, 30)) return 0;
        std::ifstream in(PidFile());
        long pid = 0;
        in >> pid;
        return pid_t(pid);
    }
    // Whether the process has ended: it waits to be reaped, or the player's
    // watch has reaped it already (a watch's turn due from an earlier step of
    // the clock may come before the test looks).
    static bool Ended(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        if (!in) return true;
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    }
    void KillHungOpener() {
        if (hung_ > 0) kill(hung_, SIGKILL);
        hung_ = 0;
    }

    // The opener has run as its case says (in real time); then the clock
    // goes on, in the opener watch's steps, past the opener's patience.
    void LetTheOpenerAnswer(Opener opener) {
        if (opener != Opener::None) {
            const pid_t pid = OpenerPid();
            ASSERT_GT(pid, 0) << "the stand-in opener never started";
            if (opener == Opener::Hangs) hung_ = pid;
            else ASSERT_TRUE(PumpUntil([&] { return Ended(pid); }, 30)) << "the stand-in opener never ended";
        }
        const double until = platform::Clock::monotonic() + DesktopPrograms::kOpenerPatienceSeconds + 0.5;
        PumpUntil([&] { return platform::Clock::monotonic() >= until; }, 30, 0.1);
    }

    // What the simulator was asked for the configuration file, for a failure to say.
    std::string ConfigurationAsked() const {
        return std::to_string(server.requestsTo(sim::ConfigService::kProductionPath).size()) +
               " configuration request(s) reached the simulator";
    }
    static std::vector<std::string> AlertTitles() {
        std::vector<std::string> titles;
        for (const auto& alert : AlertView::visibleAlerts()) titles.push_back(alert->title());
        return titles;
    }

    std::vector<std::string> told;
    int ended = 0;

    pid_t hung_ = 0;

private:
    std::string savedPath_, bin_;
};

// Every opener against both kinds of upgrade: the program ends only when the
// forced upgrade's link has opened; when nothing opened it the listener is
// told (the shell shows the missing browser's alert) and, forced, the
// upgrade alert comes back under that message instead of a silent exit.
TEST_F(UpgradeTest, WhatTheListenerSeesForEveryOpenerAndEitherKindOfUpgrade) {
    struct Case {
        const char* name;
        bool forced;
        Opener opener;
        bool ends;
        bool toldOfIt;
        std::vector<std::string> alertsLeft;
    };
    const std::vector<Case> cases = {
        {"forced, a browser opens it", true, Opener::Opens, true, false, {}},
        {"forced, xdg-open finds no browser", true, Opener::NoBrowser, false, true, {"Upgrade"}},
        {"forced, no xdg-open", true, Opener::None, false, true, {"Upgrade"}},
        {"forced, the opener keeps running", true, Opener::Hangs, true, false, {}},
        {"optional, a browser opens it", false, Opener::Opens, false, false, {}},
        {"optional, xdg-open finds no browser", false, Opener::NoBrowser, false, true, {}},
        {"optional, no xdg-open", false, Opener::None, false, true, {}},
        {"optional, the opener keeps running", false, Opener::Hangs, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        ended = 0;
        Install(c.opener);
        server.respond("GET", sim::ConfigService::kProductionPath,
                       sim::Response::xml(sim::ConfigService::ProductionFile("99.0", c.forced)));
        if (&c == &cases.front()) Launch();
        else Relaunch();
        DesktopPrograms::setEnabled(true);  // the application's reset turned it off
        ASSERT_TRUE(PumpUntil([] { return !AlertView::visibleAlerts().empty(); }, 30, 0.5)) << ConfigurationAsked();
        ASSERT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
        auto alerts = AlertView::visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->title(), c.forced ? "Upgrade" : "");
        ASSERT_TRUE(alerts[0]->pressButtonWithTitle(c.forced ? "OK" : "Upgrade Now"));
        LetTheOpenerAnswer(c.opener);

        EXPECT_EQ(ended, c.ends ? 1 : 0);
        EXPECT_EQ(told, c.toldOfIt ? std::vector<std::string>{kUpgradeLink} : std::vector<std::string>{});
        EXPECT_EQ(AlertTitles(), c.alertsLeft);
        if (c.forced && !c.ends) {
            // Tried again: the alert that came back hands the link over again.
            told.clear();
            Install(Opener::Opens);
            ASSERT_TRUE(AlertView::visibleAlerts().back()->pressButtonWithTitle("OK"));
            LetTheOpenerAnswer(Opener::Opens);
            EXPECT_EQ(ended, 1);
            EXPECT_TRUE(told.empty());
        }
        if (c.opener == Opener::Hangs) {
            // Ended from outside now, the opener is a failure the listener
            // is told of; heard here, not in the next case. (Told maybe while
            // the test waits for the end: the player's watch may be due.)
            const pid_t pid = hung_;
            told.clear();
            KillHungOpener();
            ASSERT_TRUE(PumpUntil([&] { return Ended(pid); }, 30));
            ASSERT_TRUE(PumpUntil([&] { return !told.empty(); }, 30, 0.1));
            EXPECT_EQ(told, std::vector<std::string>{kUpgradeLink});
        }
        AlertView::dismissAllSilently();
    }
}

// A link the desktop's opener does not take (a phone store's): nothing
// tells the listener of it but the player, with the alert for a bad link.
TEST_F(UpgradeTest, AStoreLinkTheDesktopCannotOpenIsABadLink) {
    Install(Opener::Opens);
    std::string file = sim::ConfigService::ProductionFile("99.0", true);
    const std::string web = kUpgradeLink;
    file.replace(file.find(web), web.size(), "itms-apps://itunes.example/app/tavio");
    server.respond("GET", sim::ConfigService::kProductionPath, sim::Response::xml(file));
    Launch();
    ASSERT_TRUE(PumpUntil([&] { return app->bForcedUpgrade(); }, 30, 0.5)) << ConfigurationAsked();
    ASSERT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
    ASSERT_TRUE(PumpUntil([] { return !AlertView::visibleAlerts().empty(); }, 30));
    ASSERT_TRUE(AlertView::visibleAlerts().back()->pressButtonWithTitle("OK"));
    ASSERT_TRUE(PumpUntil([] { return AlertView::visibleAlerts().size() == 2; }, 30));
    EXPECT_EQ(AlertTitles(), (std::vector<std::string>{"Upgrade", "Error"}));
    EXPECT_EQ(AlertView::visibleAlerts().back()->message(), "Invalid url for upgrade.");
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(PidFile())) << "the opener was not run";
}

// Asked again (a configuration fetched twice) while the alert is up, and
// again while the link is with the opener: one alert at most, and the link
// is handed over once.
TEST_F(UpgradeTest, TheLinkIsHandedOverOnceWhileTheOpenerRuns) {
    Install(Opener::Hangs);
    server.respond("GET", sim::ConfigService::kProductionPath,
                   sim::Response::xml(sim::ConfigService::ProductionFile("99.0", true)));
    Launch();
    ASSERT_TRUE(PumpUntil([&] { return app->bForcedUpgrade(); }, 30, 0.5)) << ConfigurationAsked();
    ASSERT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
    app->ShowForceUpgradeView();
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{"Upgrade"});
    auto& application = platform::ui::Application::sharedApplication();
    application.clearOpenedURLs();
    for (const auto& alert : AlertView::visibleAlerts()) ASSERT_TRUE(alert->pressButtonWithTitle("OK"));
    app->ShowForceUpgradeView();
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
    LetTheOpenerAnswer(Opener::Hangs);
    EXPECT_EQ(application.openedURLs(), std::vector<std::string>{kUpgradeLink});
    EXPECT_EQ(ended, 1);
}

// The forced upgrade's link fails to open, once or twice, and the
// configuration asks for the upgrade again on the way: the alert comes
// back after each failure, never two of them stacked; a link that opens at
// last ends the program by its way out.
TEST_F(UpgradeTest, OneUpgradeAlertAtMostWhateverFailsOnTheWay) {
    enum class Step {
        Press,    // "OK" on the one alert up, with an opener that finds no browser
        Answer,   // that opener's answer comes
        AskAgain  // the configuration demands the upgrade again
    };
    struct Case {
        const char* name;
        std::vector<std::pair<Step, std::vector<std::string>>> steps;  // each with the alerts up after it
    };
    const std::vector<std::string> none, one{"Upgrade"};
    const std::vector<Case> cases = {
        {"the open fails twice", {{Step::Press, none}, {Step::Answer, one}, {Step::Press, none}, {Step::Answer, one}}},
        {"asked again while the link is with the opener", {{Step::Press, none}, {Step::AskAgain, none}, {Step::Answer, one}}},
        {"asked again while the alert is up, before and after a failed open",
         {{Step::AskAgain, one}, {Step::Press, none}, {Step::Answer, one}, {Step::AskAgain, one}, {Step::Press, none},
          {Step::Answer, one}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        ended = 0;
        server.respond("GET", sim::ConfigService::kProductionPath,
                       sim::Response::xml(sim::ConfigService::ProductionFile("99.0", true)));
        if (&c == &cases.front()) Launch();
        else Relaunch();
        DesktopPrograms::setEnabled(true);  // the application's reset turned it off
        ASSERT_TRUE(PumpUntil([&] { return app->bForcedUpgrade(); }, 30, 0.5));
        ASSERT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
        ASSERT_EQ(AlertTitles(), one);
        std::size_t failures = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const auto& [step, alertsAfter] = c.steps[i];
            switch (step) {
            case Step::Press:
                Install(Opener::NoBrowser);
                ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
                ASSERT_TRUE(AlertView::visibleAlerts().back()->pressButtonWithTitle("OK"));
                break;
            case Step::Answer:
                LetTheOpenerAnswer(Opener::NoBrowser);
                ++failures;
                break;
            case Step::AskAgain:
                app->ShowForceUpgradeView();
                break;
            }
            EXPECT_EQ(AlertTitles(), alertsAfter);
        }
        EXPECT_EQ(told, std::vector<std::string>(failures, kUpgradeLink));
        EXPECT_EQ(ended, 0);
        // Opened at last: the program ends, with no alert left behind.
        Install(Opener::Opens);
        ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
        ASSERT_TRUE(AlertView::visibleAlerts().back()->pressButtonWithTitle("OK"));
        LetTheOpenerAnswer(Opener::Opens);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(AlertTitles(), none);
        AlertView::dismissAllSilently();
    }
}

// The listener quits (Ctrl+Q, the window's close, the media keys' Quit: each
// terminates the application) while the forced upgrade's link is with the
// opener, or the delegate is let go meanwhile; the opener's answer comes
// after. A program on its way out neither asks to end again nor puts the
// upgrade alert back up.
TEST_F(UpgradeTest, TheOpenersLateAnswerAfterAQuitChangesNothing) {
    struct Case {
        const char* name;
        bool letGo;      // the delegate is let go, not only terminated
        int signal;      // how the opener ends: 0, it opens (exit 0); else killed
    };
    const Case cases[] = {
        {"quit, then the opener fails", false, SIGKILL},
        {"quit, then the opener opens it", false, 0},
        {"let go, then the opener fails", true, SIGKILL},
        {"let go, then the opener is stopped by a signal", true, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        ended = 0;
        // A stand-in that waits for a word (a file) to end well, or for a signal.
        const std::string go = platform::Paths::join(platform::Paths::home(), "go");
        platform::FileManager::defaultManager().removeItem(go);
        Install(Opener::Opens);
        {
            const std::string file = platform::Paths::join(platform::Paths::home(), "upgrade-bin/xdg-open");
            const std::string script = "#!/bin/sh\necho $$ > '" + PidFile() + ".part'\n/bin/mv '" + PidFile() +
                                       ".part' '" + PidFile() + "'\nwhile [ ! -e '" + go +
                                       "' ]; do /bin/sleep 0.05; done\nexit 0\n";
            ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(
                file, platform::Data(script.data(), script.size())));
            ASSERT_EQ(chmod(file.c_str(), 0755), 0);
        }
        server.respond("GET", sim::ConfigService::kProductionPath,
                       sim::Response::xml(sim::ConfigService::ProductionFile("99.0", true)));
        if (&c == &cases[0]) Launch();
        else Relaunch();
        DesktopPrograms::setEnabled(true);
        ASSERT_TRUE(PumpUntil([&] { return app->bForcedUpgrade(); }, 30, 0.5)) << ConfigurationAsked();
        ASSERT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
        ASSERT_TRUE(PumpUntil([] { return !AlertView::visibleAlerts().empty(); }, 30));
        ASSERT_TRUE(AlertView::visibleAlerts().back()->pressButtonWithTitle("OK"));
        const pid_t pid = OpenerPid();
        ASSERT_GT(pid, 0);
        hung_ = pid;

        platform::ui::Application::sharedApplication().terminate();
        std::weak_ptr<StationPlayerAppDelegate> gone = app;
        if (c.letGo) {
            platform::ui::Application::sharedApplication().setDelegate(nullptr);
            app.reset();
            ASSERT_TRUE(gone.expired());
        }
        if (c.signal) kill(pid, c.signal);
        else {
            std::ofstream(go).put('\n');
        }
        ASSERT_TRUE(PumpUntil([&] { return Ended(pid); }, 30)) << "the stand-in opener never ended";
        hung_ = 0;
        const double until = platform::Clock::monotonic() + 1;
        PumpUntil([&] { return platform::Clock::monotonic() >= until; }, 30, 0.1);
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
        if (c.letGo) Launch();  // for the next case's Relaunch and the tear-down
        AlertView::dismissAllSilently();
    }
}

// The blue screen covers the main controller's view from the status bar
// down, as the tabs and the splash do, not a status bar's height lower.
TEST_F(UpgradeTest, TheBlueScreenSitsRightBelowTheStatusBar) {
    server.respond("GET", sim::ConfigService::kProductionPath,
                   sim::Response::xml(sim::ConfigService::ProductionFile("99.0", true)));
    Launch();
    ASSERT_TRUE(PumpUntil([&] { return app->bForcedUpgrade(); }, 30, 0.5)) << ConfigurationAsked();
    auto mainView = app->mainController()->view();
    ASSERT_FALSE(mainView->subviews().empty());
    auto blue = mainView->subviews().back();
    const auto inWindow = blue->convertRect(blue->bounds(), nullptr);
    const auto mainInWindow = mainView->convertRect(mainView->bounds(), nullptr);
    EXPECT_EQ(inWindow.origin.y, mainInWindow.origin.y);
    EXPECT_EQ(inWindow.size.height, mainInWindow.size.height);
    EXPECT_EQ(inWindow.origin.y, platform::ui::Screen::mainScreen().applicationFrame().origin.y);
}

}  // namespace
}  // namespace player::testing
