/*
 * Makes MP3 tones in memory, cuts them into frames and joins chosen frames again, so a test can
 * build whole, shortened or mixed streams without stored files. The output of EncodeTone is what
 * SplitFrames expects, and its frames are what Join takes. Rejected encoder settings, broken
 * headers and a WAV file that cannot be opened throw, which ends the test at the cause. The
 * waiting and WAV helpers stand apart from this path and keep no state between calls.
 */
#include "platform/media/tests/Mp3TestData.h"

#include <lame.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace mediatest {

std::vector<std::uint8_t> EncodeTone(const Tone& tone) {
    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, tone.sampleRate);
    lame_set_out_samplerate(lame, tone.sampleRate);
    lame_set_num_channels(lame, tone.channels);
    lame_set_mode(lame, tone.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(lame, tone.bitRate);
    lame_set_VBR(lame, vbr_off);
    // LAME would otherwise put an extra information frame at the front, and the stream would no
    // longer hold only audio frames.
    lame_set_bWriteVbrTag(lame, 0);
    lame_set_quality(lame, 5);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        throw std::runtime_error("encoder rejected the tone parameters");
    }
    const auto frames = std::size_t(tone.seconds * tone.sampleRate);
    std::vector<short> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = tone.amplitude * 32767.0 * std::sin(2 * M_PI * tone.frequency * double(i) / tone.sampleRate);
        left[i] = right[i] = short(std::lround(v));
    }
    // LAME asks for 1.25 bytes per sample plus 7200 in the worst case; the further 16384 leave
    // room for the flush, which writes behind the first n bytes. One second at 44100 gives 55125 +
    // 7200 + 16384 = 78709 bytes, cut to the real size afterwards.
    std::vector<std::uint8_t> out(frames * 5 / 4 + 7200 + 16384);
    int n = lame_encode_buffer(lame, left.data(), right.data(), int(frames), out.data(), int(out.size()));
    if (n < 0) throw std::runtime_error("encoding failed");
    const int m = lame_encode_flush(lame, out.data() + n, int(out.size()) - n);
    if (m < 0) throw std::runtime_error("encoder flush failed");
    out.resize(std::size_t(n + m));
    lame_close(lame);
    return out;
}

// Expects Layer III frames from the first byte on, with no tag in front. Each header gives the
// length of its frame and so the place of the next header.
std::vector<std::vector<std::uint8_t>> SplitFrames(const std::vector<std::uint8_t>& mp3) {
    static const int mpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int mpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[] = {44100, 48000, 32000};
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t p = 0;
    while (p + 4 <= mp3.size()) {
        if (mp3[p] != 0xFF || (mp3[p + 1] & 0xE0) != 0xE0) throw std::runtime_error("not a clean stream");
        const int version = (mp3[p + 1] >> 3) & 3;
        const int* kbpsTable = version == 3 ? mpeg1 : mpeg2;
        // Index 15 wraps to 0, so both it and index 0 give a rate of 0 and fail the length check
        // below.
        const int kbps = kbpsTable[(mp3[p + 2] >> 4) % 15];
        // The table holds the MPEG-1 rates; MPEG-2 uses half of each and MPEG-2.5 a quarter, so
        // 44100 becomes 22050 or 11025.
        const int rate = rates[(mp3[p + 2] >> 2) & 3] / (version == 3 ? 1 : version == 2 ? 2 : 4);
        const int padding = (mp3[p + 2] >> 1) & 1;
        // For 128 kbit/s at 44100 this is 144 * 128000 / 44100 = 417 after rounding down, or 418
        // with padding. The other versions carry half the samples per frame, hence 72.
        const int length = (version == 3 ? 144 : 72) * kbps * 1000 / rate + padding;
        if (length < 4) throw std::runtime_error("not a clean stream");
        // A last frame that is cut short is left out, not reported.
        if (p + std::size_t(length) > mp3.size()) break;
        frames.emplace_back(mp3.begin() + std::ptrdiff_t(p), mp3.begin() + std::ptrdiff_t(p + std::size_t(length)));
        p += std::size_t(length);
    }
    return frames;
}

std::vector<std::uint8_t> Join(const std::vector<std::vector<std::uint8_t>>& frames, std::size_t first,
                               std::size_t count) {
    std::vector<std::uint8_t> out;
    // Comparing i - first with count avoids adding the two, which would overflow with the default
    // count, the largest size_t. A first past the end gives an empty result.
    for (std::size_t i = first; i < frames.size() && i - first < count; ++i) {
        out.insert(out.end(), frames[i].begin(), frames[i].end());
    }
    return out;
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Only the main thread may run the main loop's work; on another thread this just sleeps
        // between polls.
        if (platform::RunLoop::isMainThread()) platform::RunLoop::main().runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void WriteWav(const std::string& path, int sampleRate, int channels, const std::vector<std::int16_t>& samples) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) std::fputc(int((v >> (8 * i)) & 0xFF), f); };
    auto put16 = [&](std::uint16_t v) { std::fputc(v & 0xFF, f); std::fputc(v >> 8, f); };
    const auto data = std::uint32_t(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // The size field leaves out itself and the tag before it: 4 bytes of "WAVE", 8 + 16 for the
    // format chunk and 8 for the data chunk's head make 36.
    put32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    put16(1);
    put16(std::uint16_t(channels));
    put32(std::uint32_t(sampleRate));
    // Bytes per second, 176400 for 44100 Hz stereo; the next field is the bytes of one sample
    // across all channels, 4 for stereo.
    put32(std::uint32_t(sampleRate * channels * 2));
    put16(std::uint16_t(channels * 2));
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(data);
    for (auto s : samples) put16(std::uint16_t(s));
    std::fclose(f);
}

}  // namespace mediatest
