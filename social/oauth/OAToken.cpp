/*
 * Builds a token from a server's answer or from the user defaults, where it can also save one.
 * Saving and loading meet only through the key text made by one helper, so both must be given the
 * same provider and prefix. The pin is read from an answer but is neither saved nor restored.
 */
#include "social/oauth/OAToken.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"

namespace social {

namespace {

// The prefix stands before the provider, though the callers take them the other way round: prefix
// App and provider Warbler give OAUTH_App_Warbler_KEY.
std::string defaultsKey(std::string_view prefix, std::string_view provider, const char* suffix) {
    return "OAUTH_" + std::string(prefix) + "_" + std::string(provider) + "_" + suffix;
}

}  // namespace

OAToken OAToken::fromHTTPResponseBody(std::string_view body) {
    if (body.size() > kLongResponseBody) platform::AssertOffMainLoop("reading a long token answer");
    OAToken token;
    for (const std::string& pair : platform::Split(body, "&")) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view name(pair.data(), equals);
        std::string value = pair.substr(equals + 1);
        // A name that comes twice keeps its last value, since each match overwrites the field.
        if (name == "oauth_token") {
            token.key_ = std::move(value);
        } else if (name == "oauth_token_secret") {
            token.secret_ = std::move(value);
        } else if (name == "oauth_verifier") {
            token.pin_ = std::move(value);
        }
    }
    return token;
}

void OAToken::storeInUserDefaults(std::string_view serviceProviderName, std::string_view prefix) const {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.setString(defaultsKey(prefix, serviceProviderName, "KEY"), key_);
    defaults.setString(defaultsKey(prefix, serviceProviderName, "SECRET"), secret_);
    defaults.synchronize();
}

std::optional<OAToken> OAToken::fromUserDefaults(std::string_view serviceProviderName,
                                                 std::string_view prefix) {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    std::optional<std::string> key = defaults.stringForKey(defaultsKey(prefix, serviceProviderName, "KEY"));
    std::optional<std::string> secret =
        defaults.stringForKey(defaultsKey(prefix, serviceProviderName, "SECRET"));
    // This looks for absence alone: a stored but empty text passes.
    if (!key || !secret) return std::nullopt;
    return OAToken(std::move(*key), std::move(*secret));
}

}  // namespace social
