/*
 * Routes header values and web view agents through one process-wide flag; until it is set, they
 * pass through unchanged. Both setValue() and applyToWebView() go through valueForHeaderField(),
 * so requests and views follow the same rule. Values set before the installation are not
 * revisited.
 */
#include "ads/lumina/LuminaMutableURLRequest.h"

#include "platform/foundation/Text.h"
#include "platform/net/URLRequest.h"
#include "platform/web/WebView.h"

namespace lumina {

using platform::web::WebView;

namespace {

bool gUserAgentOverwriteInstalled = false;

}  // namespace

void LuminaMutableURLRequest::setupUserAgentOverwrite() { gUserAgentOverwriteInstalled = true; }

bool LuminaMutableURLRequest::userAgentOverwriteInstalled() { return gUserAgentOverwriteInstalled; }

std::string LuminaMutableURLRequest::rewrittenUserAgent(std::string_view value) {
    std::string text(value);
    // This also makes repeated passes stable: an agent already rewritten comes back as it is.
    if (text.find("Safari") != std::string::npos) return text;
    const std::string lower = platform::ToLower(text);
    const auto at = lower.find("applewebkit");
    if (at == std::string::npos) return text;
    // The offset comes from the lowered copy but indexes the original, so lowering must keep byte
    // positions.
    const std::size_t after = at + std::string_view("AppleWebKit").size();
    const std::string_view window = std::string_view(text).substr(after, 20);
    const auto blank = window.find(' ');
    if (blank == std::string_view::npos) return text;
    // "AppleWebKit/534.46 (KHTML" has its blank at window index 7, so " Safari/534.46" is
    // appended.
    return text + " Safari" + std::string(window.substr(0, blank));
}

std::string LuminaMutableURLRequest::valueForHeaderField(std::string_view field, std::string_view value) {
    if (gUserAgentOverwriteInstalled && field == "User-Agent") return rewrittenUserAgent(value);
    return std::string(value);
}

void LuminaMutableURLRequest::setValue(platform::net::URLRequest& request, std::string_view value,
                                       std::string_view field) {
    request.setValue(valueForHeaderField(field, value), field);
}

void LuminaMutableURLRequest::applyToWebView(WebView& webView) {
    webView.setUserAgent(valueForHeaderField("User-Agent", webView.userAgent()));
}

}  // namespace lumina
