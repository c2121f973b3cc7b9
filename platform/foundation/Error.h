#pragma once
// A failure with a string domain and an integer code.

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

// Domains of errors that the platform layer itself produces.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
// Key of the user info entry holding the human-readable description.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    Value userInfo;

    Error() = default;
    Error(std::string domain, std::int64_t code, std::string description = {}, Value userInfo = {})
        : domain(std::move(domain)), code(code), description(std::move(description)),
          userInfo(std::move(userInfo)) {}

    // The description, else the user info's localized description, else
    // "The operation couldn't be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;

    bool operator==(const Error&) const = default;
};

}  // namespace platform
