#pragma once
// The stream servers' live MP3 streams: endless streams of synthesised tones,
// one tone per item (a song or an ad break), with the in-stream blocks that
// tell the player what is playing.
//
// Routes (service "livestream"):
//   GET /stream/<MOUNT>                the endless stream. The mount's trailing
//                                      number is its bit rate in kbit/s ("TAVIO128",
//                                      "TAVIO32"; 128 without one). A burst of whole
//                                      items of more than 196,608 bytes goes out at
//                                      once, as stream servers do, then the stream
//                                      runs at its bit rate.
//   GET /stream/<MOUNT>/fast           the same, as fast as the client reads
//   GET /stream/<MOUNT>/stall          the burst, then nothing; the connection stays open
//   GET /stream/<MOUNT>/drop           the burst, then the connection closes before
//                                      the length its head announced
//   GET /stream/<MOUNT>/moved          302 to /stream/<MOUNT>
//   GET /stream/<MOUNT>/status/<code>  that status, with a short text body
//
// Layout of a stream: items one after another. Each item starts with its
// block, then whole MP3 frames of its tone, then zero bytes up to a whole
// number of 16 KiB pieces. A song's block is "NowPlaying" and a NUL, then for
// each of "Title", "Artist", "Album", "IMGURL" and "BuyNowURL" the key, a
// NUL, one byte holding the value's length, the value and a NUL. An ad
// break's block is "Ads" and a NUL. Items fill whole pieces and go out piece
// by piece, so a client that reads up to 16 KiB at a time never finds a
// block cut in two.
//
// Every frame decodes on its own (no bit reservoir), and each tone has a
// whole number of cycles per frame, so the tone runs on without a click.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Response.h"

namespace sim {

struct Request;

struct LiveStreamItem {
    std::uint64_t number = 1;  // 1, 2, ... from the start of the connection
    bool ad = false;
    double frequency = 0;  // Hz of the item's tone
    // Songs only (empty for an ad break). Title, artist and album are shorter
    // than 32 characters, so their length byte is a control character; the
    // image address is 32 to 127 characters long, so its length byte is
    // printable; the purchase hash is 32 hexadecimal digits, so its length
    // byte is a space.
    std::string title, artist, album, image, buyNowHash;
};

struct LiveStreamOptions {
    int bitRate = 128;         // kbit/s: 44.1 kHz stereo from 64 up, 22.05 kHz mono below
    double itemSeconds = 4.0;  // stream time per item, rounded to whole pieces (at least one)
    int adEvery = 4;           // every n-th item is an ad break; 0: never
    bool paced = true;         // after the burst, real time; false: as fast as the client reads
    std::size_t burstBytes = 196'608;  // whole items of more than this many bytes go out at once
    std::optional<std::size_t> stallAfterBytes;  // then nothing more, the connection stays open
    std::optional<std::size_t> dropAfterBytes;   // then the connection closes early
    std::string imageHost = "127.0.0.1";         // host[:port] of the image addresses
};

class LiveStreamService {
public:
    static constexpr std::size_t kPieceBytes = 16384;

    // What item `number` of a stream carries.
    static LiveStreamItem Item(const LiveStreamOptions& options, std::uint64_t number);
    // The tone of an item: a whole number of cycles per frame, different for
    // each of eight songs in turn and for ad breaks.
    static double ToneFrequency(std::uint64_t number, bool ad);
    // The block that starts the item.
    static std::string InformationBlock(const LiveStreamItem& item);
    // The item as it goes out: block, frames, padding to whole pieces.
    static std::string ItemBytes(const LiveStreamOptions& options, const LiveStreamItem& item);
    // Bytes of the burst: whole items until more than options.burstBytes.
    static std::size_t BurstBytes(const LiveStreamOptions& options);

    // `count` MP3 frames of a tone at the bit rate, each a complete frame.
    static std::vector<std::string> ToneFrames(int bitRate, double frequency, std::size_t count);
    static int SampleRate(int bitRate);
    static int Channels(int bitRate);

    // The streamed answer for these options.
    static Response Stream(const LiveStreamOptions& options);
    // The answer of the service's routes for a request to /stream/...
    static Response Answer(const Request& request);
};

}  // namespace sim
