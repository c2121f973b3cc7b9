#pragma once
// Internal to platform/net: the socket behind a stream pair and the worker
// thread that connects it and watches it, handing events to the main run loop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/net/Stream.h"

namespace platform::net {

class SocketStreamCore : public std::enable_shared_from_this<SocketStreamCore> {
public:
    static constexpr int kInput = 0;
    static constexpr int kOutput = 1;

    SocketStreamCore(std::string host, int port);
    ~SocketStreamCore();

    void attach(int side, std::weak_ptr<Stream> stream);
    bool open(int side);
    void close(int side);
    StreamStatus status(int side) const;
    Error error(int side) const;
    void setDelegate(int side, std::weak_ptr<StreamDelegate> delegate);
    void setScheduled(int side, bool scheduled);

    long read(std::uint8_t* buffer, std::size_t maxLength);
    long write(const std::uint8_t* buffer, std::size_t length);
    bool hasBytesAvailable() const;
    bool hasSpaceAvailable() const;

private:
    struct Side {
        std::weak_ptr<Stream> stream;
        std::weak_ptr<StreamDelegate> delegate;
        StreamStatus status = StreamStatus::NotOpen;
        Error error;
        bool scheduled = false;
        bool armed = false;  // an event may be sent when the condition holds
        bool openReported = false;
    };

    void run();
    bool connectSocket();
    void failBoth(const Error& error);
    void post(int side, StreamEvent event);
    void deliver(int side, StreamEvent event);
    void wakeWorker();
    bool sideLive(int side) const;  // opened and not closed
    void closeSocketIfUnused();
    void connectedLocked();

    std::string host_;
    int port_;
    mutable std::mutex mutex_;
    Side sides_[2];
    int fd_ = -1;
    int wakeFd_ = -1;
    bool connecting_ = false;
    bool connected_ = false;
    bool finished_ = false;  // worker has stopped or must stop
};

}  // namespace platform::net
