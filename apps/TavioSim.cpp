// tavio-sim: serves every simulated remote service on the loopback interface.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Scenario.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"

namespace {

// Prints the help to the stream given: stdout for --help, where it is the answer, and stderr after
// an unknown argument. The lists come from the registries, so a newly registered service or
// scenario appears without an edit here.
void usage(FILE* out) {
    // Default-constructed, so the figures in the text follow the struct's own defaults. The
    // arguments must stay in the order of the three %.0f and the %zu.
    const sim::Server::Limits limits;
    std::fprintf(out,
                 "Usage: tavio-sim [--port N] [--service NAME]... [--scenario NAME]\n"
                 "\n"
                 "Serves the simulated remote services of Tavio over HTTP/1.1 on 127.0.0.1\n"
                 "until it is stopped (Ctrl-C or SIGTERM). It prints its base URL first;\n"
                 "point the player's service addresses (Info.plist keys, or environment\n"
                 "variables of the same names) at that URL.\n"
                 "\n"
                 "It keeps no record of the requests it serves. A kept-alive connection\n"
                 "with no request closes after %.0f s, a request must arrive whole within\n"
                 "%.0f s, a client that reads nothing for %.0f s is dropped, and more than\n"
                 "%zu connections at once are answered 503.\n"
                 "\n"
                 "  --port N         listen on port N (default 8765, the address in Info.plist;\n"
                 "                   0: any free port)\n"
                 "  --service NAME   serve only this service (may be repeated; default all)\n"
                 "  --scenario NAME  arrange every service for one story to watch (see below);\n"
                 "                   it says on the output what it serves and records,\n"
                 "                   and \"scenario NAME arranged\" once it is in place\n"
                 "  --help           show this text\n"
                 "\n"
                 "Services:\n",
                 limits.idleSeconds, limits.requestSeconds, limits.sendSeconds, limits.maxConnections);
    for (const auto& service : sim::ServiceRegistry::all())
        std::fprintf(out, "  %-12s %s\n", service.name.c_str(), service.description.c_str());
    std::fprintf(out, "\nScenarios:\n");
    for (const auto& scenario : sim::ScenarioRegistry::all())
        std::fprintf(out, "  %-12s %s\n", scenario.name.c_str(), scenario.description.c_str());
}

// The scenario's lines go to the output as they come, from any thread.
void Say(const std::string& line) {
    // One mutex for all callers, so a line and its flush are finished before the next line begins.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::printf("%s\n", line.c_str());
    // Into a pipe or file stdout is buffered; without the flush a script waiting for the
    // "arranged" line could wait forever.
    std::fflush(stdout);
}

}  // namespace

// Exit status: 0 after --help or a stop signal, 1 when the server cannot start, 2 for a bad
// argument, name or combination.
int main(int argc, char** argv) {
    // The port the shipped Info.plist points every service at.
    int port = 8765;
    std::vector<std::string> services;
    std::optional<sim::Scenario> scenario;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        // An option given last, with no value after it, fails this test and ends in the
        // unknown-argument branch.
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // The range is checked on the long, before the cast to int. "80x" leaves end at the
            // "x" and is refused; 70000 parses whole but exceeds 65535.
            if (!end || *end || value < 0 || value > 65535) {
                std::fprintf(stderr, "tavio-sim: bad port %s\n", argv[i]);
                return 2;
            }
            port = static_cast<int>(value);
        } else if (arg == "--service" && i + 1 < argc) {
            services.emplace_back(argv[++i]);
        } else if (arg == "--scenario" && i + 1 < argc) {
            // A repeated --scenario replaces the earlier one, whereas --service adds up.
            scenario = sim::ScenarioRegistry::find(argv[++i]);
            if (!scenario) {
                std::fprintf(stderr, "tavio-sim: no scenario named %s (see --help)\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "tavio-sim: unknown argument %s\n\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit this mask, so a stop signal stays pending until sigwait takes it.
    // Unblocked, its default action would end the process before the teardown below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);

    sim::Server server(port);
    // Recorded requests serve a test's assertions; a running program has no
    // one to read them, so it keeps none (its memory stays flat).
    sim::Server::Limits limits = server.limits();
    limits.recordedRequests = 0;
    server.setLimits(limits);
    if (scenario && !services.empty()) {
        std::fprintf(stderr, "tavio-sim: a scenario arranges every service; --service goes without it\n");
        return 2;
    }
    if (services.empty()) {
        server.installAllServices();
    } else {
        for (const auto& name : services) {
            // Service names are checked only here, still before start, so a misspelt one ends the
            // run with nothing served.
            if (!server.installService(name)) {
                std::fprintf(stderr, "tavio-sim: no service named %s (see --help)\n", name.c_str());
                return 2;
            }
        }
    }
    std::string error;
    // Must come before the scenario is applied: the ads scenario, for one, builds absolute links
    // from baseURL().
    if (!server.start(&error)) {
        std::fprintf(stderr, "tavio-sim: cannot serve: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", server.baseURL().c_str());
    std::fflush(stdout);
    // Owns whatever the scenario must keep alive while it runs; for the ads scenario, its
    // analytics collector and tally.
    std::shared_ptr<void> arranged;
    if (scenario) {
        Say("scenario " + scenario->name + ": " + scenario->description);
        arranged = scenario->apply(server, Say);
        // The services answered before this as without the scenario: a
        // client that needs it waits for this line, not for the address.
        Say("scenario " + scenario->name + " arranged");
    }

    int received = 0;
    sigwait(&signals, &received);
    // Released while the server still runs. The ads scenario's request observer holds its tally
    // weakly, so a request arriving now is simply not counted.
    arranged.reset();
    server.stop();
    return 0;
}
