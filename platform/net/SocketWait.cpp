/*
 * Wraps the system's socket and descriptor calls so that each first works out whether it could
 * block, then makes the call and returns its result and errno for the caller to handle. Every
 * wrapper goes through check, which counts main-thread calls and passes those that can wait to
 * NoteNetworkWait.
 */
#include "platform/net/SocketWait.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Thread.h"

namespace platform::net {

namespace {

std::atomic<unsigned long> mainThreadCalls{0};

// Counts a main-thread call; reports `what` when the call can wait.
void check(bool canWait, std::string_view what) {
    // Relaxed order is enough, since the counter guards no other data.
    if (Thread::isMainThread()) mainThreadCalls.fetch_add(1, std::memory_order_relaxed);
    if (canWait) NoteNetworkWait(what);
}

bool descriptorBlocks(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // A failed fcntl gives -1, whose bits would all read as set, so the sign is tested first.
    return flags >= 0 && !(flags & O_NONBLOCK);
}

}  // namespace

void NoteNetworkWait(std::string_view what) {
    AssertOffMainThread(what);
    Thread::noteNetworkWait();
}

bool SocketCallCanWait(int fd, int flags) { return !(flags & MSG_DONTWAIT) && descriptorBlocks(fd); }

int PollSockets(pollfd* fds, nfds_t count, int timeoutMs) {
    // A timeout of -1 waits without limit and a positive one for up to that long, so both count as
    // waits.
    check(timeoutMs != 0, "a wait on a socket");
    return ::poll(fds, count, timeoutMs);
}

ssize_t ReceiveFromSocket(int fd, void* buffer, std::size_t length, int flags) {
    check(SocketCallCanWait(fd, flags), "a socket read that waits");
    return ::recv(fd, buffer, length, flags);
}

ssize_t SendOnSocket(int fd, const void* buffer, std::size_t length, int flags) {
    check(SocketCallCanWait(fd, flags), "a socket write that waits");
    return ::send(fd, buffer, length, flags);
}

int ConnectSocket(int fd, const sockaddr* address, socklen_t length) {
    // connect takes no flags, so the descriptor's own mode alone decides.
    check(descriptorBlocks(fd), "a socket connect that waits");
    return ::connect(fd, address, length);
}

ssize_t ReadDescriptor(int fd, void* buffer, std::size_t length) {
    check(descriptorBlocks(fd), "a descriptor read that waits");
    return ::read(fd, buffer, length);
}

ssize_t WriteDescriptor(int fd, const void* buffer, std::size_t length) {
    check(descriptorBlocks(fd), "a descriptor write that waits");
    return ::write(fd, buffer, length);
}

unsigned long MainThreadSocketCalls() { return mainThreadCalls.load(std::memory_order_relaxed); }

}  // namespace platform::net
