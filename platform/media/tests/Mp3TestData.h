#pragma once
// MP3 streams for the tests, made on the spot with an encoder, and small
// helpers to wait for worker threads and to read back WAV output.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/testing/AudioAnalysis.h"

namespace mediatest {

struct Tone {
    int sampleRate = 44100;
    int channels = 1;
    int bitRate = 128;  // kbit/s, constant
    double seconds = 1.0;
    double frequency = 440.0;
    double amplitude = 0.5;  // of full scale
};

// A constant-bit-rate MP3 stream of a sine tone: frames only, no tags.
std::vector<std::uint8_t> EncodeTone(const Tone& tone);

// Cuts a clean stream into its frames by walking the headers (an
// independent walk, not the parser under test).
std::vector<std::vector<std::uint8_t>> SplitFrames(const std::vector<std::uint8_t>& mp3);

std::vector<std::uint8_t> Join(const std::vector<std::vector<std::uint8_t>>& frames, std::size_t first = 0,
                               std::size_t count = std::size_t(-1));

// Polls `done` (with short real sleeps, running the main run loop's ready
// work between polls) until it is true or `seconds` of real time passed.
bool WaitUntil(const std::function<bool()>& done, double seconds = 20.0);

// Writes a 16-bit PCM WAV file.
void WriteWav(const std::string& path, int sampleRate, int channels, const std::vector<std::int16_t>& samples);

}  // namespace mediatest
