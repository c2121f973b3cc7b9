#pragma once
// What a Warbler engine tells its owner. Every callback is optional (the
// default answers false: "not implemented") and comes on the main thread.
// A request's identifier is reported by requestSucceeded or requestFailed,
// then by at most one result callback, and last by connectionFinished.

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace social {

class KelvoWarblerEngineDelegate {
public:
    virtual ~KelvoWarblerEngineDelegate() = default;

    virtual bool requestSucceeded(const std::string& identifier) { return false; }
    // HTTP failures come with the domain "HTTP" and the status as code.
    virtual bool requestFailed(const std::string& identifier, const platform::Error& error) { return false; }
    virtual bool connectionFinished(const std::string& identifier) { return false; }

    // Parsed answers: one dictionary per item (see KelvoWarblerLibXMLParser).
    virtual bool statusesReceived(const platform::Array& statuses, const std::string& identifier) { return false; }
    virtual bool userInfoReceived(const platform::Array& users, const std::string& identifier) { return false; }
    virtual bool directMessagesReceived(const platform::Array& messages, const std::string& identifier) {
        return false;
    }
    virtual bool miscInfoReceived(const platform::Array& info, const std::string& identifier) { return false; }
    // The image's bytes as the server sent them.
    virtual bool imageReceived(const platform::Data& image, const std::string& identifier) { return false; }
};

// The owner of a signing engine keeps the user's token string between runs.
class XAuthWarblerEngineDelegate : public KelvoWarblerEngineDelegate {
public:
    // The stored token string of `username`, or empty when none is stored.
    virtual std::optional<std::string> cachedWarblerXAuthAccessTokenStringForUsername(const std::string& username) {
        return std::nullopt;
    }
    // The exchange's only success signal; also called with "" to forget a token.
    virtual bool storeCachedWarblerXAuthAccessTokenString(const std::string& tokenString,
                                                          const std::string& username) {
        return false;
    }
    // The exchange failed: the transport error, or none for a refused or unreadable answer.
    virtual bool warblerXAuthConnectionDidFailWithError(const std::optional<platform::Error>& error) {
        return false;
    }
};

}  // namespace social
