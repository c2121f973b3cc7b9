/*
 * Checks the ciphers and digests through their public calls. Vectors in hexadecimal go through
 * fromHex() and Cryptor::crypt(), and the results are compared with published answers. Other tests
 * set the piecewise path of create(), update() and final() against the single call, follow sizes
 * and padding through round trips, and provoke failures to see which status comes back. The tests
 * share no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/Cryptor.h"
#include "platform/crypto/Digest.h"

using namespace platform;
using namespace platform::crypto;

namespace {

// Takes two digits at a time, so "2b7e" gives the bytes 0x2b and 0x7e. A single digit left at the
// end is dropped, and std::stoi throws when a pair does not start with a hexadecimal digit.
Data fromHex(std::string_view hex) {
    Data out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const std::uint8_t byte = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        out.append(&byte, 1);
    }
    return out;
}

// NIST SP 800-38A, F.2.1 and F.2.5 (CBC-AES128 and CBC-AES256), four blocks each.
const char* kPlain =
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const char* kIV = "000102030405060708090a0b0c0d0e0f";

// All fields but the name are hexadecimal text. The key's length alone picks the cipher: 32 digits
// make 16 bytes for AES-128, 64 digits make 32 bytes for AES-256.
struct CBCVector {
    const char* name;
    const char* key;
    const char* cipher;
};

const CBCVector kCBCVectors[] = {
    {"AES128", "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d"
     "5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516"
     "3ff1caa1681fac09120eca307586e1a7"},
    {"AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
     "9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461"
     "b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

}  // namespace

TEST(CryptorTest, CBCKnownAnswersWithoutPadding) {
    for (const auto& v : kCBCVectors) {
        SCOPED_TRACE(v.name);
        const Data key = fromHex(v.key), iv = fromHex(kIV);
        // Starts as a failure, so the check for Success passes only if crypt() really writes the
        // status.
        Status status = Status::ParamError;
        auto cipher = Cryptor::crypt(Operation::Encrypt, 0, key, &iv, fromHex(kPlain), &status);
        ASSERT_EQ(status, Status::Success);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->hexString(), v.cipher);

        // Decrypts the published ciphertext rather than the one just made, so an error that
        // cancels itself out in both directions would still show.
        auto plain = Cryptor::crypt(Operation::Decrypt, 0, key, &iv, fromHex(v.cipher), &status);
        ASSERT_EQ(status, Status::Success);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->hexString(), kPlain);
    }
}

TEST(CryptorTest, IncrementalUpdatesMatchOneCall) {
    // Feeding odd-sized pieces must give the same bytes as one call, and the
    // output lengths the cryptor announces must be enough at every step.
    const Data key = fromHex(kCBCVectors[0].key), iv = fromHex(kIV);
    const Data plain = fromHex(kPlain);
    // The 64 bytes of plaintext are four whole blocks, so the run without padding is valid too;
    // with padding, final() has a fifth block to deliver.
    for (Options options : {Options{0}, kOptionPKCS7Padding}) {
        SCOPED_TRACE(options);
        std::unique_ptr<Cryptor> cryptor;
        ASSERT_EQ(Cryptor::create(Operation::Encrypt, options, key.bytes(), key.length(),
                                  iv.bytes(), &cryptor),
                  Status::Success);
        Data out;
        std::size_t offset = 0;
        // The pieces add up to 64 bytes and end at 1, 16, 33 and 64: one byte that fills no block,
        // the rest of that block, a block with one byte left over, and the remainder of the last
        // two blocks.
        for (std::size_t piece : {1u, 15u, 17u, 31u}) {
            // Exactly the announced room and no more, so update() would answer BufferTooSmall if
            // it needed more than getOutputLength() says.
            std::vector<std::uint8_t> buffer(cryptor->getOutputLength(piece, false));
            std::size_t moved = 0;
            ASSERT_EQ(cryptor->update(plain.bytes() + offset, piece, buffer.data(), buffer.size(),
                                      &moved),
                      Status::Success);
            out.append(buffer.data(), moved);
            offset += piece;
        }
        // Guards the piece list: if its sum changed, the comparison with the single call would no
        // longer cover the same input.
        ASSERT_EQ(offset, plain.length());
        // The extra byte keeps the vector from being empty, and its data() from possibly being
        // null, when final() has nothing left to write.
        std::vector<std::uint8_t> tail(cryptor->getOutputLength(0, true) + 1);
        std::size_t moved = 0;
        ASSERT_EQ(cryptor->final(tail.data(), tail.size(), &moved), Status::Success);
        out.append(tail.data(), moved);

        auto whole = Cryptor::crypt(Operation::Encrypt, options, key, &iv, plain);
        ASSERT_TRUE(whole);
        EXPECT_EQ(out, *whole);
    }
}

TEST(CryptorTest, PaddedRoundTripsAndSizes) {
    // AES-128 with a zero IV and PKCS#7 padding, as the e-mail request uses it:
    // 16 bytes grow to 32, 17 to 32, 0 to 16; decryption restores each.
    const Data key = Data::fromString("0123456789abcdef");
    // Padding always adds 1 to 16 bytes, so the ciphertext length is (length / 16 + 1) * 16: 15
    // gives 16, 16 gives 32, and 100 gives 7 * 16 = 112.
    struct Case {
        std::size_t length;
        std::size_t cipherLength;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Data plain;
        for (std::size_t i = 0; i < c.length; ++i) {
            // Gives every byte of a sample a different value, wrapping at 256 (i = 37 gives 262,
            // stored as 6), so swapped or repeated blocks would be noticed.
            const std::uint8_t b = static_cast<std::uint8_t>(i * 7 + 3);
            plain.append(&b, 1);
        }
        auto cipher = Cryptor::crypt(Operation::Encrypt, kOptionPKCS7Padding, key, nullptr, plain);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->length(), c.cipherLength);
        auto back = Cryptor::crypt(Operation::Decrypt, kOptionPKCS7Padding, key, nullptr, *cipher);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, plain);
    }
    // AES-256 likewise.
    const Data key256 = Data::fromString("an exactly thirty-two byte key!!");
    // The key length selects the cipher, so this makes sure that AES-256 is what runs below.
    ASSERT_EQ(key256.length(), 32u);
    const Data text = Data::fromString("<?xml version=\"1.0\"?><plist/>");
    auto cipher = Cryptor::crypt(Operation::Encrypt, kOptionPKCS7Padding, key256, nullptr, text);
    ASSERT_TRUE(cipher);
    auto back = Cryptor::crypt(Operation::Decrypt, kOptionPKCS7Padding, key256, nullptr, *cipher);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
}

TEST(CryptorTest, FailuresAnswerStatuses) {
    const Data key = Data::fromString("0123456789abcdef");
    // Starts as Success, so the first failure must overwrite it to be seen.
    Status status = Status::Success;

    // A key of the wrong length.
    EXPECT_FALSE(Cryptor::crypt(Operation::Encrypt, 0, Data::fromString("short"), nullptr,
                                Data::fromString("0123456789abcdef"), &status));
    EXPECT_EQ(status, Status::ParamError);

    // Without padding, input that is not a whole number of blocks.
    EXPECT_FALSE(Cryptor::crypt(Operation::Encrypt, 0, key, nullptr,
                                Data::fromString("seventeen bytes!!"), &status));
    // 17 bytes leave one byte beyond the first block.
    EXPECT_EQ(status, Status::AlignmentError);

    // Wrong padding on decryption (the ciphertext of a block of 0x00 bytes,
    // decrypted as padded, ends in 0x00, which is no valid padding).
    Data zeros;
    zeros.resize(16);
    // Encrypted without padding, the ciphertext is exactly one block. Decrypting it as padded then
    // takes the last plaintext byte as the padding count, which must lie between 1 and 16.
    auto cipher = Cryptor::crypt(Operation::Encrypt, 0, key, nullptr, zeros);
    ASSERT_TRUE(cipher);
    EXPECT_FALSE(
        Cryptor::crypt(Operation::Decrypt, kOptionPKCS7Padding, key, nullptr, *cipher, &status));
    EXPECT_EQ(status, Status::DecodeError);

    // A buffer that is too small reports the room needed.
    std::uint8_t out[16];
    std::size_t moved = 0;
    const char* text = "sixteen bytes...";
    EXPECT_EQ(Cryptor::crypt(Operation::Encrypt, kOptionPKCS7Padding, key.bytes(), key.length(),
                             nullptr, text, 16, out, sizeof out, &moved),
              Status::BufferTooSmall);
    // 16 bytes of text plus a full block of padding need 32, twice what `out` holds. On this
    // failure `moved` carries the room needed, not a count of bytes written.
    EXPECT_EQ(moved, 32u);

    // Unknown option bits.
    EXPECT_EQ(Cryptor::crypt(Operation::Encrypt, 0x80, key.bytes(), key.length(), nullptr, text,
                             16, out, sizeof out, &moved),
              Status::ParamError);
}

// The lengths matter as well as the texts: 62 characters fit in one 64-byte block but leave no
// room for MD5's own padding and length field, and 80 characters run into a second block.
TEST(DigestTest, MD5KnownAnswers) {
    // RFC 1321, appendix A.5.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Each text goes through both the string_view and the Data overload, which must agree.
    for (const auto& [text, digest] : cases) {
        EXPECT_EQ(Digest::md5Hex(text), digest) << text;
        EXPECT_EQ(Digest::md5Hex(Data::fromString(text)), digest) << text;
    }
}

TEST(DigestTest, SHA1AndHMACKnownAnswers) {
    EXPECT_EQ(Digest::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Digest::sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    // RFC 2202, section 3 (test cases 1-4, 6 and 7).
    struct Case {
        // std::string carries the length along, so repeated bytes such as 80 times 0xaa reach
        // hmacSHA1() whole.
        std::string key;
        std::string data;
        const char* digest;
    };
    std::string key4;
    // Builds the 25 bytes 0x01 to 0x19.
    for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
    // SHA-1 works on 64-byte blocks, so HMAC first hashes the 80-byte keys down to 20 bytes; the
    // shorter keys are used as they are.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest::hex(Digest::hmacSHA1(c.key, c.data)), c.digest);
}
