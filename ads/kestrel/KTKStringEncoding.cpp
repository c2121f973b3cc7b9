/*
 * Turns bytes into text and back by passing them through a small bit buffer: encode takes in 8
 * bits at a time and gives out shift_ bits, and decode does the reverse. The constructor derives
 * the reverse table and the group length from the alphabet, and both directions rely on them.
 * stringEncodingWithString checks a caller's alphabet first, while the named factories hand their
 * fixed ones straight to the constructor.
 */
#include "ads/kestrel/KTKStringEncoding.h"

#include <numeric>

namespace ads::kestrel {

namespace {
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Websafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}  // namespace

KTKStringEncoding::KTKStringEncoding(std::string alphabet, int shift)
    : alphabet_(std::move(alphabet)), shift_(shift) {
    reverse_.fill(-1);
    for (std::size_t i = 0; i < alphabet_.size(); ++i) reverse_[static_cast<unsigned char>(alphabet_[i])] = std::int16_t(i);
    // Base64 has lcm(8, 6) / 6 = 24 / 6 = 4 characters to a group, hex lcm(8, 4) / 4 = 2.
    paddingLength_ = std::lcm(8, shift_) / shift_;
}

std::optional<KTKStringEncoding> KTKStringEncoding::stringEncodingWithString(std::string_view alphabet) {
    std::size_t n = alphabet.size();
    // n & (n - 1) clears the lowest set bit, so only a power of two gives 0: 64 & 63 is 0, while
    // 48 & 47 is 32 and is refused.
    if (n < 2 || n > 128 || (n & (n - 1)) != 0) return std::nullopt;
    std::array<bool, 128> seen{};
    seen['='] = true;  // the padding character
    for (char c : alphabet) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 128 || seen[u]) return std::nullopt;
        seen[u] = true;
    }
    int shift = 0;
    while ((std::size_t{1} << shift) < n) ++shift;
    return KTKStringEncoding(std::string(alphabet), shift);
}

bool KTKStringEncoding::setPaddingChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 128 || reverse_[u] >= 0) return false;
    paddingChar_ = c;
    return true;
}

KTKStringEncoding KTKStringEncoding::rfc4648Base64WebsafeStringEncoding() {
    KTKStringEncoding e(std::string(kBase64Websafe), 6);
    e.doPad_ = true;
    return e;
}

KTKStringEncoding KTKStringEncoding::rfc4648Base64StringEncoding() {
    KTKStringEncoding e(std::string(kBase64), 6);
    e.doPad_ = true;
    return e;
}

KTKStringEncoding KTKStringEncoding::hexStringEncoding() {
    return KTKStringEncoding("0123456789ABCDEF", 4);
}

std::string KTKStringEncoding::encode(const platform::Data& data) const {
    return encode(std::string_view(reinterpret_cast<const char*>(data.bytes()), data.length()));
}

std::string KTKStringEncoding::encode(std::string_view bytes) const {
    std::string out;
    if (bytes.empty()) return out;
    const unsigned mask = (1u << shift_) - 1;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= shift_) {
            bits -= shift_;
            out += alphabet_[(buffer >> bits) & mask];
        }
        // Only the bits not yet written stay, fewer than shift_ of them, so the buffer holds at
        // most shift_ - 1 + 8 bits.
        buffer &= (1u << bits) - 1;
    }
    // The last bits move to the top of a character, with zeros below. In base64 the byte "M"
    // (01001101) gives 010011, "T"; the remaining 01 becomes 010000, "Q", and padding makes it
    // "TQ==".
    if (bits > 0) out += alphabet_[(buffer << (shift_ - bits)) & mask];
    if (doPad_)
        while (out.size() % static_cast<std::size_t>(paddingLength_) != 0) out += paddingChar_;
    return out;
}

std::optional<platform::Data> KTKStringEncoding::decode(std::string_view text) const {
    // Padding is accepted at the end whether or not this encoder writes it
    // (it is never a character of the alphabet).
    while (!text.empty() && text.back() == paddingChar_) text.remove_suffix(1);
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // The range test comes first, as reverse_ has only 128 entries. Padding inside the text
        // fails here too.
        if (u >= 128 || reverse_[u] < 0) return std::nullopt;
        buffer = (buffer << shift_) | static_cast<unsigned>(reverse_[u]);
        bits += shift_;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
        buffer &= (1u << bits) - 1;
    }
    // In base64, "TQ" leaves 0000 after its one byte and passes; "TR" leaves 0001 and is refused.
    if (buffer != 0) return std::nullopt;
    return platform::Data::fromString(out);
}

}  // namespace ads::kestrel
