#pragma once
// Internal to platform/net: the one place where our code reads, writes or
// waits on a socket, or runs a transfer. The main loop never waits on the
// network, so each call that can wait is checked off the main thread
// (platform::AssertOffMainThread: logged once in the program, a failure in
// tests), and the platform::Thread that makes it becomes a network worker,
// which the main thread must not join (platform::Thread::join).
//
// What cannot wait is no wait and is not checked: a poll with no time to
// wait (timeout 0) only looks, and a read or write with MSG_DONTWAIT takes
// or gives what the socket holds now, as a stream's delegate does on the
// main loop once told that bytes or room are there. The streams' wait for
// more (a read before any bytes came) goes through PollSockets and is checked.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace platform::net {

// For a wait that goes through no socket call below (the transfer library's own).
void NoteNetworkWait(std::string_view what);

int PollSockets(pollfd* fds, nfds_t count, int timeoutMs);
ssize_t ReceiveFromSocket(int fd, void* buffer, std::size_t length, int flags);
ssize_t SendOnSocket(int fd, const void* buffer, std::size_t length, int flags);

}  // namespace platform::net
