/*
 * Drives the persistent defaults store, and the settings lookup layered on it, against real files:
 * typed access, corrupt files, failed and delayed saves, crashes and several processes at once.
 * Tests change values through the store, save by synchronize or by letting the queue run, then
 * read the property list directly or call resetStandard to stand for a restart. Delayed saves run
 * on a manual clock, so the test decides when one is due. For a second process the binary starts
 * itself with a filter naming one UserDefaultsChildProcess test and an environment variable giving
 * the home folder. Store, clock, queue mode and environment belong to the whole process, so scoped
 * helpers put some of them back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>

#include <set>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaveQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/tests/ScopedEnv.h"

// Handed to posix_spawn, so a child starts with this process's environment, including variables a
// ScopedEnv has set at that moment.
extern char** environ;

// Every fsync of this test program passes here, so a test can see which
// folders were synced; the real call follows.
namespace {
// Guards gSynced, because the save worker and a test's own thread may both call fsync.
std::mutex gSyncedMutex;
// A multiset keeps repeats, so a test can require that a folder was synced exactly once.
std::multiset<std::string> gSynced;
// Counted per thread: a test can show that its own thread did no sync while the worker was free
// to.
thread_local int tSyncsOnThisThread = 0;
}  // namespace

// A definition in the program itself is found before the C library's, which is how calls from the
// code under test arrive here.
extern "C" int fsync(int fd) {
    ++tSyncsOnThisThread;
    // readlink writes no terminating NUL. The buffer is zeroed and one byte is held back, so the
    // path is terminated even when it fills the rest.
    char path[4096] = {};
    // On Linux this entry is a link to the path behind the open descriptor. If it cannot be read,
    // nothing is recorded but the sync still happens.
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), path, sizeof path - 1) > 0) {
        std::lock_guard lock(gSyncedMutex);
        gSynced.insert(path);
    }
    using Fsync = int (*)(int);
    // RTLD_NEXT searches past this definition; a plain call to fsync would recurse without end.
    // The static is looked up once, and its initialization is thread-safe.
    static auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace platform {
namespace {

using testing_support::ScopedEnv;

// After resetStandard the tests call this again instead of going on with a reference taken before
// it.
UserDefaults& defaults() { return UserDefaults::standard(); }
std::string defaultsFile() { return Paths::preferences() + "/defaults.plist"; }
FileManager& files() { return FileManager::defaultManager(); }

// The half second shows that a stored time is not cut to whole seconds.
const Date kWhen = Date::fromTimeIntervalSince1970(1'700'000'000.5);
// A zero byte and two bytes that never occur in UTF-8: treating the data as text on the way to
// disk would damage it.
const Data kBytes(std::vector<std::uint8_t>{0, 1, 0xFE, 0xFF});

// One value of every kind, set through the typed setters.
void setEveryKind(UserDefaults& d) {
    d.setBool("bool", true);
    d.setInteger("integer", -42);
    // 1.5 has an exact binary form, 0.1 has none. Comparing the double with == after a reload
    // therefore demands that all its bits were stored.
    d.setFloat("float", 1.5f);
    d.setDouble("double", 0.1);
    d.setString("string", "héllo = \"world\";");
    d.setObject("date", kWhen);
    d.setObject("data", kBytes);
    d.setObject("array", Value::array({1, "two", 3.5}));
    d.setObject("dictionary", Value::dict({{"nested", Value::dict({{"k", "v"}})}, {"n", 1}}));
}

// The counterpart of setEveryKind, used on the live store, after a reload and in a child process,
// so keys and values in the two must be changed together. A failed ASSERT leaves only this helper;
// the calling test goes on.
void expectEveryKind(const UserDefaults& d) {
    EXPECT_TRUE(d.boolForKey("bool"));
    EXPECT_EQ(d.integerForKey("integer"), -42);
    EXPECT_EQ(d.floatForKey("float"), 1.5f);
    EXPECT_EQ(d.doubleForKey("double"), 0.1);
    EXPECT_EQ(d.stringForKey("string"), "héllo = \"world\";");
    ASSERT_TRUE(d.dateForKey("date"));
    // Converting a date between epochs can cost the last bits of a double, hence a tolerance of
    // one microsecond.
    EXPECT_NEAR(d.dateForKey("date")->timeIntervalSince1970(), kWhen.timeIntervalSince1970(), 1e-6);
    EXPECT_EQ(d.dataForKey("data"), kBytes);
    EXPECT_EQ(d.arrayForKey("array"), (Array{1, "two", 3.5}));
    ASSERT_TRUE(d.dictionaryForKey("dictionary"));
    EXPECT_EQ(Value(*d.dictionaryForKey("dictionary"))["nested"]["k"], Value("v"));
    // The number kinds must stay apart as well: an integer that came back as a real would still
    // satisfy integerForKey above.
    EXPECT_TRUE(d.objectForKey("integer").isInteger());
    EXPECT_TRUE(d.objectForKey("double").isReal());
}

TEST(UserDefaultsTest, TypedGettersAndSetters) {
    UserDefaults& d = defaults();
    setEveryKind(d);
    expectEveryKind(d);

    // Absent keys.
    EXPECT_TRUE(d.objectForKey("absent").isNull());
    // Getters for plain numbers and flags answer an absent key with zero or false, while those for
    // strings and dates give an empty optional. Only objectForKey or an optional can tell "absent"
    // from a stored zero.
    EXPECT_FALSE(d.boolForKey("absent"));
    EXPECT_EQ(d.integerForKey("absent"), 0);
    EXPECT_EQ(d.doubleForKey("absent"), 0.0);
    EXPECT_FALSE(d.stringForKey("absent"));
    EXPECT_FALSE(d.dateForKey("absent"));

    // Conversions between kinds, in the platform's manner.
    EXPECT_EQ(d.stringForKey("integer"), "-42");
    EXPECT_EQ(d.stringForKey("bool"), "1");
    // A value of an unrelated kind gives an empty optional and is not forced into the kind asked
    // for.
    EXPECT_FALSE(d.stringForKey("data"));
    EXPECT_FALSE(d.dateForKey("string"));
    EXPECT_FALSE(d.arrayForKey("dictionary"));
    EXPECT_FALSE(d.dictionaryForKey("array"));
    d.setString("numeric", "12abc");
    // Text goes through lenient reading: the leading digits count and the rest is dropped.
    EXPECT_EQ(d.integerForKey("numeric"), 12);
    d.setString("yes", "YES");
    EXPECT_TRUE(d.boolForKey("yes"));

    // Removal, directly or by setting null.
    d.removeObjectForKey("integer");
    EXPECT_TRUE(d.objectForKey("integer").isNull());
    d.setObject("string", Value());
    EXPECT_FALSE(d.stringForKey("string"));
    d.removeObjectForKey("never-set");  // harmless
}

TEST(UserDefaultsTest, SynchronizeWritesAPropertyListThatSurvivesARestart) {
    setEveryKind(defaults());
    ASSERT_TRUE(defaults().synchronize());
    // Read straight from disk, past the store, so values that were merely held in memory cannot
    // satisfy the check.
    auto onDisk = PropertyList::readFile(defaultsFile());
    ASSERT_TRUE(onDisk && onDisk->isDictionary());
    EXPECT_EQ((*onDisk)["integer"], Value(-42));

    // Drops what is in memory, so the getters that follow have to load the file again.
    UserDefaults::resetStandard();
    expectEveryKind(defaults());

    // A removal is persisted too.
    defaults().removeObjectForKey("bool");
    ASSERT_TRUE(defaults().synchronize());
    UserDefaults::resetStandard();
    EXPECT_TRUE(defaults().objectForKey("bool").isNull());
    EXPECT_EQ(defaults().integerForKey("integer"), -42);
}

TEST(UserDefaultsTest, RegisteredDefaultsAnswerButAreNotPersisted) {
    UserDefaults& d = defaults();
    // Registered values form a second layer, consulted only for keys that have no set value.
    d.registerDefaults({{"high_quality", true}, {"limit", 5}, {"name", "default"}});
    EXPECT_TRUE(d.boolForKey("high_quality"));
    EXPECT_EQ(d.integerForKey("limit"), 5);

    d.setInteger("limit", 9);
    EXPECT_EQ(d.integerForKey("limit"), 9);  // a set value wins
    Dictionary all = d.dictionaryRepresentation();
    // Three keys, not four: "limit" is both registered and set, and the merged view holds it once
    // with the set value 9.
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all["limit"], Value(9));
    EXPECT_EQ(all["name"], Value("default"));

    d.removeObjectForKey("limit");
    EXPECT_EQ(d.integerForKey("limit"), 5);  // back to the registered value

    d.setBool("high_quality", false);
    EXPECT_FALSE(d.boolForKey("high_quality"));  // a set false hides a registered true
    ASSERT_TRUE(d.synchronize());

    auto onDisk = PropertyList::readFile(defaultsFile());
    ASSERT_TRUE(onDisk);
    // Just one key reaches the file: "limit" was removed before the save and "name" was only
    // registered.
    EXPECT_EQ(*onDisk, Value::dict({{"high_quality", false}}));

    UserDefaults::resetStandard();  // a restart forgets what was registered
    EXPECT_TRUE(defaults().objectForKey("name").isNull());
    EXPECT_TRUE(defaults().objectForKey("limit").isNull());
    EXPECT_EQ(defaults().objectForKey("high_quality"), Value(false));
}

// Run by UserDefaultsTest.ValuesSurviveASecondProcess in a child process of
// this same binary; skipped in an ordinary run.
TEST(UserDefaultsChildProcess, ReadsAndWritesTheParentsDefaults) {
    // The variable is present only when the parent test starts this process. It keeps an ordinary
    // run of the whole program from carrying out the child's part.
    const char* home = std::getenv("TAVIO_DEFAULTS_CHILD_HOME");
    if (!home) GTEST_SKIP() << "runs only as the child of UserDefaultsTest.ValuesSurviveASecondProcess";
    // The home must be changed before the reset, so that the store loads again from the parent's
    // folder.
    setenv("TAVIO_HOME", home, 1);
    UserDefaults::resetStandard();
    UserDefaults& d = defaults();
    // What the parent synchronized is here; what it only registered is not.
    expectEveryKind(d);
    EXPECT_TRUE(d.objectForKey("registeredByParent").isNull());
    EXPECT_TRUE(d.objectForKey("notSynchronized").isNull());

    d.setString("fromChild", "written by the child");
    d.setObject("childDate", kWhen);
    // The parent checks this removal later, so the save has to carry deletions as well as new
    // values.
    d.removeObjectForKey("float");
    ASSERT_TRUE(d.synchronize());
}

TEST(UserDefaultsTest, ValuesSurviveASecondProcess) {
    UserDefaults& d = defaults();
    setEveryKind(d);
    d.registerDefaults({{"registeredByParent", 1}});
    ASSERT_TRUE(d.synchronize());
    d.setString("notSynchronized", "lost");  // set after the last synchronize

    std::string out = Paths::join(Paths::home(), "child-output.txt");
    char exe[4096] = {};
    // This link leads to the running binary, which saves the test from knowing where it was built.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string filter = "--gtest_filter=UserDefaultsChildProcess.ReadsAndWritesTheParentsDefaults";
    // posix_spawn wants an argument list of writable char pointers that ends in null, hence the
    // array buffer and data() in place of c_str().
    char* argv[] = {exe, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added. Standard output is opened onto the file first
    // and standard error is copied from it afterwards; the other way round, errors would go to the
    // parent's output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int spawned;
    {
        // The variable has to exist only at the spawn, where the child receives its environment.
        // Closing the scope puts the parent's own environment back.
        ScopedEnv childHome("TAVIO_DEFAULTS_CHILD_HOME", Paths::home());
        spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number directly, so zero means the child was started.
    ASSERT_EQ(spawned, 0);
    int status = 0;
    // Waiting also makes sure the output file is complete before it is read below.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string output = files().contentsAtPath(out).value_or(Data()).toString();
    // The exit status means something only after a normal exit, so WIFEXITED is asked first. The
    // child's output becomes the failure message.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // Exit code zero is not enough: a skipped test, or a filter that matches nothing, succeeds
    // too. This line of output proves that the child's body ran and passed.
    ASSERT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;

    // The child's writes are read back after a restart of our own defaults.
    UserDefaults::resetStandard();
    EXPECT_EQ(defaults().stringForKey("fromChild"), "written by the child");
    ASSERT_TRUE(defaults().dateForKey("childDate"));
    EXPECT_NEAR(defaults().dateForKey("childDate")->timeIntervalSince1970(), kWhen.timeIntervalSince1970(), 1e-6);
    EXPECT_TRUE(defaults().objectForKey("float").isNull());
    EXPECT_EQ(defaults().integerForKey("integer"), -42);
}

TEST(UserDefaultsTest, ACorruptFileIsKeptAsideAndReadingStartsEmpty) {
    // The header is that of a binary property list, so the failure comes from parsing the contents
    // and not from an unknown format.
    const std::string garbage = "bplist00 not really a property list \x01\x02";
    ASSERT_TRUE(files().writeAtomically(defaultsFile(), Data::fromString(garbage)));
    // The file was written past the store, so a reset is needed before the next read loads it.
    UserDefaults::resetStandard();
    {
        LogCapture log;
        EXPECT_TRUE(defaults().objectForKey("anything").isNull());
        EXPECT_TRUE(defaults().dictionaryRepresentation().empty());
        // Two reads, one message: the first read loads and reports, the second uses what was
        // loaded.
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string line = log.lines()[0];
        EXPECT_NE(line.find("UserDefaults: " + defaultsFile() + " is corrupt"), std::string::npos) << line;
        EXPECT_NE(line.find("defaults.plist.corrupt"), std::string::npos) << line;
    }
    EXPECT_EQ(files().contentsAtPath(defaultsFile() + ".corrupt")->toString(), garbage);
    EXPECT_EQ(files().contentsAtPath(defaultsFile())->toString(), garbage);  // untouched until a save

    defaults().setInteger("fresh", 1);
    // Saving replaces the broken file, which is allowed since the copy made at load already holds
    // its bytes. The last check confirms that the copy outlives the save.
    ASSERT_TRUE(defaults().synchronize());
    UserDefaults::resetStandard();
    EXPECT_EQ(defaults().integerForKey("fresh"), 1);
    EXPECT_EQ(files().contentsAtPath(defaultsFile() + ".corrupt")->toString(), garbage);
}

TEST(UserDefaultsTest, RepeatedCorruptionKeepsEveryDistinctCopyOnce) {
    LogCapture log;
    ASSERT_TRUE(files().writeAtomically(defaultsFile(), Data::fromString("first garbage")));
    UserDefaults::resetStandard();
    // The result does not matter here; the read is what makes the store load the file and set it
    // aside.
    defaults().objectForKey("x");
    UserDefaults::resetStandard();  // a second start over the same broken file
    defaults().objectForKey("x");
    // A file that parses but is not a dictionary is no good either.
    ASSERT_TRUE(PropertyList::writeFile(Value::array({1, 2}), defaultsFile(), PropertyList::Format::XML));
    UserDefaults::resetStandard();
    defaults().objectForKey("x");
    // Three starts leave two copies. The first garbage goes to ".corrupt", the second start finds
    // the same bytes already kept, and the array differs and so takes ".corrupt.1". A ".corrupt.2"
    // would mean that a known copy was stored again.
    EXPECT_EQ(files().contentsAtPath(defaultsFile() + ".corrupt")->toString(), "first garbage");
    auto second = PropertyList::readFile(defaultsFile() + ".corrupt.1");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, Value::array({1, 2}));
    EXPECT_FALSE(files().fileExists(defaultsFile() + ".corrupt.2"));
    EXPECT_TRUE(log.contains("not a dictionary"));
}

TEST(UserDefaultsTest, ASaveSyncsTheFolderAfterTheRename) {
    defaults().setInteger("x", 1);
    {
        std::lock_guard lock(gSyncedMutex);
        // Cleared right before the save, so syncs made by earlier work do not enter the count.
        gSynced.clear();
    }
    ASSERT_TRUE(defaults().synchronize());
    char real[4096] = {};
    // The recorded paths come from the kernel with symbolic links resolved, so the expected folder
    // is resolved the same way before comparing.
    ASSERT_TRUE(::realpath(Paths::preferences().c_str(), real));
    std::lock_guard lock(gSyncedMutex);
    // A rename changes the folder, and on many file systems it may be lost in a power failure
    // until the folder itself is synced. Exactly one sync is expected for one save.
    EXPECT_EQ(gSynced.count(real), 1u);
}

TEST(UserDefaultsTest, StaleTemporaryFilesOfACrashedSaveAreRemovedAtLoad) {
    ASSERT_TRUE(defaults().synchronize());  // makes the folder
    // The three files separate the two conditions for removal. This one has our file's prefix and
    // will be an hour old, the next has the prefix but is new, and the third is old but belongs to
    // another file.
    const std::string stale = Paths::preferences() + "/.defaults.plist.tmp-AbC123";
    const std::string fresh = Paths::preferences() + "/.defaults.plist.tmp-XyZ789";  // another process saving now
    const std::string other = Paths::preferences() + "/.other.plist.tmp-AbC123";
    for (const std::string& path : {stale, fresh, other}) {
        ASSERT_TRUE(files().writeAtomically(path, Data::fromString("half a save")));
    }
    const Date hourAgo = Date::fromTimeIntervalSince1970(static_cast<double>(std::time(nullptr)) - 3600);
    ASSERT_TRUE(files().setModificationDate(stale, hourAgo));
    // Aged like the stale one, so that only its name can save it from removal.
    ASSERT_TRUE(files().setModificationDate(other, hourAgo));

    // Loaded at the start (here, the test's body), or in a main-loop task
    // after a reset, where the folder is listed on the save worker.
    for (const bool inTask : {false, true}) {
        SCOPED_TRACE(inTask ? "in a main-loop task" : "at the start");
        if (inTask) {
            // The first pass removed this file, so the second needs it again with its old date;
            // writing it anew gave it the present time.
            ASSERT_TRUE(files().writeAtomically(stale, Data::fromString("half a save")));
            ASSERT_TRUE(files().setModificationDate(stale, hourAgo));
            // No saved values: reading them is a file read of its own.
            ASSERT_TRUE(files().removeItem(Paths::preferences() + "/defaults.plist"));
        }
        UserDefaults::resetStandard();
        LogCapture log;
        if (inTask) {
            bool done = false;
            // The read must happen inside a main-loop task, since that is what moves the listing
            // of the folder to the save worker.
            RunLoop::main().post([&] {
                EXPECT_TRUE(defaults().objectForKey("x").isNull());
                done = true;
            });
            // The limit turns a task that never runs into a failed test instead of a hang.
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10));
            // The listing runs on the worker, so without this wait the checks below could look
            // before the stale file is gone.
            defaults().waitForSaves();
        } else {
            EXPECT_TRUE(defaults().objectForKey("x").isNull());
        }
        EXPECT_FALSE(files().fileExists(stale));
        EXPECT_TRUE(files().fileExists(fresh));
        EXPECT_TRUE(files().fileExists(other));  // not ours
        EXPECT_TRUE(log.contains("removed " + stale));
    }
}

// A value that cannot be written would make every save fail, and a file
// holding one made every start abort: the setter refuses the value, and a
// file like that is kept aside as corrupt.
TEST(UserDefaultsTest, TextThatIsNotUtf8IsRefusedAndAFileHoldingItIsCorrupt) {
    defaults().setString("good", "kept");
    {
        LogCapture log;
        // The bad bytes sit in three places: a string, an element of an array and a key. FF never
        // occurs in UTF-8, and a lone C3 opens a two-byte sequence that has no second byte.
        defaults().setString("bad", std::string("\xFF\xFE"));
        defaults().setObject("list", Value::array({"fine", std::string("\xC3")}));
        defaults().setObject(std::string("key\xFF"), 1);
        EXPECT_TRUE(log.contains("UserDefaults: not setting"));
    }
    EXPECT_TRUE(defaults().objectForKey("bad").isNull());
    EXPECT_TRUE(defaults().objectForKey("list").isNull());
    defaults().setString("nul", std::string("a\0b", 3));  // binary keeps NULs
    ASSERT_TRUE(defaults().synchronize());
    UserDefaults::resetStandard();
    EXPECT_EQ(defaults().stringForKey("good"), "kept");
    EXPECT_EQ(defaults().stringForKey("nul"), std::string("a\0b", 3));

    // What an older build wrote: { "s" = <0xFF 0xFE as a string> }.
    std::vector<std::uint8_t> broken = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD1, 1, 2, 0x51, 's', 0x52, 0xFF, 0xFE,
                                        8, 11, 13, 0, 0, 0, 0, 0, 0, 1, 1};
    // Each pass appends seven zero bytes and then the number, which makes one eight-byte field
    // with the highest byte first.
    for (std::uint8_t last : {3, 0, 16}) {  // object count, top object, offset table
        broken.insert(broken.end(), 7, 0);
        broken.push_back(last);
    }
    ASSERT_TRUE(files().writeAtomically(defaultsFile(), Data(broken)));
    UserDefaults::resetStandard();
    LogCapture log;
    EXPECT_TRUE(defaults().objectForKey("s").isNull());
    EXPECT_TRUE(log.contains("is corrupt"));
    // The copy must match byte for byte, so the data can still be examined or recovered after the
    // store moves on.
    EXPECT_EQ(files().contentsAtPath(defaultsFile() + ".corrupt"), Data(broken));
}

TEST(UserDefaultsTest, SynchronizeReportsAFailure) {
    // Preferences is a file here, so nothing can be written below it.
    std::string preferences = Paths::library() + "/Preferences";
    // The result is ignored because the folder may not exist, and either way the path is then
    // free.
    files().removeItem(preferences);  // the start made it, empty, as it read the defaults
    // A plain file where a folder is needed makes creation below it fail even for root, which
    // removing write permission would not.
    ASSERT_TRUE(files().writeAtomically(preferences, Data::fromString("in the way")));
    defaults().setInteger("x", 1);
    LogCapture log;
    EXPECT_FALSE(defaults().synchronize());
    EXPECT_TRUE(log.contains("UserDefaults: cannot save"));
    EXPECT_EQ(defaults().integerForKey("x"), 1);  // still held in memory
}

TEST(UserDefaultsTest, IsSafeUnderConcurrentUse) {
    // Eight threads write 150 keys each, 1200 in all, and fight over one shared key besides.
    constexpr int kThreads = 8;
    constexpr int kKeys = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            UserDefaults& d = defaults();
            for (int k = 0; k < kKeys; ++k) {
                std::string key = "t" + std::to_string(t) + "-" + std::to_string(k);
                d.setInteger(key, k);
                d.setObject("shared", Value::array({t, k}));
                // No other thread writes this key, so the value must be readable at once, even
                // while others save and replace what is held.
                EXPECT_EQ(d.integerForKey(key), k);
                (void)d.dictionaryRepresentation();
                (void)d.arrayForKey("shared");
                // True for k = 0, 50 and 100: three saves per thread, so 24 saves overlap with the
                // writes of the others.
                if (k % 50 == 0) {
                    EXPECT_TRUE(d.synchronize());
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(defaults().synchronize());
    UserDefaults::resetStandard();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            // ASSERT stops at the first missing key; EXPECT could print 1200 failures for a single
            // cause.
            ASSERT_EQ(defaults().integerForKey("t" + std::to_string(t) + "-" + std::to_string(k)), k);
        }
    }
    // Which thread wrote last is not fixed, so only the shape is checked: one whole pair and not a
    // mixture.
    EXPECT_EQ(defaults().arrayForKey("shared")->size(), 2u);
}

// With saves in the background the caller does no disk work: the worker
// writes the newest values, in order, and a save that fails there is logged
// and made good by the next one.
TEST(UserDefaultsTest, BackgroundSavesLeaveTheCallerAndLandInOrder) {
    struct Background {
        Background() { SaveQueue::setInBackground(true); }
        // The wait comes before the switch, so work of this test is finished by the worker before
        // saving returns to the caller's thread.
        ~Background() {
            SaveQueue::wait();
            SaveQueue::setInBackground(false);
        }
    } background;

    // Taken before the loop and compared after it: twenty saves must add nothing to this thread's
    // own count.
    const int syncsBefore = tSyncsOnThisThread;
    for (int i = 1; i <= 20; ++i) {
        defaults().setInteger("count", i);
        ASSERT_TRUE(defaults().synchronize());
    }
    EXPECT_EQ(tSyncsOnThisThread, syncsBefore);
    // In the background a true result means that the values were accepted. The file can be read
    // only after the queue has worked through them.
    defaults().waitForSaves();
    auto saved = PropertyList::readFile(defaultsFile());
    ASSERT_TRUE(saved);
    // Saves may be merged or run one by one, but an older snapshot must never land after the
    // newest, so the file has to hold 20.
    EXPECT_EQ((*saved)["count"], Value(20));
    UserDefaults::resetStandard();
    EXPECT_EQ(defaults().integerForKey("count"), 20);

    // Preferences becomes a file, so the worker's save fails.
    const std::string preferences = Paths::library() + "/Preferences";
    ASSERT_TRUE(files().removeItem(preferences));
    ASSERT_TRUE(files().writeAtomically(preferences, Data::fromString("in the way")));
    defaults().setInteger("later", 1);
    {
        LogCapture log;
        EXPECT_TRUE(defaults().synchronize());  // the values are taken
        defaults().waitForSaves();
        EXPECT_TRUE(log.contains("UserDefaults: cannot save"));
    }
    EXPECT_EQ(defaults().integerForKey("later"), 1);  // still held in memory
    ASSERT_TRUE(files().removeItem(preferences));
    ASSERT_TRUE(files().createDirectory(preferences, true));
    // No setter ran since the failure, so this save succeeds only if the failed one left its
    // change marked as unsaved.
    ASSERT_TRUE(defaults().synchronize());
    UserDefaults::resetStandard();  // waits for the save
    // The file that held the count was deleted with its folder, so 20 can come back only because
    // the save wrote it anew from memory.
    EXPECT_EQ(defaults().integerForKey("count"), 20);
    EXPECT_EQ(defaults().integerForKey("later"), 1);
}

// Saves in the background, for one test.
struct BackgroundSaves {
    BackgroundSaves() { SaveQueue::setInBackground(true); }
    // Runs on an early return from a failed ASSERT too. The queue is emptied first, so no work of
    // one test is left for the next.
    ~BackgroundSaves() {
        SaveQueue::wait();
        SaveQueue::setInBackground(false);
    }
};

// Looks at the file and not at the store. A missing file, a file that is no dictionary and a
// missing key all give nullopt, so tests that expect absence need not tell them apart.
std::optional<Value> savedValue(const std::string& key) {
    auto saved = PropertyList::readFile(defaultsFile());
    if (!saved || !saved->isDictionary()) return std::nullopt;
    const Value* v = saved->find(key);
    // find returns a pointer into the list read above, which is destroyed on return, so the value
    // is copied out.
    return v ? std::optional<Value>(*v) : std::nullopt;
}

// As on the phone, a change is saved without being asked, a few seconds
// later on the save queue; changes meanwhile join that save, and the way out
// of the program (waiting for the queue) saves at once.
TEST(UserDefaultsTest, AChangeIsSavedByItselfSecondsLaterAndAtOnceOnTheWayOut) {
    // Manual time starts before the first change, so that the due time of its save is reckoned on
    // the clock the test controls.
    Clock::useManualTime();
    BackgroundSaves background;
    defaults().setBool("IsFirstUsage", true);
    // Finishes what is already due and leaves later work waiting, unlike wait(), which brings the
    // delayed save forward.
    SaveQueue::waitForDue();
    EXPECT_FALSE(files().fileExists(defaultsFile())) << "saved before its time";
    // Half a second short of the delay. The second change must not restart it: the save falls due
    // after the remaining 0.5, counted from the first change. If each change pushed it back, a
    // steady stream of changes would never be saved.
    Clock::advance(UserDefaults::kAutosaveSeconds - 0.5);
    defaults().setBool("Default_Station", true);  // joins the save already waiting
    SaveQueue::waitForDue();
    EXPECT_FALSE(files().fileExists(defaultsFile()));
    Clock::advance(0.5);
    SaveQueue::waitForDue();
    EXPECT_EQ(savedValue("IsFirstUsage"), Value(true));
    EXPECT_EQ(savedValue("Default_Station"), Value(true));

    // The way out: the queue is waited for, and the change waiting for its
    // time is saved now.
    defaults().setBool("LocationServicesActiveReported", true);
    // The clock has not moved since the change, so only the wait itself can have caused this save.
    SaveQueue::wait();
    EXPECT_EQ(savedValue("LocationServicesActiveReported"), Value(true));

    // Going to the background saves what changed; with nothing changed it writes nothing.
    defaults().removeObjectForKey("Default_Station");
    EXPECT_TRUE(defaults().saveChanges());
    // Enough for saveChanges, which asks for the save at once and not after the delay.
    SaveQueue::waitForDue();
    EXPECT_FALSE(savedValue("Default_Station"));
    // Deleting the file makes an unwanted write visible: if saveChanges wrote with nothing
    // changed, the file would be back.
    ASSERT_TRUE(files().removeItem(defaultsFile()));
    EXPECT_TRUE(defaults().saveChanges());
    SaveQueue::wait();
    EXPECT_FALSE(files().fileExists(defaultsFile()));
}

// A save that fails on the worker is tried again later with whatever
// changed meanwhile: nothing set is dropped.
TEST(UserDefaultsTest, AFailedSaveIsTriedAgainLater) {
    Clock::useManualTime();
    BackgroundSaves background;
    const std::string preferences = Paths::library() + "/Preferences";
    // The parent folder must exist for a file to be put at the Preferences path. Preferences
    // itself may or may not have been created by now, hence the check below.
    ASSERT_TRUE(files().createDirectory(Paths::library(), true));
    if (files().fileExists(preferences)) {
        ASSERT_TRUE(files().removeItem(preferences));
    }
    ASSERT_TRUE(files().writeAtomically(preferences, Data::fromString("in the way")));
    defaults().setInteger("first", 1);
    {
        LogCapture log;
        // Moves the clock to the due time, so the worker tries to save while the path is blocked.
        Clock::advance(UserDefaults::kAutosaveSeconds);
        SaveQueue::waitForDue();
        EXPECT_TRUE(log.contains("UserDefaults: cannot save"));
    }
    ASSERT_TRUE(files().removeItem(preferences));
    ASSERT_TRUE(files().createDirectory(preferences, true));
    // "first" is not set again. Finding it in the file afterwards shows that the failed save kept
    // its change and wrote it together with this one.
    defaults().setInteger("second", 2);
    Clock::advance(UserDefaults::kAutosaveSeconds);
    SaveQueue::waitForDue();
    EXPECT_EQ(savedValue("first"), Value(1));
    EXPECT_EQ(savedValue("second"), Value(2));
}

// Run by UserDefaultsTest.ACrashLosesOnlyTheLastSecondsNeverTheFile in a
// child process of this same binary; skipped in an ordinary run.
TEST(UserDefaultsChildProcess, SavesByItselfThenIsKilled) {
    const char* home = std::getenv("TAVIO_DEFAULTS_CRASH_HOME");
    if (!home) GTEST_SKIP() << "runs only as the child of UserDefaultsTest.ACrashLosesOnlyTheLastSecondsNeverTheFile";
    setenv("TAVIO_HOME", home, 1);
    UserDefaults::resetStandard();
    Clock::useManualTime();
    // Set directly and with no guard, since the process is killed and has nothing to put back.
    SaveQueue::setInBackground(true);
    defaults().setString("saved", "seconds ago");
    Clock::advance(UserDefaults::kAutosaveSeconds);
    SaveQueue::waitForDue();
    // The save for this value is due kAutosaveSeconds from now and the manual clock does not move
    // again, so it cannot reach the disk. SIGKILL cannot be caught, so no destructor or exit
    // handler runs to save it either.
    defaults().setString("lost", "just now");
    ::raise(SIGKILL);  // no way out is taken
}

TEST(UserDefaultsTest, ACrashLosesOnlyTheLastSecondsNeverTheFile) {
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string filter = "--gtest_filter=UserDefaultsChildProcess.SavesByItselfThenIsKilled";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid = 0;
    int spawned;
    {
        ScopedEnv childHome("TAVIO_DEFAULTS_CRASH_HOME", Paths::home());
        spawned = posix_spawn(&pid, exe, nullptr, nullptr, argv, environ);
    }
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Death by this very signal proves that the child reached its last line. A child that was
    // skipped, or stopped at a failed check, would have exited normally.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    UserDefaults::resetStandard();
    EXPECT_EQ(defaults().stringForKey("saved"), "seconds ago");
    EXPECT_FALSE(defaults().stringForKey("lost"));
    // A copy set aside would mean that the kill had left a file that could not be read.
    EXPECT_FALSE(files().fileExists(defaultsFile() + ".corrupt"));
}

// ---------------------------------------------------------------- Settings

class SettingsTest : public ::testing::Test {
protected:
    // Builds the lowest layer: an Info.plist in a folder of its own, the variable that points to
    // it, then a reset so the main bundle is looked up again. The reset has to come last, or the
    // bundle could be loaded before the variable is in place. A failed ASSERT here keeps the test
    // body from running.
    void SetUp() override {
        std::string resources = Paths::join(Paths::home(), "resources");
        ASSERT_TRUE(files().createDirectory(resources, true));
        ASSERT_TRUE(PropertyList::writeFile(Value::dict({{"TavioTestShared", "from info"},
                                                         {"TavioTestInfoOnly", "info"},
                                                         {"TavioTestInfoNumber", 30.0},
                                                         {"TavioTestData", Data::fromString("x")}}),
                                            resources + "/Info.plist", PropertyList::Format::XML));
        resourcesEnv_.emplace("TAVIO_RESOURCES", resources);
        Bundle::resetMain();
    }
    void TearDown() override {
        // The variable goes first and the bundle is reset after it, so a later lookup cannot load
        // this test's folder again.
        resourcesEnv_.reset();
        Bundle::resetMain();
    }
    // Held in an optional because the variable must last from SetUp to TearDown, longer than a
    // local of either would live.
    std::optional<ScopedEnv> resourcesEnv_;
};

TEST_F(SettingsTest, EnvironmentThenDefaultsThenInfoPlist) {
    // This key is present in all three layers. The test takes them away from the top, the
    // environment by leaving the scope and the default by removal, and checks which value shows
    // next.
    defaults().setString("TavioTestShared", "from defaults");
    defaults().setInteger("TavioTestDefaultsOnly", 7);
    {
        ScopedEnv env("TavioTestShared", "from env");
        EXPECT_EQ(Settings::lookup("TavioTestShared"), Value("from env"));
        EXPECT_EQ(Settings::string("TavioTestShared"), "from env");
    }
    EXPECT_EQ(Settings::lookup("TavioTestShared"), Value("from defaults"));
    defaults().removeObjectForKey("TavioTestShared");
    EXPECT_EQ(Settings::lookup("TavioTestShared"), Value("from info"));
    EXPECT_EQ(Settings::lookup("TavioTestInfoOnly"), Value("info"));
    EXPECT_EQ(Settings::lookup("TavioTestDefaultsOnly"), Value(7));
    EXPECT_TRUE(Settings::lookup("TavioTestNowhere").isNull());
    {
        ScopedEnv empty("TavioTestInfoOnly", "");  // present but empty still counts
        EXPECT_EQ(Settings::lookup("TavioTestInfoOnly"), Value(""));
    }
}

TEST_F(SettingsTest, TypedReadsOfEachLayer) {
    defaults().setInteger("TavioTestDefaultsOnly", 7);
    defaults().setBool("TavioTestFlag", true);
    // Stricter than stringForKey of the store, which turns an integer into text.
    EXPECT_FALSE(Settings::string("TavioTestDefaultsOnly"));  // a number is not a string
    EXPECT_EQ(Settings::number("TavioTestDefaultsOnly"), 7.0);
    EXPECT_TRUE(Settings::boolean("TavioTestFlag"));
    EXPECT_EQ(Settings::number("TavioTestInfoNumber"), 30.0);
    EXPECT_EQ(Settings::number("TavioTestNowhere", 10.0), 10.0);
    EXPECT_TRUE(Settings::boolean("TavioTestNowhere", true));
    EXPECT_EQ(Settings::number("TavioTestData", 4.0), 4.0);  // not a number nor text: the fallback
    {
        // Environment values are text, read as the platform reads text.
        ScopedEnv flag("TavioTestFlag", "NO");
        ScopedEnv number("TavioTestDefaultsOnly", "2.5");
        // The fallback is true on purpose: a false result can then come only from reading "NO",
        // which also has to hide the true stored in the defaults.
        EXPECT_FALSE(Settings::boolean("TavioTestFlag", true));
        EXPECT_EQ(Settings::number("TavioTestDefaultsOnly"), 2.5);
        // lookup hands back the environment's text as it is; turning it into 2.5 is the work of
        // the typed reader.
        EXPECT_EQ(Settings::lookup("TavioTestDefaultsOnly"), Value("2.5"));
    }
    {
        ScopedEnv flag("TavioTestFlag", "YES");
        EXPECT_TRUE(Settings::boolean("TavioTestFlag"));
    }
}

}  // namespace
// Run by UserDefaultsTest.TwoProcessesChangingDifferentKeysKeepBoth in two
// child processes of this same binary at once; skipped in an ordinary run.
TEST(UserDefaultsChildProcess, ChangesItsOwnKeys) {
    const char* home = std::getenv("TAVIO_DEFAULTS_WRITER_HOME");
    const char* name = std::getenv("TAVIO_DEFAULTS_WRITER_NAME");
    if (!home || !name) GTEST_SKIP() << "runs only as a child of UserDefaultsTest.TwoProcessesChangingDifferentKeysKeepBoth";
    setenv("TAVIO_HOME", home, 1);
    UserDefaults::resetStandard();
    UserDefaults& d = defaults();
    const std::string me = name;
    // The parent stored this key beforehand. A removal has to survive the other process's saves
    // just as a set does.
    d.removeObjectForKey("gone_" + me);
    // Saving after each key gives the two processes many chances to overlap, where a single save
    // could miss the conflict.
    for (int i = 0; i < 25; ++i) {
        d.setInteger(me + "_" + std::to_string(i), i);
        ASSERT_TRUE(d.synchronize());
    }
    // Its own keys stand after every save, whatever the other wrote meanwhile.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(d.integerForKey(me + "_" + std::to_string(i)), i);
    EXPECT_TRUE(d.objectForKey("gone_" + me).isNull());
}

TEST(UserDefaultsTest, TwoProcessesChangingDifferentKeysKeepBoth) {
    // Each process used to write its whole dictionary over the file: the
    // last to save lost the other's keys.
    UserDefaults& d = defaults();
    // No child touches this key, so its loss would mean that a save dropped something it had not
    // changed.
    d.setString("kept", "by nobody's change");
    d.setBool("gone_a", true);
    d.setBool("gone_b", true);
    ASSERT_TRUE(d.synchronize());

    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string filter = "--gtest_filter=UserDefaultsChildProcess.ChangesItsOwnKeys";
    struct Child {
        pid_t pid = 0;
        std::string output;
    };
    Child children[2];
    const char* names[2] = {"a", "b"};
    // Both children are started in this loop and waited for in the next; waiting here would run
    // them one after the other and test nothing shared.
    for (int c = 0; c < 2; ++c) {
        // One output file per child, since the second to start would truncate a shared one.
        children[c].output = Paths::join(Paths::home(), std::string("writer-") + names[c] + ".txt");
        char* argv[] = {exe, filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, children[c].output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int spawned;
        {
            ScopedEnv writerHome("TAVIO_DEFAULTS_WRITER_HOME", Paths::home());
            ScopedEnv writerName("TAVIO_DEFAULTS_WRITER_NAME", names[c]);
            spawned = posix_spawn(&children[c].pid, exe, &actions, nullptr, argv, environ);
        }
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
    }
    for (Child& child : children) {
        int status = 0;
        // Waits for each pid by name, so the order in which the children finish does not matter.
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        const std::string output = files().contentsAtPath(child.output).value_or(Data()).toString();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        ASSERT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    }

    // This process reads back what the others wrote at its next save, with
    // its own change of meanwhile kept.
    d.setString("parent", "after the children");
    ASSERT_TRUE(d.synchronize());
    // The parameter hides the function of the same name, so the checks run on whichever store is
    // passed in.
    auto expectAll = [](UserDefaults& defaults) {
        for (const char* name : {"a", "b"}) {
            SCOPED_TRACE(name);
            for (int i = 0; i < 25; ++i) EXPECT_EQ(defaults.integerForKey(std::string(name) + "_" + std::to_string(i)), i);
            EXPECT_TRUE(defaults.objectForKey(std::string("gone_") + name).isNull());
        }
        EXPECT_EQ(defaults.stringForKey("kept"), "by nobody's change");
        EXPECT_EQ(defaults.stringForKey("parent"), "after the children");
    };
    // No reset comes before this call: the save itself must have brought the children's keys into
    // memory and dropped the two removed ones.
    expectAll(d);
    // And all of it is on disk.
    UserDefaults::resetStandard();
    expectAll(defaults());
}

TEST(UserDefaultsTest, ASaveKeepsWhatAnotherProcessWroteAndReadsItBack) {
    UserDefaults& d = defaults();
    d.setString("mine", "1");
    // Once saved, "mine" is no longer a pending change, and that is why the other process can
    // remove it below.
    ASSERT_TRUE(d.synchronize());
    // Another process (its file, written behind our back) adds a key and removes ours.
    ASSERT_TRUE(PropertyList::writeFile(Value::dict({{"theirs", "2"}}), defaultsFile(), PropertyList::Format::Binary));
    d.setString("next", "3");
    ASSERT_TRUE(d.synchronize());
    // A save starts from the file's present contents and applies only the unsaved changes:
    // {theirs: 2} plus the pending "next" gives two keys. Writing the whole of memory would have
    // brought "mine" back.
    EXPECT_EQ(PropertyList::readFile(defaultsFile()), Value::dict({{"theirs", "2"}, {"next", "3"}}));
    EXPECT_EQ(d.dictionaryRepresentation(), (Dictionary{{"theirs", "2"}, {"next", "3"}}));
    // With nothing to save, synchronize still reads what the others wrote.
    ASSERT_TRUE(PropertyList::writeFile(Value::dict({{"theirs", "4"}, {"next", "3"}}), defaultsFile(),
                                        PropertyList::Format::Binary));
    // Nothing is pending, so the file's new value 4 replaces the 2 held in memory.
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(d.stringForKey("theirs"), "4");
}

namespace {

// Stands for another process: it replaces the whole file without the store knowing. Keys not in
// values are gone from disk. As a void helper with an ASSERT, it ends only itself on failure.
void writeBehindOurBack(const Dictionary& values) {
    ASSERT_TRUE(PropertyList::writeFile(Value(values), defaultsFile(), PropertyList::Format::Binary));
}

}  // namespace

TEST(UserDefaultsTest, ACountAddsItsStepToWhatIsStoredWhenItIsSaved) {
    // A count read, raised and set back writes over the counts another
    // process stored since the read.
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> steps;
        std::int64_t expected;
    };
    // The rows rest on one rule: addToInteger records a step, not a result, and the step is added
    // to whatever the file holds at the save. A pending set is a fixed value and overrides the
    // file.
    const Case cases[] = {
        {"another process counted since the last read",
         [](UserDefaults& d) {
             EXPECT_EQ(d.integerForKey("count"), 0);  // read before the other counts
             writeBehindOurBack({{"count", 5}});
             // Memory still has 0, so the call returns 1. The save then finds 5 in the file and
             // stores 5 + 1 = 6.
             EXPECT_EQ(d.addToInteger("count", 1), 1);  // as this process sees it until it saves
             ASSERT_TRUE(d.synchronize());
         },
         6},
        {"no file yet",
         [](UserDefaults& d) {
             files().removeItem(defaultsFile());
             // With no file to start from the base is 0, and the step of 2 is the whole count.
             d.addToInteger("count", 2);
             ASSERT_TRUE(d.synchronize());
         },
         2},
        {"steps between saves add up",
         [](UserDefaults& d) {
             writeBehindOurBack({{"count", 1}});
             d.addToInteger("count", 1);
             d.addToInteger("count", 1);
             ASSERT_TRUE(d.synchronize());
             // The first save stored 1 + 2 = 3 and used up both steps. Now the file says 10 and
             // one new step gives 11; steps left over from the first save would make it 13.
             writeBehindOurBack({{"count", 10}});
             d.addToInteger("count", 1);
             ASSERT_TRUE(d.synchronize());
         },
         11},
        {"a set not yet saved takes the step into its value",
         [](UserDefaults& d) {
             d.setInteger("count", 10);
             // The pending set of 10 becomes a pending set of 11, which overrides the 5 in the
             // file.
             d.addToInteger("count", 1);
             writeBehindOurBack({{"count", 5}});
             ASSERT_TRUE(d.synchronize());
         },
         11},
        {"a set after a step stands alone",
         [](UserDefaults& d) {
             d.addToInteger("count", 1);
             // Setting a value discards the step recorded before it. If the step were kept, the
             // result would be 1.
             d.setInteger("count", 0);
             writeBehindOurBack({{"count", 5}});
             ASSERT_TRUE(d.synchronize());
         },
         0},
        {"a stored value that is no number counts as 0",
         [](UserDefaults& d) {
             writeBehindOurBack({{"count", "many"}});
             d.addToInteger("count", 1);
             ASSERT_TRUE(d.synchronize());
         },
         1},
        {"a count at the edge of the range stays there",
         [](UserDefaults& d) {
             writeBehindOurBack({{"count", std::numeric_limits<std::int64_t>::max()}});
             // Adding one to the largest 64-bit integer would be signed overflow, which is
             // undefined in C++, so the sum has to stop at the limit.
             d.addToInteger("count", 1);
             ASSERT_TRUE(d.synchronize());
         },
         std::numeric_limits<std::int64_t>::max()},
        {"steps between saves at the edge of the range stay there",
         [](UserDefaults& d) {
             d.addToInteger("count", std::numeric_limits<std::int64_t>::min());
             // Here the pending steps themselves pass the limit when added together, before any
             // stored value is involved.
             d.addToInteger("count", -1);
             ASSERT_TRUE(d.synchronize());
         },
         std::numeric_limits<std::int64_t>::min()},
        {"a failed save keeps the step for the next",
         [](UserDefaults& d) {
             const std::string preferences = Paths::library() + "/Preferences";
             ASSERT_TRUE(files().removeItem(preferences));
             ASSERT_TRUE(files().writeAtomically(preferences, Data::fromString("in the way")));
             d.addToInteger("count", 1);
             {
                 LogCapture log;
                 EXPECT_FALSE(d.synchronize());
             }
             ASSERT_TRUE(files().removeItem(preferences));
             ASSERT_TRUE(files().createDirectory(preferences, true));
             // The step was recorded before the failure, and the file has since come to hold 3.
             // The retry must add the step once to this new base: 3 + 1 = 4.
             writeBehindOurBack({{"count", 3}});
             ASSERT_TRUE(d.synchronize());
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(files().createDirectory(Paths::preferences(), true));
        // The file is emptied before the reset, so the store loads no count left by the case
        // before.
        writeBehindOurBack({});
        UserDefaults::resetStandard();
        c.steps(defaults());
        EXPECT_EQ(defaults().integerForKey("count"), c.expected);
        // A missing file turns into a null value, so the comparison fails and no empty optional is
        // read.
        EXPECT_EQ(PropertyList::readFile(defaultsFile()).value_or(Value())["count"], Value(c.expected));
    }
}

namespace {

// Moves the dictionary under "old" to keys of their own, "old.<name>"
// (those not there yet): read and written in one piece.
void MoveOld(Dictionary& values) {
    auto stored = values.find("old");
    // With nothing to move the function does nothing. That makes it fit for edit, which runs it on
    // the values in memory and again on what the file holds at the save, where the move may
    // already be done.
    if (stored == values.end() || !stored->second.isDictionary()) return;
    // A copy, because erasing the entry destroys the dictionary it holds, and the loop still needs
    // it.
    const Dictionary older = *stored->second.dictionary();
    values.erase(stored);
    for (const auto& [key, value] : older)
        if (values.find("old." + key) == values.end()) values.insert_or_assign("old." + key, value);
}

}  // namespace

TEST(UserDefaultsTest, AnEditIsAppliedOnceToWhatTheFileHoldsWhenItIsSaved) {
    // A move made of a read, sets and a removal, each saved as a key of its
    // own, wrote back the values another process had moved and counted on
    // since this one read them.
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> steps;
        Dictionary expected;
    };
    // An edit is kept as a function and run on the file's contents at the save, so its outcome
    // depends on what is stored then and not on what was read before.
    const Case cases[] = {
        {"moved here",
         [](UserDefaults& d) {
             d.edit(MoveOld);
             EXPECT_EQ(d.integerForKey("old.count"), 7) << "this process sees it moved at once";
             ASSERT_TRUE(d.synchronize());
         },
         {{"old.count", 7}, {"old.flag", 1}}},
        {"another process moved it and counted on since this one read it",
         [](UserDefaults& d) {
             d.edit(MoveOld);
             // The file now looks as if the other process had moved the values and counted to 9.
             // At the save MoveOld finds no "old" and changes nothing, and the step gives 10.
             // "old.flag" is absent because the other's file does not have it.
             writeBehindOurBack({{"old.count", 9}});
             d.addToInteger("old.count", 1);
             ASSERT_TRUE(d.synchronize());
         },
         {{"old.count", 10}}},
        {"a set or removal made here stands over it",
         [](UserDefaults& d) {
             // Set before the edit, so MoveOld finds the key taken and leaves 3 in place of the
             // stored 7. The later removal takes out the flag that the edit had just moved.
             d.setInteger("old.count", 3);
             d.edit(MoveOld);
             d.removeObjectForKey("old.flag");
             ASSERT_TRUE(d.synchronize());
         },
         {{"old.count", 3}}},
        {"a failed save keeps it for the next",
         [](UserDefaults& d) {
             const std::string preferences = Paths::library() + "/Preferences";
             ASSERT_TRUE(files().removeItem(preferences));
             ASSERT_TRUE(files().writeAtomically(preferences, Data::fromString("in the way")));
             d.edit(MoveOld);
             {
                 LogCapture log;
                 EXPECT_FALSE(d.synchronize());
             }
             ASSERT_TRUE(files().removeItem(preferences));
             ASSERT_TRUE(files().createDirectory(preferences, true));
             // The count changes from 7 to 8 between the failure and the retry, so a result of 8
             // shows that the edit ran on the new contents and was not replayed from memory.
             writeBehindOurBack({{"old", Value::dict({{"count", 8}})}});
             ASSERT_TRUE(d.synchronize());
         },
         {{"old.count", 8}}},
        {"saved in the background",
         [](UserDefaults& d) {
             // With the clock stopped, the delayed save cannot run before the file is replaced
             // below.
             Clock::useManualTime();
             BackgroundSaves background;
             d.edit(MoveOld);
             writeBehindOurBack({{"old.count", 9}});
             d.addToInteger("old.count", 1);
             ASSERT_TRUE(d.synchronize());
             // synchronize returns as soon as the values are taken, so the file must not be
             // compared before the worker is done.
             d.waitForSaves();
         },
         {{"old.count", 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(files().createDirectory(Paths::preferences(), true));
        writeBehindOurBack({{"old", Value::dict({{"count", 7}, {"flag", 1}})}});
        UserDefaults::resetStandard();
        c.steps(defaults());
        // Whole dictionaries are compared, in memory and on disk, so an "old" entry left behind
        // fails the case as surely as a wrong count.
        EXPECT_EQ(defaults().dictionaryRepresentation(), c.expected);
        EXPECT_EQ(PropertyList::readFile(defaultsFile()), Value(c.expected));
        // One case switches to manual time; putting real time back here keeps that from reaching
        // the cases after it.
        Clock::useRealTime();
    }
}

// Run by UserDefaultsTest.TwoProcessesCountingAtOnceLoseNoCount in two child
// processes of this same binary at once; skipped in an ordinary run.
TEST(UserDefaultsChildProcess, CountsAndSaves) {
    const char* home = std::getenv("TAVIO_DEFAULTS_COUNTER_HOME");
    if (!home) GTEST_SKIP() << "runs only as a child of UserDefaultsTest.TwoProcessesCountingAtOnceLoseNoCount";
    setenv("TAVIO_HOME", home, 1);
    UserDefaults::resetStandard();
    // Each of the 50 steps is saved on its own. No count is lost only if reading the file, adding
    // and writing it back happen as one unit with respect to the other process.
    for (int i = 0; i < 50; ++i) {
        defaults().addToInteger("count", 1);
        ASSERT_TRUE(defaults().synchronize());
    }
}

TEST(UserDefaultsTest, TwoProcessesCountingAtOnceLoseNoCount) {
    // Each process used to set the count it last read plus one: counts the
    // other stored between that read and the save were lost.
    defaults().addToInteger("count", 1);
    ASSERT_TRUE(defaults().synchronize());
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string filter = "--gtest_filter=UserDefaultsChildProcess.CountsAndSaves";
    pid_t pids[2] = {};
    std::string outputs[2];
    for (int c = 0; c < 2; ++c) {
        outputs[c] = Paths::join(Paths::home(), "counter-" + std::to_string(c) + ".txt");
        char* argv[] = {exe, filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputs[c].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int spawned;
        {
            ScopedEnv counterHome("TAVIO_DEFAULTS_COUNTER_HOME", Paths::home());
            spawned = posix_spawn(&pids[c], exe, &actions, nullptr, argv, environ);
        }
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
    }
    for (int c = 0; c < 2; ++c) {
        int status = 0;
        ASSERT_EQ(waitpid(pids[c], &status, 0), pids[c]);
        const std::string output = files().contentsAtPath(outputs[c]).value_or(Data()).toString();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        ASSERT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    }
    // One more step from a store that last saw 1: the save has to add it to what the children
    // left, not to the value in memory.
    defaults().addToInteger("count", 1);
    ASSERT_TRUE(defaults().synchronize());
    // 1 from the parent, 50 from each child and 1 more at the end make 102. It is checked in
    // memory first, then after a reload from disk.
    EXPECT_EQ(defaults().integerForKey("count"), 102);
    UserDefaults::resetStandard();
    EXPECT_EQ(defaults().integerForKey("count"), 102);
}

}  // namespace platform
