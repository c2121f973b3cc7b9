#include "platform/net/SocketWait.h"

#include <sys/socket.h>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Thread.h"

namespace platform::net {

void NoteNetworkWait(std::string_view what) {
    AssertOffMainThread(what);
    Thread::noteNetworkWait();
}

int PollSockets(pollfd* fds, nfds_t count, int timeoutMs) {
    if (timeoutMs != 0) NoteNetworkWait("a wait on a socket");
    return ::poll(fds, count, timeoutMs);
}

ssize_t ReceiveFromSocket(int fd, void* buffer, std::size_t length, int flags) {
    if (!(flags & MSG_DONTWAIT)) NoteNetworkWait("a socket read that waits");
    return ::recv(fd, buffer, length, flags);
}

ssize_t SendOnSocket(int fd, const void* buffer, std::size_t length, int flags) {
    if (!(flags & MSG_DONTWAIT)) NoteNetworkWait("a socket write that waits");
    return ::send(fd, buffer, length, flags);
}

}  // namespace platform::net
