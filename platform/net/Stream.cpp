/*
 * Stream is a thin handle over a SocketStreamCore that both streams of a pair share: calls pass on
 * side_, which tells the core which of the two is meant, so no connection state is kept here.
 */
#include "platform/net/Stream.h"

#include "platform/net/InputStream.h"
#include "platform/net/OutputStream.h"
#include "platform/net/SocketStreamCore.h"

namespace platform::net {

Stream::Stream(std::shared_ptr<SocketStreamCore> core, int side) : core_(std::move(core)), side_(side) {}

Stream::~Stream() {
    // A stream released without close() still closes its side here; the core itself lives on while
    // the other stream holds it.
    if (core_) core_->close(side_);
}

bool Stream::open() { return core_->open(side_); }
void Stream::close() { core_->close(side_); }
StreamStatus Stream::status() const { return core_->status(side_); }
Error Stream::streamError() const { return core_->error(side_); }
void Stream::setDelegate(std::weak_ptr<StreamDelegate> delegate) { core_->setDelegate(side_, std::move(delegate)); }
void Stream::scheduleInMainRunLoop() { core_->setScheduled(side_, true); }
void Stream::removeFromMainRunLoop() { core_->setScheduled(side_, false); }

void Stream::createPairWithSocketToHost(const std::string& host, int port,
                                        std::shared_ptr<InputStream>* input,
                                        std::shared_ptr<OutputStream>* output) {
    auto core = std::make_shared<SocketStreamCore>(host, port);
    std::shared_ptr<InputStream> in(new InputStream(core, SocketStreamCore::kInput));
    std::shared_ptr<OutputStream> out(new OutputStream(core, SocketStreamCore::kOutput));
    core->attach(SocketStreamCore::kInput, in);
    core->attach(SocketStreamCore::kOutput, out);
    // Either pointer may be null; this function then drops its own reference to that stream on
    // return.
    if (input) *input = std::move(in);
    if (output) *output = std::move(out);
}

}  // namespace platform::net
