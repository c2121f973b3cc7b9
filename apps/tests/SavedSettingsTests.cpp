// The settings the player changes, through the real program: tavio runs
// headless against the simulator in this process, changes its settings (the
// first start reported, the location service's first fix reported, a default
// station set from the now-playing screen's menu), is ended one way or
// another, and what it changed is in its saved defaults for the next start.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apps/tests/TavioRunner.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "sim/Server.h"

namespace {

using apptest::kServiceKeys;
using apptest::TavioRun;
using apptest::kRunBoundSeconds;
using apptest::kStepSeconds;

// The script that changes every setting: the first start and the location
// fix change theirs by themselves; the default station is set from the menu.
const std::vector<std::string> kSetDefaultStation = {
    "--tap-genre", "12201", "--tap-station", "1001", "--wait", "Radio_Started",
    "--tap", "Menu", "--tap", "Set as Default Station", "--tap", "Yes"};

class SavedSettings : public ::testing::Test {
protected:
    void SetUp() override {
        server.installAllServices();
        ASSERT_TRUE(server.start());
        home = platform::Paths::home();
    }
    void TearDown() override { server.stop(); }

    // Runs tavio --headless with `script`; `watch` sees the output so far
    // each time more arrives, with the program's pid.
    TavioRun RunTavio(std::vector<std::string> script, const std::function<void(pid_t, const std::string&)>& watch = {}) {
        std::vector<std::string> args = {TAVIO_PROGRAM, "--headless", "--step-seconds", kStepSeconds};
        args.insert(args.end(), script.begin(), script.end());
        std::vector<std::string> env = apptest::InheritedEnvironment({"TAVIO_AUDIO=", "TAVIO_LOCATION="});
        env.push_back("TAVIO_AUDIO=wav:" + home + "/heard.wav");
        // A fixed position: the location service's first fix comes at once.
        env.push_back("TAVIO_LOCATION=40.7128,-74.0060");
        for (const char* key : kServiceKeys) env.push_back(std::string(key) + "=" + server.baseURL());
        const std::string errPath = home + "/tavio-stderr-" + std::to_string(++runs) + ".txt";
        return apptest::RunChild(std::move(args), std::move(env), errPath, watch, kRunBoundSeconds);
    }

    // The saved defaults, as the next start reads them.
    platform::Value Saved() const {
        auto saved = platform::PropertyList::readFile(platform::Paths::preferences() + "/defaults.plist");
        return saved ? *saved : platform::Value();
    }

    sim::Server server{0};
    std::string home;
    int runs = 0;
};

// Each way the program ends keeps what the run changed: a quit, SIGTERM and
// SIGINT (the way out), and the move to the background (Ctrl-Z) after which
// the process is ended without a word, as the phone's system may do.
TEST_F(SavedSettings, EachWayOutKeepsTheSettingsTheRunChanged) {
    struct Way {
        const char* name;
        int signal;  // sent once the default station is set; 0: the script quits
    };
    for (const Way& way : {Way{"--quit", 0}, Way{"SIGTERM", SIGTERM}, Way{"SIGINT", SIGINT},
                           Way{"the background, then SIGKILL", SIGTSTP}}) {
        SCOPED_TRACE(way.name);
        const std::string wayHome = home + "/" + std::to_string(runs + 1);
        ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(wayHome, true));
        setenv("TAVIO_HOME", wayHome.c_str(), 1);
        std::vector<std::string> script = kSetDefaultStation;
        if (!way.signal) script.push_back("--quit");
        bool sent = false, killed = false;
        const TavioRun run = RunTavio(script, [&](pid_t pid, const std::string& out) {
            if (!way.signal) return;
            if (!sent && out.find("tavio: tap \"Yes\"\n") != std::string::npos) {
                sent = true;
                kill(pid, way.signal);
            }
            // Stopped in the background: ended as the system ends a process.
            if (sent && !killed && way.signal == SIGTSTP &&
                out.find("tavio: in the background\n") != std::string::npos) {
                killed = true;
                kill(pid, SIGKILL);
            }
        });
        if (way.signal == SIGTSTP) {
            EXPECT_TRUE(killed) << run.out;
            EXPECT_EQ(run.signal, SIGKILL) << run.out;
        } else {
            EXPECT_EQ(run.status, 0) << run.out;
        }
        EXPECT_TRUE(run.printed("tavio: tap \"Yes\"")) << run.out;
        const platform::Value saved = Saved();
        EXPECT_EQ(saved["IsFirstUsage"], platform::Value(true)) << saved.description();
        EXPECT_EQ(saved["Default_Station"], platform::Value(true)) << saved.description();
        EXPECT_EQ(saved["LocationServicesActiveReported"], platform::Value(true)) << saved.description();
    }
}

// The default station set in one run starts by itself at the next start.
TEST_F(SavedSettings, TheDefaultStationPlaysAtTheNextStart) {
    std::vector<std::string> script = kSetDefaultStation;
    script.push_back("--quit");
    const TavioRun first = RunTavio(script);
    ASSERT_EQ(first.status, 0) << first.out;
    const TavioRun next = RunTavio({"--wait", "Radio_Started", "--quit"});
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_TRUE(next.printed("tavio: saw Radio_Started")) << next.out;
}

}  // namespace
