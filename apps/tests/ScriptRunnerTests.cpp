// The headless script's --wait steps take events in the order they came.
// Under load one turn of the main loop may see two events that came one after
// the other ("MMCachingEndedNotification" then "Radio_Started"): the step
// waiting for the second began only once the first was taken, and used to
// count the second as having come before it, then waited for another that
// never came.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/shell/EventPrinter.h"
#include "apps/shell/ScriptRunner.h"
#include "apps/shell/ShellOptions.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace shell {
namespace {

ScriptStep Wait(const std::string& name) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::Wait;
    step.argument = name;
    return step;
}

TEST(ScriptRunner, WaitStepsTakeEventsInTheOrderTheyCameWhateverTheTurnsOfTheLoop) {
    struct Case {
        const char* name;
        std::vector<std::string> waits;
        std::vector<std::vector<std::string>> turns;  // the events that come before each turn
        bool finishes;
    };
    const std::vector<Case> cases = {
        {"the second event came in the first one's turn", {"A", "B"}, {{"A", "B"}, {}, {}}, true},
        {"one turn each", {"A", "B"}, {{"A"}, {"B"}, {}}, true},
        {"two of one name in one turn", {"A", "A"}, {{"A", "A"}, {}, {}}, true},
        {"the second name came before the first: another is needed", {"A", "B"}, {{"B", "A"}, {}, {}}, false},
        {"... and comes later", {"A", "B"}, {{"B", "A"}, {}, {"B"}, {}}, true},
        {"one event does not do for two steps", {"A", "A"}, {{"A"}, {}, {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventPrinter events(nullptr);
        std::vector<ScriptStep> script;
        for (const auto& name : c.waits) script.push_back(Wait(name));
        ScriptRunner runner(script, 40, events);
        runner.tabBarStands = [] { return true; };
        // The first turn: the script begins (its first step waits for what comes after).
        ScriptRunner::Status status = runner.tick();
        for (const auto& turn : c.turns) {
            for (const auto& name : turn) platform::NotificationCenter::defaultCenter().post(name);
            status = runner.tick();
        }
        EXPECT_EQ(status == ScriptRunner::Status::Finished, c.finishes);
    }
}

// Only the latest events of a name are kept, in order.
TEST(ScriptRunner, TheEventLogKeepsTheLatestPlacesOfEachName) {
    EventPrinter events(nullptr);
    for (std::size_t i = 0; i < EventPrinter::kLatestKept + 10; ++i) {
        platform::NotificationCenter::defaultCenter().post("A");
        platform::NotificationCenter::defaultCenter().post("B");
    }
    EXPECT_EQ(events.sequence(), 2 * (EventPrinter::kLatestKept + 10));
    EXPECT_EQ(events.count("A"), EventPrinter::kLatestKept + 10);
    EXPECT_EQ(events.firstAfter("B", 0), 2 * 10 + 2) << "the oldest kept";
    EXPECT_EQ(events.firstAfter("A", 30), 31);
    EXPECT_FALSE(events.firstAfter("A", events.sequence()));
    EXPECT_FALSE(events.firstAfter("C", 0));
}

// A --screenshot step draws the screen on the main loop and leaves the PNG's
// encoding and its file to a worker (a file written in a main-loop task
// fails the test by kind); the step, and so a --quit after it, is done only
// once the worker's answer has come: the file is there when the script quits,
// or the script fails saying why it is not.
TEST(ScriptRunner, AScreenshotIsWrittenOffTheMainLoopBeforeTheScriptGoesOn) {
    auto window = std::make_shared<platform::ui::Window>();
    window->makeKeyAndVisible();
    const std::string home = platform::Paths::home();
    struct Case {
        const char* name;
        std::string file;
        ScriptRunner::Status ends;
    };
    const Case cases[] = {
        {"written", home + "/shot.png", ScriptRunner::Status::Quit},
        {"into a folder that is not there", home + "/missing/shot.png", ScriptRunner::Status::Failed},
    };
    auto& files = platform::FileManager::defaultManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventPrinter events(nullptr);
        ScriptStep shot;
        shot.kind = ScriptStep::Kind::Screenshot;
        shot.argument = c.file;
        ScriptStep quit;
        quit.kind = ScriptStep::Kind::Quit;
        ScriptRunner runner({shot, quit}, 600, events);
        runner.tabBarStands = [] { return true; };
        // Ticked as the shell ticks it: a main-loop task each time.
        ScriptRunner::Status status = ScriptRunner::Status::Running;
        bool fileThereAtTheEnd = false;
        auto ticks = platform::Timer::scheduled(0.005, true, [&](platform::Timer&) {
            if (status != ScriptRunner::Status::Running) return;
            status = runner.tick();
            if (status != ScriptRunner::Status::Running) fileThereAtTheEnd = files.fileExists(c.file);
        });
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return status != ScriptRunner::Status::Running; }, 120))
            << "the script never went past its screenshot";
        ticks->invalidate();
        EXPECT_EQ(status, c.ends);
        if (c.ends != ScriptRunner::Status::Quit) continue;
        EXPECT_TRUE(fileThereAtTheEnd) << "the script quit before its screenshot was written";
        const auto png = files.contentsAtPath(c.file);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->toString().substr(0, 4), "\x89PNG");
    }
    window->setHidden(true);
    platform::ui::Application::resetShared();
}

}  // namespace
}  // namespace shell
