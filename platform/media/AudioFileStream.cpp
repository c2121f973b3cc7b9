/*
 * Cuts bytes fed in pieces of any size into MPEG audio frames and hands them to the client through
 * callbacks. parseBytes() adds the input to the bytes held from earlier calls, skips ID3v2 tags
 * and junk, locks onto a stream once two matching headers follow each other, announces the format
 * and delivers the whole frames as a batch. An unfinished tail waits for the next call. The entry
 * mutex admits one parse at a time and none after close(). Callbacks run inside parseBytes()
 * without that mutex, so they may call close().
 */
#include "platform/media/AudioFileStream.h"

#include <cstring>
#include <mutex>

#include "platform/foundation/MainThreadCheck.h"

namespace platform::media {

namespace {

// Clears the parsing mark when a parse ends, also on an early return.
struct ParsingGuard {
    std::mutex& entry;
    bool& parsing;
    ~ParsingGuard() {
        std::lock_guard lock(entry);
        parsing = false;
    }
};

}  // namespace

AudioFileStream::AudioFileStream(void* clientData, PropertyListenerProc listener, PacketsProc packets)
    : clientData_(clientData), listener_(std::move(listener)), packets_(std::move(packets)) {}

OSStatus AudioFileStream::open(void* clientData, PropertyListenerProc listener, PacketsProc packets,
                               AudioFileTypeID fileTypeHint, std::shared_ptr<AudioFileStream>* outStream) {
    if (!outStream) return kAudioParameterError;
    *outStream = nullptr;
    // Zero means no hint. On this error the caller's pointer has already been cleared.
    if (fileTypeHint != 0 && fileTypeHint != kAudioFileMP3Type) return kAudioFileStreamErrorUnsupportedFileType;
    // parseBytes() calls shared_from_this(), so the parser has to be owned by a shared_ptr from
    // the start.
    outStream->reset(new AudioFileStream(clientData, std::move(listener), std::move(packets)));
    return kAudioNoError;
}

OSStatus AudioFileStream::parseBytes(std::uint32_t dataByteSize, const void* data, std::uint32_t flags) {
    // What is parsed is what a server or a file sent, of its size.
    platform::AssertOffMainLoop("parsing an audio stream");
    if (!data && dataByteSize > 0) return kAudioParameterError;
    {
        std::lock_guard lock(entry_);
        // This also refuses a callback that calls parseBytes() again from inside a parse.
        if (closed_ || parsing_) return kAudioFileStreamErrorIllegalOperation;
        // Failure is final: even the discontinuity flag below is not reached any more.
        if (failed_) return kAudioFileStreamErrorInvalidFile;
        parsing_ = true;
    }
    // A callback may close and release this parser: keep it alive until we return.
    const auto self = shared_from_this();
    // Declared after self, so it is destroyed first and locks the mutex while the parser still
    // exists.
    ParsingGuard guard{entry_, parsing_};

    // Held bytes from before the jump cannot be joined to the new ones. The locked format stays,
    // so the same stream goes on without a second announcement, but the next frame must again be
    // confirmed by the header after it.
    if (flags & kAudioFileStreamParseFlagDiscontinuity) {
        pending_.clear();
        id3Skip_ = 0;
        synced_ = false;
    }

    auto input = static_cast<const std::uint8_t*>(data);
    std::size_t size = dataByteSize;
    // Finishes a tag that ran past an earlier call. With 3800 bytes left to skip and 1000
    // arriving, all 1000 are dropped and 2800 remain.
    if (id3Skip_ > 0) {
        const std::size_t skip = std::min(id3Skip_, size);
        input += skip;
        size -= skip;
        id3Skip_ -= skip;
    }
    if (size > 0) pending_.insert(pending_.end(), input, input + size);

    std::vector<std::uint8_t> batch;
    std::vector<AudioPacketDescription> descriptions;
    // This pointer stays valid through the loop because nothing changes pending_ meanwhile;
    // close() leaves the buffer alone while a parse is under way.
    const std::uint8_t* bytes = pending_.data();
    const std::size_t total = pending_.size();
    std::size_t pos = 0;

    while (pos < total && !closed_) {
        const std::size_t remain = total - pos;
        const std::uint8_t* b = bytes + pos;

        if (!synced_) {
            // An ID3v2 tag: skip it whole, also across later calls.
            if (b[0] == 'I') {
                static constexpr char kId3[] = "ID3";
                // The tag's size is known only from its full 10-byte header. With fewer bytes, as
                // many of the three letters as are there are compared, so a lone "ID" at the end
                // is held back.
                if (remain < 10) {
                    const std::size_t n = std::min<std::size_t>(remain, 3);
                    if (std::memcmp(b, kId3, n) == 0) break;  // may be a tag: wait for its header
                } else if (const std::size_t tag = Id3v2TagSize(b); tag > 0) {
                    if (tag <= remain) {
                        pos += tag;
                    } else {
                        // With a 500-byte tag and 200 bytes at hand, 300 are left for later calls
                        // to skip. Tag bytes are not counted as junk, so a long tag does not use
                        // up the sync limit.
                        id3Skip_ = tag - remain;
                        pos = total;
                    }
                    continue;
                }
            }
            if (b[0] != 0xFF) {
                // Step to the next possible sync byte.
                const void* next = std::memchr(b + 1, 0xFF, remain - 1);
                const std::size_t step = next ? std::size_t(static_cast<const std::uint8_t*>(next) - b) : remain;
                // An ID3 tag may begin in the skipped bytes: stop at an 'I' too.
                const void* tagStart = std::memchr(b + 1, 'I', step - 1);
                // At least 1, so the search moves forward. For the bytes 00 00 49 FF the sync byte
                // is 3 away but the 'I' is 2 away, so it stops at the 'I'.
                const std::size_t advance =
                    tagStart ? std::size_t(static_cast<const std::uint8_t*>(tagStart) - b) : step;
                pos += advance;
                if (!locked_) bytesBeforeFirstFrame_ += advance;
                continue;
            }
        }

        if (remain < 4) break;  // wait for the whole header
        const auto header = MpegFrameHeader::parse(b);
        // Reached only as a searcher: a frame that does not match while synced first drops the
        // sync below, and the same byte is then looked at again. Three matching headers are asked
        // for here, against two for the first lock, so that junk resembling a header does not
        // switch the format.
        if (header && locked_ && !locked_->sameStream(*header) && !synced_) {
            // Another sample rate or channel count: a new stream begins here
            // when two more frames of it follow where the lengths say.
            const std::size_t first = std::size_t(header->frameLength);
            if (remain < first + 4) break;
            const auto second = MpegFrameHeader::parse(b + first);
            const std::size_t both = second ? first + std::size_t(second->frameLength) : 0;
            // For frames of 417 and 418 bytes the third header starts at 835, so 839 bytes are
            // needed before deciding.
            if (second && header->sameStream(*second) && remain < both + 4) break;
            const auto third = second && header->sameStream(*second) ? MpegFrameHeader::parse(b + both) : std::nullopt;
            if (third && header->sameStream(*third)) {
                deliver(batch, descriptions);  // the old format's packets go first
                locked_ = *header;
                announceFormat(*header);
                if (closed_) break;
                // The position has not moved: the next pass takes this same frame under the new
                // format, into the emptied batch.
                continue;
            }
        }
        const bool fits = header && (!locked_ || locked_->sameStream(*header));
        if (!fits) {
            if (synced_) {
                // Tags and junk are looked for only while not synced, so a tag between frames is
                // found this way.
                synced_ = false;  // junk after a frame: look at this byte again as a searcher
                continue;
            }
            ++pos;
            if (!locked_) ++bytesBeforeFirstFrame_;
            continue;
        }

        const std::size_t length = std::size_t(header->frameLength);
        if (!synced_) {
            // A sync word after junk counts only if the next header follows where expected.
            if (remain < length + 4) break;  // wait for the next header's bytes
            const auto next = MpegFrameHeader::parse(b + length);
            if (!next || !header->sameStream(*next)) {
                ++pos;
                if (!locked_) ++bytesBeforeFirstFrame_;
                continue;
            }
        } else if (remain < length) {
            break;  // a partial frame: keep it for the next call
        }

        if (!locked_) {
            // Set before the announcement so that the listener can already read the format.
            locked_ = *header;
            announceFormat(*header);
            if (closed_) break;
        }
        // Follows the latest frame, so it can change during a variable bit rate stream.
        bitRate_ = std::uint32_t(header->bitRate);
        AudioPacketDescription description;
        // Offsets count from the start of the batch: frames of 417 and 418 bytes get 0 and 417.
        description.startOffset = std::int64_t(batch.size());
        description.dataByteSize = std::uint32_t(length);
        descriptions.push_back(description);
        batch.insert(batch.end(), b, b + length);
        pos += length;
        synced_ = true;
    }

    if (closed_) {
        // close() leaves the held bytes to the running parse, which frees them here and still
        // returns success.
        pending_.clear();
        return kAudioNoError;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(std::min(pos, total)));

    // The limit applies only until the first frame is found; junk after that does not fail the
    // stream.
    if (!locked_ && bytesBeforeFirstFrame_ > kAudioFileStreamSyncLimit) {
        failed_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        return kAudioFileStreamErrorInvalidFile;
    }

    deliver(batch, descriptions);
    return kAudioNoError;
}

// The client gets pointers into vectors that are emptied right after the call, so it must copy
// what it keeps. An empty batch makes no call.
void AudioFileStream::deliver(std::vector<std::uint8_t>& batch, std::vector<AudioPacketDescription>& descriptions) {
    if (!descriptions.empty() && packets_ && !closed_) {
        packets_(clientData_, std::uint32_t(batch.size()), std::uint32_t(descriptions.size()), batch.data(),
                 descriptions.data());
    }
    batch.clear();
    descriptions.clear();
}

// Tells the listener the format first, while the ready property still reads 0 on a first
// announcement, and then readiness, unless the first call closed the parser. It runs again when
// the format changes.
void AudioFileStream::announceFormat(const MpegFrameHeader& first) {
    format_ = AudioStreamFormat{};
    format_.sampleRate = first.sampleRate;
    format_.formatID = kAudioFormatMPEGLayer3;
    format_.framesPerPacket = std::uint32_t(first.samplesPerFrame);
    format_.channelsPerFrame = std::uint32_t(first.channels);
    if (listener_) {
        std::uint32_t flags = kAudioFileStreamPropertyFlagPropertyIsCached;
        listener_(clientData_, *this, kAudioFileStreamPropertyDataFormat, &flags);
    }
    ready_ = true;
    if (listener_ && !closed_) {
        std::uint32_t flags = kAudioFileStreamPropertyFlagPropertyIsCached;
        listener_(clientData_, *this, kAudioFileStreamPropertyReadyToProducePackets, &flags);
    }
}

// On entry ioDataSize is the room in outData, on success the bytes written. A 4-byte value asked
// for with room for 2 fails and leaves both untouched; with room for 16 it sets the size to 4.
OSStatus AudioFileStream::getProperty(AudioFileStreamPropertyID propertyID, std::uint32_t* ioDataSize,
                                      void* outData) const {
    if (!ioDataSize || !outData) return kAudioParameterError;
    auto put = [&](const void* value, std::uint32_t size) {
        if (*ioDataSize < size) return kAudioFileStreamErrorBadPropertySize;
        std::memcpy(outData, value, size);
        *ioDataSize = size;
        return kAudioNoError;
    };
    switch (propertyID) {
    case kAudioFileStreamPropertyDataFormat:
        if (!locked_) return kAudioFileStreamErrorPropertyUnavailable;
        return put(&format_, sizeof format_);
    case kAudioFileStreamPropertyReadyToProducePackets: {
        const std::uint32_t value = ready_ ? 1 : 0;
        return put(&value, sizeof value);
    }
    case kAudioFileStreamPropertyFileFormat: {
        const std::uint32_t value = kAudioFileMP3Type;
        return put(&value, sizeof value);
    }
    case kAudioFileStreamPropertyBitRate:
        if (!locked_) return kAudioFileStreamErrorPropertyUnavailable;
        return put(&bitRate_, sizeof bitRate_);
    default:
        return kAudioFileStreamErrorUnsupportedProperty;
    }
}

std::optional<AudioStreamFormat> AudioFileStream::dataFormat() const {
    if (!locked_) return std::nullopt;
    return format_;
}

OSStatus AudioFileStream::close() {
    // A parse under way on another thread lets go of its held bytes itself.
    std::lock_guard lock(entry_);
    if (closed_) return kAudioFileStreamErrorIllegalOperation;
    closed_ = true;
    // A running parse reads pending_ through a raw pointer, so freeing the buffer here would leave
    // that pointer dangling.
    if (!parsing_) {
        pending_.clear();
        pending_.shrink_to_fit();
    }
    return kAudioNoError;
}

}  // namespace platform::media
