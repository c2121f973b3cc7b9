#include "analytics/KANTCPSocket.h"

#include "platform/net/InputStream.h"
#include "platform/net/OutputStream.h"

namespace analytics {

using platform::net::StreamEvent;

KANTCPSocket::~KANTCPSocket() { close(); }

void KANTCPSocket::connect(const std::string& host, int port) {
    platform::net::Stream::createPairWithSocketToHost(host, port, &readStream_, &writeStream_);
    for (platform::net::Stream* stream : {static_cast<platform::net::Stream*>(readStream_.get()),
                                          static_cast<platform::net::Stream*>(writeStream_.get())}) {
        stream->setDelegate(weak_from_this());
        stream->scheduleInMainRunLoop();
    }
    // A stream that cannot open also reports ErrorOccurred, which ends the connect.
    readStream_->open();
    writeStream_->open();
}

long KANTCPSocket::send(const std::uint8_t* bytes, std::size_t length) {
    if (!writeStream_ || writeStream_->status() != platform::net::StreamStatus::Open) return -1;
    outbox_.append(reinterpret_cast<const char*>(bytes), length);
    if (!flush()) return -1;
    return static_cast<long>(length);
}

bool KANTCPSocket::flush() {
    // The stream's write waits when the socket is full; it is asked only
    // while the socket says it has room, so it never does.
    while (!outbox_.empty() && writeStream_->hasSpaceAvailable()) {
        const long n = writeStream_->write(reinterpret_cast<const std::uint8_t*>(outbox_.data()), outbox_.size());
        if (n <= 0) return false;
        outbox_.erase(0, static_cast<std::size_t>(n));
    }
    const bool wantRoom = !outbox_.empty();
    if (wantRoom != watchingForRoom_) {
        watchingForRoom_ = wantRoom;
        if (wantRoom)
            writeStream_->scheduleInMainRunLoop();
        else
            writeStream_->removeFromMainRunLoop();
    }
    return true;
}

long KANTCPSocket::read(std::uint8_t* buffer, std::size_t length) {
    if (!readStream_) return -1;
    // The stream's read waits for a byte on an open connection; an event can
    // come for bytes an earlier read has taken, so there it is asked only
    // when some are there. At the end, or after an error, it answers at once.
    if (readStream_->status() == platform::net::StreamStatus::Open && !readStream_->hasBytesAvailable())
        return kNothingYet;
    return readStream_->read(buffer, length);
}

bool KANTCPSocket::hasBytesAvailable() const { return readStream_ && readStream_->hasBytesAvailable(); }

void KANTCPSocket::close() {
    for (platform::net::Stream* stream : {static_cast<platform::net::Stream*>(readStream_.get()),
                                          static_cast<platform::net::Stream*>(writeStream_.get())}) {
        if (!stream) continue;
        stream->removeFromMainRunLoop();
        stream->close();
    }
    readStream_.reset();
    writeStream_.reset();
    outbox_.clear();
    watchingForRoom_ = false;
}

void KANTCPSocket::handleEvent(platform::net::Stream& stream, StreamEvent event) {
    if (!delegate_) return;
    if (writeStream_ && &stream == writeStream_.get()) {
        if (event == StreamEvent::HasSpaceAvailable && !connected_) {
            connected_ = true;
            writeStream_->removeFromMainRunLoop();
            delegate_->socketConnectDidSucceed(*this);
        } else if (event == StreamEvent::HasSpaceAvailable && connected_) {
            if (!flush()) delegate_->socketConnectDidFail(*this);
        } else if (event == StreamEvent::ErrorOccurred) {
            delegate_->socketConnectDidFail(*this);
        }
        return;
    }
    if (readStream_ && &stream == readStream_.get() &&
        (event == StreamEvent::HasBytesAvailable || event == StreamEvent::ErrorOccurred ||
         event == StreamEvent::EndEncountered)) {
        delegate_->socketBecameReadable(*this);
    }
}

}  // namespace analytics
