#pragma once
// The audio file stream parser: takes an MP3 byte stream in pieces of any
// size and hands back whole frames ("packets") in batches.
//
// Frames split across parseBytes() calls are kept until complete. Junk
// between frames (the song-information blocks that live streams carry, a
// leading ID3v2 tag) is stepped over: after junk, a frame is accepted only
// when the next frame header follows where its length says, so a stray sync
// word inside the junk is not taken for audio. The first frame fixes the
// stream's version, sample rate and channel count; a lone frame that
// disagrees is junk, but three in a row of another sample rate or channel
// count (stations switch between programme and ads) start a new stream.
//
// Before the first packets the property listener hears the data format and
// then "ready to produce packets"; at a change of stream it hears both again,
// after the packets of the old stream. Callbacks run on the thread that
// called parseBytes(), inside that call. One thread parses at a time; close()
// may come from any thread. What is parsed is what a server or a file sent,
// so parseBytes() refuses the main loop's tasks (platform::AssertOffMainLoop).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/AudioTypes.h"
#include "platform/media/MpegFrameHeader.h"

namespace platform::media {

class AudioFileStream : public std::enable_shared_from_this<AudioFileStream> {
public:
    using PropertyListenerProc = std::function<void(void* clientData, AudioFileStream& stream,
                                                    AudioFileStreamPropertyID propertyID,
                                                    std::uint32_t* flags)>;
    using PacketsProc =
        std::function<void(void* clientData, std::uint32_t numberBytes, std::uint32_t numberPackets,
                           const void* inputData, const AudioPacketDescription* packetDescriptions)>;

    // Opens a parser. `fileTypeHint` is kAudioFileMP3Type or 0; any other type
    // answers kAudioFileStreamErrorUnsupportedFileType.
    static OSStatus open(void* clientData, PropertyListenerProc listener, PacketsProc packets,
                         AudioFileTypeID fileTypeHint, std::shared_ptr<AudioFileStream>* outStream);

    // Parses the next bytes of the stream. With kAudioFileStreamParseFlagDiscontinuity
    // the bytes do not follow the previous ones: a partial frame held from
    // earlier calls is dropped. Answers kAudioNoError, or
    // kAudioFileStreamErrorIllegalOperation (closed, or called from inside one
    // of this parser's callbacks), kAudioFileStreamErrorInvalidFile (no frame
    // in the first kAudioFileStreamSyncLimit bytes; every later call answers it
    // too), kAudioParameterError (null data).
    OSStatus parseBytes(std::uint32_t dataByteSize, const void* data, std::uint32_t flags);

    // Copies a property into `outData`; `ioDataSize` holds its room and gets
    // the size written.
    OSStatus getProperty(AudioFileStreamPropertyID propertyID, std::uint32_t* ioDataSize,
                         void* outData) const;

    // Ends parsing; later parseBytes() calls answer an error. Safe inside a callback.
    OSStatus close();

    // Conveniences over getProperty().
    std::optional<AudioStreamFormat> dataFormat() const;
    bool isReadyToProducePackets() const { return ready_; }
    bool isClosed() const { return closed_; }

    AudioFileStream(const AudioFileStream&) = delete;
    AudioFileStream& operator=(const AudioFileStream&) = delete;

private:
    AudioFileStream(void* clientData, PropertyListenerProc listener, PacketsProc packets);
    void announceFormat(const MpegFrameHeader& first);
    // Hands the batch to the packets callback and empties it.
    void deliver(std::vector<std::uint8_t>& batch, std::vector<AudioPacketDescription>& descriptions);

    void* clientData_;
    PropertyListenerProc listener_;
    PacketsProc packets_;

    std::vector<std::uint8_t> pending_;  // bytes not yet taken: at most one frame and a header
    std::size_t id3Skip_ = 0;            // bytes of an ID3v2 tag still to step over
    bool synced_ = false;                // pending_ starts right after an accepted frame
    std::optional<MpegFrameHeader> locked_;
    std::size_t bytesBeforeFirstFrame_ = 0;
    bool failed_ = false;
    bool ready_ = false;
    // A parse may run on one thread while another closes the parser (the
    // interactive engine parses on its parse thread and closes on the main
    // loop): the entry and the close are taken under entry_.
    std::mutex entry_;
    std::atomic<bool> closed_ = false;
    bool parsing_ = false;  // guarded by entry_
    std::uint32_t bitRate_ = 0;
    AudioStreamFormat format_;
};

}  // namespace platform::media
