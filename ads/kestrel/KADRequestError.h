#pragma once
// The error a failed Kestrel ad request carries: its code (below), the
// message "Request Error: ..." under the description and failure-reason
// keys and, for an invalid request, the request's parameters.

#include <string>

#include "platform/foundation/Error.h"

namespace ads::kestrel {

class KADRequest;

// Failure codes, each with its "Request Error: ..." message.
enum KADErrorCode {
    kKADErrorInvalidRequest = 0,
    kKADErrorNoFill = 1,
    kKADErrorNetworkError = 2,
    kKADErrorServerError = 3,
    kKADErrorOSVersionTooLow = 4,
    kKADErrorTimeout = 5,
};

class KADRequestError {
public:
    KADRequestError() = delete;
    static std::string localizedStringForErrorCode(int code);
    // For code 0 the user info also holds the request's parameters (which
    // reports and resets the statistics).
    static platform::Error errorWithCode(int code, const KADRequest* request);
};

}  // namespace ads::kestrel
