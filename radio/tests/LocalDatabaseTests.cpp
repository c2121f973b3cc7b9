#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/testing/HangGuard.h"
#include "platform/testing/Pump.h"
#include "radio/CFavoriteMgr.h"
#include "radio/LocalDatabase.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio {
namespace {

using testing::StoreTest;

class LocalDatabaseTest : public StoreTest {
protected:
    static void CopyFile(const std::string& from, const std::string& to) {
        std::filesystem::remove(to);
        if (std::filesystem::exists(from)) std::filesystem::copy_file(from, to);
    }
    static long long Count(const std::string& path, const std::string& sql) {
        return platform::testing::OnWorker([&]() -> long long {
            sqlite3* other = LocalDatabase::Open(path);
            if (!other) return -1;
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(other, sql.c_str(), -1, &s, nullptr);
            const long long n = s && sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
            sqlite3_finalize(s);
            sqlite3_close(other);
            return n;
        });
    }
    // Runs `fn`, which must fail the test at least once (non-fatally), one
    // of its failures saying `expected`; answers whether it did.
    template <class Fn>
    static bool FailsSaying(Fn fn, const std::string& expected) {
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            fn();
        }
        for (int i = 0; i < results.size(); ++i) {
            if (std::string(results.GetTestPartResult(i).message()).find(expected) != std::string::npos) return true;
        }
        return false;
    }
};

// Commits go to a write-ahead log: a row is in the files as soon as it is
// committed, so a program that ends without closing the database (a crash)
// loses nothing.
TEST_F(LocalDatabaseTest, CommittedRowsAreInTheFilesBeforeTheDatabaseCloses) {
    const std::string path = LocalDatabase::Path();
    const std::string crashed = path + ".crashed";
    Exec("DELETE FROM history");
    Exec("INSERT INTO history (id) VALUES (4242)");
    for (const char* suffix : {"", "-wal"}) CopyFile(path + suffix, crashed + suffix);
    EXPECT_EQ(Count(crashed, "SELECT count(*) FROM history WHERE id = 4242"), 1);
}

// A database removed while its log stayed (the program ended without closing
// it): the fresh copy of the shipped file must not take the old log's pages.
TEST_F(LocalDatabaseTest, FreshCopyLeavesTheLogOfARemovedFileBehind) {
    const std::string path = LocalDatabase::Path();
    Exec("INSERT INTO history (id) VALUES (4242)");
    const std::string kept = path + ".kept";
    for (const char* suffix : {"-wal", "-shm"}) CopyFile(path + suffix, kept + suffix);
    LocalDatabase::Close(db);
    db = nullptr;
    hub.setDatabase(nullptr);
    std::filesystem::remove(path);
    for (const char* suffix : {"-wal", "-shm"}) CopyFile(kept + suffix, path + suffix);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));

    platform::Error error;
    ASSERT_TRUE(platform::testing::OnWorker([&] { return LocalDatabase::CopySeedIfMissing(&error); }))
        << error.localizedDescription();
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(path + ".copy"));
    EXPECT_EQ(Count(path, "SELECT count(*) FROM history WHERE id = 4242"), 0);
    Restart();
    EXPECT_EQ(QueryInt("SELECT count(*) FROM history WHERE id = 4242"), 0);
}

// A damaged "DB.sqlite" is found when the database opens at start: it is set
// aside under a name that keeps its bytes, the shipped file takes its place,
// the listener is told, and what the listener adds afterwards survives the
// next start. A sound file, however old, stays.
TEST_F(LocalDatabaseTest, ADamagedFileIsSetAsideAndTheShippedOneTakesItsPlace) {
    const std::string path = LocalDatabase::Path();
    const std::string seed = LocalDatabase::SeedPath();
    ASSERT_FALSE(seed.empty());
    std::string seedBytes;
    {
        std::ifstream in(seed, std::ios::binary);
        seedBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(seedBytes.size(), 8192u);
    // A copy of the shipped file changed by SQL, as an older program might leave it.
    auto seedWith = [&](const std::string& sql) {
        const std::string scratch = path + ".scratch";
        std::filesystem::remove(scratch);
        std::filesystem::copy_file(seed, scratch);
        EXPECT_EQ(platform::testing::OnWorker([&] {
                      sqlite3* other = LocalDatabase::Open(scratch);
                      const int rc = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr);
                      sqlite3_close(other);
                      return rc;
                  }),
                  SQLITE_OK)
            << sql;
        std::ifstream in(scratch, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove(scratch);
        return bytes;
    };
    std::string overwritten = seedBytes;
    for (std::size_t i = 4096; i < overwritten.size(); i += 7) overwritten[i] = char(i * 31);
    struct Case {
        const char* name;
        std::string bytes;
        bool damaged;
    };
    const Case cases[] = {
        {"any bytes", std::string(20000, '\x5a'), true},
        {"an empty file", "", true},
        {"the shipped file cut short", seedBytes.substr(0, seedBytes.size() / 2), true},
        {"the shipped file cut to its first page", seedBytes.substr(0, 4096), true},
        {"the shipped file overwritten past its first page", overwritten, true},
        {"a table the program reads is missing", seedWith("DROP TABLE FavoriteSongs"), true},
        {"a column the program reads is missing", seedWith("ALTER TABLE favorites DROP COLUMN orderNumber"), true},
        {"an old file without the default station's table", seedWith("DROP TABLE DefaultStation"), false},
        {"the shipped file", seedBytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalDatabase::Close(db);
        db = nullptr;
        hub.setDatabase(nullptr);
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            if (entry.path().filename().string().starts_with(LocalDatabase::kFileName)) {
                std::filesystem::remove(entry.path());
            }
        }
        {
            std::ofstream out(path, std::ios::binary);
            out << c.bytes;
        }

        platform::Error error;
        std::string setAside;
        ASSERT_TRUE(platform::testing::OnWorker([&] { return LocalDatabase::CopySeedIfMissing(&error, &setAside); }))
            << error.localizedDescription();
        EXPECT_FALSE(std::filesystem::exists(path + ".copy"));
        if (!c.damaged) {
            EXPECT_EQ(setAside, "");
            EXPECT_EQ(std::filesystem::file_size(path), c.bytes.size());
            Restart();
            continue;
        }
        ASSERT_NE(setAside, "");
        EXPECT_NE(LocalDatabase::DamagedFileMessage(setAside).find(std::filesystem::path(setAside).filename().string()),
                  std::string::npos);
        // Kept as it was.
        std::ifstream kept(setAside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.bytes);
        EXPECT_TRUE(platform::testing::OnWorker([&] { return LocalDatabase::IsUsable(path); }));

        // What the listener adds now is there at the next start, and the
        // next start finds nothing to set aside.
        Restart();
        CFavoriteMgr::Instance()->ToggleFavorite(testing::AddDirectoryStation(7001, "Kept"), 0);
        Restart();
        std::string again;
        ASSERT_TRUE(platform::testing::OnWorker([&] { return LocalDatabase::CopySeedIfMissing(&error, &again); }));
        EXPECT_EQ(again, "");
        testing::LoadStored<CFavoriteMgr>();
        EXPECT_EQ(CFavoriteMgr::Instance()->GetStationCount(), 1u);
    }

    // A second damaged file does not take the first one's name.
    LocalDatabase::Close(db);
    db = nullptr;
    hub.setDatabase(nullptr);
    std::string first, second;
    platform::Error error;
    for (std::string* aside : {&first, &second}) {
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a database";
        ASSERT_TRUE(platform::testing::OnWorker([&] { return LocalDatabase::CopySeedIfMissing(&error, aside); }));
    }
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
    Restart();
}

// Players started together on a data folder with no database: each finds it
// in place and usable, and what one of them writes as soon as it has it is
// not taken away by another's copy (its log removed, its name refused).
TEST_F(LocalDatabaseTest, PlayersStartingTogetherShareOneCopyOfTheShippedFile) {
    const std::string path = LocalDatabase::Path();
    LocalDatabase::Close(db);
    db = nullptr;
    hub.setDatabase(nullptr);
    constexpr int kPlayers = 4;
    for (int round = 0; round < 8; ++round) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        std::atomic<int> ready{0};
        std::atomic<int> started{0};
        std::atomic<int> wrote{0};
        std::vector<std::string> errors(kPlayers);
        std::vector<std::thread> players;
        for (int i = 0; i < kPlayers; ++i) {
            players.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kPlayers) std::this_thread::yield();
                platform::Error error;
                if (!LocalDatabase::CopySeedIfMissing(&error)) {
                    errors[i] = error.localizedDescription();
                    return;
                }
                ++started;
                sqlite3* own = LocalDatabase::Open(path);
                const std::string sql = "INSERT INTO history (id) VALUES (" + std::to_string(9000 + i) + ")";
                if (own && sqlite3_exec(own, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) ++wrote;
                sqlite3_close(own);
            });
        }
        for (auto& player : players) player.join();
        for (int i = 0; i < kPlayers; ++i) EXPECT_EQ(errors[i], "") << "round " << round << ", player " << i;
        EXPECT_EQ(started.load(), kPlayers) << "round " << round;
        EXPECT_EQ(wrote.load(), kPlayers) << "round " << round;
        EXPECT_EQ(Count(path, "SELECT count(*) FROM history WHERE id >= 9000"), kPlayers) << "round " << round;
        EXPECT_FALSE(std::filesystem::exists(path + ".copy")) << "round " << round;
    }
    Restart();
}

// A player that holds the data folder's lock (another open description of the
// folder, as another process's would be) is waited for on the platform clock
// up to the bound. One that lets go within it is waited for, and the database
// it put in place is kept; one that never lets go (hung) holds this start
// only to the bound: the start says so and makes its copy without the lock,
// under a name of its own, so the holder's half-made copy is neither removed
// nor written, and the database that takes the name is the whole shipped one.
TEST_F(LocalDatabaseTest, APlayerHoldingTheFolderLockIsWaitedForOnlyUpToTheBound) {
    const std::string path = LocalDatabase::Path();
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string seed = LocalDatabase::SeedPath();
    ASSERT_FALSE(seed.empty());
    LocalDatabase::Close(db);
    db = nullptr;
    hub.setDatabase(nullptr);
    platform::Clock::useManualTime();
    struct Case {
        const char* name;
        bool letsGo;  // within the bound, its own database in place
    };
    const Case cases[] = {
        {"the holder lets go within the bound", true},
        {"the holder never lets go", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* suffix : {"", "-wal", "-shm", ".copy"}) std::filesystem::remove(path + suffix);
        const int holder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const std::string halfMade = "half a database";
        {
            std::ofstream half(path + ".copy");
            half << halfMade;
        }
        platform::LogCapture log;
        const double start = platform::Clock::monotonic();
        std::atomic<bool> done{false};
        double endedAt = 0;
        bool copied = false;
        platform::Error error;
        std::thread player([&] {
            copied = LocalDatabase::CopySeedIfMissing(&error);
            endedAt = platform::Clock::monotonic();
            done = true;
        });
        bool held = true;
        auto letGo = [&] {
            if (held) ::close(holder);
            held = false;
        };
        platform::testing::HangGuard guard;
        while (!log.contains("waiting up to") && !done && !guard.expired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(done.load()) << "the lock is held: the start waits";
        EXPECT_TRUE(log.contains("waiting up to")) << "the start says it waits";
        if (c.letsGo) {
            platform::Clock::advance(LocalDatabase::kFolderLockWaitSeconds / 2);
            // The holder's copy takes the name, and it writes a row at once.
            std::filesystem::remove(path + ".copy");
            std::filesystem::copy_file(seed, path + ".copy");
            std::filesystem::rename(path + ".copy", path);
            platform::testing::OnWorker([&] {
                sqlite3* own = LocalDatabase::Open(path);
                ASSERT_NE(own, nullptr);
                EXPECT_EQ(sqlite3_exec(own, "INSERT INTO history (id) VALUES (4343)", nullptr, nullptr, nullptr),
                          SQLITE_OK);
                sqlite3_close(own);
            });
            letGo();
        }
        while (!done && !guard.expired()) {
            platform::Clock::advance(LocalDatabase::kFolderLockRetrySeconds);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!done) {
            ADD_FAILURE() << "the start still waits for the lock";
            letGo();
        }
        player.join();
        EXPECT_TRUE(copied) << error.localizedDescription();
        const bool gaveUp = log.contains("copied without it");
        EXPECT_EQ(gaveUp, !c.letsGo);
        // Once the holder lets go, the next try takes the lock however late
        // it comes; a start that gives up does so only past the bound.
        if (gaveUp) EXPECT_GE(endedAt - start, LocalDatabase::kFolderLockWaitSeconds);
        EXPECT_TRUE(platform::testing::OnWorker([&] { return LocalDatabase::IsUsable(path); }));
        EXPECT_EQ(Count(path, "SELECT count(*) FROM history WHERE id = 4343"), c.letsGo ? 1 : 0);
        if (!c.letsGo) {
            std::ifstream half(path + ".copy");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(half), {}), halfMade) << "the holder's copy";
        }
        letGo();
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("DB.sqlite.copy-")) << name << " left behind";
        }
    }
    platform::Clock::useRealTime();
    std::filesystem::remove(path + ".copy");
    Restart();
}

// The open, the seed copy (which opens the copy) and the stored lists' reads
// wait on the disk: on the main thread each fails the test that does it.
TEST_F(LocalDatabaseTest, OpeningAndReadingOnTheMainThreadFailLoudly) {
    EXPECT_NONFATAL_FAILURE(
        {
            sqlite3* other = LocalDatabase::Open(LocalDatabase::Path());
            sqlite3_close(other);
        },
        "opening the radio database");
    LocalDatabase::Close(db);
    db = nullptr;
    hub.setDatabase(nullptr);
    std::filesystem::remove(LocalDatabase::Path());
    // The copy's own statements fail it too.
    EXPECT_TRUE(FailsSaying([] { LocalDatabase::CopySeedIfMissing(); }, "opening the radio database"));
    Restart();
    EXPECT_TRUE(FailsSaying([this] { CFavoriteMgr::ReadStoredRows(db); }, "reading the stored lists"));
}

}  // namespace
}  // namespace radio
