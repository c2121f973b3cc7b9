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
#include "platform/foundation/NotificationCenter.h"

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

}  // namespace
}  // namespace shell
