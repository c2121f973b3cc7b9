#pragma once
// The process-wide rewrite of the "User-Agent" the runtime's requests and
// web views send: a WebKit agent without "Safari" gains it. Installed once
// per process (by the first HTML ad that loads its view). Main thread only.

#include <string>
#include <string_view>

namespace platform::web {
class WebView;
}
namespace platform::net {
class URLRequest;
}

namespace lumina {

// The process-wide rewrite of "User-Agent" values of the runtime's requests.
struct LuminaMutableURLRequest {
    // Installs the rewrite once per process; later calls do nothing.
    static void setupUserAgentOverwrite();
    static bool userAgentOverwriteInstalled();
    // `value` with " Safari" and the WebKit version appended when it names
    // WebKit without Safari and a blank ends the version within 20
    // characters; otherwise `value` unchanged.
    static std::string rewrittenUserAgent(std::string_view value);
    // The header value a request of the runtime carries for `field`.
    static std::string valueForHeaderField(std::string_view field, std::string_view value);
    // Sets a header of one of the runtime's requests through the rewrite.
    static void setValue(platform::net::URLRequest& request, std::string_view value, std::string_view field);
    // Every web view of the runtime (ad pages, expanded pages, the embedded
    // browser) sends the agent the rewrite makes of its own.
    static void applyToWebView(platform::web::WebView& webView);
};

}  // namespace lumina
