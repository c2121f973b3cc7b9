#pragma once
// Running the tavio program as a child of a test: every service address
// pointed at the simulator, its stdout read as it arrives (a watcher sees it
// so far, with the child's pid), its stderr into a file, and a bound on the
// whole run after which it is killed and the test fails.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace apptest {

// The settings that name a service's address (Info.plist keys, environment first).
inline constexpr const char* kServiceKeys[] = {
    "TavioGuideServiceURL",       "TavioStreamProviderURL", "TavioRelayServiceURL",
    "TavioPlayHistoryServiceURL", "TavioConfigurationURL",  "TavioSiteIDServiceURL",
    "TavioPrerollServiceURL",     "TavioEmailRequestServiceURL", "TavioAudienceMeasurementURL",
    "TavioSupportTraceURL",       "TavioWarblerAPIURL",     "TavioPlazaDialogURL",
    "TavioPlazaGraphURL",         "TavioPlazaRESTURL",
    // The mediation layer and the ad networks it hands slots to.
    "TavioMediationAdServerURL",  "TavioMediationStaticContentURL", "TavioKestrelAdServerURL",
    "TavioMeridianAdServerURL",   "TavioVireoAdServerURL",  "TavioVireoPlazaRESTURL",
    "TavioLuminaTrackingServerURL", "TavioLuminaAdServerURL", "TavioLuminaLibServerURL"};

// Generous bounds for a loaded machine: a step of the headless script may
// wait this long, a whole run (start-up 2 s and the script) this long before
// it is killed.
inline constexpr const char* kStepSeconds = "40";
inline constexpr double kRunBoundSeconds = 100;

struct TavioRun {
    int status = -1;  // exit status; -1 when killed, ended by a signal or not started
    int signal = 0;   // the signal that ended it
    std::string out;  // everything it printed on stdout

    bool printed(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
    std::size_t count(const std::string& line) const {
        std::size_t n = 0;
        for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    }
};

// This process's environment without the entries that begin with any of `dropped`.
inline std::vector<std::string> InheritedEnvironment(std::initializer_list<std::string_view> dropped) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        if (std::none_of(dropped.begin(), dropped.end(), [&](std::string_view p) { return entry.starts_with(p); }))
            env.emplace_back(entry);
    }
    return env;
}

// The last `bytes` of the file at `path` (empty when it cannot be read).
inline std::string FileTail(const std::string& path, std::size_t bytes) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    const off_t size = lseek(fd, 0, SEEK_END);
    const off_t from = size > off_t(bytes) ? size - off_t(bytes) : 0;
    std::string tail(std::size_t(size - from), '\0');
    const ssize_t n = size > 0 ? pread(fd, tail.data(), tail.size(), from) : 0;
    close(fd);
    tail.resize(n > 0 ? std::size_t(n) : 0);
    return tail;
}

// Runs `args` (the program first) with exactly `env`; stderr goes to `errPath`.
inline TavioRun RunChild(std::vector<std::string> args, std::vector<std::string> env, const std::string& errPath,
                         const std::function<void(pid_t, const std::string&)>& watch, double runBoundSeconds) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    TavioRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        close(pipeFds[0]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(runBoundSeconds);
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "tavio ran longer than " << runBoundSeconds << " s";
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, int(std::min<long long>(left.count(), 500))) <= 0) continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.out.append(buffer, std::size_t(n));
        if (watch) watch(pid, run.out);
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    // A run that did not end well says why on stderr (a sanitizer's report,
    // a failed assertion): the test's message carries its end.
    if (run.status != 0) run.out += "--- stderr (end) ---\n" + FileTail(errPath, 16 * 1024);
    return run;
}

}  // namespace apptest
