// Two players (two processes of this same binary, each with its tracker)
// dispatching at once from one hit store file to the simulated collector on
// loopback: every stored record reaches the collector exactly once, and the
// file ends empty. Repeated, with both players let go at the same moment, so
// that a race between their readings of the file would show.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analytics/KANPersistentEventStore.h"
#include "analytics/KANStoreThread.h"
#include "analytics/KANTracker.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/HangGuard.h"
#include "platform/testing/Pump.h"
#include "sim/AnalyticsCollector.h"

extern char** environ;

namespace analytics {
namespace {

constexpr const char* kChildName = "TAVIO_ANALYTICS_PLAYER";  // set in a player's process only
constexpr const char* kChildHome = "TAVIO_ANALYTICS_PLAYER_HOME";
constexpr const char* kChildGo = "TAVIO_ANALYTICS_PLAYER_GO";  // the file that lets the players go
constexpr int kRecords = 200;                                  // more than one dispatch sends (150)
constexpr int kRounds = 4;
// Every wait looks for its event (a file, the records gone, a dispatch's
// end); a hang guard only ends one that would hang, a fresh one each. A
// player normally ends in well under a second.
using platform::testing::HangGuard;
// The parent waits for a player a little longer than the player's own guard,
// so that a player that hangs says where.
constexpr std::chrono::seconds kPlayerHangGuard = HangGuard::kDefault + std::chrono::seconds(30);

std::string Getenv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Records left in the file, read with a connection of its own (off the main thread).
int RecordsInFile() {
    return platform::testing::OnWorker([] {
        sqlite3* db = nullptr;
        int count = -1;
        if (sqlite3_open(KANPersistentEventStore::DefaultPath().c_str(), &db) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM events", -1, &s, nullptr);
            if (s && sqlite3_step(s) == SQLITE_ROW) count = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return count;
    });
}

class Completions : public KANTrackerDelegate {
public:
    void trackerDispatchDidComplete(KANTracker&, unsigned, unsigned) override { ++count; }
    int count = 0;
};

// Run in a player's process by the case below; skipped in an ordinary run.
// It starts its tracker on the shared file, says it is ready, waits for the
// word, then dispatches until the file is empty (the other player's claimed
// records are the other's to send).
TEST(AnalyticsPlayerProcess, Run) {
    const std::string name = Getenv(kChildName);
    if (name.empty()) GTEST_SKIP() << "runs only as a player of the SharedHitStore case";
    setenv("TAVIO_HOME", Getenv(kChildHome).c_str(), 1);
    auto& files = platform::FileManager::defaultManager();
    auto& tracker = KANTracker::sharedTracker();
    Completions completions;
    platform::testing::OnWorker([&] { tracker.startTrackerWithAccountID("UA-1234-5", -1, &completions); });
    ASSERT_TRUE(tracker.isStarted());
    ASSERT_TRUE(files.writeAtomically(Getenv(kChildHome) + "/ready-" + name, platform::Data::fromString("ready")));
    const std::string go = Getenv(kChildGo);
    const HangGuard letGo;
    while (!files.fileExists(go)) {
        ASSERT_FALSE(letGo.expired()) << "never let go";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const HangGuard sending;
    while (RecordsInFile() != 0) {
        ASSERT_FALSE(sending.expired()) << RecordsInFile() << " records never sent";
        const int before = completions.count;
        if (tracker.dispatch()) {
            while (completions.count == before) {
                ASSERT_FALSE(sending.expired()) << "a dispatch never ended";
                platform::RunLoop::main().runPending();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    tracker.stopTracker();
    platform::testing::OnWorker([] { KANStoreThread::drain(); });
}

class SharedHitStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(collector.start(&error)) << error;
        home_ = platform::Paths::home();
    }
    void TearDown() override {
        for (const auto& [pid, output] : outputs_) kill(pid, SIGKILL);
        for (const auto& [pid, output] : outputs_) waitpid(pid, nullptr, 0);
        collector.stop();
    }

    pid_t Spawn(const std::string& name, const std::string& go) {
        char exe[4096] = {};
        if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
        std::string filter = "--gtest_filter=AnalyticsPlayerProcess.Run";
        char* argv[] = {exe, filter.data(), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        // getenv takes the first entry: ours go in front.
        env.insert(env.begin(), {std::string(kChildName) + "=" + name, std::string(kChildHome) + "=" + home_,
                                 std::string(kChildGo) + "=" + go,
                                 std::string(KANDataDispatcher::kCollectorURLKey) + "=" + collector.baseURL()});
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = home_ + "/player-" + name + ".txt";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) outputs_[pid] = out;
        return pid;
    }

    // Waits for the process (a hang guard past the player's own ends a
    // wait that would hang); true when its case passed.
    ::testing::AssertionResult Passed(pid_t pid) {
        if (pid <= 0) return ::testing::AssertionFailure() << "not started";
        const HangGuard guard(kPlayerHangGuard);
        int status = 0;
        pid_t waited = 0;
        while ((waited = waitpid(pid, &status, WNOHANG)) == 0 && !guard.expired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::string out = outputs_[pid];
        if (waited != pid) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        outputs_.erase(pid);
        const std::string output =
            platform::FileManager::defaultManager().contentsAtPath(out).value_or(platform::Data()).toString();
        if (waited != pid) return ::testing::AssertionFailure() << "never ended:\n" << output;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.find("[  PASSED  ] 1 test.") == std::string::npos)
            return ::testing::AssertionFailure() << output;
        return ::testing::AssertionSuccess();
    }

    sim::AnalyticsCollector collector;
    std::string home_;
    std::map<pid_t, std::string> outputs_;
};

TEST_F(SharedHitStore, TwoPlayersDispatchingAtOnceSendEachRecordOnce) {
    auto& files = platform::FileManager::defaultManager();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string tag = "r" + std::to_string(round) + "-";
        platform::testing::OnWorker([&] {
            KANPersistentEventStore store;
            ASSERT_TRUE(store.hasDatabase());
            for (int i = 0; i < kRecords; ++i) {
                KANEvent event = KANEvent::WithCategory("Radio", tag + std::to_string(i), std::nullopt, -1);
                ASSERT_TRUE(store.putEvent(event)) << i;
            }
        });
        collector.clearRequests();
        const std::string go = home_ + "/go-" + std::to_string(round);
        const pid_t first = Spawn(tag + "one", go);
        const pid_t second = Spawn(tag + "two", go);
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] {
                return files.fileExists(home_ + "/ready-" + tag + "one") &&
                       files.fileExists(home_ + "/ready-" + tag + "two");
            },
            double(HangGuard::kDefault.count())))
            << "a player never started its tracker";
        ASSERT_TRUE(files.writeAtomically(go, platform::Data::fromString("go")));
        const bool firstPassed = Passed(first), secondPassed = Passed(second);
        EXPECT_TRUE(firstPassed);
        EXPECT_TRUE(secondPassed);

        std::map<std::string, int> received;
        for (const auto& request : collector.requests())
            ++received[request.queryValue("ktme").value_or("")];
        int missing = 0, doubled = 0;
        for (int i = 0; i < kRecords; ++i) {
            const auto it = received.find("5(Radio*" + tag + std::to_string(i) + ")");
            if (it == received.end()) ++missing;
            else if (it->second != 1) ++doubled;
        }
        EXPECT_EQ(missing, 0) << "records lost";
        EXPECT_EQ(doubled, 0) << "records sent by both players";
        EXPECT_EQ(RecordsInFile(), 0);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace analytics
