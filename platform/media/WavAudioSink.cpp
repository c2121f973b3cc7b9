/*
 * Writes 16-bit PCM to a WAV file and shares file names between the sinks of one process. A
 * registry behind a mutex records for each name whether it is taken, its format and how much audio
 * it holds; the constructor uses it to pick a name and to choose between appending and starting
 * afresh. Samples then go straight to the file without the lock, and the destructor completes the
 * header before it gives the name back.
 */
#include "platform/media/WavAudioSink.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/Log.h"

namespace platform::media {

namespace {

// What this process has written to each WAV file.
struct FileUse {
    bool open = false;
    int sampleRate = 0;
    int channels = 0;
    std::uint64_t dataBytes = 0;
};

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, FileUse>& registry() {
    static std::map<std::string, FileUse> files;
    return files;
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// The canonical 44-byte header of 16-bit PCM.
void makeHeader(std::uint8_t* h, int sampleRate, int channels, std::uint64_t dataBytes) {
    // The cap keeps 36 + data within 32 bits; longer audio is still written, but the header stops
    // counting there.
    const auto data = std::uint32_t(std::min<std::uint64_t>(dataBytes, 0xFFFFFFFFull - 36));
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, std::uint16_t(channels));
    put32(h + 24, std::uint32_t(sampleRate));
    // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400.
    put32(h + 28, std::uint32_t(sampleRate * channels * 2));
    put16(h + 32, std::uint16_t(channels * 2));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
}

// "NAME-SUFFIX.EXT" for "NAME.EXT" ("NAME-SUFFIX" without an extension).
std::string suffixed(const std::string& path, const std::string& suffix) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "out.d/song" becomes "out.d/song-2", not
    // "out-2.d/song".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path + "-" + suffix;
    }
    return path.substr(0, dot) + "-" + suffix + path.substr(dot);
}

std::string numbered(const std::string& path, int n) { return suffixed(path, std::to_string(n)); }

}  // namespace

std::string WavAudioSink::fileOfItsOwn(const std::string& path, const std::string& label) {
    std::lock_guard lock(registryMutex());
    auto& files = registry();
    std::string candidate;
    for (int n = 1;; ++n) {
        candidate = suffixed(path, label + "-" + std::to_string(n));
        // A name counts as used as soon as it has an entry, even if its sink has closed.
        if (!files.count(candidate)) break;
    }
    files[candidate].open = true;  // never free for a sink
    return candidate;
}

WavAudioSink::WavAudioSink(const std::string& path, int sampleRate, int channels)
    : sampleRate_(sampleRate), channels_(channels) {
    std::lock_guard lock(registryMutex());
    auto& files = registry();
    path_ = path;
    // Each try starts from the original path, so the third simultaneous sink gets "a-3.wav" and
    // not "a-2-3.wav".
    for (int n = 2; files[path_].open; ++n) path_ = numbered(path, n);
    FileUse& use = files[path_];

    // The registry starts empty in each process, so a file left by an earlier run is overwritten,
    // not continued.
    const bool append = use.sampleRate == sampleRate && use.channels == channels && use.dataBytes > 0;
    file_ = append ? std::fopen(path_.c_str(), "r+b") : nullptr;
    if (file_ && std::fseek(file_, 0, SEEK_END) == 0) {
        dataBytes_ = use.dataBytes;
    } else {
        if (file_) std::fclose(file_);
        // Reached for a new file, a changed format, or an append whose file could not be opened or
        // positioned; "w+b" empties what is there.
        file_ = std::fopen(path_.c_str(), "w+b");
        dataBytes_ = 0;
        if (file_) {
            std::uint8_t header[44];
            makeHeader(header, sampleRate, channels, 0);
            std::fwrite(header, 1, sizeof header, file_);
        }
    }
    // The name stays free here, and with file_ null both write() and the destructor do nothing.
    if (!file_) {
        Logf("Audio: cannot write %s (%s); the audio is discarded", path_.c_str(), std::strerror(errno));
        return;
    }
    use.open = true;
    use.sampleRate = sampleRate;
    use.channels = channels;
    use.dataBytes = dataBytes_;
}

WavAudioSink::~WavAudioSink() {
    if (!file_) return;
    fixHeader();
    std::fclose(file_);
    // The name is released only after the file is closed, so the next sink to append finds all the
    // data and a finished header.
    std::lock_guard lock(registryMutex());
    FileUse& use = registry()[path_];
    use.open = false;
    use.dataBytes = dataBytes_;
}

void WavAudioSink::write(const std::int16_t* samples, std::size_t frames) {
    if (!file_ || frames == 0) return;
    // A frame is one sample per channel, so 100 stereo frames are 200 samples and 400 bytes.
    const std::size_t count = frames * std::size_t(channels_);
    // WAV is little-endian, as is every host we build for; convert otherwise.
    if constexpr (std::endian::native == std::endian::little) {
        std::fwrite(samples, sizeof(std::int16_t), count, file_);
    } else {
        std::vector<std::uint8_t> bytes(count * 2);
        for (std::size_t i = 0; i < count; ++i) put16(&bytes[2 * i], std::uint16_t(samples[i]));
        std::fwrite(bytes.data(), 1, bytes.size(), file_);
    }
    dataBytes_ += count * 2;
}

void WavAudioSink::fixHeader() {
    std::uint8_t header[44];
    makeHeader(header, sampleRate_, channels_, dataBytes_);
    std::fflush(file_);
    if (std::fseek(file_, 0, SEEK_SET) == 0) std::fwrite(header, 1, sizeof header, file_);
    // Back to the end, so that a later write would not land on the audio just after the header.
    std::fseek(file_, 0, SEEK_END);
    std::fflush(file_);
}

}  // namespace platform::media
