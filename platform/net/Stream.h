#pragma once
// Byte streams with events on the main run loop, and the factory of a TCP
// stream pair (an input and an output stream over one socket to a host and port).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::net {

class Stream;
class InputStream;
class OutputStream;
class SocketStreamCore;

// The platform's event bits.
enum class StreamEvent : std::uint32_t {
    None = 0,
    OpenCompleted = 1,
    HasBytesAvailable = 2,
    HasSpaceAvailable = 4,
    ErrorOccurred = 8,
    EndEncountered = 16,
};

enum class StreamStatus { NotOpen = 0, Opening, Open, Reading, Writing, AtEnd, Closed, Error };

// Error domain of a host name that could not be resolved (code: the resolver's).
inline constexpr const char* kStreamNetDBErrorDomain = "kCFStreamErrorDomainNetDB";

class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void handleEvent(Stream& stream, StreamEvent event) {}
};

class Stream : public std::enable_shared_from_this<Stream> {
public:
    virtual ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The first open of either stream of a pair starts connecting. False
    // when opening cannot even start (no host, a bad port, a pair that
    // already failed); ErrorOccurred follows then too.
    bool open();
    // Closes this side; the socket closes when neither side is open. No
    // events come for this stream after close() returns.
    void close();
    StreamStatus status() const;
    // The error behind ErrorOccurred (empty before one).
    Error streamError() const;

    // Not retained: events go to the delegate while it lives.
    void setDelegate(std::weak_ptr<StreamDelegate> delegate);
    // Events are delivered only while the stream is scheduled.
    void scheduleInMainRunLoop();
    void removeFromMainRunLoop();

    // A pair over one TCP connection to `host` and `port`; connecting starts
    // when one of them is opened. Events: OpenCompleted when connected,
    // HasBytesAvailable (again after each read), HasSpaceAvailable (again
    // after each write), EndEncountered when the peer closes, ErrorOccurred
    // when connecting or the connection fails.
    static void createPairWithSocketToHost(const std::string& host, int port,
                                           std::shared_ptr<InputStream>* input,
                                           std::shared_ptr<OutputStream>* output);

protected:
    Stream(std::shared_ptr<SocketStreamCore> core, int side);
    std::shared_ptr<SocketStreamCore> core_;
    int side_;
};

}  // namespace platform::net
