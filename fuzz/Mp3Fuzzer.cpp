// The MP3 stream parser, fed the input in pieces whose sizes the input's
// first bytes choose (so frames and tags split at every place), then every
// window through the frame-header and ID3 tag readers.

#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/MpegFrameHeader.h"

using namespace platform::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t packets = 0;
    std::shared_ptr<AudioFileStream> stream;
    AudioFileStream::open(
        nullptr, [](void*, AudioFileStream&, AudioFileStreamPropertyID, std::uint32_t*) {},
        [&packets](void*, std::uint32_t, std::uint32_t numberPackets, const void*, const AudioPacketDescription*) {
            packets += numberPackets;
        },
        kAudioFileMP3Type, &stream);
    if (!stream) fuzz::violated("the MP3 parser did not open");
    const std::size_t piece = std::size_t(data[0]) * 16 + data[1] + 1;
    const std::uint8_t* body = data + 2;
    const std::size_t length = size - 2;
    for (std::size_t at = 0; at < length; at += piece) {
        const std::size_t n = std::min(piece, length - at);
        const std::uint32_t flags = (at / piece) % 7 == 6 ? kAudioFileStreamParseFlagDiscontinuity : 0;
        if (stream->parseBytes(std::uint32_t(n), body + at, flags) != kAudioNoError) break;
    }
    stream->close();
    for (std::size_t at = 0; at + 4 <= length; ++at) MpegFrameHeader::parse(body + at);
    for (std::size_t at = 0; at + 10 <= length; ++at) Id3v2TagSize(body + at);
    return 0;
}
