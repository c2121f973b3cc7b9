#pragma once
// Types, status codes and constants shared by the audio session, the MP3
// stream parser and the audio output queue.
//
// Every call answers an OSStatus: 0 for success, otherwise a four-character
// code that says what went wrong (AudioStatusDescription() spells it out).

#include <cstdint>
#include <string>

namespace platform::media {

using OSStatus = std::int32_t;

// Four characters packed big-endian into 32 bits ("lpcm" -> 0x6c70636d).
constexpr std::uint32_t FourCC(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// "'fmt?'" for a printable four-character code, else the decimal value.
std::string AudioStatusDescription(OSStatus status);

// Domain of a platform::Error built from an OSStatus.
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";

// --- status codes ---
inline constexpr OSStatus kAudioNoError = 0;
inline constexpr OSStatus kAudioParameterError = -50;  // a null or out-of-range argument

inline constexpr OSStatus kAudioFileStreamErrorUnsupportedFileType = OSStatus(FourCC("typ?"));
inline constexpr OSStatus kAudioFileStreamErrorUnsupportedProperty = OSStatus(FourCC("pty?"));
inline constexpr OSStatus kAudioFileStreamErrorBadPropertySize = OSStatus(FourCC("siz!"));
inline constexpr OSStatus kAudioFileStreamErrorPropertyUnavailable = OSStatus(FourCC("unk?"));
// Parsing from inside one of the stream's own callbacks, or after close().
inline constexpr OSStatus kAudioFileStreamErrorIllegalOperation = OSStatus(FourCC("nope"));
// No MPEG audio frame in the first kAudioFileStreamSyncLimit bytes.
inline constexpr OSStatus kAudioFileStreamErrorInvalidFile = OSStatus(FourCC("dta?"));

inline constexpr OSStatus kAudioQueueErrorInvalidBuffer = OSStatus(FourCC("buf?"));
inline constexpr OSStatus kAudioQueueErrorBufferEmpty = OSStatus(FourCC("bufe"));
inline constexpr OSStatus kAudioQueueErrorBufferEnqueued = OSStatus(FourCC("bufq"));
inline constexpr OSStatus kAudioQueueErrorDisposed = OSStatus(FourCC("gone"));
inline constexpr OSStatus kAudioQueueErrorInvalidProperty = OSStatus(FourCC("prp?"));
inline constexpr OSStatus kAudioQueueErrorInvalidParameter = OSStatus(FourCC("prm?"));
inline constexpr OSStatus kAudioQueueErrorInvalidRunState = OSStatus(FourCC("run?"));
inline constexpr OSStatus kAudioQueueErrorCannotStart = OSStatus(FourCC("strt"));
inline constexpr OSStatus kAudioQueueErrorUnsupportedFormat = OSStatus(FourCC("fmt?"));

inline constexpr OSStatus kAudioSessionErrorNotInitialized = OSStatus(FourCC("ini?"));
inline constexpr OSStatus kAudioSessionErrorAlreadyInitialized = OSStatus(FourCC("init"));
// Activation refused while another audio client holds the device.
inline constexpr OSStatus kAudioSessionErrorInterrupted = OSStatus(FourCC("intr"));

// --- formats ---
inline constexpr std::uint32_t kAudioFormatMPEGLayer3 = FourCC(".mp3");
inline constexpr std::uint32_t kAudioFormatLinearPCM = FourCC("lpcm");

inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;

// A stream's data format. Exactly 40 bytes, so that it can be read whole
// through the parser's property interface.
struct AudioStreamFormat {
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;   // 0: packets vary in size
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;    // 0 for compressed formats
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;   // 0 for compressed formats
    std::uint32_t reserved = 0;

    // 16-bit signed, packed, little-endian interleaved PCM.
    static AudioStreamFormat linearPCM16(double sampleRate, std::uint32_t channels);
    bool operator==(const AudioStreamFormat&) const = default;
};
static_assert(sizeof(AudioStreamFormat) == 40);

// Where one packet lies in a block of packet data. 16 bytes.
struct AudioPacketDescription {
    std::int64_t startOffset = 0;
    std::uint32_t variableFramesInPacket = 0;  // 0: the format's framesPerPacket
    std::uint32_t dataByteSize = 0;
    bool operator==(const AudioPacketDescription&) const = default;
};
static_assert(sizeof(AudioPacketDescription) == 16);

// --- audio file stream (MP3 parser) ---
using AudioFileTypeID = std::uint32_t;
inline constexpr AudioFileTypeID kAudioFileMP3Type = FourCC("MPG3");

using AudioFileStreamPropertyID = std::uint32_t;
// UInt32, 1 once the format is known and packets follow.
inline constexpr AudioFileStreamPropertyID kAudioFileStreamPropertyReadyToProducePackets = FourCC("redy");
// AudioStreamFormat.
inline constexpr AudioFileStreamPropertyID kAudioFileStreamPropertyDataFormat = FourCC("dfmt");
// AudioFileTypeID (kAudioFileMP3Type).
inline constexpr AudioFileStreamPropertyID kAudioFileStreamPropertyFileFormat = FourCC("ffmt");
// UInt32 bits per second of the last frame parsed.
inline constexpr AudioFileStreamPropertyID kAudioFileStreamPropertyBitRate = FourCC("brat");

// Flags of the property listener.
inline constexpr std::uint32_t kAudioFileStreamPropertyFlagPropertyIsCached = 1;
inline constexpr std::uint32_t kAudioFileStreamPropertyFlagCacheProperty = 2;
// Flags of parseBytes(): the bytes do not follow the previous ones.
inline constexpr std::uint32_t kAudioFileStreamParseFlagDiscontinuity = 1;

// Bytes searched for a first frame (after any ID3v2 tag) before parseBytes()
// gives up with kAudioFileStreamErrorInvalidFile.
inline constexpr std::uint32_t kAudioFileStreamSyncLimit = 64 * 1024;

// --- audio output queue ---
using AudioQueueParameterID = std::uint32_t;
inline constexpr AudioQueueParameterID kAudioQueueParamVolume = 1;  // gain 0.0 ... 1.0

using AudioQueuePropertyID = std::uint32_t;
// UInt32, 1 from start() until the queue stops (at once, or once drained).
inline constexpr AudioQueuePropertyID kAudioQueuePropertyIsRunning = FourCC("runs");

// --- audio session ---
enum class AudioSessionCategory : std::uint32_t {
    AmbientSound = FourCC("ambi"),
    SoloAmbientSound = FourCC("solo"),
    MediaPlayback = FourCC("medi"),
    RecordAudio = FourCC("reca"),
    PlayAndRecord = FourCC("plar"),
};

// The interruption listener's state argument.
inline constexpr std::uint32_t kAudioSessionEndInterruption = 0;
inline constexpr std::uint32_t kAudioSessionBeginInterruption = 1;

// --- system sounds ---
using SystemSoundID = std::uint32_t;
inline constexpr SystemSoundID kSystemSoundIDVibrate = 4095;

}  // namespace platform::media
