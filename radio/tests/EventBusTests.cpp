/*
 * Checks the static functions of CEventMgr with handlers that write into locals captured by
 * reference. Observers and senders are given as plain addresses, so simple ints can play both
 * parts. Registrations are made through static calls and not tied to a test's scope, so each test
 * ends by unregistering its observers; a handler left behind would write to dead locals at the
 * next event of its name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Thread.h"
#include "radio/CEventMgr.h"
#include "radio/RadioEvents.h"

namespace radio {
namespace {

using platform::Notification;

TEST(EventBus, DeliversInRegistrationOrderWithSenderAndUserInfo) {
    std::vector<std::string> calls;
    int first = 0, second = 0, sender = 0;
    // The observer named second registers first, so the list expected below follows registration
    // and not the order of declaration.
    CEventMgr::Register(&second, [&](const Notification& n) {
        calls.push_back("second:" + n.userInfo["title"].asString());
        EXPECT_EQ(n.object, &sender);
    }, kRadioSongInfoEvent);
    CEventMgr::Register(&first, [&](const Notification& n) {
        calls.push_back("first:" + n.userInfo["title"].asString());
    }, kRadioSongInfoEvent);

    CEventMgr::FireEvent(&sender, kRadioSongInfoEvent, platform::Value::dict({{"title", "Song"}}));
    EXPECT_EQ(calls, (std::vector<std::string>{"second:Song", "first:Song"}));

    CEventMgr::Unregister(&first);
    CEventMgr::Unregister(&second);
}

TEST(EventBus, UnregisterRemovesEveryEventOrJustOne) {
    int observer = 0;
    int started = 0, buffering = 0;
    auto registerBoth = [&] {
        CEventMgr::Register(&observer, [&](const Notification&) { ++started; }, kRadioStartedEvent);
        CEventMgr::Register(&observer, [&](const Notification&) { ++buffering; }, kRadioBufferingEvent);
    };

    registerBoth();
    // Takes away one of the observer's two handlers. The started event then reaches nobody and the
    // buffering event still counts once, hence 0 and 1.
    CEventMgr::Unregister(&observer, kRadioStartedEvent);
    CEventMgr::FireEvent(nullptr, kRadioStartedEvent);
    CEventMgr::FireEvent(nullptr, kRadioBufferingEvent);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(buffering, 1);

    // Drops the buffering handler left from the first half, so registerBoth starts again from no
    // registrations. The counters are not reset: staying at 0 and 1 shows that neither later event
    // was delivered.
    CEventMgr::Unregister(&observer);
    registerBoth();
    CEventMgr::Unregister(&observer);
    CEventMgr::FireEvent(nullptr, kRadioStartedEvent);
    CEventMgr::FireEvent(nullptr, kRadioBufferingEvent);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(buffering, 1);
}

TEST(EventBus, ErrorEventCarriesTheErrorUnderItsKey) {
    int observer = 0;
    std::optional<platform::Error> received;
    platform::Value info;
    CEventMgr::Register(&observer, [&](const Notification& n) {
        received = CEventMgr::ErrorFromNotification(n);
        info = n.userInfo;
    }, kFLVInfoFailedEvent);

    CEventMgr::FireErrorEvent(nullptr, kFLVInfoFailedEvent,
                              platform::Error(platform::kURLErrorDomain, -1001, "The request timed out."));
    // Stops the test here if no error arrived, since the lines below dereference the optional.
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->domain, platform::kURLErrorDomain);
    EXPECT_EQ(received->code, -1001);
    EXPECT_EQ(received->localizedDescription(), "The request timed out.");
    ASSERT_TRUE(info.isDictionary());
    EXPECT_EQ(info.size(), 1u);  // only "error"
    EXPECT_TRUE(info.contains(kEventErrorKey));

    CEventMgr::Unregister(&observer);
}

TEST(EventBus, DeliversSynchronouslyOnTheFiringThread) {
    int observer = 0;
    std::string handlerThread;
    CEventMgr::Register(&observer, [&](const Notification&) { handlerThread = platform::Thread::currentName(); },
                        kStationInfoByIDFailedEvent);
    platform::Thread worker("service-worker", [](platform::Thread&) {
        CEventMgr::FireEvent(nullptr, kStationInfoByIDFailedEvent);
    });
    worker.start();
    // After the join the worker's write to handlerThread is complete and visible, so the string
    // can be read without a lock.
    worker.join();
    // Delivered inside the firing call, on the worker: nothing was queued for the main thread.
    EXPECT_EQ(handlerThread, "service-worker");
    CEventMgr::Unregister(&observer);
}

}  // namespace
}  // namespace radio
