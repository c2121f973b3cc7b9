// Our one place for socket reads, writes, connects and waits: on the main
// thread each call must be one that cannot wait (a non-blocking descriptor,
// MSG_DONTWAIT, a poll that only looks) and any other is reported; off it
// anything goes, and a worker whose call could wait becomes a network
// worker, which the main thread may not join.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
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

void setNonBlocking(int fd, bool nonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// A connected pair, and a loopback listener with an unconnected socket, all
// blocking or all not.
struct Sockets {
    int fds[2] = {-1, -1};
    int listener = -1;
    int unconnected = -1;
    sockaddr_in address{};
    explicit Sockets(bool nonBlocking) {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 4);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int fd : {fds[0], fds[1], unconnected}) setNonBlocking(fd, nonBlocking);
    }
    ~Sockets() {
        for (int fd : {fds[0], fds[1], listener, unconnected}) ::close(fd);
    }
    bool ok() const { return fds[0] >= 0 && listener >= 0 && unconnected >= 0; }
};

TEST(SocketWaitTest, OnTheMainThreadOnlyACallThatCannotWaitPasses) {
    const struct {
        const char* name;
        bool nonBlocking;  // the descriptors' mode
        std::function<void(Sockets&)> call;
        std::vector<std::string> reported;
    } cases[] = {
        {"a write of a blocking socket", false, [](Sockets& p) { SendOnSocket(p.fds[0], "x", 1, 0); },
         {"a socket write that waits"}},
        {"a read of a blocking socket",
         false,
         [](Sockets& p) {
             ::send(p.fds[0], "x", 1, 0);
             char byte;
             ReceiveFromSocket(p.fds[1], &byte, 1, 0);
         },
         {"a socket read that waits"}},
        {"a connect of a blocking socket", false,
         [](Sockets& p) { ConnectSocket(p.unconnected, reinterpret_cast<sockaddr*>(&p.address), sizeof p.address); },
         {"a socket connect that waits"}},
        {"a write of a non-blocking socket", true, [](Sockets& p) { SendOnSocket(p.fds[0], "x", 1, 0); }, {}},
        {"a read of a non-blocking socket",
         true,
         [](Sockets& p) {
             char byte;
             ReceiveFromSocket(p.fds[1], &byte, 1, 0);
         },
         {}},
        {"a connect of a non-blocking socket", true,
         [](Sockets& p) { ConnectSocket(p.unconnected, reinterpret_cast<sockaddr*>(&p.address), sizeof p.address); },
         {}},
        {"a write that says not to wait, on a blocking socket", false,
         [](Sockets& p) { SendOnSocket(p.fds[0], "x", 1, MSG_DONTWAIT); }, {}},
        {"a read that says not to wait, on a blocking socket",
         false,
         [](Sockets& p) {
             char byte;
             ReceiveFromSocket(p.fds[1], &byte, 1, MSG_DONTWAIT);
         },
         {}},
        {"a blocking wake descriptor's write", false, [](Sockets& p) { WriteDescriptor(p.fds[0], "x", 1); },
         {"a descriptor write that waits"}},
        {"a non-blocking wake descriptor's read",
         true,
         [](Sockets& p) {
             char byte;
             ReadDescriptor(p.fds[1], &byte, 1);
         },
         {}},
        {"a wait with a time, even on non-blocking sockets",
         true,
         [](Sockets& p) {
             pollfd f{p.fds[0], POLLOUT, 0};
             PollSockets(&f, 1, 5);
         },
         {"a wait on a socket"}},
        {"a look that does not wait",
         false,
         [](Sockets& p) {
             pollfd f{p.fds[0], POLLOUT, 0};
             PollSockets(&f, 1, 0);
         },
         {}},
        {"a transfer's own wait", true, [](Sockets&) { NoteNetworkWait("a transfer"); }, {"a transfer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Sockets sockets(c.nonBlocking);
            ASSERT_TRUE(sockets.ok());
            testing::MainThreadViolations violations;
            const unsigned long before = MainThreadSocketCalls();
            c.call(sockets);
            EXPECT_EQ(violations.take(), c.reported);
            // Each call was seen by the check (a transfer's wait is no call).
            if (std::string(c.name) != "a transfer's own wait") {
                EXPECT_GT(MainThreadSocketCalls(), before);
            }
        }
        // On a worker: nothing reported, and the worker is one of the network's
        // when its call could wait.
        Sockets sockets(c.nonBlocking);
        ASSERT_TRUE(sockets.ok());
        testing::MainThreadViolations violations;
        Thread worker("SocketWorker", [&](Thread&) { c.call(sockets); });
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
