// Plays an MP3 file the way the live stream engine does (16 KiB pieces to
// the parser, one queue buffer per packet batch, a handful of buffers in
// flight, each freed when it comes back), to the null sink. The clock is
// manual and pushed far ahead, so that playback runs as fast as the CPU
// allows: what is measured is the cost of parsing, decoding and queueing.
//   tavio_bench_audio_play FILE.mp3

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioQueue.h"

using namespace platform::media;

namespace {

struct Engine {
    std::shared_ptr<AudioFileStream> parser;
    std::shared_ptr<AudioQueue> queue;
    AudioStreamFormat format;
    std::mutex mutex;
    std::condition_variable returnedSignal;
    std::uint64_t packets = 0;
    std::uint64_t returned = 0;
    bool failed = false;

    static void listener(void* self, AudioFileStream& stream, AudioFileStreamPropertyID id, std::uint32_t*) {
        auto& e = *static_cast<Engine*>(self);
        if (id == kAudioFileStreamPropertyDataFormat) {
            std::uint32_t size = sizeof e.format;
            stream.getProperty(id, &size, &e.format);
        } else if (id == kAudioFileStreamPropertyReadyToProducePackets) {
            if (AudioQueue::newOutput(e.format, &Engine::output, self, nullptr, &e.queue) != kAudioNoError ||
                e.queue->start() != kAudioNoError) {
                e.failed = true;
            }
        }
    }

    static void packetsProc(void* self, std::uint32_t bytes, std::uint32_t count, const void* data,
                            const AudioPacketDescription* descriptions) {
        auto& e = *static_cast<Engine*>(self);
        if (!e.queue) return;
        AudioQueueBuffer* buffer = nullptr;
        if (e.queue->allocateBufferWithPacketDescriptions(bytes, count, &buffer) != kAudioNoError) return;
        std::memcpy(buffer->audioData, data, bytes);
        buffer->audioDataByteSize = bytes;
        std::memcpy(buffer->packetDescriptions, descriptions, count * sizeof *descriptions);
        e.queue->enqueueBuffer(buffer, count, buffer->packetDescriptions);
        e.packets += count;
    }

    static void output(void* self, AudioQueue& queue, AudioQueueBuffer* buffer) {
        auto& e = *static_cast<Engine*>(self);
        queue.freeBuffer(buffer);
        {
            std::lock_guard lock(e.mutex);
            ++e.returned;
        }
        e.returnedSignal.notify_one();
    }

    // Lets the queue play everything enqueued so far, then waits while more
    // than `most` buffers are in flight.
    void drainTo(std::uint32_t most) {
        for (;;) {
            platform::Clock::advance(3600.0);
            if (!queue || queue->enqueuedBufferCount() <= most) return;
            std::unique_lock lock(mutex);
            returnedSignal.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.mp3\n", argv[0]);
        return 2;
    }
    setenv("TAVIO_AUDIO", "null", 1);
    platform::Clock::useManualTime();

    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    Engine engine;
    AudioFileStream::open(&engine, &Engine::listener, &Engine::packetsProc, kAudioFileMP3Type, &engine.parser);
    std::vector<std::uint8_t> chunk(16384);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        if (n == 0) break;
        if (engine.parser->parseBytes(std::uint32_t(n), chunk.data(), 0) != kAudioNoError || engine.failed) {
            std::fprintf(stderr, "cannot play %s\n", argv[1]);
            return 1;
        }
        engine.drainTo(5);
    }
    std::fclose(in);
    if (!engine.queue) {
        std::fprintf(stderr, "no audio in %s\n", argv[1]);
        return 1;
    }
    engine.drainTo(0);
    // Every buffer is back, so every decoded frame has gone to the sink.
    double played = 0;
    engine.queue->getCurrentTime(&played);
    engine.queue->stop(false);
    std::printf("%llu packets parsed, %.0f sample frames played (%.1f s of audio)\n",
                static_cast<unsigned long long>(engine.packets), played, played / engine.format.sampleRate);
    engine.queue->dispose(true);
    return 0;
}
