/*
 * Runs one TCP connection for two sides, input and output, that open, close and fail separately.
 * The first open starts a worker, which resolves and connects, then polls the socket together with
 * an eventfd that other calls write to when the state it watches has changed. What it finds is
 * posted to the main run loop and handed to the side's delegate there. Each side's armed flag
 * limits readiness events to one until a read, a write or fresh scheduling arms it again. The
 * mutex guards the state both threads share and is released around waits and delegate calls.
 */
#include "platform/net/SocketStreamCore.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/SocketWait.h"

namespace platform::net {

namespace {

Error posixError(int code) { return Error(kPOSIXErrorDomain, code, std::strerror(code)); }

}  // namespace

SocketStreamCore::SocketStreamCore(std::string host, int port)
    : host_(std::move(host)), port_(port) {
    // Non-blocking, so neither a wake nor the draining read can stall. If creation fails the
    // descriptor stays -1, and open turns that into an EINVAL error.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SocketStreamCore::~SocketStreamCore() {
    // The worker's closure owns a reference to this object, so the destructor cannot run during
    // run(). A descriptor is still here only when the worker left without closing it, as after a
    // failed poll.
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SocketStreamCore::attach(int side, std::weak_ptr<Stream> stream) {
    std::lock_guard lock(mutex_);
    sides_[side].stream = std::move(stream);
}

// AtEnd still counts as live: the socket is kept until the side is closed or fails. Reads shared
// state without locking, so callers must already hold the mutex.
bool SocketStreamCore::sideLive(int side) const {
    const StreamStatus s = sides_[side].status;
    return s != StreamStatus::NotOpen && s != StreamStatus::Closed && s != StreamStatus::Error;
}

void SocketStreamCore::wakeWorker() {
    if (wakeFd_ < 0) return;
    // An eventfd adds up what is written, so several wakes before the worker looks are drained by
    // one read.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = WriteDescriptor(wakeFd_, &one, sizeof one);
}

void SocketStreamCore::post(int side, StreamEvent event) {
    // Callers hold the mutex, which deliver takes again, so delivery has to happen later from the
    // run loop. The captured reference keeps the core alive until then.
    RunLoop::main().post([self = shared_from_this(), side, event] { self->deliver(side, event); });
}

void SocketStreamCore::deliver(int side, StreamEvent event) {
    std::shared_ptr<Stream> stream;
    std::shared_ptr<StreamDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        Side& s = sides_[side];
        // The side may have been closed after the event was queued; a closed stream hears nothing
        // more.
        if (s.status == StreamStatus::Closed || s.status == StreamStatus::NotOpen) return;
        if (!s.scheduled) {
            // Looked at again once the stream is scheduled.
            if (event == StreamEvent::HasBytesAvailable || event == StreamEvent::HasSpaceAvailable)
                s.armed = true;
            return;
        }
        stream = s.stream.lock();
        delegate = s.delegate.lock();
    }
    // Called with the mutex released, because a delegate may well call read, write or close, and
    // each of those locks it.
    if (stream && delegate) delegate->handleEvent(*stream, event);
}

bool SocketStreamCore::open(int side) {
    bool startWorker = false;
    {
        std::lock_guard lock(mutex_);
        Side& s = sides_[side];
        // Opening twice starts nothing new; only a side already in Error answers false.
        if (s.status != StreamStatus::NotOpen) return s.status != StreamStatus::Error;
        if (host_.empty() || port_ <= 0 || port_ > 65535 || wakeFd_ < 0) {
            s.status = StreamStatus::Error;
            s.error = posixError(EINVAL);
            post(side, StreamEvent::ErrorOccurred);
            return false;
        }
        // Tested before connected_, which stays true after the worker has stopped; in the other
        // order a late side would open on a dead connection. It takes over the other side's error
        // if there is one, else ENOTCONN.
        if (finished_) {
            s.status = StreamStatus::Error;
            s.error = sides_[1 - side].error.domain.empty() ? posixError(ENOTCONN) : sides_[1 - side].error;
            post(side, StreamEvent::ErrorOccurred);
            return false;
        }
        s.status = StreamStatus::Opening;
        // The other side has already brought the connection up, so this one opens at once. The
        // wake makes the worker rebuild its poll set with this side in it.
        if (connected_) {
            s.status = StreamStatus::Open;
            s.armed = true;
            post(side, StreamEvent::OpenCompleted);
            wakeWorker();
        } else if (!connecting_) {
            // Never reset, so a core starts at most one worker in its life, whichever side opens
            // first.
            connecting_ = true;
            startWorker = true;
        }
    }
    if (startWorker) {
        // A worker of the process: at exit both sides are closed and the
        // worker joined before the run loop it posts to goes away.
        std::weak_ptr<SocketStreamCore> weak = shared_from_this();
        Thread::detachNew(
            "SocketStream", [self = shared_from_this()](Thread&) { self->run(); },
            [weak] {
                if (auto self = weak.lock()) {
                    self->close(kInput);
                    self->close(kOutput);
                }
            });
    }
    return true;
}

void SocketStreamCore::close(int side) {
    std::lock_guard lock(mutex_);
    Side& s = sides_[side];
    if (s.status == StreamStatus::Closed) return;
    s.status = StreamStatus::Closed;
    s.scheduled = false;
    s.armed = false;
    // Closing one side leaves the socket whole for the other, with no half-close. While
    // connecting, fd_ is still -1, and the wake below is what makes the worker notice.
    if (!sideLive(kInput) && !sideLive(kOutput) && fd_ >= 0) {
        // The peer sees the end at once; the worker closes the descriptor.
        ::shutdown(fd_, SHUT_RDWR);
    }
    wakeWorker();
}

StreamStatus SocketStreamCore::status(int side) const {
    std::lock_guard lock(mutex_);
    return sides_[side].status;
}

Error SocketStreamCore::error(int side) const {
    std::lock_guard lock(mutex_);
    return sides_[side].error;
}

void SocketStreamCore::setDelegate(int side, std::weak_ptr<StreamDelegate> delegate) {
    std::lock_guard lock(mutex_);
    sides_[side].delegate = std::move(delegate);
}

void SocketStreamCore::setScheduled(int side, bool scheduled) {
    std::lock_guard lock(mutex_);
    Side& s = sides_[side];
    if (s.scheduled == scheduled) return;
    s.scheduled = scheduled;
    // Arms again so that a condition that already holds, such as bytes that came while the side
    // was unscheduled, is reported now.
    if (scheduled && connected_ && sideLive(side)) s.armed = true;
    wakeWorker();
}

void SocketStreamCore::failBoth(const Error& error) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    for (int side : {kInput, kOutput}) {
        Side& s = sides_[side];
        // Sides that are not open yet, at their end or closed keep their status; a side opened
        // later meets finished_ in open instead.
        if (s.status == StreamStatus::Opening || s.status == StreamStatus::Open) {
            s.status = StreamStatus::Error;
            s.error = error;
            post(side, StreamEvent::ErrorOccurred);
        }
    }
}

bool SocketStreamCore::connectSocket() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port_);
    // This lookup blocks and the eventfd cannot interrupt it, so a close made meanwhile is noticed
    // only afterwards.
    const int rc = getaddrinfo(host_.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // Resolver codes are not errno values, hence their own error domain and text.
        failBoth(Error(kStreamNetDBErrorDomain, rc, gai_strerror(rc)));
        return false;
    }
    int lastError = ECONNREFUSED;
    int connected = -1;
    // Addresses are tried in the resolver's order until one connects; if none does, the last
    // failure is the one reported.
    for (addrinfo* ai = list; ai && connected < 0; ai = ai->ai_next) {
        const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        // On a non-blocking socket EINPROGRESS means the attempt is under way. An immediate
        // success also goes through the poll below, which finds the socket writable at once.
        if (ConnectSocket(s, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            lastError = errno;
            ::close(s);
            continue;
        }
        for (;;) {
            pollfd fds[2] = {{s, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
            const int n = PollSockets(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            // A wake can also come from scheduling or from the second side opening, so the attempt
            // is dropped only when neither side is live. Reading the counter resets it, or the
            // next poll would return immediately.
            if (fds[1].revents) {
                std::uint64_t count;
                [[maybe_unused]] auto r = ReadDescriptor(wakeFd_, &count, sizeof count);
                std::lock_guard lock(mutex_);
                if (!sideLive(kInput) && !sideLive(kOutput)) {
                    ::close(s);
                    freeaddrinfo(list);
                    finished_ = true;
                    return false;
                }
            }
            if (fds[0].revents) break;
        }
        // Becoming writable only says the attempt is over; SO_ERROR says whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            lastError = error;
            ::close(s);
            continue;
        }
        connected = s;
    }
    freeaddrinfo(list);
    if (connected < 0) {
        failBoth(posixError(lastError));
        return false;
    }
    const int one = 1;
    // Small writes go out at once instead of being held back to be merged.
    setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::lock_guard lock(mutex_);
    // Both sides may have closed since the last check. With fd_ still -1 close had nothing to shut
    // down, so the new socket must be closed here.
    if (!sideLive(kInput) && !sideLive(kOutput)) {
        ::close(connected);
        finished_ = true;
        return false;
    }
    fd_ = connected;
    connected_ = true;
    for (int side : {kInput, kOutput}) {
        Side& s = sides_[side];
        // A side not opened yet is left alone; open sees connected_ and finishes the job for it.
        if (s.status == StreamStatus::Opening) {
            s.status = StreamStatus::Open;
            s.armed = true;
            post(side, StreamEvent::OpenCompleted);
        }
    }
    return true;
}

void SocketStreamCore::run() {
    if (!connectSocket()) return;
    for (;;) {
        short events = 0;
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            if (!sideLive(kInput) && !sideLive(kOutput)) {
                // Both sides are done: the socket goes with the worker.
                ::close(fd_);
                fd_ = -1;
                finished_ = true;
                return;
            }
            const Side& in = sides_[kInput];
            const Side& out = sides_[kOutput];
            // A side at its end is left out because the end stays readable, and polling for it
            // would return without pause.
            if (sideLive(kInput) && in.status != StreamStatus::AtEnd && in.armed && in.scheduled)
                events |= POLLIN;
            if (sideLive(kOutput) && out.armed && out.scheduled) events |= POLLOUT;
            // Poll reports a hangup even when no events are asked for, so an idle socket could
            // spin the loop. A descriptor of -1 is ignored, leaving only the eventfd to wait on.
            fd = events ? fd_ : -1;
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, events, 0}};
        const int n = PollSockets(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            failBoth(posixError(errno));
            return;
        }
        if (fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] auto r = ReadDescriptor(wakeFd_, &count, sizeof count);
        }
        const short revents = fds[1].revents;
        if (fd < 0 || !revents) continue;

        std::lock_guard lock(mutex_);
        Side& in = sides_[kInput];
        Side& out = sides_[kOutput];
        // The state is tested again because the sides may have changed while the poll ran without
        // the lock.
        if ((events & POLLIN) && (revents & (POLLIN | POLLHUP | POLLERR)) && in.armed && sideLive(kInput)) {
            char byte;
            // Peeking at one byte tells data, end and error apart and leaves the byte for read. If
            // nothing is there after all, the side stays armed and is polled again.
            const ssize_t r = ReceiveFromSocket(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (r > 0) {
                // Disarmed until the owner reads; otherwise unread bytes would post an event on
                // every pass.
                in.armed = false;
                post(kInput, StreamEvent::HasBytesAvailable);
            } else if (r == 0) {
                in.armed = false;
                in.status = StreamStatus::AtEnd;
                post(kInput, StreamEvent::EndEncountered);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                in.armed = false;
                in.status = StreamStatus::Error;
                in.error = posixError(errno);
                post(kInput, StreamEvent::ErrorOccurred);
            }
        }
        if ((events & POLLOUT) && out.armed && sideLive(kOutput)) {
            if (revents & POLLOUT) {
                out.armed = false;
                post(kOutput, StreamEvent::HasSpaceAvailable);
            } else if (revents & (POLLERR | POLLHUP)) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
                out.armed = false;
                out.status = StreamStatus::Error;
                // SO_ERROR may hold nothing when the peer merely hung up; EPIPE then stands for
                // the broken connection.
                out.error = posixError(error ? error : EPIPE);
                post(kOutput, StreamEvent::ErrorOccurred);
            }
        }
    }
}

long SocketStreamCore::read(std::uint8_t* buffer, std::size_t maxLength) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        Side& in = sides_[kInput];
        if (in.status == StreamStatus::AtEnd) return 0;
        if (in.status != StreamStatus::Open || fd_ < 0 || !buffer) return -1;
        fd = fd_;
    }
    if (maxLength == 0) return 0;
    for (;;) {
        const ssize_t r = ReceiveFromSocket(fd, buffer, maxLength, MSG_DONTWAIT);
        if (r > 0) {
            std::lock_guard lock(mutex_);
            // Arming again gets the remainder announced: with 1000 bytes waiting and maxLength
            // 400, the first read returns 400 and the 600 left raise another event.
            if (sideLive(kInput)) sides_[kInput].armed = true;
            wakeWorker();
            return static_cast<long>(r);
        }
        if (r == 0) {
            std::lock_guard lock(mutex_);
            // No event is posted here; the caller learns of the end from the 0, and so does every
            // later read until the side is closed.
            if (sideLive(kInput)) sides_[kInput].status = StreamStatus::AtEnd;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // MSG_DONTWAIT keeps recv itself from waiting, so the wait happens here, without the
            // mutex: read returns only with bytes, the end or an error.
            pollfd p{fd, POLLIN, 0};
            PollSockets(&p, 1, -1);
            continue;
        }
        std::lock_guard lock(mutex_);
        if (sideLive(kInput)) {
            sides_[kInput].status = StreamStatus::Error;
            sides_[kInput].error = posixError(errno);
        }
        return -1;
    }
}

long SocketStreamCore::write(const std::uint8_t* buffer, std::size_t length) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (sides_[kOutput].status != StreamStatus::Open || fd_ < 0 || !buffer) return -1;
        fd = fd_;
    }
    if (length == 0) return 0;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a broken connection into EPIPE instead of a SIGPIPE that
        // could end the process. The result may be short, say 3000 of 5000 bytes, and sending the
        // rest is up to the caller.
        const ssize_t r = SendOnSocket(fd, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) {
            std::lock_guard lock(mutex_);
            if (sideLive(kOutput)) sides_[kOutput].armed = true;
            wakeWorker();
            return static_cast<long>(r);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            PollSockets(&p, 1, -1);
            continue;
        }
        std::lock_guard lock(mutex_);
        if (sideLive(kOutput)) {
            sides_[kOutput].status = StreamStatus::Error;
            sides_[kOutput].error = posixError(errno);
        }
        return -1;
    }
}

bool SocketStreamCore::hasBytesAvailable() const {
    std::lock_guard lock(mutex_);
    // True at the end as well, so that a caller goes on to read and receives the 0 that marks it.
    if (sides_[kInput].status == StreamStatus::AtEnd) return true;
    if (sides_[kInput].status != StreamStatus::Open || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout only looks, so holding the mutex is brief. Hangups and errors count too, and
    // the next read brings them out.
    return PollSockets(&p, 1, 0) > 0;
}

bool SocketStreamCore::hasSpaceAvailable() const {
    std::lock_guard lock(mutex_);
    if (sides_[kOutput].status != StreamStatus::Open || fd_ < 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    // Unlike the input check, this insists on POLLOUT, so a hangup alone does not pass for room.
    return PollSockets(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

}  // namespace platform::net
