#pragma once
// Runs the headless script (ShellOptions::script) against the player, one
// step at a time. Every step waits for the tab bar first (or the forced
// upgrade's screen, which makes none), then for what it needs (its row drawn, its event come) up to the step time; a step that
// cannot be done by then ends the run as failed, with what it waited for. A
// step never quietly takes another path than the one it names: the one
// detour, a genre whose row lies below the first screen, is opened through
// the guide and printed as such (and its station is then played directly).
//
// Main thread only: tick() is called from a repeating run-loop timer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/shell/ShellOptions.h"

namespace platform {
class LogCapture;
}

namespace radio {
class CGenreInfo;
}

namespace shell {

class EventPrinter;

class ScriptRunner {
public:
    enum class Status { Running, Finished, Quit, Failed };

    ScriptRunner(std::vector<ScriptStep> script, double stepSeconds, EventPrinter& events);
    ~ScriptRunner();

    // Does what can be done now; answers where the script stands.
    Status tick();

    // Whether the player's tab bar stands (start-up complete), on screen or
    // covered by a screen pushed over the tabs.
    static bool TabBarStands();

    // Told each time a --tap-station step taps (or plays) its station.
    std::function<void()> onStationTapped;
    // Whether the steps may begin (TabBarStands unless a test says).
    std::function<bool()> tabBarStands = &ScriptRunner::TabBarStands;

private:
    void beginStep(double now);
    // Answers whether the current step is done.
    bool step(const ScriptStep& step);
    bool openGenre(const ScriptStep& step);
    bool tapStation(const ScriptStep& step);
    // Whether the genre list shows any of the guide's genres.
    static bool GenreListShows();
    // Animations are still running, for at most `most` seconds after the step began.
    bool settling(double most) const;
    bool tapText(const std::string& text);
    bool tapPoint(const ScriptStep& step);
    bool seesColour(const ScriptStep& step);
    // Draws the screen on the main loop and hands the picture to a worker,
    // which encodes and writes it; done once the worker's answer has come.
    bool screenshot(const std::string& file);
    void fail(const std::string& why);
    // Log lines holding `text` since the run began.
    std::size_t logLinesWith(const std::string& text);

    std::vector<ScriptStep> script_;
    double stepSeconds_;
    EventPrinter& events_;
    std::size_t next_ = 0;
    bool tabsSeen_ = false;
    bool stepStarted_ = false;
    double stepStart_ = 0;
    unsigned eventsAtStart_ = 0;
    // A --wait step takes the first event of its name that came after this
    // place: where the step before it was done, or, after a --wait, the
    // event that step took (both may come in one turn of the main loop).
    std::uint64_t eventCursor_ = 0;
    unsigned failuresAtStart_ = 0;
    std::shared_ptr<radio::CGenreInfo> genre_;
    // Set when the last genre step went through the guide instead of its row.
    bool genreThroughGuide_ = false;
    // When the screen was last drawn for a --see-colour step (drawing it on
    // every tick would itself stall the main loop).
    double lastLook_ = -1;
    // What the current step is waiting for, said when it runs out of time.
    std::string waitingFor_;
    // The log's lines, kept only when a step waits for one.
    std::unique_ptr<platform::LogCapture> log_;
    std::vector<std::string> logSeen_;
    std::map<std::string, std::size_t> logTaken_;  // lines each text's steps have taken
    // The screenshot a worker is writing, shared with it; its step waits for it.
    struct ShotWrite;
    std::shared_ptr<ShotWrite> shot_;
    Status status_ = Status::Running;
};

}  // namespace shell
