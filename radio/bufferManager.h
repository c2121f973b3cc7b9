#pragma once
// The byte buffer between an item's download and the MP3 stream parser. The
// main loop only collects received bytes and applies what the parser found;
// the parsing (finding the frames of what a server sent) runs on the
// engines' one parse thread (StreamParse), at most 16 KiB a step, and never
// on the main loop. A song is held back until more than 192 KiB
// have arrived; ads and other items go through with every packet.
//
// What the parser finds in a step (the data format, "ready to produce
// packets", the packets with their descriptions) is recorded on the parse
// thread and posted to the main loop, where it reaches the active engine's
// listener() and packets() in the parser's order, step after step. clear()
// starts afresh: whatever an earlier step still has on its way is dropped,
// and so is a write's answer still due.
//
// The buffer keeps a read position: a step takes its bytes from the front
// and the unparsed rest is never copied per step; the spent front is dropped
// once it is at least half of what is held. Bytes the parser refuses stay in
// front of the rest, and from then on addPacket answers false.
//
// Public calls: main thread. The data rate and the last step's size may be
// read anywhere.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/media/AudioTypes.h"
#include "radio/StreamParse.h"

namespace platform {
class Data;
}
namespace platform::media {
class AudioFileStream;
}

namespace radio {

class bufferManager : public std::enable_shared_from_this<bufferManager> {
public:
    static constexpr std::size_t kInitialCapacity = 2'000'000;
    // A song reaches the parser once more than this many bytes are held.
    static constexpr std::size_t kSongHoldBytes = 0x30000;
    // Bytes handed to the parser per step, at most.
    static constexpr std::size_t kChunkBytes = 16384;

    // One thing the parser found, as the main loop applies it.
    using Parsed = StreamParse::Found;

    // initWithParser: made with std::make_shared.
    explicit bufferManager(std::shared_ptr<platform::media::AudioFileStream> parser);
    void setParser(std::shared_ptr<platform::media::AudioFileStream> parser);
    std::shared_ptr<platform::media::AudioFileStream> parser() const;

    // Appends the bytes (counting them for the data rate); answers false
    // without an active engine or once the parser has refused bytes. A song
    // keeps collecting while at most kSongHoldBytes are held; otherwise one
    // step of at most kChunkBytes goes to the parse thread.
    bool addPacket(const platform::Data& bytes);
    // Hands everything held to the parse thread; `done` hears on the main
    // loop, once all it found has been applied, whether the parser took it
    // (an empty buffer: true). Nothing is heard once clear() ran meanwhile.
    void write(std::function<void(bool ok)> done);
    // Drops the buffer and whatever is still on its way from the parser.
    void clear();

    void beginDataRate();
    void endDataRate();
    int dataRate() const;
    // The size of the last step the parser took.
    int iLastBufferSize() const;
    // Bytes held, not yet taken by the parser.
    std::size_t bufferLength() const;

    // Waits until every step handed to the parse thread is done; what they
    // found is then posted to the main loop (tests).
    static void WaitForParsing();

private:
    // Schedules steps over at most `bytes` of what is held (everything with
    // nullopt), then `done` when given.
    void schedule(std::optional<std::size_t> bytes, std::function<void(bool ok)> done);
    // On the parse thread: the steps of one schedule.
    void parse(std::uint64_t generation, std::optional<std::size_t> bytes, std::function<void(bool ok)> done);
    // On the main loop: what a step found, unless clear() ran since.
    void apply(std::uint64_t generation, std::vector<Parsed>& found) const;
    bool isCurrent(std::uint64_t generation) const;

    mutable std::mutex lock_;  // guards everything below; never held across the parser
    std::vector<std::uint8_t> buffer_;
    std::size_t head_ = 0;         // the first byte not yet taken by the parser
    std::uint64_t generation_ = 0;  // moved on by clear()
    bool refused_ = false;          // the parser refused bytes of this generation
    std::shared_ptr<platform::media::AudioFileStream> parserID_;
    int iLastBufferSize_ = 0;
    int dataRate_ = 0;
    std::optional<platform::Date> startTime_;
    int dataRcvd_ = 0;
};

}  // namespace radio
