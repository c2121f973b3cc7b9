#pragma once
// Errors of URL loading, in the platform's URL error domain ("NSURLErrorDomain").

#include <string>

#include "platform/foundation/Error.h"
#include "platform/net/URL.h"

namespace platform::net {

enum URLErrorCode : int {
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorHTTPTooManyRedirects = -1007,
    kURLErrorResourceUnavailable = -1008,
    kURLErrorNotConnectedToInternet = -1009,
    kURLErrorBadServerResponse = -1011,
    kURLErrorCannotDecodeContentData = -1016,
    kURLErrorFileDoesNotExist = -1100,
    kURLErrorDataLengthExceedsMaximum = -1103,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
};

// User-info key of the failing address.
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

class URLError {
public:
    // An error of the URL domain with its usual description and the failing
    // address in the user info.
    static Error make(int code, const URL& url = URL());
    static std::string descriptionForCode(int code);
};

}  // namespace platform::net
