/*
 * Turns MP3 bytes into interleaved 16-bit samples through an mpg123 feed handle. The constructor
 * opens the handle; each decode call feeds one piece, then pulls frames until the library asks for
 * more input, fitting the channels to the requested count as it appends. Sample rate and channel
 * count come from the library's format notice, not from the caller. Both reset and a decoding
 * error close and reopen the handle, which drops input held from earlier pieces.
 */
#include "platform/media/Mp3Decoder.h"

#include <mpg123.h>

#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"

namespace platform::media {

struct Mp3Decoder::Impl {
    mpg123_handle* handle = nullptr;
    int outputChannels = 2;
    int channels = 0;
    long rate = 0;
    bool reportedError = false;

    void open() {
        int error = MPG123_OK;
        handle = mpg123_new(nullptr, &error);
        if (!handle) {
            Logf("Audio: cannot create the MP3 decoder (%s)", mpg123_plain_strerror(error));
            return;
        }
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        // Every frame handed in is played: no trimming of encoder delay or padding.
        mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        // Clearing the format table and then allowing only signed 16-bit at each supported rate
        // lets decode read the output as int16_t, while rate and channel count still follow the
        // stream.
        mpg123_format_none(handle);
        const long* rates = nullptr;
        std::size_t count = 0;
        mpg123_rates(&rates, &count);
        for (std::size_t i = 0; i < count; ++i) {
            mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        }
        if (mpg123_open_feed(handle) != MPG123_OK) {
            Logf("Audio: cannot open the MP3 decoder feed (%s)", mpg123_strerror(handle));
            mpg123_delete(handle);
            handle = nullptr;
        }
    }

    // Zeroing the format makes sampleRate report 0 until the next format notice. outputChannels
    // and reportedError are kept, so decoding errors are logged once per decoder, even across
    // resets.
    void close() {
        if (handle) mpg123_delete(handle);
        handle = nullptr;
        channels = 0;
        rate = 0;
    }
};

Mp3Decoder::Mp3Decoder(int outputChannels) : impl_(std::make_unique<Impl>()) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });  // needed by older library versions
    impl_->outputChannels = outputChannels;
    impl_->open();
}

Mp3Decoder::~Mp3Decoder() { impl_->close(); }

bool Mp3Decoder::isValid() const { return impl_->handle != nullptr; }

long Mp3Decoder::sampleRate() const { return impl_->rate; }

void Mp3Decoder::reset() {
    impl_->close();
    impl_->open();
}

void Mp3Decoder::decode(const std::uint8_t* data, std::size_t size, std::vector<std::int16_t>& out) {
    platform::AssertOffMainLoop("sound decoding");
    Impl& d = *impl_;
    if (!d.handle || size == 0) return;
    if (mpg123_feed(d.handle, data, size) != MPG123_OK) return;
    for (;;) {
        off_t frame = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        const int result = mpg123_decode_frame(d.handle, &frame, &audio, &bytes);
        // This result announces a format and brings no samples, so the loop stores the format and
        // asks again.
        if (result == MPG123_NEW_FORMAT) {
            int encoding = 0;
            mpg123_getformat(d.handle, &d.rate, &d.channels, &encoding);
            continue;
        }
        if (result == MPG123_NEED_MORE || result == MPG123_DONE) break;
        if (result != MPG123_OK) {
            if (!d.reportedError) {
                Logf("Audio: MP3 decoding error (%s)", mpg123_strerror(d.handle));
                d.reportedError = true;
            }
            // Start afresh: the rest of this piece is lost, later pieces decode.
            d.close();
            // If reopening fails, the handle stays null and later decode calls return at once.
            d.open();
            break;
        }
        const auto* samples = reinterpret_cast<const std::int16_t*>(audio);
        const std::size_t count = bytes / sizeof(std::int16_t);
        if (d.channels == d.outputChannels || d.channels == 0) {
            out.insert(out.end(), samples, samples + count);
        } else if (d.channels == 1) {
            // With two output channels, mono samples 5, 7 become 5, 5, 7, 7.
            for (std::size_t i = 0; i < count; ++i) {
                for (int c = 0; c < d.outputChannels; ++c) out.push_back(samples[i]);
            }
        } else {
            // More channels than the output: mix down to mono.
            for (std::size_t i = 0; i + std::size_t(d.channels) <= count; i += std::size_t(d.channels)) {
                // The sum needs an int: 30000 + 20000 exceeds 16 bits, but the average, 25000,
                // fits again.
                int sum = 0;
                for (int c = 0; c < d.channels; ++c) sum += samples[i + std::size_t(c)];
                const auto mono = std::int16_t(sum / d.channels);
                for (int c = 0; c < d.outputChannels; ++c) out.push_back(mono);
            }
        }
    }
}

}  // namespace platform::media
