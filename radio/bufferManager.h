#pragma once
// The byte buffer between a stream download and the MP3 stream parser: it
// collects received bytes under a lock, hands them to the parser at most
// 16 KiB at a time and measures the received data rate. A song is held back
// until more than 192 KiB have arrived; ads and other items go through with
// every packet.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Date.h"

namespace platform {
class Data;
}
namespace platform::media {
class AudioFileStream;
}

namespace radio {

class bufferManager {
public:
    static constexpr std::size_t kInitialCapacity = 2'000'000;
    // A song reaches the parser once more than this many bytes are held.
    static constexpr std::size_t kSongHoldBytes = 0x30000;
    // Bytes handed to the parser per call, at most.
    static constexpr std::size_t kChunkBytes = 16384;

    // initWithParser:
    explicit bufferManager(std::shared_ptr<platform::media::AudioFileStream> parser);
    void setParser(std::shared_ptr<platform::media::AudioFileStream> parser);
    std::shared_ptr<platform::media::AudioFileStream> parser() const;

    // Appends the bytes (counting them for the data rate); answers false
    // without an active engine. A song keeps collecting while at most
    // kSongHoldBytes are held (true); otherwise answers pushData().
    bool addPacket(const platform::Data& bytes);
    // Hands at most kChunkBytes to the parser; false without an active
    // engine or when the parser refused them (they stay).
    bool pushData();
    // Hands the whole buffer to the parser; an empty buffer answers true. On
    // a parser error the bytes stay and the answer is false.
    bool write();
    // Drops the buffer.
    void clear();

    void beginDataRate();
    void endDataRate();
    int dataRate() const;
    int iLastBufferSize() const;
    // Bytes held, not yet handed to the parser.
    std::size_t bufferLength() const;

private:
    bool writeLocked();

    mutable std::recursive_mutex tlock_;  // guards everything below; held across the parser call
    std::optional<std::vector<std::uint8_t>> buffer_;
    std::shared_ptr<platform::media::AudioFileStream> parserID_;
    int iLastBufferSize_ = 0;
    int dataRate_ = 0;
    std::optional<platform::Date> startTime_;
    int dataRcvd_ = 0;
};

}  // namespace radio
