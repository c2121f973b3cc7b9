/*
 * Holds received audio bytes until the parse thread has put them through the stream parser, then
 * delivers the findings to the active radio on the main loop. addPacket() appends and usually
 * schedules one chunk, write() schedules all that is left; parse() works from the front and posts
 * apply() for a step's findings. lock_ guards the buffer, its spent-front offset head_, the
 * generation and the rate counters, and is free while the parser runs. clear() raises the
 * generation, which makes work still under way for the old item drop out.
 */
#include "radio/bufferManager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SerialThread.h"
#include "platform/media/AudioFileStream.h"
#include "radio/CBaseRadio.h"
#include "radio/CSong.h"
#include "radio/CStation.h"

namespace radio {

using platform::media::AudioFileStream;

namespace {

// The spent front is dropped once it is this large and at least half the buffer.
constexpr std::size_t kCompactBytes = 65536;

}  // namespace

bufferManager::bufferManager(std::shared_ptr<AudioFileStream> parser) : parserID_(std::move(parser)) {}

// A step already running keeps its own reference to the old parser; the new one is used from the
// next step on.
void bufferManager::setParser(std::shared_ptr<AudioFileStream> parser) {
    std::lock_guard lock(lock_);
    parserID_ = std::move(parser);
}

std::shared_ptr<AudioFileStream> bufferManager::parser() const {
    std::lock_guard lock(lock_);
    return parserID_;
}

bool bufferManager::addPacket(const platform::Data& bytes) {
    CBaseRadio* active = CBaseRadio::getActiveRadio();
    if (!active) return false;
    bool holdSong = false;
    {
        std::lock_guard lock(lock_);
        // Counted before the refusal check, so the measured rate covers bytes that are then
        // ignored.
        if (startTime_) dataRcvd_ += int(bytes.length());
        if (refused_) return false;  // the rest of the item is ignored
        if (buffer_.capacity() == 0) buffer_.reserve(kInitialCapacity);
        buffer_.insert(buffer_.end(), bytes.bytes(), bytes.bytes() + bytes.length());
        // While a song has no more than kSongHoldBytes unparsed, nothing is scheduled; the bytes
        // wait until a later packet passes that mark or write() is called.
        if (buffer_.size() - head_ <= kSongHoldBytes) {
            auto station = active->station();
            auto song = station ? station->GetCurrentSong() : nullptr;
            holdSong = song && song->type() == CSong::kTypeSong;
        }
    }
    // Asks for one chunk at most, so a larger packet leaves a remainder for later calls or for
    // write().
    if (!holdSong) schedule(kChunkBytes, nullptr);
    return true;
}

// No byte count means parsing until the buffer is empty, including bytes added while it runs.
void bufferManager::write(std::function<void(bool ok)> done) { schedule(std::nullopt, std::move(done)); }

void bufferManager::schedule(std::optional<std::size_t> bytes, std::function<void(bool ok)> done) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(lock_);
        // Taken at hand-over, so a clear() before the parse thread gets to this work makes it
        // void.
        generation = generation_;
    }
    // Queued work does not keep the manager alive. The object must be owned by a shared_ptr, or
    // the weak pointer is empty and nothing gets parsed.
    std::weak_ptr<bufferManager> weak = weak_from_this();
    StreamParse::Thread().perform([weak, generation, bytes, done = std::move(done)]() mutable {
        if (auto self = weak.lock()) self->parse(generation, bytes, std::move(done));
    });
}

void bufferManager::parse(std::uint64_t generation, std::optional<std::size_t> bytes,
                          std::function<void(bool ok)> done) {
    bool ok = true;
    std::size_t left = bytes.value_or(SIZE_MAX);
    while (left > 0) {
        std::vector<std::uint8_t> step;
        std::shared_ptr<AudioFileStream> parser;
        {
            std::lock_guard lock(lock_);
            // done is dropped as well: after clear() the caller of write() gets no answer for the
            // old item.
            if (generation != generation_) return;  // cleared: nothing of this is wanted
            if (refused_) {
                ok = false;
                break;
            }
            const std::size_t count = std::min({left, buffer_.size() - head_, kChunkBytes});
            // An empty buffer is a normal end, so ok stays true.
            if (count == 0) break;
            // Only this step's bytes are copied, so the parser runs without the lock.
            step.assign(buffer_.begin() + std::ptrdiff_t(head_), buffer_.begin() + std::ptrdiff_t(head_ + count));
            parser = parserID_;
        }
        StreamParse::Step parsed;
        // Runs without lock_, so addPacket() can append meanwhile. That moves no unparsed byte
        // relative to head_, which therefore still marks this step's start afterwards. Without a
        // parser the step counts as refused.
        if (parser) parsed = StreamParse::Run(*parser, step.data(), std::uint32_t(step.size()), 0);
        else parsed.status = platform::media::kAudioParameterError;
        const auto status = parsed.status;
        std::vector<Parsed> found = std::move(parsed.found);
        {
            std::lock_guard lock(lock_);
            // clear() may have run during the parse, and head_ would then belong to other bytes.
            if (generation != generation_) return;
            if (status != platform::media::kAudioNoError) {
                refused_ = true;  // the bytes stay in front of the rest
                ok = false;
            } else {
                head_ += step.size();
                iLastBufferSize_ = int(step.size());
                // Clearing keeps the vector's capacity, so the next bytes need no new allocation.
                if (head_ == buffer_.size()) {
                    buffer_.clear();
                    head_ = 0;
                } else if (head_ >= kCompactBytes && head_ * 2 >= buffer_.size()) {
                    // Erasing moves the remaining bytes, so it waits until they are no more than
                    // the spent ones. With 150000 bytes buffered, head_ at 65536 is not yet half;
                    // at 81920 it is, and 68080 bytes move to the front.
                    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(head_));
                    head_ = 0;
                }
            }
        }
        // Leaves before the posting below, so findings from a refused step are not applied.
        if (!ok) {
            platform::Log("bufferManager.pushData - Error writing to file stream");
            break;
        }
        left -= std::min(left, step.size());
        if (!found.empty()) {
            std::weak_ptr<bufferManager> weak = weak_from_this();
            // Posted step by step, so the radio can start on early findings while later chunks are
            // still being parsed.
            platform::RunLoop::main().post([weak, generation, found = std::move(found)]() mutable {
                if (auto self = weak.lock()) self->apply(generation, found);
            });
        }
    }
    if (!done) return;
    // After every step's findings: the main loop runs posts in order.
    std::weak_ptr<bufferManager> weak = weak_from_this();
    platform::RunLoop::main().post([weak, generation, ok, done = std::move(done)] {
        auto self = weak.lock();
        // Checked again on the main loop, since findings applied just before may have led to
        // clear().
        if (self && self->isCurrent(generation)) done(ok);
    });
}

void bufferManager::apply(std::uint64_t generation, std::vector<Parsed>& found) const {
    for (const Parsed& parsed : found) {
        // An engine's stop or next item (clear) may come from what was applied just before.
        if (!isCurrent(generation)) return;
        // Looked up anew for each finding, because applying the previous one may have changed the
        // active radio.
        CBaseRadio* active = CBaseRadio::getActiveRadio();
        if (!active) return;
        if (parsed.kind == Parsed::Kind::Property) {
            active->listener(parsed.propertyID, parsed.format);
        } else {
            // The pointers reach into this finding and hold only during the call. Null
            // descriptions stand for packets that came without any.
            active->packets(std::uint32_t(parsed.bytes.size()), parsed.packets, parsed.bytes.data(),
                            parsed.descriptions.empty() ? nullptr : parsed.descriptions.data());
        }
    }
}

bool bufferManager::isCurrent(std::uint64_t generation) const {
    std::lock_guard lock(lock_);
    return generation == generation_;
}

void bufferManager::WaitForParsing() { StreamParse::Wait(); }

// Readies the buffer for another item: queued parses, posted findings and pending done calls all
// compare against the old generation and stop. The parser and a running rate measurement are left
// as they are.
void bufferManager::clear() {
    std::lock_guard lock(lock_);
    ++generation_;
    buffer_.clear();
    head_ = 0;
    refused_ = false;
}

void bufferManager::beginDataRate() {
    std::lock_guard lock(lock_);
    startTime_ = platform::Date::now();
    dataRcvd_ = 0;
}

// 480000 bytes in 30.9 s give 480000 / 30 = 16000. Below one whole second the byte count itself is
// the rate, which avoids a division by zero. The absolute value covers a clock set back meanwhile.
void bufferManager::endDataRate() {
    int rate = 0;
    int seconds = 0;
    {
        std::lock_guard lock(lock_);
        const double elapsed = startTime_ ? platform::Date::now().timeIntervalSince(*startTime_) : 0;
        seconds = int(std::fabs(elapsed));
        // With no start time addPacket() stops counting, until beginDataRate() is called again.
        startTime_.reset();
        dataRate_ = seconds > 0 ? dataRcvd_ / seconds : dataRcvd_;
        rate = dataRate_;
    }
    platform::Logf("\n\nDATA RATE: %d bytes per second (elapsed time = %d)\n\n", rate, seconds);
}

int bufferManager::dataRate() const {
    std::lock_guard lock(lock_);
    return dataRate_;
}

// Size of the last step the parser accepted, not of what is buffered now.
int bufferManager::iLastBufferSize() const {
    std::lock_guard lock(lock_);
    return iLastBufferSize_;
}

std::size_t bufferManager::bufferLength() const {
    std::lock_guard lock(lock_);
    // Bytes before head_ are already parsed and merely not yet erased, so they do not count.
    return buffer_.size() - head_;
}

}  // namespace radio
