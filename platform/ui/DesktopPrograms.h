#pragma once
// The desktop's own programs that the toolkit hands work to: the opener of
// web and mail addresses (xdg-open) and the user's mail program (xdg-email).
//
// Off by default, so the toolkit only records what it would hand over (tests
// read the record); the desktop shell switches them on at start.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

struct DesktopPrograms {
    // Whether URLs and mail go to the desktop's programs.
    static bool enabled();
    static void setEnabled(bool on);

    // The executable of that name on PATH, or nothing.
    static std::optional<std::string> find(const std::string& name);

    // Starts `argv` (argv[0] looked up on PATH) with its standard input and
    // output on /dev/null and no other descriptor of the program but its
    // standard error; answers false when it cannot start. `done` gets
    // its exit status (-1 when it was killed) on the main run loop; the
    // child is watched from a run-loop timer, so no thread waits for it.
    static bool run(const std::vector<std::string>& argv, std::function<void(int status)> done = {});

    // Whether the desktop's opener takes this address: http, https and
    // mailto only, and only when xdg-open is installed.
    static bool opensURL(const std::string& url);
    // An opener still running this long after it started (seconds of
    // platform::Clock) has opened the address: xdg-open runs a browser it
    // starts in the foreground and ends only when the browser does.
    static constexpr double kOpenerPatienceSeconds = 3.0;

    // Hands the address to xdg-open; false when it does not take it.
    // `opened` hears once, on the main run loop and never within this call,
    // whether the address opened: yes when the opener ended well or still
    // runs after kOpenerPatienceSeconds, no when the address is not a web or
    // mail address, there is no opener, it could not start or it failed.
    // An address that did not open is told to the handler below just after
    // `opened` hears it (so what the handler shows comes on top of what the
    // caller shows). Nothing here waits for the opener.
    static bool openURL(const std::string& url, std::function<void(bool opened)> opened = {});

    // Told, on the main run loop, of a web or mail address that was handed
    // to the desktop and did not open: no opener, it could not start, or it
    // failed (xdg-open finds no browser or mail program). xdg-open says
    // nothing itself, so the program says it to the listener (the shell
    // shows an alert). Empty: only the log hears of it.
    static void setOpenFailedHandler(std::function<void(const std::string& url)> handler);
};

}  // namespace platform::ui
