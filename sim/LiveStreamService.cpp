/*
 * Serves MP3 tone streams whose items each begin with a song or ad information block. Answer()
 * turns the request path into options, and Stream() wraps them in a StreamState whose next() hands
 * out the body bit by bit. Each item is an information block, whole MP3 frames of one tone and
 * zero padding, sized to a whole number of pieces, so items start on piece boundaries. The encoded
 * tones are shared by all streams of the process through a cache behind a mutex.
 */
#include "sim/LiveStreamService.h"

#include <lame.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foundation/Text.h"
#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"

namespace sim {

namespace {

// Frames per encoded loop of a tone. A tone has a whole number of cycles per
// frame, so the loop repeats without a seam.
constexpr std::size_t kLoopFrames = 32;
// Frames dropped at the start of an encoding (the encoder's delay) before the loop.
constexpr std::size_t kLeadFrames = 4;
// Sample frames per MP3 frame, and so the base of every tone frequency:
// 44100/1152 = 22050/576 = 38.28125 Hz.
constexpr double kCycleHz = 44100.0 / 1152.0;

// Byte sequences that the player looks for in the stream; the audio must not hold them.
constexpr std::string_view kMarkers[] = {"Ads", "NowPlaying"};

// The length of the MP3 (layer III) frame that starts at `b`, or 0.
std::size_t FrameLength(const unsigned char* b, std::size_t available) {
    // A frame starts with eleven set bits: the whole first byte and the top three of the second.
    // The four header bytes hold all that the length needs.
    if (available < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
    // Layer III bit rates in kbit/s by the header's four-bit index. Index 0 (free format) and 15
    // (not allowed) are 0 here, so that the check below refuses them.
    static const int kMpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kMpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int kRates[] = {44100, 48000, 32000, 0};
    const int version = (b[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    // Version 1 is reserved, and layer bits of 1 mean layer III.
    if (version == 1 || ((b[1] >> 1) & 3) != 1) return 0;
    const int kbps = (version == 3 ? kMpeg1 : kMpeg2)[b[2] >> 4];
    // The table holds the MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them.
    const int rate = kRates[(b[2] >> 2) & 3] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    if (kbps == 0 || rate == 0) return 0;
    const int padding = (b[2] >> 1) & 1;
    // At 128 kbit/s and 44100 Hz this is 144 * 128000 / 44100 = 417 bytes, or 418 with padding.
    // The division has to round down, or the next frame would be looked for in the wrong place.
    return std::size_t((version == 3 ? 144 : 72) * kbps * 1000 / rate + padding);
}

std::vector<std::string> SplitFrames(const std::vector<unsigned char>& mp3) {
    std::vector<std::string> frames;
    std::size_t p = 0;
    while (p < mp3.size()) {
        const std::size_t length = FrameLength(mp3.data() + p, mp3.size() - p);
        // Stops at the first bytes that are no frame, or at a frame cut short, and keeps the
        // frames before it. It does not search for a later frame start.
        if (length == 0 || p + length > mp3.size()) break;
        frames.emplace_back(reinterpret_cast<const char*>(mp3.data() + p), length);
        p += length;
    }
    return frames;
}

std::vector<unsigned char> Encode(int bitRate, double frequency, double amplitude, std::size_t frames) {
    const int rate = LiveStreamService::SampleRate(bitRate);
    const int channels = LiveStreamService::Channels(bitRate);
    // Every failure from here on returns an empty vector, which SplitFrames() turns into no
    // frames.
    lame_global_flags* lame = lame_init();
    if (!lame) return {};
    lame_set_in_samplerate(lame, rate);
    lame_set_out_samplerate(lame, rate);
    lame_set_num_channels(lame, channels);
    lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(lame, bitRate);
    lame_set_VBR(lame, vbr_off);
    // The tag would add a frame at the front that holds no audio.
    lame_set_bWriteVbrTag(lame, 0);
    // With the bit reservoir a frame may keep part of its data in earlier frames. Switched off,
    // each frame stands alone, so the loop can be cut out and joined end to start.
    lame_set_disable_reservoir(lame, 1);
    lame_set_quality(lame, 5);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return {};
    }
    const std::size_t perFrame = std::size_t(lame_get_framesize(lame));
    const std::size_t samples = perFrame * frames;
    std::vector<short> pcm(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        pcm[i] = short(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * frequency * double(i) / rate)));
    }
    // 1.25 bytes per sample plus 7200 is LAME's worst case for one encode call; the rest is room
    // for the flush.
    std::vector<unsigned char> out(samples * 5 / 4 + 7200 + 16384);
    const int n = lame_encode_buffer(lame, pcm.data(), pcm.data(), int(samples), out.data(), int(out.size()));
    // The flush writes behind the n bytes already there, so it must not run when n is an error
    // code. The encoder is closed before either result is checked, which frees it on the failing
    // paths too.
    const int m = n < 0 ? -1 : lame_encode_flush(lame, out.data() + n, int(out.size()) - n);
    lame_close(lame);
    if (n < 0 || m < 0) return {};
    out.resize(std::size_t(n + m));
    return out;
}

bool HoldsMarker(const std::vector<std::string>& loop) {
    // The loop is joined to itself once, so that a marker running from the last frame into the
    // first is found as well.
    std::string all;
    for (int round = 0; round < 2; ++round)
        for (const auto& f : loop) all += f;
    for (auto marker : kMarkers)
        if (all.find(marker) != std::string::npos) return true;
    return false;
}

// The loop of frames of a tone, encoded once per process.
const std::vector<std::string>& ToneLoop(int bitRate, double frequency) {
    static std::mutex mutex;
    static std::map<std::pair<int, long>, std::vector<std::string>> cache;
    // The frequency is keyed in whole thousandths of a hertz, so that equal tones compare equal:
    // 459.375 Hz becomes 459375.
    const auto key = std::make_pair(bitRate, std::lround(frequency * 1000));
    // Held during the encoding too, so two streams that want the same new tone do not both encode
    // it. The returned reference outlives the lock because a std::map does not move its entries
    // when others are added.
    std::lock_guard lock(mutex);
    auto& loop = cache[key];
    if (!loop.empty()) return loop;
    // A new amplitude gives different encoded bytes, so a loop that happens to hold a marker is
    // tried again a little quieter, from 0.5 down to about 0.11. If no try succeeds the entry
    // stays empty, and the next call starts over.
    for (double amplitude = 0.5; amplitude > 0.1; amplitude -= 0.03) {
        // Encodes 40 frames and keeps numbers 4 to 35, counted from 0; the spare ones at the end
        // keep the tone's stop out of the loop.
        auto frames = SplitFrames(Encode(bitRate, frequency, amplitude, kLeadFrames + kLoopFrames + 4));
        if (frames.size() < kLeadFrames + kLoopFrames) continue;
        std::vector<std::string> candidate(frames.begin() + kLeadFrames,
                                           frames.begin() + kLeadFrames + kLoopFrames);
        if (HoldsMarker(candidate)) continue;
        loop = std::move(candidate);
        break;
    }
    return loop;
}

std::size_t PiecesPerItem(const LiveStreamOptions& options) {
    // One kbit/s is 125 bytes per second, so ten seconds at 128 kbit/s are 160000 bytes. The
    // result is rounded to whole pieces, with at least one even for a very short item.
    const double bytes = options.itemSeconds * options.bitRate * 125.0;
    return std::max<std::size_t>(1, std::size_t(std::lround(bytes / double(LiveStreamService::kPieceBytes))));
}

// A 32-digit hexadecimal code for a song (the store's hash of it).
std::string HashFor(std::uint64_t number) {
    // Depends on the number alone, so a song has the same code in every stream and every run.
    std::uint64_t a = 0x9E3779B97F4A7C15ull * (number + 1), b = 0xC2B2AE3D27D4EB4Full ^ (number * 0x165667B1ull);
    for (int i = 0; i < 3; ++i) {
        a ^= a >> 29;
        a *= 0xBF58476D1CE4E5B9ull;
        b ^= b >> 31;
        b *= 0x94D049BB133111EBull;
    }
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return text;
}

// What a streamed answer keeps between calls of its generator.
struct StreamState {
    LiveStreamOptions options;
    // Items count from 1; ToneFrequency() and Item() subtract 1 from this unsigned number.
    std::uint64_t nextItem = 1;
    std::string item;             // bytes of the current item
    std::size_t itemOffset = 0;   // next byte of `item` to send
    std::size_t sent = 0;         // body bytes sent
    std::size_t burst = 0;        // bytes of the burst
    bool started = false;
    std::chrono::steady_clock::time_point start;

    // Collects exactly `count` bytes, building the next item whenever the current one runs out, so
    // one call may span several items. An empty item ends the loop, which could otherwise never
    // fill.
    std::string take(std::size_t count) {
        std::string out;
        while (out.size() < count) {
            if (itemOffset >= item.size()) {
                item = LiveStreamService::ItemBytes(options, LiveStreamService::Item(options, nextItem++));
                itemOffset = 0;
                if (item.empty()) break;
            }
            const std::size_t n = std::min(count - out.size(), item.size() - itemOffset);
            out.append(item, itemOffset, n);
            itemOffset += n;
        }
        sent += out.size();
        return out;
    }

    // Returns bytes to send, an empty string when there is nothing to send yet, or no value to end
    // the body.
    std::optional<std::string> next() {
        if (!started) {
            started = true;
            // Let the client read the head on its own, so its reads of the
            // body start at a piece.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            start = std::chrono::steady_clock::now();
        }
        // The nearer of the two limits counts. If the stall comes before the drop, `sent` stops
        // there and the drop is never reached.
        std::size_t limit = std::string::npos;
        if (options.dropAfterBytes) limit = *options.dropAfterBytes;
        if (options.stallAfterBytes) limit = std::min(limit, *options.stallAfterBytes);
        if (sent >= limit) {
            if (options.dropAfterBytes && sent >= *options.dropAfterBytes) return std::nullopt;
            return std::string();  // stalled: nothing more, the connection stays open
        }
        std::size_t count = LiveStreamService::kPieceBytes;
        if (options.paced && sent < burst) {
            // The whole burst goes out in one call, ahead of the clock.
            count = burst - sent;
        } else if (options.paced) {
            const double rate = options.bitRate * 125.0;
            // The due time comes from all bytes sent since the burst, not from the last piece, so
            // late calls are caught up and the rate does not drift. At 128 kbit/s, 8000 bytes past
            // the burst put the next piece 0.5 s after the start.
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(double(sent - burst) / rate));
            if (std::chrono::steady_clock::now() < due) return std::string();
        }
        // Cuts the last piece so that the stream stops at exactly the limit.
        if (limit != std::string::npos) count = std::min(count, limit - sent);
        return take(count);
    }
};

Response NotFound() { return Response::withStatus(404, "No such mount\n"); }

ServiceRegistration liveStreamRegistration{
    "livestream",
    "live MP3 streams of tones with song information blocks: GET /stream/<MOUNT> (trailing number: "
    "kbit/s), /stream/<MOUNT>/fast, /stall, /drop, /moved, /status/<code>",
    [](Server& server) { server.routePrefix("GET", "/stream/", LiveStreamService::Answer); }};

}  // namespace

// Shares its threshold with Channels(). A new rate must keep rate / samples per frame at kCycleHz,
// or tones would no longer fit whole cycles into a frame and the loop would click.
int LiveStreamService::SampleRate(int bitRate) { return bitRate >= 64 ? 44100 : 22050; }

int LiveStreamService::Channels(int bitRate) { return bitRate >= 64 ? 2 : 1; }

double LiveStreamService::ToneFrequency(std::uint64_t number, bool ad) {
    // Songs take 12, 14, ... 26 cycles per frame and then begin again, so items 1 and 9 sound
    // alike (459.375 Hz). An ad's 30 cycles (1148.4375 Hz) lie above every song.
    const int cycles = ad ? 30 : 12 + 2 * int((number - 1) % 8);
    return cycles * kCycleHz;
}

LiveStreamItem LiveStreamService::Item(const LiveStreamOptions& options, std::uint64_t number) {
    LiveStreamItem item;
    item.number = number;
    // With adEvery 4, items 4, 8 and 12 are ads; zero or less gives none. An ad takes up a number,
    // so the song after item 4 is "Song 5".
    item.ad = options.adEvery > 0 && number % std::uint64_t(options.adEvery) == 0;
    item.frequency = ToneFrequency(number, item.ad);
    if (item.ad) return item;
    const std::string band = std::to_string((number - 1) % 8 + 1);
    item.title = "Song " + std::to_string(number);
    item.artist = "Band " + band;
    item.album = "Tones " + band;
    // Odd songs carry the doubled extension that the player reduces.
    item.image = "http://" + options.imageHost + "/art/live/song" + std::to_string(number) +
                 (number % 2 ? ".jpg.jpg" : ".jpg");
    // Keeps the address between 32 and 127 characters. A host name that is too long gives way to
    // the loopback address, without the doubled extension. A short address gets underscores before
    // its last ".jpg": host "h" and song 2 make 27 characters, so five are added.
    if (item.image.size() > 127) item.image = "http://127.0.0.1/art/live/song" + std::to_string(number) + ".jpg";
    while (item.image.size() < 32) item.image.insert(item.image.size() - 4, "_");
    item.buyNowHash = HashFor(number);
    return item;
}

std::string LiveStreamService::InformationBlock(const LiveStreamItem& item) {
    // The length is given because a plain C string would lose its closing zero byte, which belongs
    // to the block.
    if (item.ad) return std::string("Ads\0", 4);
    std::string block = "NowPlaying";
    block.push_back('\0');
    // A field is its key, a zero byte, one length byte, the value and another zero byte: "Title",
    // 0, 6, "Song 1", 0.
    auto add = [&](std::string_view key, std::string_view value) {
        // A single length byte can count no further than 255.
        value = value.substr(0, 255);
        block.append(key);
        block.push_back('\0');
        block.push_back(char(value.size()));
        block.append(value);
        block.push_back('\0');
    };
    add("Title", item.title);
    add("Artist", item.artist);
    add("Album", item.album);
    add("IMGURL", item.image);
    add("BuyNowURL", item.buyNowHash);
    return block;
}

std::string LiveStreamService::ItemBytes(const LiveStreamOptions& options, const LiveStreamItem& item) {
    const std::size_t size = PiecesPerItem(options) * kPieceBytes;
    std::string bytes = InformationBlock(item);
    const auto& loop = ToneLoop(options.bitRate, item.frequency);
    for (std::size_t i = 0; !loop.empty(); ++i) {
        const std::string& frame = loop[i % loop.size()];
        // Only whole frames go in; the gap left at the end is filled with zeros below. If the tone
        // could not be encoded, the item is its block and zeros, still of full size.
        if (bytes.size() + frame.size() > size) break;
        bytes += frame;
    }
    bytes.resize(size, '\0');
    return bytes;
}

std::size_t LiveStreamService::BurstBytes(const LiveStreamOptions& options) {
    const std::size_t item = PiecesPerItem(options) * kPieceBytes;
    // Rounds up to whole items and always past burstBytes: with items of 100000 bytes, both 200000
    // and 250000 give 300000. The burst therefore ends where a new information block begins.
    return (options.burstBytes / item + 1) * item;
}

std::vector<std::string> LiveStreamService::ToneFrames(int bitRate, double frequency, std::size_t count) {
    const auto& loop = ToneLoop(bitRate, frequency);
    std::vector<std::string> frames;
    // Repeats the loop from its first frame, as ItemBytes() does, so the result can be compared
    // with a stream's audio. It is empty when the tone could not be encoded.
    for (std::size_t i = 0; i < count && !loop.empty(); ++i) frames.push_back(loop[i % loop.size()]);
    return frames;
}

Response LiveStreamService::Stream(const LiveStreamOptions& options) {
    // Shared, so that copies of the generator go on from one position in the stream.
    auto state = std::make_shared<StreamState>();
    state->options = options;
    state->burst = BurstBytes(options);
    Response r;
    r.headers.set("Content-Type", "audio/mpeg");
    r.headers.set("Cache-Control", "no-cache");
    // A dropped stream announces more than it sends, so the client sees the
    // connection end too early rather than a finished body.
    if (options.dropAfterBytes) r.headers.set("Content-Length", "1000000000");
    r.stream = [state]() { return state->next(); };
    r.streamInterval = options.paced ? 0.01 : 0.001;
    return r;
}

Response LiveStreamService::Answer(const Request& request) {
    // /stream/<MOUNT>[/option[/argument]]
    const std::string rest = request.path.substr(std::string_view("/stream/").size());
    const auto parts = platform::Split(rest, "/");
    if (parts.empty() || parts[0].empty() || parts.size() > 3) return NotFound();
    const std::string& mount = parts[0];
    const std::string option = parts.size() > 1 ? parts[1] : "";

    LiveStreamOptions options;
    std::size_t digits = mount.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(mount[digits - 1]))) --digits;
    // "KTVR128" leaves `digits` at 4 and gives 128 kbit/s; a mount without a trailing number keeps
    // the default bit rate.
    if (digits < mount.size()) {
        const int kbps = int(platform::ParseLeadingInt(std::string_view(mount).substr(digits)));
        if (kbps < 8 || kbps > 320) return NotFound();
        options.bitRate = kbps;
    }
    // Image addresses then lead back to the host name by which the client reached the simulator.
    if (const std::string host = request.header("Host"); !host.empty()) options.imageHost = host;

    if (option.empty() && parts.size() == 1) return Stream(options);
    if (parts.size() == 2 && option == "fast") {
        options.paced = false;
        return Stream(options);
    }
    if (parts.size() == 2 && option == "stall") {
        // The client gets the whole burst, which ends on an item boundary, and then silence on an
        // open connection.
        options.stallAfterBytes = BurstBytes(options);
        return Stream(options);
    }
    if (parts.size() == 2 && option == "drop") {
        options.dropAfterBytes = BurstBytes(options);
        return Stream(options);
    }
    // Leads to the plain mount without the option, so the redirect cannot loop.
    if (parts.size() == 2 && option == "moved") return Response::redirect("/stream/" + mount);
    if (parts.size() == 3 && option == "status") {
        const int status = int(platform::ParseLeadingInt(parts[2]));
        if (status < 100 || status > 599) return NotFound();
        return Response::withStatus(status, "Stream unavailable\n");
    }
    return NotFound();
}

}  // namespace sim
