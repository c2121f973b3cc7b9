/*
 * Finds programs on PATH, starts them detached from the player's input, output and process group,
 * and hands web and mail addresses to xdg-open. openURL checks the address, starts the opener
 * through run, and shares one Opening record between the child's exit callback and a patience
 * timer, so the caller gets a single answer. Both callbacks come from run-loop timers, and early
 * failures are posted to the main run loop. The enabled flag is only stored here: run and openURL
 * do not consult it.
 */
#include "platform/ui/DesktopPrograms.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"

extern char** environ;

namespace platform::ui {

namespace {

std::atomic<bool>& enabledFlag() {
    static std::atomic<bool> on{false};
    return on;
}

std::function<void(const std::string&)>& openFailedHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

void OpenFailed(const std::string& url) {
    if (auto& handler = openFailedHandler()) handler(url);
}

// How often a running child is looked at.
constexpr double kWatchSeconds = 0.1;

std::string Scheme(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                                                    c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
    }
    return ToLower(url.substr(0, colon));
}

}  // namespace

bool DesktopPrograms::enabled() { return enabledFlag(); }
void DesktopPrograms::setEnabled(bool on) { enabledFlag() = on; }

std::optional<std::string> DesktopPrograms::find(const std::string& name) {
    // A name with a slash would be a path rather than something to look up, so it is refused.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string dirs = path;
    std::size_t start = 0;
    // The bound includes the size so that the last entry is handled too; after it, start becomes
    // size + 1 and the loop ends. For "/a::/b" the entries are "/a", an empty one that is skipped,
    // and "/b".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            struct stat st {};
            // Directories usually pass the X_OK test as well, hence the check for a regular file.
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool DesktopPrograms::run(const std::vector<std::string>& argv, std::function<void(int status)> done) {
    if (argv.empty()) return false;
    const auto program = find(argv[0]);
    if (!program) return false;
    std::vector<char*> args;
    // These pointers borrow the strings in argv, which outlive the spawn call. The const_cast only
    // satisfies the signature of posix_spawn.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    // Nothing else the program holds open goes with it: the browser it
    // starts may outlive the player, and would keep the player's files,
    // sockets and pipes (a pipe's reader waiting for its end) open meanwhile.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so a Ctrl-C meant for the player leaves the
    // browser or mail program alone; signals we ignore are theirs again.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Zero makes the child the leader of a new group numbered by its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Without these flags the signal set and the group given above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // The error number is the return value; errno is not the place to look.
    const int failed = posix_spawn(&pid, program->c_str(), &files, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        Logf("cannot start %s: error %d", argv[0].c_str(), failed);
        return false;
    }
    auto callback = std::make_shared<std::function<void(int)>>(std::move(done));
    Timer::scheduled(kWatchSeconds, true, [pid, callback](Timer& timer) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        // Zero means the child is still running, so the repeating timer looks again at its next
        // tick.
        if (got == 0) return;
        // Stopped before the callback runs: the child has been reaped, so its pid must not be
        // waited for again.
        timer.invalidate();
        // An exit status of 3 is passed on as 3; death by a signal or a failed waitpid gives -1.
        const int code = got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (*callback) (*callback)(code);
    });
    return true;
}

bool DesktopPrograms::opensURL(const std::string& url) {
    const std::string scheme = Scheme(url);
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
    return find("xdg-open").has_value();
}

bool DesktopPrograms::openURL(const std::string& url, std::function<void(bool opened)> opened) {
    // One answer per address, whichever comes first: the opener's end or
    // its patience running out. The failure is told after the answer.
    struct Opening {
        std::string url;
        std::function<void(bool)> opened;
        std::shared_ptr<Timer> patience;
        bool answered = false;
        void answer(bool ok) {
            if (answered) return;
            // Set before the listener is called, so that an answer arriving from inside it is
            // ignored.
            answered = true;
            if (patience) patience->invalidate();
            patience.reset();
            // Moving the listener out releases whatever it captured once it has been told, even if
            // this record lives on with a running opener.
            if (auto heard = std::exchange(opened, {})) heard(ok);
        }
    };
    auto opening = std::make_shared<Opening>();
    opening->url = url;
    opening->opened = std::move(opened);
    const auto notOpened = [opening](bool tell) {
        // Posted rather than called, so the caller hears nothing before openURL has returned.
        RunLoop::main().post([opening, tell] {
            opening->answer(false);
            if (tell) OpenFailed(opening->url);
        });
    };

    const std::string scheme = Scheme(url);
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        // An address of another kind gets its answer, but the failure handler is not told.
        notOpened(false);
        return false;
    }
    // A web or mail address the desktop cannot open is said (the handler),
    // whichever of the three ways it fails.
    if (!opensURL(url)) {
        Logf("no xdg-open to open %s", url.c_str());
        notOpened(true);
        return false;
    }
    const bool started = run({"xdg-open", url}, [opening](int status) {
        if (status == 0) {
            opening->answer(true);
            return;
        }
        Logf("xdg-open could not open %s (status %d)", opening->url.c_str(), status);
        // Answered already when the opener outlived its patience: then only told.
        opening->answer(false);
        OpenFailed(opening->url);
    });
    if (!started) {
        notOpened(true);
        return false;
    }
    // The record owns this timer, so a strong capture would tie the two in a cycle. The exit
    // callback given to run keeps the record alive meanwhile.
    std::weak_ptr<Opening> weak = opening;
    // Set after run has returned without risk of missing the end: run reports an exit only from a
    // later timer tick, and the answer then cancels this timer.
    opening->patience = Timer::scheduled(kOpenerPatienceSeconds, false, [weak](Timer&) {
        if (auto still = weak.lock()) {
            Logf("xdg-open still runs for %s: taken as opened", still->url.c_str());
            still->answer(true);
        }
    });
    return true;
}

void DesktopPrograms::setOpenFailedHandler(std::function<void(const std::string& url)> handler) {
    openFailedHandler() = std::move(handler);
}

}  // namespace platform::ui
