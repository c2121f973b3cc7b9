#include "platform/media/PulseAudioSink.h"

#include <dlfcn.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <mutex>

#include "platform/foundation/Log.h"

namespace platform::media {

namespace {

// The sound server's client library, loaded on the first connection rather
// than linked: a player whose sound goes to the null or a WAV sink (a server,
// a CI run) never maps it and the chain of libraries it pulls in.
struct PulseLibrary {
    decltype(&pa_simple_new) simpleNew = nullptr;
    decltype(&pa_simple_free) simpleFree = nullptr;
    decltype(&pa_simple_write) simpleWrite = nullptr;
    decltype(&pa_simple_flush) simpleFlush = nullptr;
    decltype(&pa_simple_drain) simpleDrain = nullptr;
    decltype(&pa_strerror) strerror = nullptr;
    std::string error;  // why it could not be loaded

    bool loaded() const { return strerror != nullptr; }

    // Loaded once per process and never unloaded (its threads may outlive a sink).
    static const PulseLibrary& shared() {
        static const PulseLibrary* library = [] {
            auto* lib = new PulseLibrary;
            lib->load();
            return lib;
        }();
        return *library;
    }

private:
    template <typename F>
    bool find(void* handle, const char* name, F& out) {
        out = reinterpret_cast<F>(dlsym(handle, name));
        if (!out) error = std::string("no ") + name + " in the sound server's client library";
        return out != nullptr;
    }

    void load() {
        void* handle = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            error = why ? why : "cannot load libpulse-simple.so.0";
            return;
        }
        // pa_strerror lives in libpulse, which the simple library depends on:
        // a look-up through the handle finds it there.
        decltype(&pa_strerror) text = nullptr;
        if (find(handle, "pa_simple_new", simpleNew) && find(handle, "pa_simple_free", simpleFree) &&
            find(handle, "pa_simple_write", simpleWrite) && find(handle, "pa_simple_flush", simpleFlush) &&
            find(handle, "pa_simple_drain", simpleDrain) && find(handle, "pa_strerror", text)) {
            strerror = text;
        }
    }
};

}  // namespace

struct PulseAudioSink::Impl {
    const PulseLibrary* library = nullptr;
    pa_simple* stream = nullptr;
    int channels = 2;
    std::atomic<bool> failed{false};
};

PulseAudioSink::PulseAudioSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseAudioSink::~PulseAudioSink() {
    if (impl_->stream) impl_->library->simpleFree(impl_->stream);
}

bool PulseAudioSink::isLibraryLoaded() {
    // Without loading it: RTLD_NOLOAD only answers whether it is mapped.
    void* handle = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

std::unique_ptr<PulseAudioSink> PulseAudioSink::connect(int sampleRate, int channels, std::string* error) {
    const PulseLibrary& library = PulseLibrary::shared();
    if (!library.loaded()) {
        if (error) *error = library.error;
        return nullptr;
    }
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
    pa_simple* stream = library.simpleNew(nullptr, "Tavio", PA_STREAM_PLAYBACK, nullptr, "playback", &sampleFormat,
                                          nullptr, &attributes, &code);
    if (!stream) {
        if (error) *error = library.strerror(code);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->library = &library;
    impl->stream = stream;
    impl->channels = channels;
    return std::unique_ptr<PulseAudioSink>(new PulseAudioSink(std::move(impl)));
}

bool PulseAudioSink::pacedByClock() const { return impl_->failed.load(); }

void PulseAudioSink::write(const std::int16_t* samples, std::size_t frames) {
    if (impl_->failed.load() || frames == 0) return;
    int code = 0;
    if (impl_->library->simpleWrite(impl_->stream, samples, frames * std::size_t(impl_->channels) * 2, &code) < 0) {
        impl_->failed = true;
        Logf("Audio: the sound server stopped taking audio (%s); playing to the null sink",
             impl_->library->strerror(code));
    }
}

void PulseAudioSink::discard() {
    if (impl_->failed.load()) return;
    int code = 0;
    impl_->library->simpleFlush(impl_->stream, &code);
}

void PulseAudioSink::drain() {
    if (impl_->failed.load()) return;
    int code = 0;
    impl_->library->simpleDrain(impl_->stream, &code);
}

}  // namespace platform::media
