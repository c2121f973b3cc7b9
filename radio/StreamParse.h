#pragma once
// One step of an engine's MP3 stream parser, off the main loop. Finding the
// frames of what a server sends costs what the server chooses to send, so
// both engines hand their received bytes, at most 16 KiB a step, to the one
// parse thread here, and the main loop only applies what a step found.
//
// During a step the parser's callbacks (which run inside parseBytes, on the
// parse thread) are recorded, not acted on: an engine's callbacks first offer
// what they hear to RecordProperty / RecordPackets, which take it while a
// step runs on the calling thread. The step's findings then go to the main
// loop, where the engine applies them in the parser's order.
//
// Steps run one at a time, in the order they were handed over, whichever
// engine handed them. Everything here may be called from any thread; Run()
// refuses the main loop (platform::AssertOffMainLoop).

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/AudioTypes.h"

namespace platform {
class SerialThread;
}
namespace platform::media {
class AudioFileStream;
}

namespace radio {

class StreamParse {
public:
    // One thing the parser found, as the main loop applies it.
    struct Found {
        enum class Kind { Property, Packets } kind = Kind::Property;
        platform::media::AudioFileStreamPropertyID propertyID = 0;
        std::optional<platform::media::AudioStreamFormat> format;  // with the data-format property
        std::vector<std::uint8_t> bytes;                             // packets
        std::uint32_t packets = 0;
        std::vector<platform::media::AudioPacketDescription> descriptions;
    };
    struct Step {
        platform::media::OSStatus status = platform::media::kAudioNoError;
        std::vector<Found> found;
    };

    // The parse thread.
    static platform::SerialThread& Thread();
    // Waits until every step handed to the parse thread so far is done; what
    // they found is then on its way to the main loop (tests).
    static void Wait();

    // Hands `count` bytes to `parser` with `flags` and answers its status and
    // what its callbacks heard. Off the main loop only.
    static Step Run(platform::media::AudioFileStream& parser, const void* bytes, std::uint32_t count,
                    std::uint32_t flags);

    // The parser's callbacks: recorded when a step runs on the calling
    // thread (true), else false and nothing is kept.
    static bool RecordProperty(platform::media::AudioFileStream& parser,
                               platform::media::AudioFileStreamPropertyID propertyID);
    static bool RecordPackets(std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
                              const platform::media::AudioPacketDescription* descriptions);
};

}  // namespace radio
