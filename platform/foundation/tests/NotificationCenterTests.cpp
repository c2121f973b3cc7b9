/*
 * Checks which observers a post reaches, in what order, on which thread and with what contents.
 * Tests register callbacks with the shared default center, post, and compare the fixture's list of
 * recorded calls with the expected one. Posting is synchronous, so that list can be read as soon
 * as post returns; the delayed post instead needs the main run loop to run. Observers and senders
 * are plain addresses used for identity, which is why ints can stand for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace platform {
namespace {

class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenter& center() { return NotificationCenter::defaultCenter(); }
    // Each delivery adds "label:name", so one list shows who was called, for which notification
    // and in what order. The label is captured by copy because the callback outlives this call.
    NotificationCenter::Callback record(std::string label) {
        return [this, label](const Notification& n) { calls.push_back(label + ":" + n.name); };
    }
    std::vector<std::string> calls;
    // Distinct addresses to stand for observers and senders.
    int a = 0, b = 0, c = 0, sender1 = 0, sender2 = 0;
};

TEST_F(NotificationCenterTest, DeliversInRegistrationOrderByNameAndSender) {
    center().addObserver(&a, "Radio_Started", nullptr, record("a"));
    center().addObserver(&b, "", nullptr, record("b-any"));
    center().addObserver(&c, "Radio_Started", &sender1, record("c-sender1"));
    center().addObserver(&a, "Radio_Buffering", nullptr, record("a"));

    center().post("Radio_Started", &sender1);
    center().post("Radio_Started", &sender2);
    // A post without a sender still reaches observers that asked for no particular one. Here b-any
    // comes before a, because a's registration for this name was made last; an observer's earlier
    // registration under another name gives it no priority.
    center().post("Radio_Buffering");
    center().post("Other");
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "a:Radio_Started", "b-any:Radio_Started", "c-sender1:Radio_Started",
                         "a:Radio_Started", "b-any:Radio_Started",
                         "b-any:Radio_Buffering", "a:Radio_Buffering",
                         "b-any:Other"}));
}

TEST_F(NotificationCenterTest, CarriesSenderAndUserInfo) {
    Notification seen;
    // The notification is copied out, so its name, sender and user info can be checked after the
    // post has ended.
    center().addObserver(&a, "Radio_SongInfo", nullptr, [&](const Notification& n) { seen = n; });
    center().post("Radio_SongInfo", &sender1, Value::dict({{"artist", "X"}, {"title", "Y"}}));
    EXPECT_EQ(seen.name, "Radio_SongInfo");
    EXPECT_EQ(seen.object, &sender1);
    EXPECT_EQ(seen.userInfo["artist"].asString(), "X");
    EXPECT_EQ(seen.userInfo["title"].asString(), "Y");
}

TEST_F(NotificationCenterTest, RemovesEverywhereOrForOneNameAndSender) {
    center().addObserver(&a, "One", nullptr, record("a"));
    center().addObserver(&a, "Two", nullptr, record("a"));
    center().addObserver(&a, "Two", &sender1, record("a-s1"));
    center().addObserver(&b, "One", nullptr, record("b"));

    // Takes away only the registration made with sender1. The one for "Two" without a sender stays
    // and still matches a post from sender1, hence a single "a:Two".
    center().removeObserver(&a, "Two", &sender1);
    center().post("Two", &sender1);
    EXPECT_EQ(calls, std::vector<std::string>{"a:Two"});

    calls.clear();
    center().removeObserver(&a, "Two", nullptr);  // any sender
    center().post("Two", &sender1);
    center().post("One");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:One", "b:One"}));

    calls.clear();
    center().addObserver(&a, "Three", nullptr, record("a"));
    center().removeObserver(&a);
    center().post("One");
    center().post("Three");
    EXPECT_EQ(calls, std::vector<std::string>{"b:One"});

    calls.clear();
    center().addObserver(&c, "Four", &sender1, record("c"));
    center().removeObserver(&c, "", &sender2);  // another sender: stays
    center().post("Four", &sender1);
    center().removeObserver(&c, "", nullptr);  // any name, any sender
    center().post("Four", &sender1);
    EXPECT_EQ(calls, std::vector<std::string>{"c:Four"});
}

TEST_F(NotificationCenterTest, ObserverRemovedByAnEarlierObserverIsNotCalled) {
    center().addObserver(&a, "Event", nullptr, [&](const Notification& n) {
        calls.push_back("a");
        // The post is already under way when b goes, so the center has to check that a
        // registration still stands just before calling it; a list fixed at the start of the post
        // would still reach b.
        center().removeObserver(&b);
    });
    center().addObserver(&b, "Event", nullptr, record("b"));
    center().addObserver(&c, "Event", nullptr, record("c"));
    center().post("Event");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c:Event"}));
}

TEST_F(NotificationCenterTest, ObserversMayChangeRegistrationsAndPostFromACallback) {
    center().addObserver(&a, "Outer", nullptr, [&](const Notification&) {
        calls.push_back("a:Outer");
        center().addObserver(&b, "Outer", nullptr, record("b"));  // only from the next post
        // A nested post is delivered in full before it returns, so "c:Inner" falls between the two
        // entries that a records.
        center().post("Inner");
        center().removeObserver(&a);  // itself, while running
        // Uses the captured fixture after the registration has been removed, so the center must
        // keep a running callback alive until it returns.
        calls.push_back("a:still running");
    });
    center().addObserver(&c, "Inner", nullptr, record("c"));
    center().post("Outer");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:Outer", "c:Inner", "a:still running"}));
    calls.clear();
    center().post("Outer");
    EXPECT_EQ(calls, std::vector<std::string>{"b:Outer"});
}

TEST_F(NotificationCenterTest, DeliversOnThePostingThread) {
    std::string thread;
    center().addObserver(&a, "Event", nullptr, [&](const Notification&) { thread = Thread::currentName(); });
    Thread worker("poster", [&](Thread&) { center().post("Event"); });
    worker.start();
    // The join orders the worker's write to the string before the read below, so the string needs
    // no lock.
    worker.join();
    EXPECT_EQ(thread, "poster");
    center().post("Event");
    EXPECT_EQ(thread, "main");
}

TEST_F(NotificationCenterTest, ConcurrentPostsAndRegistrationsAreSafe) {
    std::atomic<int> delivered{0};
    center().addObserver(&a, "Tick", nullptr, [&](const Notification&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread's own local gives it a distinct observer address, so removing it leaves
            // the other threads' registrations and the "Tick" one alone. Four threads posting 200
            // times each make the 800 deliveries.
            int mine = 0;
            for (int i = 0; i < 200; ++i) {
                center().addObserver(&mine, "Other", nullptr, [](const Notification&) {});
                center().post("Tick");
                center().removeObserver(&mine);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(delivered.load(), 800);
}

TEST_F(NotificationCenterTest, DelayedPostArrivesOnTheMainLoop) {
    Clock::useManualTime(100);
    double at = 0;
    center().addObserver(&a, "Later", nullptr, [&](const Notification& n) {
        at = Clock::now();
        calls.push_back(n.userInfo["k"].asString());
    });
    center().postAfterDelay(Notification{"Later", nullptr, Value::dict({{"k", "v"}})}, 2);
    EXPECT_TRUE(calls.empty());
    // Five seconds pass the due time of 100 + 2. The callback must see the clock at exactly 102,
    // so the loop may not jump to 105 before delivering.
    RunLoop::main().runFor(5);
    EXPECT_EQ(calls, std::vector<std::string>{"v"});
    EXPECT_EQ(at, 102.0);
}

TEST_F(NotificationCenterTest, ResetDropsEveryRegistration) {
    center().addObserver(&a, "", nullptr, record("a"));
    center().reset();
    center().post("Anything");
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace platform
