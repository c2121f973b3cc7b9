// The pixel queue holds whatever a server asks of it to its caps: however
// long the list, no more transfers (threads, sockets) run at once than the
// caps allow, no more wait per owner than its bound, every pixel gets one
// outcome within its bound, and the main loop does little per pixel. Time
// is manual: only the test moves the deadline on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/PixelQueue.h"
#include "platform/net/URLError.h"
#include "platform/net/tests/NetTestSupport.h"
#include "platform/testing/Pump.h"
#include "platform/foundation/Log.h"
#include "sim/HeldRoute.h"
#include "sim/Misbehaviour.h"

using namespace platform;
using namespace platform::net;
using platform::testing::PumpUntil;

namespace {

struct Outcomes {
    std::map<PixelQueue::Outcome, int> count;
    std::vector<PixelQueue::Result> results;
    int total() const {
        int n = 0;
        for (const auto& [o, c] : count) n += c;
        return n;
    }
    PixelQueue::Completion record() {
        return [this](const PixelQueue::Result& r) {
            ++count[r.outcome];
            results.push_back(r);
        };
    }
};

class PixelQueueTest : public nettest::SimTest {
protected:
    void SetUp() override {
        nettest::SimTest::SetUp();
        Clock::useManualTime();
        server.route("GET", "/px", [](const sim::Request&) { return sim::Response::text("GIF89a", "image/gif"); });
    }
    void TearDown() override {
        server.clearMisbehaviours();
        server.releaseStalls();
        nettest::SimTest::TearDown();
        Clock::useRealTime();
    }
    static PixelQueue::Limits Small() {
        PixelQueue::Limits limits;
        limits.maximumTransfers = 4;
        limits.maximumTransfersPerOwner = 2;
        limits.maximumQueuedPerOwner = 8;
        limits.transferDeadline = 30;
        limits.maximumBodyLength = 4096;
        return limits;
    }
    URL pixel(int i) { return *URL::fromString(server.url("/px?n=" + std::to_string(i))); }
};

// The largest lists a server can hand in, over one or several owners, while
// every answer stalls: the caps hold, the rest is refused, and once the
// deadline passes every pixel has had exactly one outcome.
TEST_F(PixelQueueTest, CapsHoldForTheLargestListsAndEveryPixelEndsOnce) {
    struct Case {
        const char* name;
        int owners;
        int pixelsPerOwner;
    };
    const Case cases[] = {
        {"one pixel", 1, 1},
        {"one owner, a list at its bound", 1, 2 + 8},
        {"one owner, 1000 pixels", 1, 1000},
        {"three owners, 1000 pixels each", 3, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setMisbehaviour("/px", sim::Misbehaviour::stallAfterHead());
        server.clearRequests();
        PixelQueue queue(Small());
        const auto limits = queue.limits();
        Outcomes outcomes;
        std::vector<PixelQueue::Owner> owners;
        for (int o = 0; o < c.owners; ++o) owners.push_back(PixelQueue::makeOwner());
        int accepted = 0;
        for (int i = 0; i < c.pixelsPerOwner; ++i)
            for (auto owner : owners) accepted += queue.enqueue(owner, pixel(i), outcomes.record()) != 0;

        // What is held is what runs and what waits; the rest is refused.
        EXPECT_EQ(static_cast<std::size_t>(accepted), queue.running() + queue.queued());
        const std::size_t expectRunning =
            std::min<std::size_t>(limits.maximumTransfers,
                                  std::min<std::size_t>(c.pixelsPerOwner, limits.maximumTransfersPerOwner) * c.owners);
        EXPECT_EQ(queue.running(), expectRunning);
        for (auto owner : owners) {
            EXPECT_LE(queue.running(owner), limits.maximumTransfersPerOwner);
            EXPECT_LE(queue.queued(owner), limits.maximumQueuedPerOwner);
        }
        // The refused hear so on a later turn; the others are held.
        ASSERT_TRUE(PumpUntil([&] { return outcomes.count[PixelQueue::Outcome::Refused] ==
                                           c.owners * c.pixelsPerOwner - accepted; }, 10));
        const auto reachedServer = [&] {
            return server.requestsTo("/px").size() ==
                   static_cast<std::size_t>(outcomes.count[PixelQueue::Outcome::Failed]) + queue.running();
        };
        EXPECT_TRUE(PumpUntil(reachedServer, 10));
        EXPECT_LE(queue.peakRunning(), limits.maximumTransfers);

        // Each deadline ends the running ones; the next start in their place.
        for (int round = 0; outcomes.total() < c.owners * c.pixelsPerOwner && round < 40; ++round) {
            EXPECT_TRUE(PumpUntil(reachedServer, 10));
            Clock::advance(limits.transferDeadline + 1);
            const int before = outcomes.total();
            PumpUntil([&] { return outcomes.total() > before; }, 10);
        }
        EXPECT_EQ(outcomes.total(), c.owners * c.pixelsPerOwner);
        EXPECT_EQ(outcomes.count[PixelQueue::Outcome::Failed], accepted);
        EXPECT_EQ(server.requestsTo("/px").size(), static_cast<std::size_t>(accepted));
        EXPECT_EQ(queue.running(), 0u);
        EXPECT_EQ(queue.queued(), 0u);
        EXPECT_LE(queue.peakRunning(), limits.maximumTransfers);
        server.clearMisbehaviours();
        server.releaseStalls();
    }
}

// Every way a server can hold a client ends as one failure at its bound,
// and the next pixel goes through.
TEST_F(PixelQueueTest, EveryPixelEndsAtItsBoundWithTheErrorThatSaysWhy) {
    struct Case {
        const char* name;
        sim::Misbehaviour how;
        bool endsByLength;
    };
    const Case cases[] = {
        {"trickle", sim::Misbehaviour::trickle(10), false},
        {"endless body", sim::Misbehaviour::endlessBody(), true},
        {"stall after the head", sim::Misbehaviour::stallAfterHead(), false},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength(), true},
    };
    server.route("GET", "/long", [](const sim::Request&) {
        return sim::Response::text(std::string(2048, 'x'), "image/gif");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setMisbehaviour("/long", c.how);
        PixelQueue queue(Small());
        Outcomes outcomes;
        queue.enqueue(PixelQueue::makeOwner(), *URL::fromString(server.url("/long")), outcomes.record());
        if (!c.endsByLength) {
            ASSERT_TRUE(server.waitForOpenConnections(1, 10));
            EXPECT_FALSE(PumpUntil([&] { return outcomes.total() > 0; }, 0.3));
            Clock::advance(queue.limits().transferDeadline + 1);
        }
        ASSERT_TRUE(PumpUntil([&] { return outcomes.total() > 0; }, 20));
        ASSERT_EQ(outcomes.count[PixelQueue::Outcome::Failed], 1);
        ASSERT_TRUE(outcomes.results[0].error.has_value());
        EXPECT_EQ(outcomes.results[0].error->code,
                  c.endsByLength ? kURLErrorDataLengthExceedsMaximum : kURLErrorTimedOut);

        server.clearMisbehaviours();
        server.releaseStalls();
        queue.enqueue(PixelQueue::makeOwner(), pixel(1), outcomes.record());
        ASSERT_TRUE(PumpUntil([&] { return outcomes.total() > 1; }, 20));
        EXPECT_EQ(outcomes.results[1].outcome, PixelQueue::Outcome::Finished);
        EXPECT_EQ(outcomes.results[1].statusCode, 200);
    }
}

TEST_F(PixelQueueTest, ARedirectOutOfTheWebIsTheEndAndIsNotFollowed) {
    server.route("GET", "/to-app", [](const sim::Request&) { return sim::Response::redirect("store://item/42"); });
    server.route("GET", "/to-px", [](const sim::Request&) { return sim::Response::redirect("/px?n=9"); });
    PixelQueue queue(Small());
    Outcomes outcomes;
    const auto owner = PixelQueue::makeOwner();
    queue.enqueue(owner, *URL::fromString(server.url("/to-app")), outcomes.record());
    queue.enqueue(owner, *URL::fromString(server.url("/to-px")), outcomes.record());
    ASSERT_TRUE(PumpUntil([&] { return outcomes.total() == 2; }, 20));
    for (const auto& r : outcomes.results) {
        EXPECT_EQ(r.outcome, PixelQueue::Outcome::Finished);
        EXPECT_FALSE(r.error.has_value());
    }
    std::vector<std::string> finals;
    for (const auto& r : outcomes.results) finals.push_back(r.finalURL.absoluteString());
    EXPECT_NE(std::find(finals.begin(), finals.end(), "store://item/42"), finals.end());
    EXPECT_NE(std::find(finals.begin(), finals.end(), server.url("/px?n=9")), finals.end());
    EXPECT_EQ(queue.running(), 0u);
}

// One owner's long stalled list does not keep another owner's pixel waiting.
TEST_F(PixelQueueTest, AnotherOwnerIsServedWhileOneOwnersListStalls) {
    server.route("GET", "/slow", [](const sim::Request&) { return sim::Response::text("x", "image/gif"); });
    server.setMisbehaviour("/slow", sim::Misbehaviour::stallAfterHead());
    auto limits = Small();
    limits.maximumTransfers = 3;
    PixelQueue queue(limits);
    Outcomes slow, quick;
    const auto a = PixelQueue::makeOwner();
    const auto b = PixelQueue::makeOwner();
    for (int i = 0; i < 10; ++i) queue.enqueue(a, *URL::fromString(server.url("/slow")), slow.record());
    EXPECT_EQ(queue.running(a), limits.maximumTransfersPerOwner);
    queue.enqueue(b, pixel(1), quick.record());
    ASSERT_TRUE(PumpUntil([&] { return quick.total() == 1; }, 20));
    EXPECT_EQ(quick.results[0].outcome, PixelQueue::Outcome::Finished);
    EXPECT_EQ(slow.total(), 0);
}

TEST_F(PixelQueueTest, ACancelledPixelIsNeverToldAndAQueuedOneNeverSent) {
    server.setMisbehaviour("/px", sim::Misbehaviour::stallAfterHead());
    PixelQueue queue(Small());
    Outcomes outcomes;
    const auto owner = PixelQueue::makeOwner();
    std::vector<PixelQueue::Ticket> tickets;
    for (int i = 0; i < 5; ++i) tickets.push_back(queue.enqueue(owner, pixel(i), outcomes.record()));
    EXPECT_EQ(queue.running(owner), 2u);
    EXPECT_EQ(queue.queued(owner), 3u);
    queue.cancel(tickets[4]);  // queued
    queue.cancel(tickets[0]);  // running: the next queued takes its slot
    EXPECT_EQ(queue.running(owner), 2u);
    EXPECT_EQ(queue.queued(owner), 1u);
    queue.cancelOwner(owner);
    EXPECT_EQ(queue.running(), 0u);
    EXPECT_EQ(queue.queued(), 0u);
    Clock::advance(queue.limits().transferDeadline + 1);
    PumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(outcomes.total(), 0);
    EXPECT_LE(server.requestsTo("/px").size(), 3u);
}

// A refusal is told on a later turn; an owner let go (an ad gone, its
// pixels cancelled) or a queue let go before that turn hears nothing of it,
// as of any other pixel of its own: its completion may hold what is gone.
TEST_F(PixelQueueTest, ARefusalIsNotToldOnceItsOwnerOrQueueIsGone) {
    server.setMisbehaviour("/px", sim::Misbehaviour::stallAfterHead());
    enum class Then { CancelOwner, DropQueue, Nothing };
    struct Case {
        const char* name;
        Then then;
        int told;
    };
    const Case cases[] = {
        {"nothing: both refusals are told", Then::Nothing, 2},
        {"the owner is cancelled", Then::CancelOwner, 0},
        {"the queue is let go", Then::DropQueue, 0},
    };
    const auto limits = Small();
    const std::size_t accepted = limits.maximumTransfersPerOwner + limits.maximumQueuedPerOwner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_unique<PixelQueue>(limits);
        Outcomes outcomes;
        const auto owner = PixelQueue::makeOwner();
        for (std::size_t i = 0; i < accepted + 2; ++i) queue->enqueue(owner, pixel(static_cast<int>(i)), outcomes.record());
        switch (c.then) {
        case Then::Nothing:
            break;
        case Then::CancelOwner:
            queue->cancelOwner(owner);
            break;
        case Then::DropQueue:
            queue.reset();
            break;
        }
        PumpUntil([] { return false; }, 0.3);
        EXPECT_EQ(outcomes.total(), c.told);
        EXPECT_EQ(outcomes.count[PixelQueue::Outcome::Refused], c.told);
        if (queue) queue->cancelOwner(owner);
        server.releaseStalls();
    }
}

// A pixel's address is the server's: one that is no web address (a local
// file, a pipe no one writes, another scheme) is never read. A read of a
// pipe blocks where no bound reaches it, so it would hold its slot, and with
// a few more every slot, for ever. Each ends at once as failed, and leaves
// every slot free.
TEST_F(PixelQueueTest, APixelThatIsNoWebAddressFailsAtOnceAndHoldsNoSlot) {
    const std::string folder = Paths::join(Paths::temporary(), "pixels-" + std::to_string(::getpid()));
    FileManager::defaultManager().createDirectory(folder, true);
    const std::string fifo = Paths::join(folder, "pipe");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = Paths::join(folder, "file");
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(file, Data::fromString("local")));
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"a pipe no one writes", "file://" + fifo},
        {"a local file", "file://" + file},
        {"another scheme", "ftp://127.0.0.1/px"},
    };
    auto limits = Small();
    limits.maximumTransfers = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelQueue queue(limits);
        Outcomes outcomes;
        const auto owner = PixelQueue::makeOwner();
        auto url = URL::fromString(c.url);
        ASSERT_TRUE(url);
        queue.enqueue(owner, *url, outcomes.record());
        queue.enqueue(owner, pixel(1), outcomes.record());
        Clock::advance(limits.transferDeadline + 1);
        EXPECT_TRUE(PumpUntil([&] { return outcomes.total() == 2; }, 5)) << "a pixel never ended";
        if (outcomes.results.empty()) continue;
        const auto& local = outcomes.results[0];
        EXPECT_EQ(local.outcome, PixelQueue::Outcome::Failed);
        EXPECT_EQ(local.error ? local.error->code : 0, kURLErrorUnsupportedURL);
        EXPECT_EQ(queue.running(), 0u);
        if (outcomes.results.size() == 2) {
            EXPECT_EQ(outcomes.results[1].outcome, PixelQueue::Outcome::Finished);
        }
    }
    // A reader still blocked on the pipe (without the refusal) is let go.
    const int end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (end >= 0) ::close(end);
    FileManager::defaultManager().removeItem(folder);
}

TEST_F(PixelQueueTest, APixelFromAWorkerIsHandedToTheMainLoop) {
    PixelQueue queue(Small());
    Outcomes outcomes;
    PixelQueue::Ticket ticket = 1;
    std::thread([&] { ticket = queue.enqueue(PixelQueue::makeOwner(), pixel(3), outcomes.record()); }).join();
    EXPECT_EQ(ticket, 0u);
    ASSERT_TRUE(PumpUntil([&] { return outcomes.total() == 1; }, 20));
    EXPECT_EQ(outcomes.results[0].outcome, PixelQueue::Outcome::Finished);
}

// Past a bound the newest pixel is refused, never an older one dropped: a
// list is fetched from its head. The refusals of one run are logged once,
// whatever their number, for the owner's bound and for the queue's.
TEST_F(PixelQueueTest, PastABoundTheNewestIsRefusedAndTheRunLoggedOnce) {
    struct Case {
        const char* name;
        int owners;
        int pixelsPerOwner;
        std::size_t maximumQueued;
        const char* line;
    };
    const Case cases[] = {
        {"one owner past its own bound", 1, 200, 1024, "an owner has"},
        {"several owners past the queue's bound", 3, 8, 10, "pixels wait"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/bound" + std::to_string(++round);
        sim::HeldRoute held(server, path, sim::Response::text("GIF89a", "image/gif"));
        auto limits = Small();
        limits.maximumQueued = c.maximumQueued;
        PixelQueue queue(limits);
        LogCapture log;
        Outcomes outcomes;
        std::vector<PixelQueue::Owner> owners;
        for (int o = 0; o < c.owners; ++o) owners.push_back(PixelQueue::makeOwner());
        std::vector<std::string> accepted;
        for (int i = 0; i < c.pixelsPerOwner; ++i)
            for (std::size_t o = 0; o < owners.size(); ++o) {
                const std::string target = path + "?o=" + std::to_string(o) + "&n=" + std::to_string(i);
                if (queue.enqueue(owners[o], *URL::fromString(server.url(target)), outcomes.record()) != 0)
                    accepted.push_back(target);
            }
        const int refused = c.owners * c.pixelsPerOwner - static_cast<int>(accepted.size());
        EXPECT_GT(refused, 0);
        ASSERT_TRUE(PumpUntil([&] { return outcomes.count[PixelQueue::Outcome::Refused] == refused; }, 10));
        std::size_t lines = 0;
        for (const auto& line : log.lines()) lines += line.find(c.line) != std::string::npos;
        EXPECT_EQ(lines, 1u) << "one line for the run";

        held.open();
        ASSERT_TRUE(PumpUntil([&] { return outcomes.total() == c.owners * c.pixelsPerOwner; }, 20));
        // What was accepted was the head of each owner's list.
        for (std::size_t o = 0; o < owners.size(); ++o) {
            int n = 0;
            for (const auto& target : accepted)
                if (target.starts_with(path + "?o=" + std::to_string(o) + "&"))
                    EXPECT_EQ(target, path + "?o=" + std::to_string(o) + "&n=" + std::to_string(n++));
        }
        EXPECT_EQ(held.arrivalCount(), accepted.size());
    }
}

// An owner with a life: letting it go drops what it has waiting (never
// sent, never told) and lets what runs end untold, however it is let go;
// a pixel a worker hands over for an owner gone by then is never sent.
TEST_F(PixelQueueTest, AnOwnerLetGoDropsWhatWaitsAndWhatRunsEndsUntold) {
    enum class How { OnTheMainThread, OnAWorker, HandedOverAfter };
    struct Case {
        const char* name;
        How how;
    };
    const Case cases[] = {
        {"let go on the main thread", How::OnTheMainThread},
        {"let go on a worker", How::OnAWorker},
        {"a pixel handed over from a worker after the owner is gone", How::HandedOverAfter},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/held" + std::to_string(++round);
        sim::HeldRoute held(server, path, sim::Response::text("GIF89a", "image/gif"));
        PixelQueue queue(Small());
        Outcomes outcomes;
        auto owner = std::make_unique<PixelOwner>(queue);
        const auto limits = queue.limits();
        const int listed = static_cast<int>(limits.maximumTransfersPerOwner) + 5;
        for (int i = 0; i < listed; ++i)
            owner->enqueue(*URL::fromString(server.url(path + "?n=" + std::to_string(i))), outcomes.record());
        ASSERT_TRUE(PumpUntil([&] { return held.held() == limits.maximumTransfersPerOwner; }, 10));
        EXPECT_EQ(owner->queued(), 5u);
        switch (c.how) {
        case How::OnTheMainThread:
            owner.reset();
            break;
        case How::OnAWorker: {
            std::thread([&] { owner.reset(); }).join();
            break;
        }
        case How::HandedOverAfter: {
            auto* raw = owner.get();
            std::thread([&] { raw->enqueue(*URL::fromString(server.url(path + "?late=1"))); }).join();
            owner.reset();
            break;
        }
        }
        ASSERT_TRUE(PumpUntil([&] { return queue.queued() == 0; }, 10));
        held.open();
        ASSERT_TRUE(PumpUntil([&] { return queue.running() == 0; }, 10));
        PumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(held.arrivalCount(), limits.maximumTransfersPerOwner) << "only what ran was sent";
        EXPECT_EQ(outcomes.total(), 0) << "nothing was told";
    }
}

}  // namespace
