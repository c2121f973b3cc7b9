#pragma once
// A plain TCP connection over the platform's stream pair, on the main run
// loop. The first time the output stream can take bytes the connection is
// reported made; every read event (bytes, error or end) reports the socket
// readable, and the reader finds out which by what read() answers.
//
// Callbacks arrive on the main run loop and never after close().
//
// Nothing here waits on the calling (main) thread: a read takes only bytes
// that are there already (a read event can come after an earlier read took
// its bytes), and a send writes what the socket takes now and keeps the rest,
// which goes out as the socket makes room (the worker behind the streams
// watches for it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/Stream.h"

namespace platform::net {
class InputStream;
class OutputStream;
}  // namespace platform::net

namespace analytics {

class KANTCPSocket;

class KANTCPSocketDelegate {
public:
    virtual ~KANTCPSocketDelegate() = default;
    virtual void socketConnectDidSucceed(KANTCPSocket& socket) = 0;
    virtual void socketConnectDidFail(KANTCPSocket& socket) = 0;
    virtual void socketBecameReadable(KANTCPSocket& socket) = 0;
};

class KANTCPSocket : public platform::net::StreamDelegate, public std::enable_shared_from_this<KANTCPSocket> {
public:
    explicit KANTCPSocket(KANTCPSocketDelegate* delegate) : delegate_(delegate) {}
    ~KANTCPSocket() override;

    // Starts connecting; a failure to even start is reported (on a later
    // turn of the run loop) as a failed connect.
    void connect(const std::string& host, int port);
    // What read() answers when no byte is there yet.
    static constexpr long kNothingYet = -2;

    // Takes all of `length` bytes to send: what the socket takes now goes at
    // once, the rest as room comes. The count, or -1 on failure or when
    // closed (a later write failure is reported as a failed connect).
    long send(const std::uint8_t* bytes, std::size_t length);
    // Up to `length` bytes that are there now; kNothingYet when none are,
    // 0 at the end of the stream, -1 on an error or when closed.
    long read(std::uint8_t* buffer, std::size_t length);
    // A read would not wait now (bytes are there, or the end or an error).
    bool hasBytesAvailable() const;
    // Bytes taken by send() and not yet written to the socket.
    std::size_t bytesToSend() const { return outbox_.size(); }
    void close();

    void handleEvent(platform::net::Stream& stream, platform::net::StreamEvent event) override;

private:
    KANTCPSocketDelegate* delegate_;
    std::shared_ptr<platform::net::InputStream> readStream_;
    std::shared_ptr<platform::net::OutputStream> writeStream_;
    bool connected_ = false;
    // Written as the socket takes them; the write stream is scheduled for
    // room only while bytes wait here.
    std::string outbox_;
    bool watchingForRoom_ = false;

    // Writes what the socket takes now; false on a write failure.
    bool flush();
};

}  // namespace analytics
