/*
 * Turns a numeric URL error code into a fixed English text and wraps it, with the code and the
 * failing address, into an Error of the URL domain; the text is looked up once and serves both as
 * the Error's own description and as the localized description in its user info.
 */
#include "platform/net/URLError.h"

namespace platform::net {

std::string URLError::descriptionForCode(int code) {
    switch (code) {
    case kURLErrorCancelled: return "cancelled";
    case kURLErrorBadURL: return "bad URL";
    case kURLErrorTimedOut: return "The request timed out.";
    case kURLErrorUnsupportedURL: return "unsupported URL";
    case kURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case kURLErrorResourceUnavailable: return "The requested resource is unavailable.";
    case kURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case kURLErrorBadServerResponse: return "The server returned a bad response.";
    case kURLErrorCannotDecodeContentData: return "The content could not be decoded.";
    case kURLErrorFileDoesNotExist: return "The requested URL was not found on this server.";
    case kURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case kURLErrorSecureConnectionFailed: return "A secure connection to the server could not be made.";
    case kURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
    // kURLErrorUnknown (-1) has no case of its own and lands here, as does a number outside the
    // enum, so the text is never empty.
    default: return "unknown error";
    }
}

Error URLError::make(int code, const URL& url) {
    const std::string description = descriptionForCode(code);
    Value info = Value::dict({{kLocalizedDescriptionKey, description}});
    // Without an address the key is left out rather than set to an empty text, so a reader of the
    // user info must allow for its absence.
    if (!url.isEmpty()) info.set(kURLErrorFailingURLStringKey, url.absoluteString());
    return Error(kURLErrorDomain, code, description, std::move(info));
}

}  // namespace platform::net
