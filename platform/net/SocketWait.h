#pragma once
// Internal to platform/net: the one place where our code reads, writes,
// connects or waits on a socket (and on the descriptor that wakes a socket's
// worker), or runs a transfer. The main loop never waits on the network, so
// each call is checked here before it is made:
//
// - On the main thread a call must be one that cannot wait: the descriptor is
//   non-blocking (O_NONBLOCK), or the call says MSG_DONTWAIT, or a poll has
//   no time to wait (timeout 0) and only looks. Anything else is reported
//   (platform::AssertOffMainThread: logged once in the program, a failure in
//   tests) as what it is: a read, write or connect that waits, or a wait.
// - Off the main thread anything goes; a call that can wait makes its
//   platform::Thread a network worker, which the main thread must not join
//   (platform::Thread::join).
//
// A stream's delegate on the main loop reads and writes here once told that
// bytes or room are there; the streams' wait for more (a read before any
// bytes came) goes through PollSockets and is reported.

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace platform::net {

// For a wait that goes through no socket call below (the transfer library's own).
void NoteNetworkWait(std::string_view what);

// True when a call on `fd` with `flags` can wait: the descriptor blocks and
// the call does not say MSG_DONTWAIT. A descriptor that cannot be asked
// (closed) fails at once and so does not wait.
bool SocketCallCanWait(int fd, int flags);

int PollSockets(pollfd* fds, nfds_t count, int timeoutMs);
ssize_t ReceiveFromSocket(int fd, void* buffer, std::size_t length, int flags);
ssize_t SendOnSocket(int fd, const void* buffer, std::size_t length, int flags);
int ConnectSocket(int fd, const sockaddr* address, socklen_t length);
// A read or write of a descriptor that is no socket of the network (the
// eventfd that wakes a stream's worker), under the same rule.
ssize_t ReadDescriptor(int fd, void* buffer, std::size_t length);
ssize_t WriteDescriptor(int fd, const void* buffer, std::size_t length);

// How many calls the main thread made here since the program began: a test
// of a path shows by it that the path's socket calls were checked here.
unsigned long MainThreadSocketCalls();

}  // namespace platform::net
