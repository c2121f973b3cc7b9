/*
 * Turns the program's arguments into a ShellOptions value, or into nothing plus an error message.
 * ParseShellOptions walks the arguments once, left to right: switches, links and time limits fill
 * fields directly, and whatever is left is looked up in a table of step flags and appended to the
 * script in command-line order. The small parsers check a value's form during that walk, so a
 * malformed id, point or colour fails the start, not a step halfway through a run. Rules that
 * involve two options wait until the walk is over. ScriptStep::describe() reads the same table
 * backwards, so a step prints with the flag that made it.
 */
#include "apps/shell/ShellOptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/FileManager.h"

namespace shell {

namespace {

// One row per step flag. takesId is looked at only for a row that also has takesValue, so a step
// with an id must set both.
struct StepFlag {
    const char* flag;
    ScriptStep::Kind kind;
    bool takesValue;
    bool takesId;
};

// Flags are compared whole, so "--tap" never catches "--tap-at" and the order of rows is free.
// Each Kind stands in one row, which lets describe() find its flag by kind; a Kind without a row
// could not be given on the command line and would be described as "?".
constexpr StepFlag kStepFlags[] = {
    {"--tap-genre", ScriptStep::Kind::TapGenre, true, true},
    {"--tap-station", ScriptStep::Kind::TapStation, true, true},
    {"--tap", ScriptStep::Kind::Tap, true, false},
    {"--tap-at", ScriptStep::Kind::TapAt, true, false},
    {"--see", ScriptStep::Kind::See, true, false},
    {"--see-colour", ScriptStep::Kind::SeeColour, true, false},
    {"--gone", ScriptStep::Kind::Gone, true, false},
    {"--remote", ScriptStep::Kind::Remote, true, false},
    {"--wait", ScriptStep::Kind::Wait, true, false},
    {"--wait-log", ScriptStep::Kind::WaitLog, true, false},
    {"--screenshot", ScriptStep::Kind::Screenshot, true, false},
    {"--print-texts", ScriptStep::Kind::PrintTexts, false, false},
    {"--quit", ScriptStep::Kind::Quit, false, false},
};

// Takes decimal digits only: a sign, a space or a letter gives nothing, while leading zeros pass
// ("007" is 7).
std::optional<unsigned> ParseId(const std::string& text) {
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the stoul below can
    // neither throw nor lose digits in the cast.
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return static_cast<unsigned>(std::stoul(text));
}

// Zero is refused along with negative numbers, so a time limit that parses is always a positive,
// finite length. Fractions pass: "0.5" gives half a second.
std::optional<double> ParseSeconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtod sets errno on a range error but never clears it, so an old value left here would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // A character left at end means trailing text: "5s" stops at the "s" and is refused. "inf" and
    // "nan" are read by strtod without an error, hence the isfinite test.
    if (errno != 0 || !end || *end || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

// "X,Y": two numbers of points, neither negative.
bool ParsePoint(const std::string& text, double& x, double& y) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) return false;
    // Zero is allowed here, unlike in ParseSeconds, because 0,0 is the screen's top left corner.
    // The empty part is tested first since strtod on "" consumes nothing and leaves end at the
    // terminator, which would pass as 0.
    const auto number = [](const std::string& part, double& out) {
        if (part.empty()) return false;
        errno = 0;
        char* end = nullptr;
        out = std::strtod(part.c_str(), &end);
        return errno == 0 && end && !*end && std::isfinite(out) && out >= 0;
    };
    // The split is at the first comma, so "1,2,3" leaves "2,3" for y and fails at its comma. x may
    // already be written when y turns out bad; the outputs count only when the result is true.
    return number(text.substr(0, comma), x) && number(text.substr(comma + 1), y);
}

// "X,Y,RRGGBB": a point and a colour in six hexadecimal digits.
bool ParsePointColour(const std::string& text, double& x, double& y, std::uint32_t& colour) {
    // Splits at the last comma, so "160,437,FF8000" gives the point "160,437" and the colour
    // "FF8000". With only "160,437" the point part is "160", which ParsePoint refuses for want of
    // a comma.
    const auto comma = text.rfind(',');
    if (comma == std::string::npos || !ParsePoint(text.substr(0, comma), x, y)) return false;
    const std::string hex = text.substr(comma + 1);
    if (hex.size() != 6) return false;
    // stoul would take a sign or an "0x" prefix and throw when it finds no digits; checking each
    // character first rules out all of these. Six digits stay within 24 bits.
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    colour = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    return true;
}

}  // namespace

// The words are matched exactly, in lower case: "Next" gives nothing.
std::optional<platform::ui::EventSubtype> RemoteControlSubtype(const std::string& name) {
    using platform::ui::EventSubtype;
    if (name == "toggle") return EventSubtype::RemoteControlTogglePlayPause;
    if (name == "next") return EventSubtype::RemoteControlNextTrack;
    if (name == "previous") return EventSubtype::RemoteControlPreviousTrack;
    if (name == "stop") return EventSubtype::RemoteControlStop;
    return std::nullopt;
}

bool IsStationLink(const std::string& arg) {
    static const std::string kScheme = "tavio:";
    // The bare scheme "tavio:" is no link, as something must follow it. The test also keeps the
    // loop below within the argument.
    if (arg.size() <= kScheme.size()) return false;
    // Only the argument is lowered, as kScheme is lower case already. The cast matters because
    // tolower is undefined for a negative char, which a byte of UTF-8 text can be.
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(arg[i])) != kScheme[i]) return false;
    return true;
}

// The argument is added as it stands, without quotes, so a text with spaces reads as several
// words.
std::string ScriptStep::describe() const {
    for (const auto& f : kStepFlags)
        if (f.kind == kind) return f.takesValue ? std::string(f.flag) + " " + argument : std::string(f.flag);
    return "?";
}

// Stops at the first bad argument. error is written only on failure and not cleared on success, so
// callers go by the returned optional. A repeated switch has no further effect, and of two time
// limits of one kind the last one counts.
std::optional<ShellOptions> ParseShellOptions(const std::vector<std::string>& args, std::string& error) {
    ShellOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Fetches the argument after the current one and moves i onto it, so the loop doesn't read
        // it again as an option. arg stays bound to the flag itself, which is why messages built
        // after the call still name the flag. Whatever follows is taken, even when it starts with
        // dashes: "--see --quit" waits for the text "--quit".
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a bad argument further along still fails the whole
            // call.
            options.help = true;
            continue;
        }
        if (arg == "--headless") {
            options.headless = true;
            continue;
        }
        if (arg == "--settings") {
            options.settings = true;
            continue;
        }
        if (IsStationLink(arg)) {
            if (!options.stationLink.empty()) {
                error = "one station link at a time, not " + options.stationLink + " and " + arg;
                return std::nullopt;
            }
            options.stationLink = arg;
            continue;
        }
        if (arg == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (arg == "--stats") {
            options.stats = true;
            continue;
        }
        if (arg == "--run-for" || arg == "--step-seconds") {
            const std::string* text = value();
            if (!text) return std::nullopt;
            auto seconds = ParseSeconds(*text);
            if (!seconds) {
                error = arg + " needs a positive number of seconds, not \"" + *text + "\"";
                return std::nullopt;
            }
            if (arg == "--run-for") options.runFor = *seconds;
            else options.stepSeconds = *seconds;
            continue;
        }
        const StepFlag* flag = nullptr;
        for (const auto& f : kStepFlags)
            if (arg == f.flag) flag = &f;
        if (!flag) {
            error = "unknown argument " + arg;
            return std::nullopt;
        }
        ScriptStep step;
        step.kind = flag->kind;
        if (flag->takesValue) {
            const std::string* text = value();
            if (!text) return std::nullopt;
            // An empty argument ("--tap ''") does exist, so value() returns it; it is refused here
            // with the same message as a missing one.
            if (text->empty()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            step.argument = *text;
            // The event found is dropped: this only checks the word, and the step keeps it as text
            // in argument.
            if (step.kind == ScriptStep::Kind::Remote && !RemoteControlSubtype(*text)) {
                error = "--remote takes toggle, next, previous or stop, not \"" + *text + "\"";
                return std::nullopt;
            }
            // The check also fills the step's x and y. On failure the half-filled step is dropped
            // with the rest of the options.
            if (step.kind == ScriptStep::Kind::TapAt && !ParsePoint(*text, step.x, step.y)) {
                error = "--tap-at needs a point X,Y in points, not \"" + *text + "\"";
                return std::nullopt;
            }
            if (step.kind == ScriptStep::Kind::SeeColour && !ParsePointColour(*text, step.x, step.y, step.colour)) {
                error = "--see-colour needs X,Y,RRGGBB (a point in points and a colour), not \"" + *text + "\"";
                return std::nullopt;
            }
            if (flag->takesId) {
                auto id = ParseId(*text);
                if (!id) {
                    error = arg + " needs a numeric id, not \"" + *text + "\"";
                    return std::nullopt;
                }
                step.id = *id;
            }
        }
        options.script.push_back(std::move(step));
    }
    // Tested after the loop so that --headless may stand anywhere, even behind the steps.
    if (!options.script.empty() && !options.headless) {
        error = "scripted steps need --headless";
        return std::nullopt;
    }
    if (options.settings && options.headless) {
        error = "--settings shows the settings page in the window, not headless";
        return std::nullopt;
    }
    return options;
}

// The text is written by hand, apart from the code it describes: the step flags repeat kStepFlags,
// the default of 60 repeats ShellOptions::stepSeconds, and the remote keys repeat
// RemoteControlSubtype(). A change to one of these needs the same change here.
std::string ShellUsage() {
    return "Usage: tavio [--settings] [--headless [STEP]...] [--run-for SECONDS] [--stats] [--verbose]\n"
           "             [tavio://STATION]\n"
           "\n"
           "Plays internet radio. A station link (tavio://1001) opens that station;\n"
           "when the player already runs, the link is handed to it and this one ends.\n"
           "By default the service addresses point at the simulator on\n"
           "127.0.0.1:8765 (tavio-sim); the Info.plist keys, or environment\n"
           "variables of the same names, point them elsewhere.\n"
           "TAVIO_AUDIO chooses the sound output: pulse (default), null, wav:FILE.\n"
           "\n"
           "In the window, the mouse is a finger (press, drag to scroll), the\n"
           "keyboard types into the text field being edited, the space bar plays\n"
           "and pauses, the right arrow skips to the next track, Ctrl+, shows the\n"
           "settings page (Done closes it).\n"
           "\n"
           "  --headless          no window; print the events the player sees\n"
           "  --settings          start with the settings page showing\n"
           "  --run-for SECONDS   exit after this long\n"
           "  --step-seconds S    how long a step may wait (default 60)\n"
           "  --stats             at exit, print the main loop's longest stall and the\n"
           "                      time from each --tap-station to the station's audio\n"
           "  --verbose           the log on the terminal too (it is always written\n"
           "                      to Library/Logs/tavio.log in the data folder)\n"
           "  --help              show this text\n"
           "\n"
           "Steps (headless, in order; each waits for the tab bar first, or for\n"
           "the forced upgrade's screen, which has none):\n"
           "  --tap-genre ID      open a genre of the station guide\n"
           "  --tap-station ID    tap a station the guide has listed (open its genre first)\n"
           "  --tap TEXT          tap the visible view that shows TEXT\n"
           "  --tap-at X,Y        tap the screen at this point (points from the top\n"
           "                      left of the 320 x 480 screen; the banner is at 160,437)\n"
           "  --see TEXT          wait until a visible view shows TEXT\n"
           "  --gone TEXT         wait until no visible view shows TEXT\n"
           "  --see-colour X,Y,RRGGBB  wait until the screen shows about this colour\n"
           "                      at this point (an ad in the banner area)\n"
           "  --remote KEY        a remote-control key: toggle, next, previous, stop\n"
           "  --wait EVENT        wait for the next event of that name (after the one\n"
           "                      the --wait before it took)\n"
           "  --wait-log TEXT     wait for a line of the log that holds TEXT (since the\n"
           "                      start; each such step takes the next one)\n"
           "  --screenshot FILE   write the screen as PNG (once animations have ended)\n"
           "  --print-texts       print the texts the screen shows\n"
           "  --quit              exit\n";
}

std::string LogFilePath() {
    return platform::Paths::join(platform::Paths::library(), "Logs/tavio.log");
}

}  // namespace shell
