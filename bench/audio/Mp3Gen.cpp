// Writes a constant-bit-rate stereo MP3 of music-like sound (a few drifting
// tones and some noise), so that the decoder works as hard as on real audio.
//   tavio_bench_mp3gen OUT.mp3 [SECONDS=600] [KBPS=128]

#include <lame.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

// Synthesises and encodes block by block, so memory use doesn't grow with the length asked for.
// Exits with 2 on a missing argument and with 1 when setup or encoding fails.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.mp3 [SECONDS] [KBPS]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 600.0;
    const int kbps = argc > 3 ? std::atoi(argv[3]) : 128;
    const int rate = 44100;

    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, rate);
    lame_set_out_samplerate(lame, rate);
    lame_set_num_channels(lame, 2);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_brate(lame, kbps);
    lame_set_VBR(lame, vbr_off);
    // With the tag on, LAME reserves a first frame to be filled in after encoding; this output is
    // written straight through, with no seek back.
    lame_set_bWriteVbrTag(lame, 0);
    lame_set_quality(lame, 7);
    if (lame_init_params(lame) < 0) {
        std::fprintf(stderr, "encoder rejected the parameters\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }

    // The fixed seed repeats the same noise on each run, so equal arguments give equal input to
    // the encoder.
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, 0.03);
    // Sixteen MPEG-1 Layer III frames of 1152 samples: 18432 per channel.
    const int block = 1152 * 16;
    std::vector<short> left(block), right(block);
    // LAME's worst-case bound, 1.25 times the samples plus 7200: 30240 bytes here.
    std::vector<unsigned char> mp3(block * 5 / 4 + 7200);
    const auto total = long(seconds * rate);
    const double tones[] = {110.0, 220.0, 330.0, 523.25, 659.25, 1760.0};
    for (long done = 0; done < total; done += block) {
        // The last block may be short: 600 s is 26460000 samples, which leaves 10080 after 1435
        // full blocks.
        const int n = int(std::min<long>(block, total - done));
        for (int i = 0; i < n; ++i) {
            // Time comes from the absolute sample index, so the tones run on without a jump
            // between blocks.
            const double t = double(done + i) / rate;
            double l = 0, r = 0;
            for (int k = 0; k < 6; ++k) {
                const double f = tones[k] * (1.0 + 0.01 * std::sin(2 * M_PI * (0.1 + 0.05 * k) * t));
                const double level = 0.12 * (0.6 + 0.4 * std::sin(2 * M_PI * 0.07 * (k + 1) * t));
                const double v = level * std::sin(2 * M_PI * f * t + k);
                // Even tones lean left and odd ones right, so the channels differ. Together the
                // tones stay within 0.12 * 5.1 = 0.612, leaving headroom for the noise.
                l += v * (k % 2 ? 0.7 : 1.0);
                r += v * (k % 2 ? 1.0 : 0.7);
            }
            l += noise(random);
            r += noise(random);
            left[std::size_t(i)] = short(std::lround(std::clamp(l, -1.0, 1.0) * 32000));
            right[std::size_t(i)] = short(std::lround(std::clamp(r, -1.0, 1.0) * 32000));
        }
        // Zero is a normal result, since the encoder holds samples back; only a negative one is an
        // error.
        const int bytes = lame_encode_buffer(lame, left.data(), right.data(), n, mp3.data(), int(mp3.size()));
        if (bytes < 0) {
            std::fprintf(stderr, "encoding failed (%d)\n", bytes);
            return 1;
        }
        std::fwrite(mp3.data(), 1, std::size_t(bytes), out);
    }
    // Fetches the frames still held in the encoder, so it must come before lame_close.
    const int bytes = lame_encode_flush(lame, mp3.data(), int(mp3.size()));
    if (bytes > 0) std::fwrite(mp3.data(), 1, std::size_t(bytes), out);
    lame_close(lame);
    std::fclose(out);
    return 0;
}
