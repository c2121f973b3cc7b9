/*
 * Encrypts and decrypts AES in CBC or ECB mode through OpenSSL's EVP interface, either as a stream
 * or in one call. A stream is made by create(), fed by any number of update() calls and closed by
 * one final(). Its state is the EVP context plus a count of bytes taken in but not yet given out,
 * from which getOutputLength() works out the room that both steps demand before they touch the
 * context. The one-shot crypt() runs that same sequence, and the Data overload sizes and trims the
 * buffer around it.
 */
#include "platform/crypto/Cryptor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace platform::crypto {

struct Cryptor::Impl {
    EVP_CIPHER_CTX* ctx = nullptr;
    Operation operation = Operation::Encrypt;
    bool padding = false;
    bool finished = false;
    // Bytes taken in but not yet given out (a partial block, or the block that
    // padded decryption holds back until it knows whether more follows).
    std::size_t pending = 0;

    ~Impl() {
        if (ctx) EVP_CIPHER_CTX_free(ctx);
    }
};

namespace {

// Picks the cipher by key length in bytes; any length other than the three AES sizes gives null,
// which create() turns into ParamError.
const EVP_CIPHER* cipherFor(std::size_t keyLength, bool ecb) {
    switch (keyLength) {
    case kAESKeySize128:
        return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    case kAESKeySize192:
        return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    case kAESKeySize256:
        return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

std::size_t roundDown(std::size_t n) { return n - n % kAESBlockSize; }

}  // namespace

Cryptor::Cryptor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Cryptor::~Cryptor() = default;

Status Cryptor::create(Operation operation, Options options, const void* key,
                       std::size_t keyLength, const void* iv, std::unique_ptr<Cryptor>* out) {
    if (!out) return Status::ParamError;
    // Emptied before the remaining checks, so after a failure the caller never holds an earlier
    // cryptor.
    out->reset();
    if (!key) return Status::ParamError;
    if (operation != Operation::Encrypt && operation != Operation::Decrypt)
        return Status::ParamError;
    if (options & ~(kOptionPKCS7Padding | kOptionECBMode)) return Status::ParamError;
    const bool ecb = options & kOptionECBMode;
    const EVP_CIPHER* cipher = cipherFor(keyLength, ecb);
    if (!cipher) return Status::ParamError;

    // Impl owns the context from here on, so the early returns below free it through its
    // destructor.
    auto impl = std::make_unique<Impl>();
    impl->ctx = EVP_CIPHER_CTX_new();
    if (!impl->ctx) return Status::MemoryFailure;
    impl->operation = operation;
    impl->padding = options & kOptionPKCS7Padding;

    // CBC without an iv starts from a block of zeros, so both directions must agree on leaving it
    // out; ECB takes none. EVP copies the iv during init, so a local array is enough.
    unsigned char zeroIV[kAESBlockSize] = {};
    const unsigned char* ivBytes = ecb ? nullptr
                                       : (iv ? static_cast<const unsigned char*>(iv) : zeroIV);
    if (EVP_CipherInit_ex(impl->ctx, cipher, nullptr, static_cast<const unsigned char*>(key),
                          ivBytes, operation == Operation::Encrypt ? 1 : 0) != 1)
        return Status::ParamError;
    // EVP pads by default, so padding has to be switched off explicitly when the option is absent.
    EVP_CIPHER_CTX_set_padding(impl->ctx, impl->padding ? 1 : 0);
    out->reset(new Cryptor(std::move(impl)));
    return Status::Success;
}

// An upper bound, not the exact count. With 20 bytes in and nothing pending, a non-final call
// gives 16; a final one gives 32 for padded encryption, since padding always adds 1 to 16 bytes,
// and 20 otherwise.
std::size_t Cryptor::getOutputLength(std::size_t inputLength, bool final) const {
    const std::size_t total = impl_->pending + inputLength;
    if (!final) return roundDown(total);
    if (impl_->padding && impl_->operation == Operation::Encrypt)
        return roundDown(total) + kAESBlockSize;
    return total;
}

Status Cryptor::update(const void* in, std::size_t inLength, void* out, std::size_t outAvailable,
                       std::size_t* outMoved) {
    if (outMoved) *outMoved = 0;
    if (impl_->finished) return Status::ParamError;
    if (inLength == 0) return Status::Success;
    if (!in) return Status::ParamError;
    const std::size_t needed = getOutputLength(inLength, false);
    // Checked before EVP sees any input, so the caller can repeat the same call with a larger
    // buffer.
    if (outAvailable < needed) return Status::BufferTooSmall;
    if (!out && needed > 0) return Status::ParamError;
    // Less than a block out: EVP still wants somewhere to write.
    unsigned char scratch[kAESBlockSize];
    if (!out) out = scratch;

    // EVP takes int lengths: feed large inputs in pieces.
    const auto* src = static_cast<const unsigned char*>(in);
    auto* dst = static_cast<unsigned char*>(out);
    std::size_t written = 0;
    while (inLength > 0) {
        // The limit of 2^30 fits an int and is a whole number of blocks.
        const int piece = static_cast<int>(std::min<std::size_t>(inLength, 1u << 30));
        int outLength = 0;
        if (EVP_CipherUpdate(impl_->ctx, dst + written, &outLength, src, piece) != 1)
            return Status::DecodeError;
        // Added before subtracting because the counts are unsigned: 10 pending plus a piece of 10
        // with 16 written leaves 4.
        impl_->pending = impl_->pending + static_cast<std::size_t>(piece) -
                         static_cast<std::size_t>(outLength);
        written += static_cast<std::size_t>(outLength);
        src += piece;
        inLength -= static_cast<std::size_t>(piece);
    }
    if (outMoved) *outMoved = written;
    return Status::Success;
}

Status Cryptor::final(void* out, std::size_t outAvailable, std::size_t* outMoved) {
    if (outMoved) *outMoved = 0;
    if (impl_->finished) return Status::ParamError;
    // Without padding the total input must be whole blocks. Padded decryption needs the same, but
    // may still hold one full block back, hence the remainder test rather than a test for zero.
    if (!impl_->padding && impl_->pending % kAESBlockSize != 0) return Status::AlignmentError;
    if (impl_->padding && impl_->operation == Operation::Decrypt &&
        impl_->pending % kAESBlockSize != 0)
        return Status::AlignmentError;
    const std::size_t needed = getOutputLength(0, true);
    if (needed > 0 && (!out || outAvailable < needed)) return Status::BufferTooSmall;

    unsigned char scratch[kAESBlockSize];
    int outLength = 0;
    const int ok = EVP_CipherFinal_ex(impl_->ctx, out ? static_cast<unsigned char*>(out) : scratch,
                                      &outLength);
    // Set even when EVP fails, so a failed final() cannot be retried; the alignment and buffer
    // errors above return earlier and leave the stream open.
    impl_->finished = true;
    // For padded decryption this covers bad padding and also empty input, which passes the
    // alignment test but has no last block to unpad.
    if (ok != 1) return Status::DecodeError;
    impl_->pending = 0;
    if (outMoved) *outMoved = static_cast<std::size_t>(outLength);
    return Status::Success;
}

Status Cryptor::crypt(Operation operation, Options options, const void* key,
                      std::size_t keyLength, const void* iv, const void* in, std::size_t inLength,
                      void* out, std::size_t outAvailable, std::size_t* outMoved) {
    if (outMoved) *outMoved = 0;
    std::unique_ptr<Cryptor> cryptor;
    Status status = create(operation, options, key, keyLength, iv, &cryptor);
    if (status != Status::Success) return status;
    // Nothing is pending yet, so this bound covers what update() and final() write together.
    const std::size_t needed = cryptor->getOutputLength(inLength, true);
    if (outAvailable < needed || (needed > 0 && !out)) {
        // The platform tells the caller how much room it would have needed.
        if (outMoved) *outMoved = needed;
        return Status::BufferTooSmall;
    }
    if (inLength > 0 && !in) return Status::ParamError;
    std::size_t first = 0;
    status = cryptor->update(in, inLength, out, outAvailable, &first);
    if (status != Status::Success) return status;
    std::size_t second = 0;
    status = cryptor->final(static_cast<unsigned char*>(out) + first, outAvailable - first,
                            &second);
    if (status != Status::Success) return status;
    if (outMoved) *outMoved = first + second;
    return Status::Success;
}

std::optional<Data> Cryptor::crypt(Operation operation, Options options, const Data& key,
                                   const Data* iv, const Data& input, Status* status) {
    // create() gets only a pointer and reads a full block from it, so a shorter iv is refused
    // here; of a longer one only the first 16 bytes count.
    if (iv && iv->length() < kAESBlockSize && !(options & kOptionECBMode)) {
        if (status) *status = Status::ParamError;
        return std::nullopt;
    }
    // The probe validates the parameters and gives the output size; crypt() below builds its own
    // cryptor for the actual work.
    std::unique_ptr<Cryptor> probe;
    Status result = create(operation, options, key.bytes(), key.length(),
                           iv ? iv->bytes() : nullptr, &probe);
    if (result != Status::Success) {
        if (status) *status = result;
        return std::nullopt;
    }
    Data output;
    output.resize(probe->getOutputLength(input.length(), true));
    std::size_t moved = 0;
    result = crypt(operation, options, key.bytes(), key.length(), iv ? iv->bytes() : nullptr,
                   input.bytes(), input.length(), output.mutableBytes(), output.length(), &moved);
    if (status) *status = result;
    if (result != Status::Success) return std::nullopt;
    // Cuts the bound down to what was written: 32 bytes of padded ciphertext holding 20 bytes of
    // text get a 32-byte buffer, update() writes 16, final() writes 4, and 20 remain.
    output.resize(moved);
    return output;
}

}  // namespace platform::crypto
