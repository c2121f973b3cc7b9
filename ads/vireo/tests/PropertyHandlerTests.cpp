// The store: its cipher, the file it is saved to after each change, the
// calendar reset of counters and the run-only keys.

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>

#include "ads/vireo/AES256.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SaveQueue.h"

namespace vireotest {
namespace {

using vireo::PropertyHandler;
using platform::Value;

TEST(AES256Test, EveryLengthComesBackWhole) {
    // Inputs under 8 bytes once overflowed: padding makes them a whole block.
    for (std::size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 1000u}) {
        SCOPED_TRACE(length);
        std::string text(length, 'a');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
        platform::Data data(text.data(), text.size());
        ASSERT_TRUE(vireo::AES256::encryptWithKey(data, vireo::kVireoStoreKey));
        EXPECT_EQ(data.length(), (length / 16 + 1) * 16);
        if (length > 0) {
            EXPECT_NE(std::string(reinterpret_cast<const char*>(data.bytes()), length), text) << "enciphered";
        }
        ASSERT_TRUE(vireo::AES256::decryptWithKey(data, vireo::kVireoStoreKey));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.bytes()), data.length()), text);
    }
    platform::Data data("abc", 3);
    ASSERT_TRUE(vireo::AES256::encryptWithKey(data, "one key"));
    EXPECT_FALSE(vireo::AES256::decryptWithKey(data, "another key")) << "the padding check fails";
}

class StoreTest : public VireoTest {
protected:
    std::string file() const { return engine->tmpPath() + "/virads.plist"; }
    void reload() {
        PropertyHandler::cleanup();
        LoadStoreOffMain(engine->tmpPath());
    }
};

TEST_F(StoreTest, ChangesAreSavedEncipheredAndSurviveARestart) {
    EXPECT_TRUE(PropertyHandler::testEmptyAndSetObject(Value("1"), "once"));
    EXPECT_FALSE(PropertyHandler::testEmptyAndSetObject(Value("2"), "once"));
    PropertyHandler::incrementPropsCounter("kDC4");
    PropertyHandler::incrementPropsCounter("kDC4");
    PropertyHandler::decrementPropsCounter("down");
    PropertyHandler::setPropsObject(Value::dict({{"forcepreappafter", 60}}), "chsettings");
    PropertyHandler::setPropsObject(Value(5), "kTempcg");
    PropertyHandler::waitForWrites();  // written on a worker, never on the caller

    auto bytes = platform::FileManager::defaultManager().contentsAtPath(file());
    ASSERT_TRUE(bytes) << "saved when it changed";
    EXPECT_NE(std::string(reinterpret_cast<const char*>(bytes->bytes()), 6), "bplist") << "enciphered";
    EXPECT_FALSE(platform::PropertyList::read(*bytes)) << "not readable without the key";

    reload();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("once"), Value("1"));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC4"), Value(2));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("down"), Value(-1));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("chsettings")["forcepreappafter"], Value(60));
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempcg").isNull()) << "run-only keys are dropped at load";
}

TEST_F(StoreTest, CountersResetWhenTheCalendarMovesOn) {
    struct Case {
        const char* name;
        double later;
        bool daily, monthly, yearly;
    };
    for (const Case& c : {Case{"same day", 3600, true, true, true}, Case{"next day", 86'400, false, true, true},
                          Case{"next month", 31 * 86'400.0, false, false, true},
                          Case{"next year", 366 * 86'400.0, false, false, false}}) {
        SCOPED_TRACE(c.name);
        platform::Clock::useManualTime(kStart);
        PropertyHandler::cleanup();
        LoadStoreOffMain(engine->tmpPath());
        for (const char* key : {"preappdaycounter", "kDC1", "preappmonthcounter", "kMC1", "preappyearcounter"})
            PropertyHandler::incrementPropsCounter(key);
        PropertyHandler::waitForWrites();
        platform::Clock::useManualTime(kStart + c.later);
        reload();
        EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC1").isNull(), !c.daily);
        EXPECT_EQ(PropertyHandler::propsObjectForKey("preappdaycounter").isNull(), !c.daily);
        EXPECT_EQ(PropertyHandler::propsObjectForKey("kMC1").isNull(), !c.monthly);
        EXPECT_EQ(PropertyHandler::propsObjectForKey("preappmonthcounter").isNull(), !c.monthly);
        EXPECT_EQ(PropertyHandler::propsObjectForKey("preappyearcounter").isNull(), !c.yearly);
        PropertyHandler::waitForWrites();
        platform::FileManager::defaultManager().removeItem(file());
    }
}

TEST_F(StoreTest, PlainAndBrokenFiles) {
    auto& files = platform::FileManager::defaultManager();
    // The store's own writes are in before the file is replaced under it.
    PropertyHandler::waitForWrites();
    const auto plain = platform::PropertyList::write(Value::dict({{"yob", 1980}}), platform::PropertyList::Format::XML);
    ASSERT_TRUE(files.writeAtomically(file(), plain));
    reload();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("yob"), Value(1980)) << "a plain XML file is read as it is";

    for (const std::string& junk : {std::string("not a store at all"), std::string(16, '\0'), std::string()}) {
        ASSERT_TRUE(files.writeAtomically(file(), platform::Data(junk.data(), junk.size())));
        reload();
        EXPECT_EQ(PropertyHandler::returnPropList(), Value(platform::Dictionary{})) << "an empty store: " << PropertyHandler::returnPropList().description();
    }
    // An enciphered array is no store either.
    auto bytes = PropertyHandler::storeBytes(Value::array({1, 2}));
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(PropertyHandler::readStoreBytes(*bytes));
}

// Stamps and counters out of range in an edited or damaged file are read
// saturating: a "saved" stamp no calendar holds counts as another day (the
// day's counters go and the stamp becomes now), and a counter past the
// largest integer stays the largest integer when it is counted up.
TEST_F(StoreTest, StampsAndCountersOutOfRangeAreReadSaturating) {
    auto& files = platform::FileManager::defaultManager();
    const std::string stamps[] = {"<real>1e300</real>", "<real>-1e300</real>",
                                  "<integer>9223372036854775807</integer>", "<integer>-9223372036854775808</integer>",
                                  "<integer>9223372036854775808</integer>", "<date>9999-12-31T23:59:59Z</date>",
                                  "<string>soon</string>"};
    auto write = [&](const std::string& entries) {
        const std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>";
        PropertyHandler::waitForWrites();
        ASSERT_TRUE(files.writeAtomically(file(), platform::Data(text.data(), text.size())));
        reload();
    };
    for (const std::string& stamp : stamps) {
        SCOPED_TRACE(stamp);
        write("<key>saved</key>" + stamp + "<key>kDC1</key><integer>2</integer>");
        EXPECT_TRUE(PropertyHandler::propsObjectForKey("kDC1").isNull()) << "another day";
        const auto saved = PropertyHandler::propsObjectForKey("saved");
        ASSERT_TRUE(saved.isDate());
        EXPECT_EQ(saved.date()->timeIntervalSince1970(), kStart);
    }
    // Saved today, with counters at and past the ends of the integers.
    write("<key>saved</key><date>2027-01-15T08:00:00Z</date><key>kMC1</key><integer>9223372036854775808</integer>"
          "<key>up</key><integer>9223372036854775807</integer><key>down</key>"
          "<integer>-9223372036854775808</integer>");
    ASSERT_FALSE(PropertyHandler::propsObjectForKey("kMC1").isNull());
    PropertyHandler::incrementPropsCounter("kMC1");
    PropertyHandler::incrementPropsCounter("up");
    PropertyHandler::decrementPropsCounter("down");
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kMC1"), Value(INT64_MAX));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("up"), Value(INT64_MAX));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("down"), Value(INT64_MIN));
    // The targeting check reads such a counter as it stands.
    EXPECT_FALSE(engine->checkTargeting(1, "cmm:5", std::nullopt, std::nullopt, true));
}

// The file is written when the store changes, and only then: storing what
// is already there, removing what is not, and the ad picks that change
// nothing write nothing.
TEST_F(StoreTest, TheFileIsWrittenOnlyWhenTheStoreChanges) {
    auto& files = platform::FileManager::defaultManager();
    const Value playlist = Value::dict(
        {{"valid", 1}, {"ads", Value::array({Value::dict({{"at", "preapp"}, {"ci", 1}, {"ai", 10}, {"cached", 1}})})}});
    PropertyHandler::setPropsObject(playlist, "current_playlist");
    PropertyHandler::setPropsObject(Value(5), "five");
    PropertyHandler::waitForWrites();
    ASSERT_TRUE(files.fileExists(file()));
    // Each write puts a new file in place (written aside, then renamed over
    // it): the file's identity tells whether it was written.
    auto identity = [this] {
        struct stat info {};
        return ::stat(file().c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    const ino_t first = identity();
    struct Case {
        const char* name;
        std::function<void()> step;
    };
    const Case cases[] = {
        {"the same value again", [] { PropertyHandler::setPropsObject(Value(5), "five"); }},
        {"a key that is not there", [] { PropertyHandler::removePropsObjectForKey("none"); }},
        {"the calendar check on the same day", [] { PropertyHandler::resetPropsCounters(); }},
        {"a run-only flag", [] { PropertyHandler::setPropsObject(Value(1), "kTempLinearAds"); }},
        {"picking a pre-app ad", [this] { EXPECT_TRUE(engine->checkForAd("preapp")); }},
        {"an availability question", [this] {
             engine->setLoaded(true);
             EXPECT_TRUE(engine->isPreAppAvailable());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.step();
        PropertyHandler::waitForWrites();
        EXPECT_EQ(identity(), first) << "nothing written";
    }
    PropertyHandler::setPropsObject(Value(6), "five");
    PropertyHandler::waitForWrites();
    EXPECT_NE(identity(), first) << "a change is written";
    reload();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("five"), Value(6));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("current_playlist"), playlist);
}

// With the store written by the save queue's worker (as in the player), a
// store that ends while its write is still on its way is where the next
// load starts, without waiting for the disk; and the write lands.
TEST_F(StoreTest, TheNextLoadStartsFromAStoreWhoseWriteIsStillOnItsWay) {
    PropertyHandler::waitForWrites();
    (void)platform::FileManager::defaultManager().removeItem(file());
    platform::SaveQueue::setInBackground(true);
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    // The worker is kept busy, so the store's writes wait behind this save.
    platform::SaveQueue::save("elsewhere", [&] {
        std::unique_lock guard(lock);
        released.wait(guard, [&] { return go; });
    });
    PropertyHandler::setPropsObject(Value(7), "seven");
    PropertyHandler::incrementPropsCounter("kDC2");
    reload();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("seven"), Value(7));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC2"), Value(1));
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(file())) << "not written yet";
    {
        std::lock_guard guard(lock);
        go = true;
    }
    released.notify_all();
    platform::SaveQueue::wait();
    platform::SaveQueue::setInBackground(false);
    PropertyHandler::cleanup();
    LoadStoreOffMain(engine->tmpPath());
    EXPECT_EQ(PropertyHandler::propsObjectForKey("seven"), Value(7)) << "and the file holds it";
}

}  // namespace
}  // namespace vireotest

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vireotest {
namespace {

constexpr int kChildCounts = 25;

// Another process on the same home: the test below runs this binary again
// with only this case, which counts in the store file it is given.
TEST(VireoStoreChild, CountsInTheSharedStore) {
    const char* directory = std::getenv("TAVIO_VIREO_CHILD_STORE");
    if (!directory) GTEST_SKIP() << "run as the other process of TwoProcessesOnOneHomeKeepEachOthersCounts";
    platform::Clock::useManualTime(kStart);  // the same calendar day as the parent
    LoadStoreOffMain(directory);
    for (int i = 0; i < kChildCounts; ++i) {
        PropertyHandler::incrementPropsCounter("kDC9");
        PropertyHandler::waitForWrites();
    }
    PropertyHandler::cleanup();
    PropertyHandler::waitForWrites();
    platform::Clock::useRealTime();
}

// The file as another process changes it: read, changed and written back
// under the file's lock.
void ChangeFileAsAnotherProcess(const std::string& path, const std::function<void(platform::Dictionary&)>& change) {
    OffMain([&] {
        const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        platform::Dictionary content = PropertyHandler::readStoreFile(path);
        change(content);
        auto bytes = PropertyHandler::storeBytes(Value(std::move(content)));
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(path, *bytes));
        ::close(fd);
    });
}

Value FileValue(const std::string& path, const char* key) {
    return OffMain([&] {
        const auto content = PropertyHandler::readStoreFile(path);
        auto it = content.find(key);
        return it == content.end() ? Value() : it->second;
    });
}

// Two players on one home share the store's file: a count is a step added
// to what the file holds when it is written, never this process's view of
// the count written over the other's.
TEST_F(StoreTest, ACountIsAddedToWhatTheFileHoldsNotWrittenOverIt) {
    PropertyHandler::incrementPropsCounter("kDC9");
    PropertyHandler::waitForWrites();
    ASSERT_EQ(FileValue(file(), "kDC9"), Value(1));
    // The other player counts once, and sets a value of its own.
    ChangeFileAsAnotherProcess(file(), [](platform::Dictionary& content) {
        content["kDC9"] = Value(content["kDC9"].asInt(0) + 1);
        content["theirs"] = Value("kept");
    });
    PropertyHandler::incrementPropsCounter("kDC9");
    PropertyHandler::setPropsObject(Value("mine"), "ours");
    PropertyHandler::waitForWrites();
    EXPECT_EQ(FileValue(file(), "kDC9"), Value(3)) << "three plays, three counts";
    EXPECT_EQ(FileValue(file(), "theirs"), Value("kept"));
    EXPECT_EQ(FileValue(file(), "ours"), Value("mine"));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC9"), Value(3)) << "the caps see both players' plays";
    EXPECT_EQ(PropertyHandler::propsObjectForKey("theirs"), Value("kept"));
}

// The same with a real second process counting at the same time.
TEST_F(StoreTest, TwoProcessesOnOneHomeKeepEachOthersCounts) {
    PropertyHandler::waitForWrites();
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back("TAVIO_VIREO_CHILD_STORE=" + engine->tmpPath());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=VireoStoreChild.CountsInTheSharedStore";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    for (int i = 0; i < kChildCounts; ++i) {
        PropertyHandler::incrementPropsCounter("kDC9");
        PropertyHandler::waitForWrites();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process ran its counts";
    // One more write after the other process has ended takes its last counts in.
    PropertyHandler::incrementPropsCounter("kDC9");
    PropertyHandler::waitForWrites();
    EXPECT_EQ(FileValue(file(), "kDC9"), Value(2 * kChildCounts + 1));
}

}  // namespace
}  // namespace vireotest
