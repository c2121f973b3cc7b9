#include "platform/media/PulseAudioSink.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>

#include "platform/foundation/Log.h"

namespace platform::media {

struct PulseAudioSink::Impl {
    pa_simple* stream = nullptr;
    int channels = 2;
    std::atomic<bool> failed{false};
};

PulseAudioSink::PulseAudioSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseAudioSink::~PulseAudioSink() {
    if (impl_->stream) pa_simple_free(impl_->stream);
}

std::unique_ptr<PulseAudioSink> PulseAudioSink::connect(int sampleRate, int channels, std::string* error) {
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_S16LE;
    sampleFormat.rate = std::uint32_t(sampleRate);
    sampleFormat.channels = std::uint8_t(channels);
    // About a tenth of a second in the server: stopping and pausing take
    // effect quickly, and the queue's timing stays close to what is heard.
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(sampleRate / 10 * channels * 2);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    int code = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Tavio", PA_STREAM_PLAYBACK, nullptr, "playback", &sampleFormat,
                                      nullptr, &attributes, &code);
    if (!stream) {
        if (error) *error = pa_strerror(code);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->stream = stream;
    impl->channels = channels;
    return std::unique_ptr<PulseAudioSink>(new PulseAudioSink(std::move(impl)));
}

bool PulseAudioSink::pacedByClock() const { return impl_->failed.load(); }

void PulseAudioSink::write(const std::int16_t* samples, std::size_t frames) {
    if (impl_->failed.load() || frames == 0) return;
    int code = 0;
    if (pa_simple_write(impl_->stream, samples, frames * std::size_t(impl_->channels) * 2, &code) < 0) {
        impl_->failed = true;
        Logf("Audio: the sound server stopped taking audio (%s); playing to the null sink", pa_strerror(code));
    }
}

void PulseAudioSink::discard() {
    if (impl_->failed.load()) return;
    int code = 0;
    pa_simple_flush(impl_->stream, &code);
}

void PulseAudioSink::drain() {
    if (impl_->failed.load()) return;
    int code = 0;
    pa_simple_drain(impl_->stream, &code);
}

}  // namespace platform::media
