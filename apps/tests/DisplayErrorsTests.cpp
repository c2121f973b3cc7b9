// A window another program destroys (a desktop's kill of the window,
// xdotool windowclose) ends the player as a closed window does. Xlib's own
// error handler used to end the process with exit() at the next request on
// the gone window, under the player's running threads: a crash. Needs Xvfb
// (scripts/setup installs it); skipped without it.

#include <gtest/gtest.h>
#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "apps/shell/SdlWindowShell.h"
#include "apps/tests/TavioRunner.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace shell {
namespace {

// An X server of the test's own, on a display number of its own.
class OwnDisplay {
public:
    OwnDisplay() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        const int number = 40 + int(getpid() % 400);
        name_ = ":" + std::to_string(number);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/Xvfb", "Xvfb", name_.c_str(), "-screen", "0", "640x960x24", "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (access(socket.c_str(), F_OK) != 0) stop();
    }
    ~OwnDisplay() { stop(); }
    bool up() const { return pid_ > 0; }
    const std::string& name() const { return name_; }

private:
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string name_;
    pid_t pid_ = -1;
};

TEST(DisplayErrors, AWindowDestroyedByAnotherProgramEndsThePlayerAsClosingItDoes) {
    OwnDisplay display;
    if (!display.up()) GTEST_SKIP() << "no Xvfb to run an X server";
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    auto screen = std::make_shared<platform::ui::Window>();  // the player's phone screen
    screen->makeKeyAndVisible();
    std::string error;
    auto shell = SdlWindowShell::Open(error);
    ASSERT_TRUE(shell) << error;
    int closed = 0;
    shell->setCloseHandler([&] { ++closed; });
    ASSERT_TRUE(shell->pump());

    // The shell's one window, as another program finds it.
    Window xid = 0;
    for (Uint32 id = 1; id < 1000 && !xid; ++id) {
        SDL_Window* window = SDL_GetWindowFromID(id);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) xid = info.info.x11.window;
    }
    ASSERT_NE(xid, 0u);
    Display* other = XOpenDisplay(display.name().c_str());
    ASSERT_TRUE(other);
    XDestroyWindow(other, xid);
    XSync(other, False);
    XCloseDisplay(other);

    // The shell's next requests meet the missing window: it closes, once.
    bool open = true;
    for (int i = 0; i < 100 && open; ++i) {
        open = shell->pump();
        platform::RunLoop::main().runPending();
        if (open) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(open);
    EXPECT_EQ(closed, 1);
    // And its teardown, which asks the display to destroy the window again, ends nothing.
    shell.reset();
    screen.reset();
    platform::ui::Application::resetShared();
    unsetenv("SDL_VIDEODRIVER");
    SUCCEED() << "still running";
}

// A display name that no server answers: SDL falls back to drawing off
// screen when it cannot reach one, and a player left there runs on with no
// window anyone sees. The shell refuses it, and the program says so and
// ends (its message points at --headless).
std::string SilentDisplayName() {
    for (int number = 170 + int(getpid() % 300);; ++number) {
        const std::string n = std::to_string(number);
        if (access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) != 0 && access(("/tmp/.X" + n + "-lock").c_str(), F_OK) != 0)
            return ":" + n;
    }
}

TEST(DisplayErrors, ADisplayThatDoesNotAnswerOpensNoWindowAndThePlayerSaysSoAndEnds) {
    const std::string silent = SilentDisplayName();
    struct Case {
        const char* name;
        bool program;  // the tavio program, else the shell itself
    };
    for (const Case& c : {Case{"the shell", false}, Case{"the program", true}}) {
        SCOPED_TRACE(c.name);
        if (!c.program) {
            setenv("DISPLAY", silent.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            auto screen = std::make_shared<platform::ui::Window>();
            screen->makeKeyAndVisible();
            std::string error;
            auto shell = SdlWindowShell::Open(error);
            EXPECT_FALSE(shell) << "a window on a display that does not answer";
            EXPECT_NE(error.find("\"" + silent + "\""), std::string::npos) << error;
            shell.reset();
            screen.reset();
            platform::ui::Application::resetShared();
            continue;
        }
        std::vector<std::string> env =
            apptest::InheritedEnvironment({"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "DBUS_SESSION_BUS_ADDRESS="});
        env.push_back("DISPLAY=" + silent);
        const std::string errPath = "/tmp/tavio-silent-display-" + std::to_string(getpid()) + ".txt";
        const apptest::TavioRun run = apptest::RunChild({TAVIO_PROGRAM, "--run-for", "60"}, env, errPath, {}, 30);
        const std::string said = apptest::FileTail(errPath, 4096);
        unlink(errPath.c_str());
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(said.find("cannot open a window"), std::string::npos) << said;
        EXPECT_NE(said.find("try --headless"), std::string::npos) << said;
        EXPECT_NE(said.find(silent), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace shell
