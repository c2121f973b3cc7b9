/*
 * Checks the MP3 stream parser by encoding tones, splitting them into frames independently of the
 * parser, and comparing those frames byte for byte with the packets it reports. A Recorder opens a
 * parser and collects its callbacks; its onPackets hook lets a test act from inside one. Most
 * streams are fed whole, byte by byte and in random pieces, since the packets must not depend on
 * where the reads are cut. The random generators have fixed seeds, so a failing run can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "platform/media/AudioFileStream.h"
#include "platform/media/tests/Mp3TestData.h"

using namespace platform::media;
using mediatest::EncodeTone;
using mediatest::Join;
using mediatest::SplitFrames;
using mediatest::Tone;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Records what a parser reports: property notifications and packets, each
// packet cut out of its batch by its description.
struct Recorder {
    std::shared_ptr<AudioFileStream> stream;
    std::vector<std::string> events;  // "format", "ready", "packets"
    std::vector<Bytes> packets;
    std::optional<AudioStreamFormat> formatSeen;
    // Runs inside the packet callback, after the batch has been recorded, so a test can call back
    // into the parser from there.
    std::function<void(Recorder&)> onPackets;

    // The parser keeps this object's address as its callback context, so a Recorder must stay
    // where it was built: a copy would share the stream while the callbacks still wrote to the
    // first one.
    Recorder() {
        const OSStatus status = AudioFileStream::open(
            this,
            [](void* self, AudioFileStream& s, AudioFileStreamPropertyID id, std::uint32_t*) {
                auto& r = *static_cast<Recorder*>(self);
                if (id == kAudioFileStreamPropertyDataFormat) {
                    r.events.push_back("format");
                    AudioStreamFormat f;
                    std::uint32_t size = sizeof f;
                    EXPECT_EQ(s.getProperty(id, &size, &f), kAudioNoError);
                    // getProperty also reports through size how many bytes it wrote, and the whole
                    // description is 40 bytes.
                    EXPECT_EQ(size, 40u);
                    r.formatSeen = f;
                } else if (id == kAudioFileStreamPropertyReadyToProducePackets) {
                    // Both notifications go into one list with the packets, so tests can check
                    // their order and not just their number.
                    r.events.push_back("ready");
                }
            },
            [](void* self, std::uint32_t bytes, std::uint32_t count, const void* data,
               const AudioPacketDescription* descriptions) {
                auto& r = *static_cast<Recorder*>(self);
                r.events.push_back("packets");
                const auto* base = static_cast<const std::uint8_t*>(data);
                for (std::uint32_t i = 0; i < count; ++i) {
                    const auto& d = descriptions[i];
                    // Added in 64 bits, so that a huge offset cannot wrap round and pass the
                    // check.
                    EXPECT_LE(std::uint64_t(d.startOffset) + d.dataByteSize, bytes);
                    // The data is copied out here because the packets are compared after the
                    // parser has returned.
                    r.packets.emplace_back(base + d.startOffset, base + d.startOffset + d.dataByteSize);
                }
                // Must stay the last step: the hook may close the parser and drop this recorder's
                // reference to it.
                if (r.onPackets) r.onPackets(r);
            },
            kAudioFileMP3Type, &stream);
        EXPECT_EQ(status, kAudioNoError);
    }

    OSStatus parse(const Bytes& bytes, std::uint32_t flags = 0) {
        return stream->parseBytes(std::uint32_t(bytes.size()), bytes.data(), flags);
    }

    // Feeds in chunks of the given sizes (cycled); every call must succeed.
    void feed(const Bytes& bytes, const std::function<std::size_t()>& nextSize) {
        std::size_t p = 0;
        while (p < bytes.size()) {
            // The last piece is cut to what is left. nextSize must not return 0, or the loop would
            // never advance.
            const std::size_t n = std::min(nextSize(), bytes.size() - p);
            // A failed ASSERT leaves only feed(), not the test that called it, so the packet
            // comparison that follows still runs.
            ASSERT_EQ(stream->parseBytes(std::uint32_t(n), bytes.data() + p, 0), kAudioNoError);
            p += n;
        }
    }
};

// A block of song information such as live streams carry between frames,
// with stray sync words in it.
Bytes SongInfoBlock(int n) {
    // The zero byte is added as a char, since a string literal would end at it; the block
    // therefore holds binary data as well as text.
    const std::string text = std::string("StreamTitle='NowPlaying Title") + '\0' + "Song " + std::to_string(n) + "';";
    Bytes block(text.begin(), text.end());
    const std::uint8_t fakeSyncs[][4] = {
        {0xFF, 0xFB, 0x90, 0x64},  // a whole valid header, whose frame length leads into nowhere
        {0xFF, 0xFB, 0x92, 0xC4},
        {0xFF, 0xF3, 0x80, 0xC0},  // a header of another MPEG version
        {0xFF, 0xE0, 0x00, 0x00},  // a bare sync word
    };
    for (int i = 0; i < 4; ++i) {
        // n turns the order of the fake headers, so that successive blocks differ: block 99 starts
        // at 99 % 4 = 3, the bare sync word.
        block.insert(block.end(), fakeSyncs[(n + i) % 4], fakeSyncs[(n + i) % 4] + 4);
        // Filler of 7 to 59 bytes sets the fake headers at uneven distances; block 99 gets 59, 7,
        // 20 and 33 bytes.
        block.insert(block.end(), std::size_t(7 + 13 * ((n + i) % 5)), std::uint8_t('a' + i));
    }
    block.push_back(0xFF);  // and one at the very end, right before the next real header
    return block;
}

// Empty when the packets are the frames; otherwise where they part (gtest's
// dump of two byte vectors of vectors is unreadable).
std::string Difference(const std::vector<Bytes>& packets, const std::vector<Bytes>& frames) {
    // Runs to the longer of the two lists, so that a missing or surplus packet at the end is also
    // a difference.
    for (std::size_t i = 0; i < std::max(packets.size(), frames.size()); ++i) {
        if (i >= packets.size() || i >= frames.size() || packets[i] != frames[i]) {
            return std::to_string(packets.size()) + " packets for " + std::to_string(frames.size()) +
                   " frames; first difference at " + std::to_string(i) + " (sizes " +
                   (i < packets.size() ? std::to_string(packets[i].size()) : "-") + " and " +
                   (i < frames.size() ? std::to_string(frames[i].size()) : "-") + ")";
        }
    }
    return "";
}

// Each entry starts with sample rate and channel count. Together they cover the three MPEG
// versions, whose headers and frame lengths differ, with mono as well as stereo.
const Tone kStreams[] = {
    {44100, 1, 128, 1.0, 440, 0.5},  // MPEG-1
    {48000, 2, 320, 0.5, 1000, 0.5},
    {22050, 1, 64, 1.0, 300, 0.5},   // MPEG-2
    {8000, 1, 16, 1.0, 200, 0.5},    // MPEG-2.5
};

TEST(AudioFileStream, ReportsFormatThenReadyThenPacketsForAWholeStream) {
    const Bytes mp3 = EncodeTone({44100, 2, 128, 1.0, 440, 0.5});
    const auto frames = SplitFrames(mp3);
    ASSERT_GT(frames.size(), 30u);

    Recorder r;
    ASSERT_EQ(r.parse(mp3), kAudioNoError);
    // Stops the test here if there are too few events, because the lines below index the list.
    ASSERT_GE(r.events.size(), 3u);
    EXPECT_EQ(r.events[0], "format");
    EXPECT_EQ(r.events[1], "ready");
    EXPECT_EQ(r.events[2], "packets");
    EXPECT_EQ(Difference(r.packets, frames), "");

    ASSERT_TRUE(r.formatSeen.has_value());
    EXPECT_EQ(r.formatSeen->sampleRate, 44100);
    EXPECT_EQ(r.formatSeen->formatID, kAudioFormatMPEGLayer3);
    EXPECT_EQ(r.formatSeen->framesPerPacket, 1152u);
    EXPECT_EQ(r.formatSeen->channelsPerFrame, 2u);
    // Zero means that the packet size varies: at 128 kbit/s and 44100 Hz a frame averages 417.96
    // bytes, so padding makes some 418 bytes and others 417.
    EXPECT_EQ(r.formatSeen->bytesPerPacket, 0u);
    EXPECT_TRUE(r.stream->isReadyToProducePackets());

    std::uint32_t bitRate = 0, size = sizeof bitRate;
    EXPECT_EQ(r.stream->getProperty(kAudioFileStreamPropertyBitRate, &size, &bitRate), kAudioNoError);
    EXPECT_EQ(bitRate, 128000u);
}

// Reads from a network end anywhere, so the parser has to carry a partial header or frame from one
// call to the next.
TEST(AudioFileStream, SplitReadsGiveTheSamePackets) {
    for (const auto& tone : kStreams) {
        SCOPED_TRACE(tone.sampleRate);
        const Bytes mp3 = EncodeTone(tone);
        const auto frames = SplitFrames(mp3);
        ASSERT_GT(frames.size(), 5u);

        Recorder oneByte;
        // One byte a call is the extreme case: every header and every frame is split at each
        // possible place.
        oneByte.feed(mp3, [] { return std::size_t(1); });
        EXPECT_EQ(Difference(oneByte.packets, frames), "");
        EXPECT_EQ(oneByte.events.front(), "format");

        std::mt19937 random(std::uint32_t(tone.sampleRate));
        Recorder chunks;
        // Pieces of 1 to 3000 bytes cover both parts of a frame and several frames in one call;
        // the largest frame here, 320 kbit/s at 48000 Hz, has 960 bytes.
        chunks.feed(mp3, [&] { return std::size_t(1 + random() % 3000); });
        EXPECT_EQ(Difference(chunks.packets, frames), "");
        ASSERT_TRUE(chunks.formatSeen.has_value());
        EXPECT_EQ(chunks.formatSeen->sampleRate, tone.sampleRate);
        EXPECT_EQ(chunks.formatSeen->channelsPerFrame, std::uint32_t(tone.channels));
        // Layer III has 1152 samples a frame in MPEG-1, whose rates start at 32000 Hz, and 576 in
        // MPEG-2 and 2.5.
        EXPECT_EQ(chunks.formatSeen->framesPerPacket, tone.sampleRate >= 32000 ? 1152u : 576u);
    }
}

TEST(AudioFileStream, SkipsJunkAndFakeSyncWordsBetweenFrames) {
    for (const auto& tone : kStreams) {
        SCOPED_TRACE(tone.sampleRate);
        const auto frames = SplitFrames(EncodeTone(tone));
        // Junk before the first frame and after every third frame. (Not
        // before the last frame: a frame after junk is held until the header
        // after it shows that it is real, and the last one has none.)
        Bytes stream = SongInfoBlock(99);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            stream.insert(stream.end(), frames[i].begin(), frames[i].end());
            // The second condition asks for two more frames after the junk. With 10 frames, junk
            // follows frames 2 and 5 but not 8, since only frame 9 would come after it.
            if (i % 3 == 2 && i + 2 < frames.size()) {
                const Bytes junk = SongInfoBlock(int(i));
                stream.insert(stream.end(), junk.begin(), junk.end());
            }
        }

        Recorder whole;
        ASSERT_EQ(whole.parse(stream), kAudioNoError);
        EXPECT_EQ(Difference(whole.packets, frames), "");

        // The same seed for each tone is enough, because the streams themselves differ.
        std::mt19937 random(7);
        Recorder chunks;
        chunks.feed(stream, [&] { return std::size_t(1 + random() % 700); });
        EXPECT_EQ(Difference(chunks.packets, frames), "");

        Recorder oneByte;
        oneByte.feed(stream, [] { return std::size_t(1); });
        EXPECT_EQ(Difference(oneByte.packets, frames), "");
    }
}

// Stations switch between programme and ads of another sample rate or
// channel count: the new format is announced after the old one's packets,
// and its frames come out as packets too. A lone frame of another format
// stays junk.
TEST(AudioFileStream, AChangeOfFormatMidStreamIsAnnouncedAndPlayedOn) {
    const auto programme = SplitFrames(EncodeTone({44100, 2, 128, 0.5, 440, 0.5}));
    const auto ad = SplitFrames(EncodeTone({22050, 1, 64, 0.5, 300, 0.5}));
    ASSERT_GT(programme.size(), 10u);
    ASSERT_GT(ad.size(), 10u);
    // The stream is five programme frames, one lone ad frame, the rest of the programme, then the
    // whole ad.
    Bytes stream = Join(programme, 0, 5);
    const Bytes stray = Join(ad, 0, 1);  // one frame: junk
    stream.insert(stream.end(), stray.begin(), stray.end());
    const Bytes rest = Join(programme, 5, programme.size() - 5);
    stream.insert(stream.end(), rest.begin(), rest.end());
    const Bytes switched = Join(ad);
    stream.insert(stream.end(), switched.begin(), switched.end());

    // Byte by byte, in pieces that cut across frames, and everything in one call; the last has the
    // parser find the switch in the middle of its input.
    for (const std::size_t piece : {std::size_t(1), std::size_t(777), stream.size()}) {
        SCOPED_TRACE(piece);
        Recorder r;
        std::vector<std::string> formats;
        std::size_t packetsBeforeSwitch = 0;
        r.onPackets = [&](Recorder& rec) {
            // Goes on updating while the programme's format is the last one announced, so it ends
            // as the number of packets before the switch. Programme frames delivered only after
            // the new announcement would make it too small.
            if (rec.formatSeen && rec.formatSeen->sampleRate == 44100) packetsBeforeSwitch = rec.packets.size();
        };
        r.feed(stream, [&] { return piece; });
        std::vector<std::string> announcements;
        for (const auto& e : r.events)
            if (e != "packets") announcements.push_back(e);
        // Just two pairs: neither the stray ad frame nor the return to the programme after it may
        // announce a format.
        EXPECT_EQ(announcements, (std::vector<std::string>{"format", "ready", "format", "ready"}));
        ASSERT_TRUE(r.formatSeen.has_value());
        EXPECT_EQ(r.formatSeen->sampleRate, 22050);
        EXPECT_EQ(r.formatSeen->channelsPerFrame, 1u);
        EXPECT_EQ(r.formatSeen->framesPerPacket, 576u);
        // Every programme frame before the switch, then every frame of the ad.
        EXPECT_EQ(packetsBeforeSwitch, programme.size());
        // The ad's first frame is expected once, from the real switch, although the same bytes
        // also came earlier as the stray.
        std::vector<Bytes> expected = programme;
        expected.insert(expected.end(), ad.begin(), ad.end());
        EXPECT_EQ(Difference(r.packets, expected), "");
    }
}

TEST(AudioFileStream, SkipsAnId3TagAtTheStartEvenWhenItHoldsFrames) {
    const auto frames = SplitFrames(EncodeTone({44100, 1, 128, 1.0, 440, 0.5}));
    // The tag's body carries real-looking frames (an embedded preview), which
    // must not come out as packets.
    Bytes body = Join(frames, 0, 6);
    // Zero padding after the embedded frames, so that the tag's end has to come from its size and
    // not from where the frames stop.
    body.resize(body.size() + 300, 0);
    const std::size_t size = body.size();
    // An ID3v2.4 header: version, revision and flags, then the body's size without these ten
    // bytes. The size has 7 bits to a byte, so that it cannot look like a sync word: 2800 bytes
    // would be 0, 0, 21, 112, as 21 * 128 + 112 = 2800.
    Bytes stream = {'I', 'D', '3', 4, 0, 0,
                    std::uint8_t((size >> 21) & 0x7F), std::uint8_t((size >> 14) & 0x7F),
                    std::uint8_t((size >> 7) & 0x7F), std::uint8_t(size & 0x7F)};
    stream.insert(stream.end(), body.begin(), body.end());
    const Bytes audio = Join(frames);
    stream.insert(stream.end(), audio.begin(), audio.end());

    Recorder whole;
    ASSERT_EQ(whole.parse(stream), kAudioNoError);
    EXPECT_EQ(Difference(whole.packets, frames), "");

    // Here the tag's header and size arrive in pieces too, and the skipping has to last over
    // thousands of calls.
    Recorder oneByte;
    oneByte.feed(stream, [] { return std::size_t(1); });
    EXPECT_EQ(Difference(oneByte.packets, frames), "");

    std::mt19937 random(3);
    Recorder chunks;
    chunks.feed(stream, [&] { return std::size_t(1 + random() % 900); });
    EXPECT_EQ(Difference(chunks.packets, frames), "");
}

TEST(AudioFileStream, RejectsFreeFormatAndInvalidHeadersAndGivesUpOnAStreamWithoutFrames) {
    // Free-format frames (bit-rate index 0) cannot be sized from the header:
    // this stream has no usable frame, however regular it looks.
    Bytes freeFormat;
    // Goes 4096 bytes past the sync limit, so that the parser reaches the limit before the data
    // runs out.
    while (freeFormat.size() < kAudioFileStreamSyncLimit + 4096) {
        const std::uint8_t header[] = {0xFF, 0xFB, 0x00, 0x64};
        freeFormat.insert(freeFormat.end(), header, header + 4);
        // Header and filler make 417 bytes, the length of an unpadded 128 kbit/s frame at 44100
        // Hz, so the sync words recur at a believable distance.
        freeFormat.resize(freeFormat.size() + 413, 0x55);
    }
    Recorder r;
    OSStatus status = kAudioNoError;
    // Stops at the first error, so status holds the parser's verdict and later pieces cannot
    // replace it.
    for (std::size_t p = 0; p < freeFormat.size() && status == kAudioNoError; p += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, freeFormat.size() - p);
        status = r.stream->parseBytes(std::uint32_t(n), freeFormat.data() + p, 0);
    }
    EXPECT_EQ(status, kAudioFileStreamErrorInvalidFile);
    // Giving up must be silent: no format may have been announced for a stream in which no frame
    // was accepted.
    EXPECT_TRUE(r.events.empty());
    EXPECT_FALSE(r.stream->dataFormat().has_value());
    // It stays failed, also for good data.
    EXPECT_EQ(r.parse(EncodeTone({})), kAudioFileStreamErrorInvalidFile);

    // Headers of other layers and with reserved fields, put between real
    // frames, are junk.
    const auto frames = SplitFrames(EncodeTone({44100, 1, 128, 0.5, 440, 0.5}));
    Bytes mixed;
    // In order: Layer II, the forbidden bit-rate index 15, the reserved sample-rate index 3, free
    // format, and the reserved MPEG version.
    const std::uint8_t bad[][4] = {{0xFF, 0xFD, 0x90, 0x64}, {0xFF, 0xFB, 0xF0, 0x64}, {0xFF, 0xFB, 0x9C, 0x64},
                                   {0xFF, 0xFB, 0x00, 0x64}, {0xFF, 0xEB, 0x90, 0x64}};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // None goes before the last frame, which has no header after it to confirm it once junk
        // has broken the run.
        if (i % 3 == 0 && i + 1 < frames.size()) {
            // The headers take turns: frames 0, 3, 6, 9 and 12 get one each, and frame 15 starts
            // over.
            const auto& b = bad[(i / 3) % 5];
            mixed.insert(mixed.end(), b, b + 4);
        }
        mixed.insert(mixed.end(), frames[i].begin(), frames[i].end());
    }
    Recorder m;
    ASSERT_EQ(m.parse(mixed), kAudioNoError);
    EXPECT_EQ(Difference(m.packets, frames), "");
}

TEST(AudioFileStream, DiscontinuityDropsTheHeldPartialFrame) {
    const auto frames = SplitFrames(EncodeTone({44100, 1, 128, 1.0, 440, 0.5}));
    Recorder r;
    Bytes first = Join(frames, 0, 5);
    // Leaves the parser holding the start of frame 5 and waiting for the rest.
    first.insert(first.end(), frames[5].begin(), frames[5].begin() + 200);  // half a frame
    ASSERT_EQ(r.parse(first), kAudioNoError);
    // Without the flag this would splice half of frame 5 onto frame 10.
    ASSERT_EQ(r.parse(Join(frames, 10), kAudioFileStreamParseFlagDiscontinuity), kAudioNoError);

    // Frames 0 to 4 and those from 10 on. Frames 6 to 9 were never sent, and the 200 bytes of
    // frame 5 must not appear in any packet.
    std::vector<Bytes> expected(frames.begin(), frames.begin() + 5);
    expected.insert(expected.end(), frames.begin() + 10, frames.end());
    EXPECT_EQ(Difference(r.packets, expected), "");
    // The flag drops buffered bytes but not the known format, so the same format is not announced
    // a second time.
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "format"), 1);
}

TEST(AudioFileStream, CallsFromInsideCallbacksAndAfterCloseAreRefused) {
    const Bytes mp3 = EncodeTone({});
    {
        Recorder r;
        OSStatus nested = kAudioNoError;
        // Tries to feed the parser while it is still delivering packets. Only the inner call is
        // refused; the outer one must still succeed.
        r.onPackets = [&](Recorder& self) { nested = self.parse(mp3); };
        ASSERT_EQ(r.parse(mp3), kAudioNoError);
        EXPECT_EQ(nested, kAudioFileStreamErrorIllegalOperation);
    }
    {
        // Closing (and dropping) the parser from its own callback is safe.
        Recorder r;
        int batches = 0;
        r.onPackets = [&](Recorder& self) {
            ++batches;
            // The close has to be accepted inside the callback, unlike a nested parse.
            EXPECT_EQ(self.stream->close(), kAudioNoError);
            self.stream.reset();
        };
        const auto frames = SplitFrames(mp3);
        auto stream = r.stream;  // the test's own reference, to call after close
        ASSERT_EQ(r.parse(Join(frames, 0, 4)), kAudioNoError);
        // No further batch may be delivered once the callback has closed the parser.
        EXPECT_EQ(batches, 1);
        // A closed parser still answers calls through a remaining reference, but it refuses both
        // more data and a second close.
        EXPECT_EQ(stream->parseBytes(std::uint32_t(mp3.size()), mp3.data(), 0), kAudioFileStreamErrorIllegalOperation);
        EXPECT_EQ(stream->close(), kAudioFileStreamErrorIllegalOperation);
    }
}

TEST(AudioFileStream, OpenAndPropertyErrors) {
    std::shared_ptr<AudioFileStream> stream;
    EXPECT_EQ(AudioFileStream::open(nullptr, nullptr, nullptr, FourCC("AIFF"), &stream),
              kAudioFileStreamErrorUnsupportedFileType);
    EXPECT_EQ(stream, nullptr);
    // Type 0 gives no hint about the file type and is accepted, as are null callbacks; the parser
    // is then used through its properties alone.
    ASSERT_EQ(AudioFileStream::open(nullptr, nullptr, nullptr, 0, &stream), kAudioNoError);

    AudioStreamFormat format;
    std::uint32_t size = sizeof format;
    // Before any audio has been parsed the format is a known property without a value, which is a
    // different error from the unknown property below.
    EXPECT_EQ(stream->getProperty(kAudioFileStreamPropertyDataFormat, &size, &format),
              kAudioFileStreamErrorPropertyUnavailable);
    // Starts at 7 so that the 0 expected below must have been written by the call.
    std::uint32_t ready = 7, readySize = sizeof ready;
    EXPECT_EQ(stream->getProperty(kAudioFileStreamPropertyReadyToProducePackets, &readySize, &ready), kAudioNoError);
    EXPECT_EQ(ready, 0u);
    EXPECT_EQ(stream->getProperty(FourCC("what"), &readySize, &ready), kAudioFileStreamErrorUnsupportedProperty);
    // A length without data is refused as a bad argument, but it does not put the parser into its
    // failed state: the parse below succeeds.
    EXPECT_EQ(stream->parseBytes(10, nullptr, 0), kAudioParameterError);

    const Bytes mp3 = EncodeTone({});
    ASSERT_EQ(stream->parseBytes(std::uint32_t(mp3.size()), mp3.data(), 0), kAudioNoError);
    // Too small for the 40-byte description, so the call must fail instead of writing part of it.
    size = 20;
    EXPECT_EQ(stream->getProperty(kAudioFileStreamPropertyDataFormat, &size, &format),
              kAudioFileStreamErrorBadPropertySize);
    // The size is read as well as written, so it is set to the full size again before the retry.
    size = sizeof format;
    EXPECT_EQ(stream->getProperty(kAudioFileStreamPropertyDataFormat, &size, &format), kAudioNoError);
    EXPECT_EQ(format.sampleRate, 44100);
    std::uint32_t type = 0, typeSize = sizeof type;
    EXPECT_EQ(stream->getProperty(kAudioFileStreamPropertyFileFormat, &typeSize, &type), kAudioNoError);
    EXPECT_EQ(type, kAudioFileMP3Type);
}

}  // namespace
