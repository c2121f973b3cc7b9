// Set-Cookie values from an answer: each line one field, for an http and an
// https address, and the Cookie field made from what was accepted.

#include "fuzz/FuzzInput.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/URL.h"

using namespace platform::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const URL http = *URL::fromString("http://www.example.co.uk/a/b/page.html");
    static const URL https = *URL::fromString("https://shop.example.com:8443/");
    std::string_view text = fuzz::text(data, size);
    HTTPHeaderFields fields;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        HTTPCookie::parseSetCookie(line, http);
        fields.add("Set-Cookie", line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    for (const URL* url : {&http, &https}) {
        auto cookies = HTTPCookie::cookiesWithResponseHeaderFields(fields, *url);
        HTTPCookie::requestHeaderFieldsWithCookies(cookies);
    }
    return 0;
}
