// One tracked-event store shared by several real processes: writers tracking
// events at once, uploaders sending the queue at once, and both together.
// Every event carries a key of its own; the simulated collector on loopback
// counts the keys it received: each arrives exactly once.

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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/testing/HangGuard.h"
#include "platform/testing/Pump.h"
#include "sim/Server.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaTrackedEventDatabase.h"
#include "tracking/MMBroadcaster.h"
#include "tracking/sim/TrackingCollectorService.h"

extern char** environ;

namespace tracking {
namespace {

constexpr const char* kChildRole = "TAVIO_TRACKING_CHILD_ROLE";  // "writer" or "uploader"
constexpr const char* kChildName = "TAVIO_TRACKING_CHILD_NAME";
constexpr const char* kChildEvents = "TAVIO_TRACKING_CHILD_EVENTS";
constexpr const char* kChildDoneFile = "TAVIO_TRACKING_CHILD_DONE_FILE";
constexpr const char* kChildHome = "TAVIO_TRACKING_CHILD_HOME";
constexpr int kEventsPerWriter = 250;
// A child's waits look for their events (the events stored, the queue
// empty); this only ends one that would hang. The processes normally end in
// a second or two.
constexpr double kChildHangGuardSeconds = platform::testing::HangGuard::kDefault.count();

std::string Getenv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Run in a child process of this same binary by SharedStore's cases; skipped
// in an ordinary run. A writer starts tracking and tracks its events with
// keys "<name>-<i>"; an uploader starts tracking and uploads the queue until
// it is empty and the writers are done.
TEST(TrackingChildProcess, Run) {
    const std::string role = Getenv(kChildRole);
    if (role.empty()) GTEST_SKIP() << "runs only as a child of the SharedStore cases";
    setenv("TAVIO_HOME", Getenv(kChildHome).c_str(), 1);
    auto& tracker = LuminaAnalyticsManager::sharedInstance();
    tracker.initializeWithAppID(std::string("shared-store"), std::string("1.0"), false);
    ASSERT_TRUE(tracker.trackedEventDB());
    LuminaTrackedEventDatabase& db = *tracker.trackedEventDB();
    if (role == "writer") {
        const int n = std::atoi(Getenv(kChildEvents).c_str());
        const std::string name = Getenv(kChildName);
        for (int i = 0; i < n; ++i) tracker.trackEvent(name + "-" + std::to_string(i));
        ASSERT_TRUE(db.flushQueuedEvents(kChildHangGuardSeconds)) << db.pendingEvents() << " events not stored";
        return;
    }
    const std::string done = Getenv(kChildDoneFile);
    const platform::testing::HangGuard guard;
    auto& files = platform::FileManager::defaultManager();
    for (;;) {
        ASSERT_FALSE(guard.expired()) << "the queue never emptied";
        const bool writersDone = files.fileExists(done);
        const auto queued = platform::testing::OnWorker([&] { return db.countQueuedEvents({}); });
        ASSERT_TRUE(queued);
        if (*queued == 0 && writersDone) return;
        if (!MMBroadcaster::sharedInstance().sendQueuedEventsSynchronously(db, {}) || *queued == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // another upload holds the queue
        }
    }
}

class SharedStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.installService("tracking"));
        ASSERT_TRUE(server_.start());
        home_ = platform::Paths::home();
        done_ = home_ + "/writers-done";
    }
    void TearDown() override { server_.stop(); }

    pid_t Spawn(const std::string& role, const std::string& name, int events = 0) {
        char exe[4096] = {};
        if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
        std::string filter = "--gtest_filter=TrackingChildProcess.Run";
        char* argv[] = {exe, filter.data(), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        // getenv takes the first entry: ours go in front.
        env.insert(env.begin(), {std::string(kChildRole) + "=" + role, std::string(kChildName) + "=" + name,
                                 std::string(kChildEvents) + "=" + std::to_string(events),
                                 std::string(kChildDoneFile) + "=" + done_, std::string(kChildHome) + "=" + home_,
                                 "LuminaTrackingServerURL=" + server_.url("/event")});
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = home_ + "/" + role + "-" + name + ".txt";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        outputs_[pid] = out;
        return pid;
    }

    // Waits for the process; true when its case passed.
    ::testing::AssertionResult Passed(pid_t pid) {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "not started";
        const std::string output =
            platform::FileManager::defaultManager().contentsAtPath(outputs_[pid]).value_or(platform::Data()).toString();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.find("[  PASSED  ] 1 test.") == std::string::npos)
            return ::testing::AssertionFailure() << output;
        return ::testing::AssertionSuccess();
    }

    void WritersDone() {
        ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(done_, platform::Data::fromString("done")));
    }

    // How many times the collector received each event key, and the run ids it saw.
    // Run ids are read from the uploads after the first `from`.
    std::map<std::string, int> Received(std::set<std::string>* runIDs = nullptr, std::size_t from = 0) {
        std::map<std::string, int> keys;
        const auto uploads = sim::TrackingCollector::Of(server_)->uploads();
        for (std::size_t u = 0; u < uploads.size(); ++u) {
            const auto& upload = uploads[u];
            EXPECT_EQ(upload.error, "");
            if (!upload.broadcast || !upload.broadcast->runs()) continue;
            for (const auto& run : *upload.broadcast->runs()) {
                if (runIDs && u >= from && run.id()) runIDs->insert(*run.id());
                if (!run.events()) continue;
                for (const auto& e : *run.events()) ++keys[e.key().value_or("")];
            }
        }
        return keys;
    }

    // Each writer's events arrived exactly once.
    void ExpectEachOnce(const std::vector<std::string>& writers) {
        const auto keys = Received();
        int missing = 0, doubled = 0;
        for (const auto& w : writers) {
            for (int i = 0; i < kEventsPerWriter; ++i) {
                const auto it = keys.find(w + "-" + std::to_string(i));
                if (it == keys.end()) ++missing;
                else if (it->second != 1) ++doubled;
            }
        }
        EXPECT_EQ(missing, 0) << "events lost";
        EXPECT_EQ(doubled, 0) << "events sent more than once";
    }

    std::int64_t StoredRunCount() {
        return platform::testing::OnWorker([] { return StoredRunCountHere(); });
    }
    static std::int64_t StoredRunCountHere() {
        sqlite3* db = nullptr;
        std::int64_t count = -1;
        const std::string path = LuminaTrackedEventDatabase::pathForDatabase("MMTracking", "Lumina/MMTracking");
        if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(db, "SELECT value FROM counters WHERE name = 'MMCurrentRunCount';", -1, &select, nullptr);
            if (select && sqlite3_step(select) == SQLITE_ROW) count = sqlite3_column_int64(select, 0);
            sqlite3_finalize(select);
        }
        sqlite3_close(db);
        return count;
    }

    sim::Server server_{0};
    std::string home_, done_;
    std::map<pid_t, std::string> outputs_;
};

// Two and four processes started together track into one store: nothing is
// lost, each run keeps an id of its own, and every run is counted.
TEST_F(SharedStore, WritersStartedTogetherLoseNothingAndKeepRunsOfTheirOwn) {
    for (int writers : {2, 4}) {
        SCOPED_TRACE(std::to_string(writers) + " writers");
        const std::string folder = platform::Paths::home() + "/" + std::to_string(writers);
        ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(folder, true));
        home_ = folder;
        done_ = folder + "/writers-done";
        const std::size_t uploadsBefore = sim::TrackingCollector::Of(server_)->uploads().size();
        std::vector<std::string> names;
        std::vector<pid_t> pids;
        for (int w = 0; w < writers; ++w) {
            names.push_back("s" + std::to_string(writers) + "w" + std::to_string(w));
            pids.push_back(Spawn("writer", names.back(), kEventsPerWriter));
        }
        for (pid_t pid : pids) EXPECT_TRUE(Passed(pid));
        WritersDone();
        EXPECT_TRUE(Passed(Spawn("uploader", "after")));
        ExpectEachOnce(names);
        setenv("TAVIO_HOME", folder.c_str(), 1);
        // The writers and the uploader each counted one run, under an id of its own.
        EXPECT_EQ(StoredRunCount(), writers + 1);
        std::set<std::string> runIDs;
        Received(&runIDs, uploadsBefore);
        EXPECT_EQ(runIDs.size(), static_cast<std::size_t>(writers + 1)) << "processes of one second shared a run id";
    }
}

// A writer and an uploader at once; then two uploaders at once over a full
// queue: every event is sent once.
TEST_F(SharedStore, UploadersAtOnceSendEachEventOnce) {
    pid_t writer = Spawn("writer", "busy", kEventsPerWriter);
    pid_t uploader = Spawn("uploader", "beside");
    EXPECT_TRUE(Passed(writer));
    WritersDone();
    EXPECT_TRUE(Passed(uploader));
    ExpectEachOnce({"busy"});

    ASSERT_TRUE(platform::FileManager::defaultManager().removeItem(done_));
    EXPECT_TRUE(Passed(Spawn("writer", "queued", kEventsPerWriter)));
    WritersDone();
    pid_t first = Spawn("uploader", "one");
    pid_t second = Spawn("uploader", "two");
    EXPECT_TRUE(Passed(first));
    EXPECT_TRUE(Passed(second));
    ExpectEachOnce({"busy", "queued"});
}

}  // namespace
}  // namespace tracking
