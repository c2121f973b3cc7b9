// The kinds of work the main loop never does, whatever the input's size:
// each refuses the main loop's tasks (a failure in every test program) and
// runs unremarked on a worker, or in a test's own body. A path that a change
// moves onto the main loop is then caught by any test that drives it, with
// any input.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"

using namespace platform;

namespace {

struct KindCase {
    const char* name;
    std::function<void(const std::string& folder)> work;
    std::vector<std::string> reported;  // on the main thread; nothing on a worker
};

// A fresh name each run of a case (the case runs three times).
std::string Unique() {
    static int next = 0;
    return "-" + std::to_string(++next);
}

// `depth` arrays one in another, the innermost holding `width` numbers.
Value DeepValue(int depth, int width) {
    Array inner;
    for (int i = 0; i < width; ++i) inner.push_back(Value(static_cast<std::int64_t>(i)));
    Value v{std::move(inner)};
    for (int d = 1; d < depth; ++d) v = Value(Array{std::move(v)});
    return v;
}

std::vector<KindCase> kindCases() {
    const Data small = Data::fromString("<plist><string>a</string></plist>");
    return {
        {"reading a file",
         [](const std::string& folder) { (void)FileManager::defaultManager().contentsAtPath(folder + "/seed"); },
         {"reading a file"}},
        {"writing a file, synced",
         [small](const std::string& folder) {
             EXPECT_TRUE(FileManager::defaultManager().writeAtomically(folder + "/w", small));
         },
         {"writing a file"}},
        {"writing a file, unsynced",
         [small](const std::string& folder) {
             EXPECT_TRUE(FileManager::defaultManager().writeAtomically(folder + "/w", small, nullptr, false));
         },
         {"writing a file"}},
        {"appending to a file",
         [small](const std::string& folder) { EXPECT_TRUE(FileManager::defaultManager().append(folder + "/a", small)); },
         {"writing a file"}},
        {"copying a file",
         [](const std::string& folder) {
             EXPECT_TRUE(FileManager::defaultManager().copyItem(folder + "/seed", folder + "/copy" + Unique()));
         },
         {"copying a file"}},
        // Unlinking a large file frees its blocks before the call returns,
        // and a folder goes with all it holds.
        {"removing a file",
         [small](const std::string& folder) {
             const std::string path = folder + "/gone" + Unique();
             platform::testing::OnWorker([&] { ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, small)); });
             EXPECT_TRUE(FileManager::defaultManager().removeItem(path));
         },
         {"removing a file"}},
        // A folder is read and sorted whole, however many entries it holds.
        {"listing a folder",
         [](const std::string& folder) { EXPECT_TRUE(FileManager::defaultManager().contentsOfDirectory(folder)); },
         {"listing a folder"}},
        // A description grows with the value and with its nesting (each line
        // indented by its depth): a server's answer of some kilobytes
        // describes to megabytes.
        {"describing a long value",
         [](const std::string&) { EXPECT_GT(DeepValue(64, 64).description().size(), 4096u); },
         {"describing a long value"}},
        {"describing a short value is no such work",
         [](const std::string&) { EXPECT_LE(DeepValue(2, 8).description().size(), 4096u); },
         {}},
        {"describing a long value for the log",
         [](const std::string&) {
             const std::string line = DeepValue(64, 64).descriptionForLog();
             EXPECT_LE(line.size(), 512u + 32u);
             EXPECT_EQ(line.substr(0, 512), DeepValue(64, 64).descriptionForLog(4096).substr(0, 512));
         },
         {}},

        {"parsing an XML property list",
         [small](const std::string&) { EXPECT_TRUE(PropertyList::read(small)); },
         {"parsing a property list"}},
        {"parsing a binary property list",
         [](const std::string&) {
             EXPECT_TRUE(PropertyList::read(PropertyList::write(Value("a"), PropertyList::Format::Binary)));
         },
         {"parsing a property list"}},
        {"parsing old-style text", [](const std::string&) { EXPECT_TRUE(PropertyList::read(Data::fromString("{ a = b; }"))); },
         {"parsing a property list"}},
        {"reading a property-list file",
         [](const std::string& folder) { (void)PropertyList::readFile(folder + "/seed"); },
         {"reading a file", "parsing a property list"}},
        // A server's page or a file, read whole to know it is text.
        {"checking a long text",
         [](const std::string&) { EXPECT_TRUE(IsValidUTF8(std::string(kLongCheckedText + 1, 'x'))); },
         {"checking a long text"}},
        {"replacing the faults of a long text",
         [](const std::string&) {
             EXPECT_EQ(UTF8WithReplacement(std::string(kLongCheckedText, 'x') + "\xff").size(), kLongCheckedText + 3);
         },
         {"checking a long text"}},
        {"checking a short text is no such work",
         [](const std::string&) { EXPECT_TRUE(IsValidUTF8(std::string(kLongCheckedText, 'x'))); },
         {}},
        {"logging a long line",
         [](const std::string&) {
             LogCapture capture;
             Log(std::string(4097, 'x'));
         },
         {"logging a long line"}},
        {"logging a short line is no such work",
         [](const std::string&) {
             LogCapture capture;
             Log(std::string(4096, 'x'));
         },
         {}},
    };
}

// Runs `fn` as one main-loop task, as an answer, a timer or a tap runs.
void inMainLoopTask(const std::function<void()>& fn) {
    bool done = false;
    RunLoop::main().post([&] {
        fn();
        done = true;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10));
}

}  // namespace

TEST(WorkKindsTest, EachKindRefusesTheMainLoopAndRunsOnAWorker) {
    const std::string folder = Paths::join(Paths::temporary(), "kinds");
    ASSERT_TRUE(FileManager::defaultManager().createDirectory(folder, true));
    platform::testing::OnWorker([&] {
        ASSERT_TRUE(FileManager::defaultManager().writeAtomically(
            folder + "/seed", Data::fromString("<plist><string>seed</string></plist>")));
    });
    for (const KindCase& c : kindCases()) {
        SCOPED_TRACE(c.name);
        platform::testing::MainThreadViolations violations;
        inMainLoopTask([&] { c.work(folder); });
        EXPECT_EQ(violations.take(), c.reported) << "in a main-loop task";
        platform::testing::OnWorker([&] { c.work(folder); });
        EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "on a worker";
        c.work(folder);
        EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "in the test's body";
    }
}

// The program's own resources (its bundled pictures and sounds) are read as a
// screen is built; only a read named so passes, and only while it lasts.
TEST(WorkKindsTest, OnlyAReadOfTheProgramsOwnResourcesPassesInAMainLoopTask) {
    const std::string path = Paths::join(Paths::temporary(), "own");
    platform::testing::OnWorker([&] { ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, Data::fromString("x"))); });
    platform::testing::MainThreadViolations violations;
    inMainLoopTask([&] {
        {
            const ScopedOwnResourceRead own;
            EXPECT_TRUE(FileManager::defaultManager().contentsAtPath(path));
        }
        EXPECT_TRUE(FileManager::defaultManager().contentsAtPath(path));
    });
    EXPECT_EQ(violations.take(), std::vector<std::string>{"reading a file"});
}

TEST(WorkKindsTest, ALineOfAnySizeHoldsTheLogForABoundedWrite) {
    LogCapture capture;
    const std::string huge(1 << 20, 'y');
    platform::testing::OnWorker([&] { Log(huge); });
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(65536, 'y') + " [" + std::to_string((1 << 20) - 65536) + " more bytes]");
}
