// A page's own thread: its work runs off the main loop, what it tells the
// main loop arrives in order and never after the page is let go, a call
// into a busy page answers nothing after a short bound of the page's CPU
// (manual time or not), one merely not run yet still answers, and no
// page's thread outlives its page.

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Thread.h"
#include "platform/web/PageThread.h"
#include "platform/web/ScriptEngine.h"

namespace {

using platform::web::PageThread;
using platform::web::ScriptEngine;

// A step a page's job is held at until the test lets it go.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
    void hold() {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void waitReached() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

int ThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        count += line == name.substr(0, 15) ? 1 : 0;
    }
    closedir(dir);
    return count;
}

// Turns the loop until every page's thread has ended its work (each posts
// a task as it ends); false if one is still running after a minute.
bool PageThreadsEnded() {
    return platform::RunLoop::main().runUntil([] { return PageThread::running() == 0; }, 60);
}

// A call's answer, asked again while the page is busy past the bound (a
// machine loaded with other work may not run the page's thread in time).
std::optional<std::string> AnswerOf(PageThread& page, const std::function<std::string()>& fn) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (auto answer = page.call(fn, "an evaluation")) return answer;
    }
    return std::nullopt;
}

// Turns the loop until every job handed to `page` before has run.
bool Drained(PageThread& page) {
    bool done = false;
    page.perform([&page, &done] { page.tell([&done] { done = true; }); });
    return platform::RunLoop::main().runUntil([&] { return done; }, 60);
}

class PageThreadTest : public testing::Test {
protected:
    void TearDown() override {
        platform::Clock::useRealTime();
        EXPECT_TRUE(PageThreadsEnded());
        platform::RunLoop::main().runPending();
    }
};

TEST_F(PageThreadTest, ThePagesWorkRunsOffTheMainLoopAndItsMessagesArriveInOrder) {
    auto page = std::make_shared<PageThread>("http://ad.test/");
    std::vector<int> told;
    bool offMain = true;
    for (int job = 0; job < 10; ++job) {
        page->perform([&, job, page = page.get()] {
            offMain = offMain && !platform::RunLoop::isMainThread() && page->isCurrent();
            platform::AssertOffMainLoop("a page's script in a test");
            for (int i = 0; i < 10; ++i) page->tell([&told, n = job * 10 + i] { told.push_back(n); });
        });
    }
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return told.size() == 100; }, 60));
    EXPECT_TRUE(offMain);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(told[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(AnswerOf(*page, [] { return std::string("answer"); }), "answer");
    EXPECT_FALSE(page->isCurrent());
}

TEST_F(PageThreadTest, APageLetGoDeliversNothingLateAndRunsNothingMore) {
    struct Case {
        const char* name;
        bool destroy;  // let go by its owner (else stopped and kept)
    };
    const Case cases[] = {{"stopped", false}, {"let go", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<PageThread>("http://ad.test/");
        Latch held;
        int delivered = 0;
        bool laterRan = false;
        // Messages due on the main loop while the page's next job is held.
        page->perform([&, page = page.get()] {
            for (int i = 0; i < 5; ++i) page->tell([&delivered] { ++delivered; });
            held.hold();
        });
        page->perform([&] { laterRan = true; });
        held.waitReached();
        if (c.destroy) page.reset();
        else page->stop();
        held.release();
        platform::RunLoop::main().runFor(0.1);
        EXPECT_TRUE(PageThreadsEnded());
        EXPECT_EQ(delivered, 0);
        EXPECT_FALSE(laterRan);
        if (page) {
            page->perform([&] { laterRan = true; });
            EXPECT_EQ(page->call([] { return std::string("late"); }, "an evaluation"), std::nullopt);
            EXPECT_FALSE(laterRan);
        }
    }
}

TEST_F(PageThreadTest, ACallIntoABusyPageAnswersNothingAfterTheBoundAndIsLoggedOnceAPage) {
    struct Case {
        const char* name;
        bool manualTime;
        bool spinning;  // the page works on its CPU (else it is held, run by nobody: the backstop)
    };
    const Case cases[] = {
        {"working, real time", false, true},
        {"working, manual time nobody advances", true, true},
        {"never run, real time", false, false},
        {"never run, manual time nobody advances", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        auto page = std::make_shared<PageThread>("http://busy.test/");
        Latch held;
        std::atomic<bool> spin{true};
        if (c.spinning) {
            page->perform([&] {
                {
                    std::lock_guard<std::mutex> lock(held.mutex);
                    held.reached = true;
                }
                held.changed.notify_all();
                volatile unsigned long work = 0;
                while (spin.load()) work = work + 1;
            });
        } else {
            page->perform([&] { held.hold(); });
        }
        held.waitReached();
        // Manual time from here: a job handed over in it is waited for, and
        // the one that holds the page would be waited for to its backstop.
        if (c.manualTime) platform::Clock::useManualTime();
        bool lateRan = false;
        EXPECT_EQ(page->call(
                      [&] {
                          lateRan = true;
                          return std::string("late");
                      },
                      "an evaluation"),
                  std::nullopt);
        EXPECT_EQ(page->call([] { return std::string("late"); }, "a bridge's reply"), std::nullopt);
        int lines = 0;
        for (const auto& line : log.lines()) lines += line.find("busy.test") != std::string::npos ? 1 : 0;
        EXPECT_EQ(lines, 1) << testing::PrintToString(log.lines());
        // The page goes on: what was asked runs in its turn, its answer dropped.
        platform::Clock::useRealTime();
        spin = false;
        held.release();
        EXPECT_TRUE(Drained(*page));
        EXPECT_TRUE(lateRan);
        EXPECT_EQ(AnswerOf(*page, [] { return std::string("free"); }), "free");
        page.reset();
        EXPECT_TRUE(PageThreadsEnded());
    }
}

// Calls in a row into a page still at the work the first found it busy
// with: only the first waits its bound, the rest answer nothing at once
// (counted by kind: the calls whose wait ran out), the busy line is logged
// once, and what each asked still runs in its turn. Once the page's thread
// has done that work, the next call is answered as ever, and a page busy
// again is waited for again.
TEST_F(PageThreadTest, CallsIntoAPageStillBusyWithTheSameWorkWaitOnlyOnce) {
    struct Case {
        const char* name;
        bool manualTime;
    };
    const Case cases[] = {{"real time", false}, {"manual time nobody advances", true}};
    constexpr int kCalls = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        auto page = std::make_shared<PageThread>("http://still-busy.test/");
        // Spins on the page's thread until `spin` is cleared.
        std::atomic<bool> spin{true};
        auto busyWork = [&spin](Latch& started) {
            return [&spin, &started] {
                {
                    std::lock_guard<std::mutex> lock(started.mutex);
                    started.reached = true;
                }
                started.changed.notify_all();
                volatile unsigned long work = 0;
                while (spin.load()) work = work + 1;
            };
        };
        Latch first;
        page->perform(busyWork(first));
        first.waitReached();
        if (c.manualTime) platform::Clock::useManualTime();
        const std::size_t waitedBefore = PageThread::callsWaitedOut();
        std::vector<int> ran;
        for (int call = 0; call < kCalls; ++call) {
            EXPECT_EQ(page->call(
                          [&ran, call] {
                              ran.push_back(call);
                              return std::string("late");
                          },
                          "an evaluation"),
                      std::nullopt);
        }
        EXPECT_EQ(PageThread::callsWaitedOut() - waitedBefore, 1u) << "each call waited its own bound";
        int lines = 0;
        for (const auto& line : log.lines()) lines += line.find("still-busy.test") != std::string::npos ? 1 : 0;
        EXPECT_EQ(lines, 1) << testing::PrintToString(log.lines());

        // The page ends that work: what was asked ran, in order, and the
        // next call is waited for and answered.
        platform::Clock::useRealTime();
        spin = false;
        EXPECT_TRUE(Drained(*page));
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(page->call([] { return std::string("free"); }, "an evaluation"), "free");

        // Busy again: the first call waits its bound again.
        spin = true;
        Latch again;
        page->perform(busyWork(again));
        again.waitReached();
        if (c.manualTime) platform::Clock::useManualTime();
        const std::size_t waitedAgain = PageThread::callsWaitedOut();
        EXPECT_EQ(page->call([] { return std::string("late"); }, "an evaluation"), std::nullopt);
        EXPECT_EQ(PageThread::callsWaitedOut() - waitedAgain, 1u) << "a page busy again was not waited for";
        platform::Clock::useRealTime();
        spin = false;
        EXPECT_TRUE(Drained(*page));
        page.reset();
        EXPECT_TRUE(PageThreadsEnded());
    }
}

// A page whose thread waits (for a core on a busy machine, here for a
// latch) uses none of its bound: its answer comes once it has run, however
// long after the bound's own length in real time, up to the backstop.
TEST_F(PageThreadTest, APageThatIsSlowToBeRunButNotBusyStillAnswers) {
    platform::LogCapture log;
    auto page = std::make_shared<PageThread>("http://slow.test/");
    Latch held;
    page->perform([&] { held.hold(); });
    held.waitReached();
    std::thread releaser([&held] {
        std::this_thread::sleep_for(std::chrono::duration<double>(PageThread::kCallBackstop / 4));
        held.release();
    });
    EXPECT_EQ(page->call([] { return std::string("answer"); }, "an evaluation"), "answer");
    releaser.join();
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("slow.test"), std::string::npos) << line;
}

// A page's script engine made, run and let go on its page's thread: its
// timers are due on the main loop, which only hands them over, and fire
// there; a callback that spins is stopped at its slice of the page
// thread's CPU while the main loop turns on.
TEST_F(PageThreadTest, AScriptEngineLivesOnItsPagesThreadWithItsTimersFiringThere) {
    struct Host : platform::web::ScriptHost {
        PageThread* thread = nullptr;
        std::vector<std::string> titles;  // set from scripts, each on the page's thread
        bool offThread = false;
        void scriptNavigate(const std::string&, bool) override {}
        void scriptReload() override {}
        void scriptLoadFrame(const std::string&) override {}
        void scriptLoadImage(const std::string&) override {}
        void scriptWrite(const std::string&) override {}
        std::string scriptDocumentURL() override { return "http://ad.test/"; }
        std::string scriptTitle() override { return titles.empty() ? std::string() : titles.back(); }
        void scriptSetTitle(const std::string& title) override {
            offThread = offThread || !thread->isCurrent();
            titles.push_back(title);
        }
        std::string scriptCookie() override { return {}; }
        void scriptSetCookie(const std::string&) override {}
        std::string scriptUserAgent() override { return "test"; }
        double scriptViewportWidth() override { return 320; }
        double scriptViewportHeight() override { return 50; }
    };
    platform::Clock::useManualTime();
    platform::LogCapture log;
    auto page = std::make_shared<PageThread>("http://ad.test/");
    auto host = std::make_shared<Host>();
    host->thread = page.get();
    // The engine is the page thread's alone: made, used and let go there.
    auto engine = std::make_shared<std::unique_ptr<ScriptEngine>>();
    std::weak_ptr<PageThread> weak = page;
    // Asked as a call, so that the timers are set before manual time moves.
    const auto setUp = [engine, host, weak] {
        *engine = std::make_unique<ScriptEngine>(*host);
        (*engine)->setTimerDispatch([weak, held = std::weak_ptr<std::unique_ptr<ScriptEngine>>(engine)](int id) {
            EXPECT_TRUE(platform::RunLoop::isMainThread());
            if (auto thread = weak.lock()) thread->perform([held, id] {
                auto engine = held.lock();
                if (engine && *engine) (*engine)->fireTimer(id);
            });
        });
        (*engine)->run("var n = 0; var every = setInterval(function () { document.title = 'tick' + (++n);"
                       "  if (n === 3) clearInterval(every); }, 400);"
                       "setTimeout(function () { document.title = 'once'; }, 1000);"
                       "var spins = 0; setInterval(function () { spins++; for (;;) {} }, 1000);",
                       "timers.js");
        return std::string("set");
    };
    ASSERT_EQ(AnswerOf(*page, setUp), "set");
    int turns = 0;
    auto counter = platform::Timer::scheduled(0.1, true, [&turns](platform::Timer&) { ++turns; });
    platform::RunLoop::main().runFor(2.5);
    counter->invalidate();
    const auto evaluate = [&](const char* code) {
        return AnswerOf(*page, [engine, code] { return (*engine)->evaluate(code); });
    };
    EXPECT_EQ(evaluate("n + ',' + spins"), "3,2");
    EXPECT_EQ(host->titles, (std::vector<std::string>{"tick1", "tick2", "once", "tick3"}));
    EXPECT_FALSE(host->offThread);
    EXPECT_TRUE(log.contains("running longer than")) << testing::PrintToString(log.lines());
    EXPECT_GE(turns, 24) << turns;
    // Let go on its thread; its timers with it.
    page->perform([engine] { engine->reset(); });
    platform::Clock::useRealTime();
    EXPECT_TRUE(Drained(*page));
    platform::Clock::useManualTime();
    platform::RunLoop::main().runFor(2);
    page.reset();
}

// A page let go while its script works inside one call: the call ends at
// its engine's next report of work, not at its slice nor after the job, and
// no run of the page starts after it, so its thread is given back at once.
// The engine is given no flag of its own: it reads its page thread's.
TEST_F(PageThreadTest, APageLetGoInsideOneCallEndsTheCallAtOnce) {
    // Holds the script at its title until the page is let go.
    struct Host : platform::web::ScriptHost {
        Latch held;
        void scriptNavigate(const std::string&, bool) override {}
        void scriptReload() override {}
        void scriptLoadFrame(const std::string&) override {}
        void scriptLoadImage(const std::string&) override {}
        void scriptWrite(const std::string&) override {}
        std::string scriptDocumentURL() override { return "http://ad.test/"; }
        std::string scriptTitle() override { return {}; }
        void scriptSetTitle(const std::string& title) override {
            if (title == "go") held.hold();
        }
        std::string scriptCookie() override { return {}; }
        void scriptSetCookie(const std::string&) override {}
        std::string scriptUserAgent() override { return "test"; }
        double scriptViewportWidth() override { return 320; }
        double scriptViewportHeight() override { return 50; }
    };
    struct Case {
        const char* name;
        const char* call;
    };
    const Case cases[] = {
        {"an endless loop", "for (;;) {}"},
        {"a backtracking pattern", "/(a|aa)*b/.test('a'.repeat(40));"},
        {"a case-insensitive pattern compiled", "new RegExp('[\\\\u0000-\\\\uffff]'.repeat(60), 'i');"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        auto page = std::make_shared<PageThread>("http://ad.test/");
        auto host = std::make_shared<Host>();
        struct Seen {
            bool ran = true;
            bool timedOut = false;
            double work = 0;
            bool ranAfter = true;
        };
        auto seen = std::make_shared<Seen>();
        page->perform([host, seen, code = std::string(c.call)] {
            ScriptEngine engine(*host, 120);
            // Only the stop, not the slice's CPU, may end the call early.
            engine.setCPUBackstop(false);
            seen->ran = engine.run("document.title = 'go'; " + code, "call.js");
            seen->timedOut = engine.lastRunTimedOut();
            seen->work = engine.lastRunWork();
            seen->ranAfter = engine.run("var after = 1;", "after.js");
        });
        host->held.waitReached();
        page.reset();
        host->held.release();
        EXPECT_TRUE(PageThreadsEnded());
        EXPECT_FALSE(seen->ran);
        EXPECT_TRUE(seen->timedOut);
        // A check's worth of work at most: stopped long before its slice.
        EXPECT_LT(seen->work, ScriptEngine::kScriptSlice / 2);
        EXPECT_FALSE(seen->ranAfter);
        EXPECT_FALSE(log.contains("running longer than")) << testing::PrintToString(log.lines());
    }
}

// A thread's CPU clock starts at zero: a page whose thread has not yet
// started (held here before it can publish its clock) has used none, so a
// call made before it runs is bounded by its CPU like any other, not left
// to the real backstop alone.
TEST_F(PageThreadTest, APageNotYetStartedCountsItsCPUFromZero) {
    Latch held;
    platform::web::PageThread::startGate().set([&held] { held.hold(); });
    auto page = std::make_shared<PageThread>("http://new.test/");
    held.waitReached();
    platform::web::PageThread::startGate().set(nullptr);
    EXPECT_EQ(page->cpuSeconds(), std::optional<double>(0.0));
    std::thread releaser([&held] {
        std::this_thread::sleep_for(std::chrono::duration<double>(PageThread::kCallBackstop / 4));
        held.release();
    });
    EXPECT_EQ(AnswerOf(*page, [] { return std::string("first"); }), "first");
    releaser.join();
    const std::optional<double> used = page->cpuSeconds();
    ASSERT_TRUE(used.has_value());
    EXPECT_GE(*used, 0.0);
    page.reset();
    EXPECT_TRUE(PageThreadsEnded());
}

// A message the main loop delivers may call into its page, and the call
// would deliver what the page told before its answer: the messages told
// after the one under way still come after it returns, in order.
TEST_F(PageThreadTest, AMessageThatCallsIntoItsPageLeavesTheMessagesAfterItInOrder) {
    auto page = std::make_shared<PageThread>("http://ad.test/");
    std::vector<std::string> seen;
    PageThread* thread = page.get();
    page->perform([&seen, thread] {
        thread->tell([&seen, thread] {
            seen.push_back("first begins");
            const auto answer = AnswerOf(*thread, [&seen, thread] {
                thread->tell([&seen] { seen.push_back("told while answering"); });
                return std::string("answer");
            });
            seen.push_back("first ends with " + answer.value_or("nothing"));
        });
        thread->tell([&seen] { seen.push_back("second"); });
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return seen.size() >= 4; }, 60));
    EXPECT_EQ(seen, (std::vector<std::string>{"first begins", "first ends with answer", "second",
                                              "told while answering"}));
}

// In manual time the main loop waits for what it hands a page; a job the
// page hands itself on the way (a "javascript:" navigation runs once the
// script that asked for it has returned) is part of that work.
TEST_F(PageThreadTest, InManualTimeAJobThePageHandsItselfIsWaitedForToo) {
    platform::Clock::useManualTime();
    auto page = std::make_shared<PageThread>("http://ad.test/");
    PageThread* thread = page.get();
    std::atomic<int> ran{0};
    page->perform([thread, &ran] {
        thread->perform([thread, &ran] {
            ++ran;
            thread->perform([&ran] { ++ran; });
        });
    });
    EXPECT_EQ(ran.load(), 2);
}

TEST_F(PageThreadTest, NoPagesThreadOutlivesItsPage) {
    std::vector<std::shared_ptr<PageThread>> pages;
    for (int i = 0; i < 8; ++i) pages.push_back(std::make_shared<PageThread>("http://ad.test/"));
    for (auto& page : pages) page->perform([] {});
    EXPECT_EQ(AnswerOf(*pages.front(), [] { return std::string("up"); }), "up");
    pages.clear();
    EXPECT_TRUE(PageThreadsEnded());
    // And the threads themselves (each leaves just after it says so; on a
    // busy machine that may be a while, so the bound only stops a hang).
    for (int turn = 0; turn < 6000 && ThreadsNamed(PageThread::kThreadName) > 0; ++turn) {
        platform::RunLoop::main().runFor(0.01);
    }
    EXPECT_EQ(ThreadsNamed(PageThread::kThreadName), 0);
}

}  // namespace
