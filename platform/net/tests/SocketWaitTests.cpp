// Our one place for socket reads, writes and waits: each that can wait is
// reported when the main thread makes it, and a worker that makes it becomes
// a network worker, which the main thread may not join. What cannot wait (a
// look, a read or write that takes what is there) is no wait.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Thread.h"
#include "platform/net/SocketWait.h"
#include "platform/testing/MainThreadViolations.h"

namespace platform::net {
namespace {

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(SocketWaitTest, EveryReadWriteAndWaitOnTheMainThreadIsReported) {
    const struct {
        const char* name;
        std::function<void(SocketPair&)> call;
        std::vector<std::string> reported;
    } cases[] = {
        {"a write that may wait", [](SocketPair& p) { SendOnSocket(p.fds[0], "x", 1, 0); }, {"a socket write that waits"}},
        {"a read that may wait",
         [](SocketPair& p) {
             ::send(p.fds[0], "x", 1, 0);
             char byte;
             ReceiveFromSocket(p.fds[1], &byte, 1, 0);
         },
         {"a socket read that waits"}},
        {"a wait with a time",
         [](SocketPair& p) {
             pollfd f{p.fds[0], POLLOUT, 0};
             PollSockets(&f, 1, 5);
         },
         {"a wait on a socket"}},
        {"a transfer's own wait", [](SocketPair&) { NoteNetworkWait("a transfer"); }, {"a transfer"}},
        {"a look that does not wait",
         [](SocketPair& p) {
             pollfd f{p.fds[0], POLLOUT, 0};
             PollSockets(&f, 1, 0);
         },
         {}},
        {"a write of what there is room for", [](SocketPair& p) { SendOnSocket(p.fds[0], "x", 1, MSG_DONTWAIT); }, {}},
        {"a read of what has come",
         [](SocketPair& p) {
             char byte;
             ReceiveFromSocket(p.fds[1], &byte, 1, MSG_DONTWAIT);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ASSERT_GE(pair.fds[0], 0);
        {
            testing::MainThreadViolations violations;
            c.call(pair);
            EXPECT_EQ(violations.take(), c.reported);
        }
        // On a worker: nothing reported, and the worker is one of the network's
        // when it waited.
        testing::MainThreadViolations violations;
        Thread worker("SocketWorker", [&](Thread&) { c.call(pair); });
        worker.start();
        worker.join();
        const std::vector<std::string> onJoin =
            c.reported.empty() ? std::vector<std::string>{}
                               : std::vector<std::string>{"joining a network worker (SocketWorker)"};
        EXPECT_EQ(violations.take(), onJoin);
        EXPECT_EQ(worker.hasWaitedOnNetwork(), !c.reported.empty());
    }
}

}  // namespace
}  // namespace platform::net
