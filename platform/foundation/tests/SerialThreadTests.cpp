#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Thread.h"

namespace {

using platform::SerialThread;

// Jobs handed over from several threads at once run one at a time, each
// thread's in the order it handed them, all on the serial thread; a run()
// from the serial thread itself answers at once instead of waiting for
// itself; performThen's answer is applied on the main loop.
TEST(SerialThreadTest, JobsRunOneAtATimeInOrderAndAnswersReachTheMainLoop) {
    static auto* serial = new SerialThread("serial-test");
    constexpr int kThreads = 4, kEach = 200;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> running{0}, overlaps{0}, elsewhere{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                serial->perform([&, t, i] {
                    if (running.fetch_add(1) != 0) ++overlaps;
                    if (!serial->isCurrent()) ++elsewhere;
                    {
                        std::lock_guard lock(mutex);
                        seen[std::size_t(t)].push_back(i);
                    }
                    --running;
                });
        });
    for (auto& thread : threads) thread.join();
    // Off the main thread, as a store's client waits.
    std::thread([&] { serial->drain(); }).join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(elsewhere, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[std::size_t(t)].size(), std::size_t(kEach)) << t;
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[std::size_t(t)][std::size_t(i)], i) << t;
    }

    int nested = 0;
    std::thread([&] { nested = serial->run([&] { return serial->run([] { return 7; }); }); }).join();
    EXPECT_EQ(nested, 7);

    bool applied = false, appliedOnMain = false;
    serial->performThen<int>([] { return 42; },
                             [&](int answer) {
                                 applied = answer == 42;
                                 appliedOnMain = platform::RunLoop::isMainThread();
                             });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return applied; }, 10));
    EXPECT_TRUE(appliedOnMain);
    EXPECT_FALSE(serial->isCurrent());
}

// What a job captured must be let go where its owner expects: a store whose
// close is handed to its thread must not be closed on the caller's because a
// copy of the job was left there. Each captured Held records how often it
// was copied and the thread its last reference went on.
struct Witness {
    std::string name;
    std::mutex* mutex;
    std::map<std::string, std::string>* lastOn;
    std::atomic<int> copies{0};
    ~Witness() {
        std::lock_guard lock(*mutex);
        (*lastOn)[name] = platform::Thread::currentName();
    }
};

struct Held {
    std::shared_ptr<Witness> witness;
    explicit Held(std::shared_ptr<Witness> w) : witness(std::move(w)) {}
    Held(const Held& other) : witness(other.witness) { ++witness->copies; }
    Held(Held&&) noexcept = default;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
};

struct Witnesses {
    std::mutex mutex;
    std::map<std::string, std::string> lastOn;
    std::vector<std::shared_ptr<Witness>> made;
    Held make(const std::string& name) {
        auto w = std::make_shared<Witness>();
        w->name = name;
        w->mutex = &mutex;
        w->lastOn = &lastOn;
        made.push_back(w);
        return Held(std::move(w));
    }
    // Lets go of the test's own references: the jobs hold the last ones.
    std::map<std::string, int> release() {
        std::map<std::string, int> copies;
        for (auto& w : made) copies[w->name] = w->copies;
        made.clear();
        return copies;
    }
    std::string on(const std::string& name) {
        std::lock_guard lock(mutex);
        auto it = lastOn.find(name);
        return it == lastOn.end() ? "(alive)" : it->second;
    }
};

// While the thread runs: every entry point moves what it is handed, and each
// part is let go on the thread expected of it.
TEST(SerialThreadTest, WhatAJobCapturedIsLetGoOnTheThreadThatRanIt) {
    static auto* serial = new SerialThread("serial-letgo");
    Witnesses w;
    // Held until every job is handed over, so that each part's last reference
    // is the one the serial thread or the main loop holds.
    std::mutex gate;
    std::unique_lock hold(gate);
    serial->perform([&gate] { std::lock_guard wait(gate); });

    serial->perform([h = w.make("perform")] { (void)h; });
    std::atomic<bool> applied{false};
    serial->performThen<int>([h = w.make("performThen job")] { return h.witness ? 1 : 0; },
                             [h = w.make("performThen apply"), &applied](int) { applied = h.witness != nullptr; });
    int ran = 0;
    std::thread client([&, h = w.make("run")]() mutable {
        ran = serial->run([h = std::move(h)] { return h.witness ? 7 : 0; });
    });
    const auto copies = w.release();
    hold.unlock();
    client.join();
    EXPECT_EQ(ran, 7);
    std::thread([] { serial->drain(); }).join();
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return applied.load(); }, 10));

    struct Case {
        const char* name;
        const char* letGoOn;
    } cases[] = {
        {"perform", "serial-letgo"},
        {"performThen job", "serial-letgo"},
        {"performThen apply", "main"},
        {"run", "serial-letgo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(copies.at(c.name), 0) << "a copy of the job was made";
        EXPECT_EQ(w.on(c.name), c.letGoOn);
    }
}

// While the process ends its workers and after: a job handed over while the
// thread is stopping still runs there and is let go there; once the thread
// has ended, or cannot start, a job runs and is let go on the thread that
// handed it over. Run in a child process (the workers are ended for good),
// which reports through a pipe.
TEST(SerialThreadTest, AJobHandedOverWhileStoppingOrAfterIsLetGoAtADefinedPlace) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        Witnesses w;
        auto* serial = new SerialThread("serial-stop");
        std::atomic<bool> busy{false}, release{false};
        serial->perform([&] {
            busy = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Started after the serial thread, so cancelled after it.
        std::atomic<bool> cancelled{false};
        platform::Thread::detachNew("stop-witness", [&](platform::Thread& self) {
            while (!self.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancelled = true;
        });
        std::thread ender([] { platform::Thread::endWorkers(); });
        while (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        serial->perform([h = w.make("while stopping")] { (void)h; });
        serial->performThen<int>([h = w.make("performThen while stopping")] { return h.witness ? 1 : 0; },
                                 [](int) {});
        w.release();
        release = true;
        ender.join();
        serial->perform([h = w.make("after its thread ended")] { (void)h; });
        auto* late = new SerialThread("serial-late");
        late->perform([h = w.make("first job after the workers ended")] { (void)h; });
        w.release();
        std::string said;
        for (const char* name : {"while stopping", "performThen while stopping", "after its thread ended",
                                 "first job after the workers ended"})
            said += std::string(name) + "=" + w.on(name) + "\n";
        [[maybe_unused]] auto n = ::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string heard;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(heard,
              "while stopping=serial-stop\n"
              "performThen while stopping=serial-stop\n"
              "after its thread ended=main\n"
              "first job after the workers ended=main\n");
}

}  // namespace
