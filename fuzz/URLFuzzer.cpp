// URLs: the first line alone, and as a reference resolved against the
// second line (or a fixed http base); what comes out is parsed again.

#include "fuzz/FuzzInput.h"
#include "platform/net/URL.h"

using platform::net::URL;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text(data, size);
    const std::size_t newline = text.find('\n');
    const std::string_view first = text.substr(0, newline);
    if (auto url = URL::fromString(first)) URL::fromString(url->absoluteString());
    static const auto fixedBase = URL::fromString("http://www.example.com/a/b/c?q=1#f");
    std::optional<URL> base = newline == std::string_view::npos ? fixedBase : URL::fromString(text.substr(newline + 1));
    if (base) {
        if (auto resolved = URL::fromString(first, *base)) URL::fromString(resolved->absoluteString());
    }
    return 0;
}
