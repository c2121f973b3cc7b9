#pragma once
// What the stream engine tests share: a recorder of the engines' events, a
// pump that runs the main loop while worker threads (connections, the output
// queue) do their part, MP3 bytes from the simulator's tone encoder, and a
// look at the tone of WAV output.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/testing/Pump.h"

namespace radio::testing {

// Records the engine events ("Radio_*") in the order they are posted.
class EngineEvents {
public:
    struct Record {
        std::string name;
        const void* sender = nullptr;
        platform::Value userInfo;
        bool hasError = false;
        std::int64_t errorCode = 0;  // of the error, when it has one
    };

    EngineEvents();
    ~EngineEvents();
    EngineEvents(const EngineEvents&) = delete;
    EngineEvents& operator=(const EngineEvents&) = delete;

    const std::vector<Record>& records() const { return records_; }
    std::vector<std::string> names() const;
    int count(const std::string& name) const;
    // The user information of every "Radio_SongInfo", in order.
    std::vector<platform::Value> songInfos() const;
    void clear() { records_.clear(); }

private:
    std::vector<Record> records_;
};

using platform::testing::PumpUntil;

// The bytes of `count` MP3 frames of a tone (see sim::LiveStreamService).
std::string ToneBytes(int bitRate, double frequency, std::size_t count);

// Channel 0 of interleaved samples, from `first` frame for `count` frames.
std::vector<std::int16_t> FirstChannel(const std::vector<std::int16_t>& interleaved, int channels,
                                       std::size_t first, std::size_t count);

}  // namespace radio::testing
