// The Plaza answers: a Graph or REST answer read as JSON (with its error
// forms), the login's return address (token, lifetime and errors, percent-
// decoded as UTF-8) and a dialog's redirect values. The first byte picks
// the reader; the rest is the answer.

#include <cmath>

#include "fuzz/FuzzInput.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "social/plaza/PZDialog.h"
#include "social/plaza/PZLoginDialog.h"
#include "social/plaza/PZRequest.h"
#include "social/plaza/Plaza.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view answer = fuzz::text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        platform::Error error;
        social::PZRequest::parseJsonResponse(platform::Data::fromString(answer), &error);
        break;
    }
    case 1: {
        // The application's return address, as the Plaza application sends it.
        static const auto plaza = social::Plaza::initWithAppId("123456789012345");
        plaza->handleOpenURL(std::string("pz123456789012345://authorize#") + std::string(answer));
        if (const auto token = plaza->accessToken(); token && !platform::IsValidUTF8(*token))
            fuzz::violated("a token that is not UTF-8 was kept");
        if (const auto expiry = plaza->expirationDate();
            expiry && (!std::isfinite(expiry->timeIntervalSince1970()) || *expiry > social::PZDistantFuture()))
            fuzz::violated("an expiry past the distant future");
        break;
    }
    default:
        for (const char* needle : {"access_token=", "expires_in=", "error_code=", "error_msg="}) {
            const auto value = social::PZDialog::getStringFromUrl(answer, needle);
            if (value && !platform::IsValidUTF8(*value)) fuzz::violated("a redirect value that is not UTF-8");
        }
        if (const auto lifetime = social::PZDialog::getStringFromUrl(answer, "expires_in=")) {
            const platform::Date expiry = social::PZExpirationDate(lifetime);
            if (!std::isfinite(expiry.timeIntervalSince1970()) || expiry > social::PZDistantFuture())
                fuzz::violated("an expiry past the distant future");
        }
        break;
    }
    platform::RunLoop::main().runPending();
    return 0;
}
