#include "radio/bufferManager.h"

#include <cmath>

#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"
#include "platform/media/AudioFileStream.h"
#include "radio/CBaseRadio.h"
#include "radio/CSong.h"
#include "radio/CStation.h"

namespace radio {

using platform::media::AudioFileStream;

bufferManager::bufferManager(std::shared_ptr<AudioFileStream> parser) : parserID_(std::move(parser)) {}

void bufferManager::setParser(std::shared_ptr<AudioFileStream> parser) {
    std::lock_guard lock(tlock_);
    parserID_ = std::move(parser);
}

std::shared_ptr<AudioFileStream> bufferManager::parser() const {
    std::lock_guard lock(tlock_);
    return parserID_;
}

bool bufferManager::addPacket(const platform::Data& bytes) {
    CBaseRadio* active = CBaseRadio::getActiveRadio();
    if (!active) return false;
    bool holdSong = false;
    {
        std::lock_guard lock(tlock_);
        if (startTime_) dataRcvd_ += int(bytes.length());
        if (!buffer_) {
            buffer_.emplace();
            buffer_->reserve(kInitialCapacity);
        }
        buffer_->insert(buffer_->end(), bytes.bytes(), bytes.bytes() + bytes.length());
        if (buffer_->size() <= kSongHoldBytes) {
            auto station = active->station();
            auto song = station ? station->GetCurrentSong() : nullptr;
            holdSong = song && song->type() == CSong::kTypeSong;
        }
    }
    if (holdSong) return true;
    return pushData();
}

bool bufferManager::pushData() {
    if (!CBaseRadio::getActiveRadio()) return false;
    std::lock_guard lock(tlock_);
    if (!buffer_ || buffer_->size() <= kChunkBytes) return writeLocked();
    // Hand over the first piece; the rest waits behind whatever stays unparsed.
    std::vector<std::uint8_t> rest(buffer_->begin() + kChunkBytes, buffer_->end());
    buffer_->resize(kChunkBytes);
    const bool written = writeLocked();
    if (!buffer_) buffer_.emplace();
    buffer_->insert(buffer_->end(), rest.begin(), rest.end());
    return written;
}

bool bufferManager::write() {
    std::lock_guard lock(tlock_);
    return writeLocked();
}

bool bufferManager::writeLocked() {
    if (!buffer_) {
        buffer_.emplace();
        buffer_->reserve(kInitialCapacity);
    }
    if (buffer_->empty()) return true;
    const auto parser = parserID_;  // a callback may replace it
    const std::size_t size = buffer_->size();
    const auto status = parser ? parser->parseBytes(std::uint32_t(size), buffer_->data(), 0)
                               : platform::media::kAudioParameterError;
    if (status != platform::media::kAudioNoError) {
        platform::Log("bufferManager.pushData - Error writing to file stream");
        return false;
    }
    iLastBufferSize_ = int(size);
    // A callback may have cleared the buffer meanwhile; then nothing is left to drop.
    if (buffer_) buffer_->clear();
    return true;
}

void bufferManager::clear() {
    std::lock_guard lock(tlock_);
    buffer_.reset();
}

void bufferManager::beginDataRate() {
    std::lock_guard lock(tlock_);
    startTime_ = platform::Date::now();
    dataRcvd_ = 0;
}

void bufferManager::endDataRate() {
    int rate = 0;
    int seconds = 0;
    {
        std::lock_guard lock(tlock_);
        const double elapsed = startTime_ ? platform::Date::now().timeIntervalSince(*startTime_) : 0;
        seconds = int(std::fabs(elapsed));
        startTime_.reset();
        dataRate_ = seconds > 0 ? dataRcvd_ / seconds : dataRcvd_;
        rate = dataRate_;
    }
    platform::Logf("\n\nDATA RATE: %d bytes per second (elapsed time = %d)\n\n", rate, seconds);
}

int bufferManager::dataRate() const {
    std::lock_guard lock(tlock_);
    return dataRate_;
}

int bufferManager::iLastBufferSize() const {
    std::lock_guard lock(tlock_);
    return iLastBufferSize_;
}

std::size_t bufferManager::bufferLength() const {
    std::lock_guard lock(tlock_);
    return buffer_ ? buffer_->size() : 0;
}

}  // namespace radio
