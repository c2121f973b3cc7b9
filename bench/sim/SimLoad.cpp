// Loads the simulator with keep-alive clients on loopback for a few seconds:
// each client sends "GET /sim/ping" and reads the answer, over and over, on
// one connection (a new one after an error). Prints requests, requests per
// second, errors, and the server's resident memory before and after.
//   tavio_bench_sim_load [--seconds S] [--clients N] [--pid PID --port PORT]
// Without --pid/--port it serves in-process with the library's defaults (the
// window of recorded requests that tests use) and measures itself; with them
// it loads a running tavio-sim and measures that process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/Server.h"

namespace {

// "VmRSS" or "VmHWM" of a process, in KiB.
long memoryKiB(const std::string& pid, const std::string& field) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request and its whole answer on `fd`. True for "200" with the body "pong".
bool exchange(int fd, std::string& buffer) {
    static const std::string request = "GET /sim/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
    buffer.clear();
    std::size_t headEnd = std::string::npos, length = 0;
    char chunk[4096];
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = buffer.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const auto at = buffer.find("Content-Length: ");
                if (at == std::string::npos || at > headEnd) return false;
                length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
            }
        }
        if (headEnd != std::string::npos && buffer.size() >= headEnd + 4 + length) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, std::size_t(n));
    }
    return buffer.starts_with("HTTP/1.1 200 ") && buffer.compare(headEnd + 4, length, "pong") == 0 &&
           buffer.size() == headEnd + 4 + length;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    int clients = 8;
    std::string pid;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (arg == "--clients") clients = std::atoi(argv[i + 1]);
        else if (arg == "--pid") pid = argv[i + 1];
        else if (arg == "--port") port = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--clients N] [--pid PID --port PORT]\n", argv[0]);
            return 2;
        }
    }
    sim::Server inProcess;
    if (pid.empty()) {
        inProcess.installService("sim");
        std::string error;
        if (!inProcess.start(&error)) {
            std::fprintf(stderr, "cannot serve: %s\n", error.c_str());
            return 1;
        }
        port = inProcess.port();
        pid = "self";
    }

    const long before = memoryKiB(pid, "VmRSS");
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> done{0}, errors{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::string buffer;
            int fd = -1;
            std::uint64_t ok = 0, failed = 0;
            while (running) {
                if (fd < 0 && (fd = connectTo(port)) < 0) {
                    ++failed;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                if (exchange(fd, buffer)) {
                    ++ok;
                } else {
                    ++failed;
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0) ::close(fd);
            done += ok;
            errors += failed;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    running = false;
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Let the server close the connections before its memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long after = memoryKiB(pid, "VmRSS");
    const long peak = memoryKiB(pid, "VmHWM");

    std::printf("server            %s\n", pid == "self" ? "in-process library (recording window on)" : ("tavio-sim pid " + pid).c_str());
    std::printf("clients           %d keep-alive connections, %.1f s\n", clients, elapsed);
    std::printf("requests          %llu\n", static_cast<unsigned long long>(done.load()));
    std::printf("requests/second   %.0f\n", double(done.load()) / elapsed);
    std::printf("errors            %llu\n", static_cast<unsigned long long>(errors.load()));
    std::printf("RSS before        %ld KiB\n", before);
    std::printf("RSS after         %ld KiB (peak %ld KiB)\n", after, peak);
    return errors.load() == 0 ? 0 : 1;
}
