#pragma once
// The user's OAuth token: key, secret and the verifier pin. An empty key means
// "no token" (the access-token exchange signs with the consumer alone).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace social {

class OAToken {
public:
    OAToken() = default;  // empty key and secret, no pin
    OAToken(std::string key, std::string secret) : key_(std::move(key)), secret_(std::move(secret)) {}

    // A token answer is some hundred bytes; one longer than this is a
    // server's choice, and reading it is work of a worker's kind: in a
    // main-loop task it fails the check by kind (AssertOffMainLoop).
    static constexpr std::size_t kLongResponseBody = 4u * 1024;

    // Reads a token answer "oauth_token=..&oauth_token_secret=..&oauth_verifier=..":
    // pairs split at "&", name and value at the first "="; the values are
    // taken as they stand, without decoding. Other names, and pieces without
    // "=", are ignored.
    static OAToken fromHTTPResponseBody(std::string_view body);

    // Key and secret under "OAUTH_<prefix>_<provider>_KEY" and "..._SECRET" in
    // the user defaults, which are then written to disk.
    void storeInUserDefaults(std::string_view serviceProviderName, std::string_view prefix) const;
    // The stored token; none unless both key and secret are stored.
    static std::optional<OAToken> fromUserDefaults(std::string_view serviceProviderName,
                                                   std::string_view prefix);

    const std::string& key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }
    const std::string& secret() const { return secret_; }
    void setSecret(std::string secret) { secret_ = std::move(secret); }
    // Empty when there is none.
    const std::string& pin() const { return pin_; }
    void setPin(std::string pin) { pin_ = std::move(pin); }

    bool operator==(const OAToken&) const = default;

private:
    std::string pin_;
    std::string key_;
    std::string secret_;
};

}  // namespace social
