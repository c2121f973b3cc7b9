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
    if (!writeStream_) return -1;
    std::size_t sent = 0;
    while (sent < length) {
        const long n = writeStream_->write(bytes + sent, length - sent);
        if (n <= 0) return -1;
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<long>(sent);
}

long KANTCPSocket::read(std::uint8_t* buffer, std::size_t length) {
    if (!readStream_) return -1;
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
}

void KANTCPSocket::handleEvent(platform::net::Stream& stream, StreamEvent event) {
    if (!delegate_) return;
    if (writeStream_ && &stream == writeStream_.get()) {
        if (event == StreamEvent::HasSpaceAvailable && !connected_) {
            connected_ = true;
            writeStream_->removeFromMainRunLoop();
            delegate_->socketConnectDidSucceed(*this);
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
