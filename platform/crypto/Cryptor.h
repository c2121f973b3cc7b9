#pragma once
// Symmetric ciphers in the manner of the platform's common cryptography:
// AES with a 128-, 192- or 256-bit key, CBC mode (or ECB on request), with or
// without PKCS#7 padding. Calls answer a status instead of throwing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Data.h"

namespace platform::crypto {

// The platform's status numbers, so callers can log and compare them as before.
enum class Status : std::int32_t {
    Success = 0,
    ParamError = -4300,
    BufferTooSmall = -4301,
    MemoryFailure = -4302,
    AlignmentError = -4303,
    DecodeError = -4304,
    Unimplemented = -4305,
};

enum class Operation : std::uint32_t { Encrypt = 0, Decrypt = 1 };

// Option bits.
using Options = std::uint32_t;
inline constexpr Options kOptionPKCS7Padding = 0x0001;
inline constexpr Options kOptionECBMode = 0x0002;

inline constexpr std::size_t kAESBlockSize = 16;
inline constexpr std::size_t kAESKeySize128 = 16;
inline constexpr std::size_t kAESKeySize192 = 24;
inline constexpr std::size_t kAESKeySize256 = 32;

// An AES cryptor that can be fed in pieces: update() any number of times,
// then final(). Without padding the total input must be a whole number of
// blocks (else final() answers AlignmentError); with padding, decryption
// checks the padding (DecodeError when it is wrong).
class Cryptor {
public:
    // The key length picks AES-128, -192 or -256; any other length is a
    // ParamError. A missing IV means all zeros (ignored in ECB mode).
    static Status create(Operation operation, Options options, const void* key,
                         std::size_t keyLength, const void* iv, std::unique_ptr<Cryptor>* out);
    ~Cryptor();
    Cryptor(const Cryptor&) = delete;
    Cryptor& operator=(const Cryptor&) = delete;

    // Room that update() (final = false) or update() followed by final()
    // (final = true) needs for `inputLength` more bytes.
    std::size_t getOutputLength(std::size_t inputLength, bool final) const;

    // Writes processed bytes to `out`; `outMoved` receives their count.
    // BufferTooSmall (nothing consumed) when `outAvailable` is short of
    // getOutputLength(inputLength, false).
    Status update(const void* in, std::size_t inLength, void* out, std::size_t outAvailable,
                  std::size_t* outMoved);
    Status final(void* out, std::size_t outAvailable, std::size_t* outMoved);

    // One call for a whole buffer: create, update, final.
    static Status crypt(Operation operation, Options options, const void* key,
                        std::size_t keyLength, const void* iv, const void* in,
                        std::size_t inLength, void* out, std::size_t outAvailable,
                        std::size_t* outMoved);
    // The same with the bytes as Data; nothing on failure (the status says why).
    static std::optional<Data> crypt(Operation operation, Options options, const Data& key,
                                     const Data* iv, const Data& input, Status* status = nullptr);

private:
    struct Impl;
    explicit Cryptor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::crypto
