/*
 * Reads a sound file whole, splits it into packets and feeds them to an audio queue in a few
 * reused buffers. On a worker, readPlaybackFile turns the bytes into an AudioFile; withFile then
 * builds the player and its queue around it. play() primes the buffers through bufferCallback, the
 * same method the queue calls when a buffer comes back, and startingPacketNumber_ carries the read
 * position from one call to the next. A read that gives no packets marks the end of the file and
 * leads to stop(). The queue's callbacks hold the player weakly, so they do not keep it alive.
 */
#include "ads/lumina/MMAudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/WavFile.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

using namespace platform::media;

namespace {

// Both statuses serve only the debug line in readPlaybackFile; callers just see a null file.
constexpr OSStatus kFileNotFound = -43;
constexpr OSStatus kUnsupportedFileType = OSStatus(FourCC("typ?"));
// Limits in bytes, 65536 and 16384, between which calculateSizesFor keeps a buffer.
constexpr std::uint32_t kMaxBufferSize = 0x10000;
constexpr std::uint32_t kMinBufferSize = 0x4000;

// Takes the most significant byte first, so 0x41424344 gives "ABCD".
std::string FourCCText(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[std::size_t(i)] = char((code >> (24 - 8 * i)) & 0xff);
    return text;
}

}  // namespace

// A dot counts only after the last slash: "a.b/sound" has no extension and gets the fallback
// "caff". The hint is used for the log line alone; the file's content decides how it is decoded.
AudioFileTypeID AudioFileTypeHintFor(const std::string& urlString) {
    const auto dot = urlString.rfind('.');
    const auto slash = urlString.rfind('/');
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : urlString.substr(dot + 1);
    if (extension == "wav") return FourCC("caff");
    if (extension == "mp3") return FourCC("MPG3");
    if (extension == "m4a") return FourCC("m4af");
    if (extension == "mp4") return FourCC("mp4f");
    if (extension == "aiff") return FourCC("AIFF");
    if (extension == "3gp") return FourCC("3gpp");
    if (extension == "amr") return FourCC("amrf");
    return FourCC("caff");
}

// A sound file read whole: its packets and where each lies.
struct MMAudioQueueObject::AudioFile {
    AudioStreamFormat format;
    // Packet bytes lie back to back, so a constant-size packet is found by multiplying its index
    // by bytesPerPacket.
    std::vector<std::uint8_t> data;
    // One per packet for variable packet sizes; empty for constant ones.
    std::vector<AudioPacketDescription> packets;
    // For PCM a packet is one frame, so this is the frame count.
    std::uint64_t packetCount = 0;
    std::uint32_t maxPacket = 0;
    // Set by stop(). From then on read() answers no packets, so a returning buffer is not
    // refilled.
    bool closed = false;

    // A zero in either field means that packets differ in size or length and need descriptions.
    bool variable() const { return format.bytesPerPacket == 0 || format.framesPerPacket == 0; }

    // Copies up to `count` packets from `start` into `out` (room `capacity`
    // bytes), their descriptions into `descriptions` (variable sizes only).
    // Answers the packets and bytes copied.
    std::pair<std::uint32_t, std::uint32_t> read(std::int64_t start, std::uint32_t count, std::uint8_t* out,
                                                 std::uint32_t capacity, AudioPacketDescription* descriptions) const {
        // The {0, 0} answer is what bufferCallback takes as the end of the file.
        if (closed || start < 0 || std::uint64_t(start) >= packetCount) return {0, 0};
        const std::uint64_t end = std::min<std::uint64_t>(packetCount, std::uint64_t(start) + count);
        if (!variable()) {
            const std::uint32_t per = format.bytesPerPacket;
            // Rounds down to whole packets: with 4-byte packets a room of 10 bytes takes 2. The
            // divisor is not zero here, because variable() was false.
            std::uint64_t n = std::min<std::uint64_t>(end - std::uint64_t(start), capacity / per);
            std::memcpy(out, data.data() + std::uint64_t(start) * per, std::size_t(n * per));
            return {std::uint32_t(n), std::uint32_t(n * per)};
        }
        std::uint32_t bytes = 0;
        std::uint32_t n = 0;
        for (std::uint64_t i = std::uint64_t(start); i < end; ++i) {
            const AudioPacketDescription& p = packets[i];
            // A packet that does not fit is left for the next read, never split.
            if (bytes + p.dataByteSize > capacity) break;
            std::memcpy(out + bytes, data.data() + p.startOffset, p.dataByteSize);
            // Offsets are rewritten to count from the start of this buffer: packets of 400 and 418
            // bytes get offsets 0 and 400, wherever they lie in the file.
            descriptions[n] = {std::int64_t(bytes), p.variableFramesInPacket, p.dataByteSize};
            bytes += p.dataByteSize;
            ++n;
        }
        return {n, bytes};
    }

    // Describes the decoded samples as 16-bit PCM with one frame per packet, so a stereo packet is
    // 4 bytes. The packet list stays empty, since the sizes are constant.
    static std::unique_ptr<AudioFile> fromWav(const WavFile& wav) {
        auto file = std::make_unique<AudioFile>();
        file->format = wav.format();
        file->format.framesPerPacket = 1;
        file->format.bytesPerPacket = std::uint32_t(2 * wav.channels());
        const auto& samples = wav.samples();
        file->data.resize(samples.size() * sizeof(std::int16_t));
        if (!samples.empty()) std::memcpy(file->data.data(), samples.data(), file->data.size());
        file->maxPacket = file->format.bytesPerPacket;
        file->packetCount = wav.frameCount();
        return file;
    }

    // Parses all the bytes in one call and collects the packets the stream reports. The callback
    // writes through a raw pointer to the file being built, which lives until this function
    // returns.
    static std::unique_ptr<AudioFile> fromMp3(const platform::Data& bytes) {
        auto file = std::make_unique<AudioFile>();
        std::shared_ptr<AudioFileStream> stream;
        AudioFile* target = file.get();
        const auto packetsProc = [target](void*, std::uint32_t numberBytes, std::uint32_t numberPackets,
                                          const void* input, const AudioPacketDescription* descriptions) {
            // Taken before the insert, because reported offsets count from this call's input. With
            // 1000 bytes already stored, a packet at offset 200 is recorded at 1200.
            const std::int64_t base = std::int64_t(target->data.size());
            const auto* in = static_cast<const std::uint8_t*>(input);
            target->data.insert(target->data.end(), in, in + numberBytes);
            for (std::uint32_t i = 0; i < numberPackets; ++i) {
                AudioPacketDescription p = descriptions[i];
                p.startOffset += base;
                target->maxPacket = std::max(target->maxPacket, p.dataByteSize);
                target->packets.push_back(p);
            }
        };
        if (AudioFileStream::open(nullptr, {}, packetsProc, kAudioFileMP3Type, &stream) != kAudioNoError) return nullptr;
        if (stream->parseBytes(std::uint32_t(bytes.length()), bytes.bytes(), 0) != kAudioNoError) return nullptr;
        const auto format = stream->dataFormat();
        stream->close();
        // Bytes without a known format or a single packet are not playable, and the caller reports
        // them as an unsupported type.
        if (!format || file->packets.empty()) return nullptr;
        file->format = *format;
        file->packetCount = file->packets.size();
        return file;
    }
};

// Defined here because destroying the unique_ptr needs the full AudioFile type, which the header
// only declares.
MMAudioQueueObject::~MMAudioQueueObject() { notificationDelegate_.reset(); }

std::shared_ptr<MMAudioPlayer> MMAudioPlayer::withFile(const platform::net::URL& url, std::unique_ptr<AudioFile> file) {
    if (!file) return nullptr;
    // The shared_ptr must own the player before setup runs, since setup takes weak_from_this().
    // The format is also set first, because the queue is made from it.
    std::shared_ptr<MMAudioPlayer> player(new MMAudioPlayer());
    player->audioFormat_ = file->format;
    player->audioFileID_ = std::move(file);
    player->audioFileURL_ = url;
    player->setupPlaybackAudioQueueObject();
    if (!player->queueObject_) return nullptr;
    player->donePlayingFile_ = false;
    player->audioPlayerShouldStopImmediately_ = false;
    return player;
}

std::shared_ptr<MMAudioPlayer> MMAudioPlayer::initWithURL(const platform::net::URL& url) {
    return withFile(url, readPlaybackFile(url));
}

void MMAudioPlayer::open(platform::OffLoopWork& attempt, const platform::net::URL& url, Opened opened) {
    // The URL is copied into both closures, as the work outlasts this call. The decoded file is
    // moved from the worker to the main loop, so one thread owns it at a time.
    attempt.start(
        "lumina-sound", [url] { return readPlaybackFile(url); },
        // The player is made where it is driven: on the main loop.
        [url, opened = std::move(opened)](std::unique_ptr<AudioFile> file) { opened(withFile(url, std::move(file))); });
}

MMAudioPlayer::~MMAudioPlayer() {
    // Runs before the base class lets go of its members, so the queue is disposed of while the
    // file still exists.
    if (queueObject_) queueObject_->dispose(true);
}

// Tries WAV first and then MP3, going by content. Each failure sets a status, logs one line and
// answers null.
std::unique_ptr<MMAudioQueueObject::AudioFile> MMAudioPlayer::readPlaybackFile(const platform::net::URL& url) {
    platform::AssertOffMainThread("reading and decoding an ad's sound");
    const AudioFileTypeID hint = AudioFileTypeHintFor(url.absoluteString());
    OSStatus status = kAudioNoError;
    std::unique_ptr<AudioFile> file;
    // A URL that is not a file URL leaves the path empty and ends as file not found, without a
    // disk read.
    const std::string path = url.isFileURL() ? url.path() : std::string();
    auto bytes = path.empty() ? std::nullopt : platform::FileManager::defaultManager().contentsAtPath(path);
    if (!bytes) {
        status = kFileNotFound;
    } else if (auto wav = WavFile::parse(*bytes)) {
        file = AudioFile::fromWav(*wav);
    } else if (!(file = AudioFile::fromMp3(*bytes))) {
        status = kUnsupportedFileType;
    }
    if (status != kAudioNoError) {
        tracking::LuminaAnalyticsManager::sharedInstance().logDebug(
            "AudioFileOpenURL returned %d when opening %s with type: %s", int(status), url.absoluteString().c_str(),
            FourCCText(hint).c_str());
        return nullptr;
    }
    return file;
}

void MMAudioPlayer::setupPlaybackAudioQueueObject() {
    // A strong pointer in the callbacks would form a cycle, player to queue to callback to player,
    // and the destructor would never run.
    std::weak_ptr<MMAudioPlayer> weak = weak_from_this();
    std::shared_ptr<AudioQueue> queue;
    // The queue plays 16-bit PCM as such; WAV data is kept as the queue's PCM.
    AudioStreamFormat format = audioFormat_;
    if (format.formatID == kAudioFormatLinearPCM) {
        format = AudioStreamFormat::linearPCM16(format.sampleRate, format.channelsPerFrame);
    }
    const auto callback = [weak](void*, AudioQueue&, AudioQueueBuffer* buffer) {
        if (auto self = weak.lock()) self->bufferCallback(buffer);
    };
    // On failure queueObject_ stays null, which withFile turns into no player.
    if (AudioQueue::newOutput(format, callback, nullptr, &platform::RunLoop::main(), &queue) != kAudioNoError) return;
    queueObject_ = queue;
    gain_ = 1.0f;
    queueObject_->setParameter(kAudioQueueParamVolume, gain_);
    enableLevelMetering();
    queueObject_->addPropertyListener(
        kAudioQueuePropertyIsRunning,
        [weak](void*, AudioQueue&, AudioQueuePropertyID) {
            if (auto self = weak.lock()) self->runningChanged();
        },
        this);
}

// The delegate is not told whether the queue started or stopped; it can ask isRunning().
void MMAudioPlayer::runningChanged() {
    if (auto delegate = notificationDelegate_.lock()) delegate->audioQueueStateChangeCallback(*this);
}

std::uint32_t MMAudioPlayer::maxPacketSize() const { return audioFileID_ ? audioFileID_->maxPacket : 0; }

// Computes bytes for the wanted time from the largest packet, then applies the limits. Stereo
// 16-bit sound at 44100 Hz needs 4 * 44100 * 0.5 = 88200 bytes and is cut to 65536, or 16384
// packets. An MP3 with 418-byte packets of 1152 frames needs 8000 bytes and is raised to 16384, or
// 39 packets.
void MMAudioPlayer::calculateSizesFor(double seconds) {
    const std::uint32_t maxPacket = std::max<std::uint32_t>(1, maxPacketSize());
    std::uint32_t size;
    if (audioFormat_.framesPerPacket != 0) {
        size = std::uint32_t(double(maxPacket) * (audioFormat_.sampleRate / audioFormat_.framesPerPacket) * seconds);
    } else {
        // Without a fixed frame count the time per packet is unknown, so the buffer takes the
        // upper limit, or the largest packet if that is bigger.
        size = std::max(maxPacket, kMaxBufferSize);
    }
    if (size > kMaxBufferSize && size > maxPacket) size = kMaxBufferSize;
    if (size < kMinBufferSize) size = kMinBufferSize;
    bufferByteSize_ = size;
    numPacketsToRead_ = size / maxPacket;
}

void MMAudioPlayer::setupAudioQueueBuffers() {
    calculateSizesFor(kBufferSeconds);
    const bool variable = audioFormat_.bytesPerPacket == 0 || audioFormat_.framesPerPacket == 0;
    // One array serves all the buffers in turn. Whether it is empty also tells bufferCallback
    // which form of enqueueBuffer to use.
    packetDescriptions_.assign(variable ? numPacketsToRead_ : 0, AudioPacketDescription{});
    for (auto*& buffer : buffers_) {
        // A short file can run out while priming, and the remaining buffers stay null. A mono WAV
        // of 10000 frames at 44100 Hz fits in the first buffer, the second finds the end, and the
        // third is not allocated.
        if (donePlayingFile_) break;
        if (variable) {
            queueObject_->allocateBufferWithPacketDescriptions(bufferByteSize_, numPacketsToRead_, &buffer);
        } else {
            queueObject_->allocateBuffer(bufferByteSize_, &buffer);
        }
        if (buffer) bufferCallback(buffer);
    }
}

int MMAudioPlayer::allocatedBufferCount() const {
    int n = 0;
    for (auto* buffer : buffers_) n += buffer ? 1 : 0;
    return n;
}

// Fills one buffer with the next packets and hands it to the queue. Called directly while priming
// and by the queue afterwards; once the end is reached it does nothing.
void MMAudioPlayer::bufferCallback(AudioQueueBuffer* buffer) {
    if (donePlayingFile_ || !buffer || !audioFileID_) return;
    const auto [packets, bytes] =
        audioFileID_->read(startingPacketNumber_, numPacketsToRead_, static_cast<std::uint8_t*>(buffer->audioData),
                           buffer->audioDataBytesCapacity, packetDescriptions_.data());
    if (packets > 0) {
        // The size must be set before measure() and the enqueue, as it tells how much of the
        // buffer is filled.
        buffer->audioDataByteSize = bytes;
        measure(*buffer);
        if (packetDescriptions_.empty()) {
            queueObject_->enqueueBuffer(buffer);
        } else {
            queueObject_->enqueueBuffer(buffer, packets, packetDescriptions_.data());
        }
        // Advances by the packets actually read, which may be fewer than asked for, so none is
        // skipped.
        startingPacketNumber_ += packets;
        return;
    }
    donePlayingFile_ = true;
    // With this flag set, stop() would tell the queue to stop at once rather than after the audio
    // it still holds, so it is not called here.
    if (audioPlayerShouldStopImmediately_) return;
    // While priming, the queue has not been started yet, so the stop is put off until play() has
    // started it.
    if (started_) {
        stop();
    } else {
        stopAfterStart_ = true;
    }
}

void MMAudioPlayer::play() {
    if (!queueObject_) return;
    // Priming comes before the start so that the queue has audio to play at once. It may set
    // stopAfterStart_, which is checked below.
    setupAudioQueueBuffers();
    queueObject_->start();
    started_ = true;
    if (stopAfterStart_) {
        stopAfterStart_ = false;
        stop();
    }
}

void MMAudioPlayer::resume() {
    // Only restarts the queue; the buffers and the read position stay as they were.
    if (queueObject_) queueObject_->start();
}

void MMAudioPlayer::pause() {
    if (queueObject_) queueObject_->pause();
}

void MMAudioPlayer::stop() {
    // The file is closed first, so buffers that come back during the stop find no more packets.
    if (audioFileID_) audioFileID_->closed = true;
    if (queueObject_) queueObject_->stop(audioPlayerShouldStopImmediately_);
}

bool MMAudioPlayer::isRunning() const {
    if (!queueObject_) return false;
    std::uint32_t running = 0;
    std::uint32_t size = sizeof(running);
    // A failed query counts as not running.
    if (queueObject_->getProperty(kAudioQueuePropertyIsRunning, &running, &size) != kAudioNoError) return false;
    return running != 0;
}

void MMAudioPlayer::enableLevelMetering() {
    // Resets the levels to zero and keeps at least one entry, even for a format that names no
    // channels.
    audioLevels_.assign(std::max<std::uint32_t>(1, audioFormat_.channelsPerFrame), Levels{});
}

// Needs 16-bit PCM; compressed packets hold no samples to measure, so their levels stay at zero.
void MMAudioPlayer::measure(const AudioQueueBuffer& buffer) {
    if (audioLevels_.empty() || audioFormat_.formatID != kAudioFormatLinearPCM) return;
    const auto channels = std::size_t(std::max<std::uint32_t>(1, audioFormat_.channelsPerFrame));
    const auto* samples = static_cast<const std::int16_t*>(buffer.audioData);
    const std::size_t count = buffer.audioDataByteSize / sizeof(std::int16_t);
    for (std::size_t c = 0; c < channels && c < audioLevels_.size(); ++c) {
        double sum = 0;
        double peak = 0;
        std::size_t n = 0;
        // Samples of the channels alternate, so for stereo the second channel reads indexes 1, 3,
        // 5 and so on.
        for (std::size_t i = c; i < count; i += channels, ++n) {
            // Dividing by 32768 maps -32768 to 1.0 and 16384 to 0.5. The average is the root of
            // the mean square.
            const double v = std::abs(double(samples[i])) / 32768.0;
            sum += v * v;
            peak = std::max(peak, v);
        }
        audioLevels_[c] = {n ? float(std::sqrt(sum / double(n))) : 0.0f, float(peak)};
    }
}

// Either pointer may be null when the caller wants only one value.
bool MMAudioPlayer::getAudioLevels(float* average, float* peak) const {
    if (audioLevels_.empty()) return false;
    if (average) *average = audioLevels_[0].averagePower;
    if (peak) *peak = audioLevels_[0].peakPower;
    return true;
}

}  // namespace lumina
