/*
 * Holds the two strings as given, unencoded, and leaves percent-encoding to the request that signs
 * with them; a default-built consumer has both empty, and two are equal when both strings match.
 */
#pragma once
// The application's OAuth identity: its consumer key and secret.

#include <string>

namespace social {

class OAConsumer {
public:
    OAConsumer() = default;
    OAConsumer(std::string key, std::string secret) : key_(std::move(key)), secret_(std::move(secret)) {}

    const std::string& key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }
    const std::string& secret() const { return secret_; }
    void setSecret(std::string secret) { secret_ = std::move(secret); }

    bool operator==(const OAConsumer&) const = default;

private:
    std::string key_;
    std::string secret_;
};

}  // namespace social
