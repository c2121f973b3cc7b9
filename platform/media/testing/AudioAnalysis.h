#pragma once
// Measures of decoded audio that tests use to check what would be heard.
// Shared by the tests of every module that plays sound.

#include <cstdint>
#include <vector>

namespace mediatest {

// The frequency of a tone from its rising zero crossings.
double ZeroCrossingFrequency(const std::vector<std::int16_t>& mono, int sampleRate);
double Rms(const std::vector<std::int16_t>& samples);

// One channel of interleaved samples.
std::vector<std::int16_t> Channel(const std::vector<std::int16_t>& interleaved, int channels, int channel);

}  // namespace mediatest
