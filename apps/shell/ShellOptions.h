#pragma once
// The command line of the tavio program.
//
// With a window (the default) the player runs in a phone-size desktop
// window. With --headless it runs without one and works through a script
// given on the command line, one step after another: each step waits until
// it can be done (the tab bar stands, the station is listed, the text is
// shown, the event arrives), bounded by ShellOptions::stepSeconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Event.h"

namespace shell {

struct ScriptStep {
    enum class Kind {
        TapGenre,    // open the genre of this id
        TapStation,  // tap the station of this id (listed by the guide)
        Tap,         // tap the visible view that shows this text
        TapAt,       // tap this point of the screen (x, y in points)
        See,         // wait until a visible view shows this text
        SeeColour,   // wait until the screen shows this colour at this point
        Gone,        // wait until no visible view shows this text
        Remote,      // a remote-control event: toggle, next, previous, stop
        Wait,        // wait for the next event of this name
        WaitLog,     // wait for the next log line that holds this text
        Screenshot,  // write the screen as PNG to this file
        PrintTexts,  // print the texts the screen shows
        Quit,        // end the program
    };
    Kind kind = Kind::Quit;
    std::string argument;  // the id, text, event name or file
    unsigned id = 0;       // TapGenre and TapStation
    double x = 0, y = 0;   // TapAt and SeeColour, from the screen's top left
    std::uint32_t colour = 0;  // SeeColour, 0xRRGGBB

    // How the step is written on the command line ("--tap-station 1001").
    std::string describe() const;
};

struct ShellOptions {
    bool headless = false;
    bool help = false;
    // Show the application's settings page over the player (window only).
    bool settings = false;
    // A station link ("tavio://1001") to open: handed to the player already
    // running, else opened once this one has started.
    std::string stationLink;
    // The program's own log lines on the terminal too (they always go to
    // the log file, LogFilePath()).
    bool verbose = false;
    // At exit, print the main loop's longest stall and the time from each
    // station tap to its first audio (RunStats).
    bool stats = false;
    // Exit after this many seconds of real time (none: run until stopped).
    std::optional<double> runFor;
    // How long a script step may wait before the run fails.
    double stepSeconds = 60;
    std::vector<ScriptStep> script;
};

// Whether an argument is a station link (the "tavio:" scheme, any case).
bool IsStationLink(const std::string& arg);

// Reads the arguments (without the program name). Nothing, with `error`
// set, when an argument is unknown or a value is missing or malformed.
std::optional<ShellOptions> ParseShellOptions(const std::vector<std::string>& args, std::string& error);

// The remote-control event of a --remote key ("toggle", "next", ...).
std::optional<platform::ui::EventSubtype> RemoteControlSubtype(const std::string& name);

// The --help text.
std::string ShellUsage();

// Where the program's log lines go: Library/Logs/tavio.log in the data folder.
std::string LogFilePath();

}  // namespace shell
