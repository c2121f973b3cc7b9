/*
 * Computes simple figures from 16-bit samples with no state between calls. The frequency and level
 * measures treat their input as one run of samples, so interleaved audio goes through Channel()
 * first when a single channel is to be measured.
 */
#include "platform/media/testing/AudioAnalysis.h"

#include <cmath>

namespace mediatest {

double ZeroCrossingFrequency(const std::vector<std::int16_t>& mono, int sampleRate) {
    // Rising crossings, with linear interpolation between samples for the
    // first and last one.
    double first = -1, last = -1;
    // Counts the crossings after the first, which is the number of whole periods between first and
    // last: 11 crossings spaced 100 samples apart at 44100 Hz give 10 / (1000 / 44100) = 441 Hz.
    int crossings = 0;
    for (std::size_t i = 1; i < mono.size(); ++i) {
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            // From -100 to 300 the line meets zero a quarter of the way, at i - 1 + 0.25.
            const double t = double(i - 1) + double(-mono[i - 1]) / double(mono[i] - mono[i - 1]);
            if (first < 0) first = t;
            else ++crossings;
            last = t;
        }
    }
    // One crossing or none spans no period, and dividing would be 0 / 0.
    if (crossings == 0) return 0;
    return crossings / ((last - first) / sampleRate);
}

double Rms(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (auto s : samples) sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

std::vector<std::int16_t> Channel(const std::vector<std::int16_t>& interleaved, int channels, int channel) {
    std::vector<std::int16_t> out;
    for (std::size_t i = std::size_t(channel); i < interleaved.size(); i += std::size_t(channels)) {
        out.push_back(interleaved[i]);
    }
    return out;
}

}  // namespace mediatest
