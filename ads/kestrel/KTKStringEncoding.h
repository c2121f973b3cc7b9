#pragma once
// A bit-packing text encoder over an alphabet of 2^k distinct ASCII
// characters (2 to 128 of them): the input bits are written most significant
// first, k bits per character. With padding on, the text is filled with the
// padding character up to a whole group (lcm(8, k) / k characters).
//
// The client encodes device and location parameters with the web-safe
// base64 form (RFC 4648 section 5, no padding) and decodes its built-in
// images with the standard base64 form. Plain value type; any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

namespace ads::kestrel {

class KTKStringEncoding {
public:
    // Nothing for an alphabet that is not 2^k distinct ASCII characters,
    // 2..128, or that holds the padding character "=".
    [[nodiscard]] static std::optional<KTKStringEncoding> stringEncodingWithString(std::string_view alphabet);
    // RFC 4648 section 5 ("-" and "_"), padded until setDoPad(false).
    static KTKStringEncoding rfc4648Base64WebsafeStringEncoding();
    // RFC 4648 section 4, padded.
    static KTKStringEncoding rfc4648Base64StringEncoding();
    static KTKStringEncoding hexStringEncoding();

    bool doPad() const { return doPad_; }
    void setDoPad(bool doPad) { doPad_ = doPad; }
    // False, and the padding kept, for a character of the alphabet or one
    // that is not ASCII: padding must never read as data.
    bool setPaddingChar(char c);

    // Empty data gives the empty string.
    std::string encode(const platform::Data& data) const;
    std::string encode(std::string_view bytes) const;
    // The UTF-8 bytes of a string.
    std::string encodeString(std::string_view text) const { return encode(text); }
    // Nothing when the text holds a character outside the alphabet (padding
    // at the end excepted) or leftover bits that are not zero.
    [[nodiscard]] std::optional<platform::Data> decode(std::string_view text) const;

private:
    explicit KTKStringEncoding(std::string alphabet, int shift);
    std::string alphabet_;
    int shift_ = 0;
    std::array<std::int16_t, 128> reverse_{};
    bool doPad_ = false;
    char paddingChar_ = '=';
    int paddingLength_ = 0;
};

}  // namespace ads::kestrel
