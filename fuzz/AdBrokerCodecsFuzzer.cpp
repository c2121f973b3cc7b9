// The mediation layer's text codecs over any text an ad server or an ad page
// might send: URL and HTML encoding round trips, the form of an encoded
// value, boolean and number reading, parameter lists and page commands. None
// may crash, and each keeps its promise.

#include <string>
#include <string_view>

#include "ads/broker/AdBrokerScriptCommand.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "fuzz/FuzzInput.h"

namespace {

using broker::AdBrokerUtilities;

bool ValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        unsigned long code = length == 1 ? c : c & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        static constexpr unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);

    const std::string encoded = AdBrokerUtilities::urlEncode(text);
    for (const char c : encoded) {
        if (c == ' ' || c == '#' || c == '&' || c == '=' || c == '?' || c == ';' || c == '/' || c == ':' || c == '@' ||
            c == '$' || c == ',')
            fuzz::violated("an encoded value holds a delimiter");
        if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20)
            fuzz::violated("an encoded value holds a byte a URL cannot");
    }
    if (ValidUTF8(text) && AdBrokerUtilities::urlDecode(encoded) != text)
        fuzz::violated("a value does not survive urlEncode and urlDecode");
    (void)AdBrokerUtilities::urlDecode(text);

    if (AdBrokerUtilities::htmlDecode(AdBrokerUtilities::htmlEncode(text)) != text)
        fuzz::violated("a text does not survive htmlEncode and htmlDecode");
    (void)AdBrokerUtilities::htmlDecode(text);

    // White space before a flag or a number never changes what it reads as.
    const bool flag = AdBrokerUtilities::boolValue(text);
    for (const char* white : {" ", "\t", "\n", "\v", "\f", "\r"})
        if (AdBrokerUtilities::boolValue(std::string(white) + std::string(text)) != flag)
            fuzz::violated("leading white space changed a flag");
    (void)AdBrokerUtilities::isNumeric(text);
    (void)AdBrokerUtilities::trimWhitespace(text);

    // A parameter list written back from what was read reads the same.
    const auto parameters = AdBrokerUtilities::parseURLParameters(text);
    std::string written;
    bool writable = true;
    for (const auto& [key, value] : parameters) {
        writable = writable && ValidUTF8(key) && ValidUTF8(value);
        written += (written.empty() ? "" : "&") + AdBrokerUtilities::urlEncode(key) + "=" +
                   AdBrokerUtilities::urlEncode(value);
    }
    if (writable && AdBrokerUtilities::parseURLParameters(written) != parameters)
        fuzz::violated("a parameter list written back reads differently");
    (void)AdBrokerUtilities::parseTargetingParameters(text);

    const auto command =
        broker::AdBrokerScriptCommand::parse(std::string(broker::kScriptCommandPrefix) + std::string(text));
    if (command.word.find('?') != std::string::npos) fuzz::violated("a command word holds a \"?\"");

    const std::string digest = AdBrokerUtilities::md5HashString(text);
    if (digest.size() != 32 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
        fuzz::violated("a digest is not 32 lower-case hexadecimal digits");
    return 0;
}
