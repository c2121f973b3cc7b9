/*
 * Wraps a platform connection in an object that keeps the request's identifier, types and address,
 * and builds random UUID text from four 32-bit words. A start that fails gives null rather than an
 * object without a connection.
 */
#include "social/warbler/KelvoWarblerHTTPURLConnection.h"

#include <cstdio>

#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"

namespace social {

std::shared_ptr<KelvoWarblerHTTPURLConnection> KelvoWarblerHTTPURLConnection::connectionWithRequest(
    const platform::net::URLRequest& request, std::shared_ptr<platform::net::URLConnectionDelegate> delegate,
    int requestType, int responseType, std::string identifier) {
    if (request.url().isEmpty()) return nullptr;
    // std::make_shared cannot reach the private constructor, hence the plain new.
    std::shared_ptr<KelvoWarblerHTTPURLConnection> connection(
        new KelvoWarblerHTTPURLConnection(std::move(identifier), request.url(), requestType, responseType));
    connection->connection_ = platform::net::URLConnection::connectionWithRequest(request, std::move(delegate));
    if (!connection->connection_) return nullptr;
    return connection;
}

void KelvoWarblerHTTPURLConnection::cancel() {
    if (connection_) connection_->cancel();
}

std::string KelvoWarblerHTTPURLConnection::description() const {
    return platform::StringWithFormat("<KelvoWarblerHTTPURLConnection %s> (requestType = %d, identifier = %s)",
                                      url_.absoluteString().c_str(), requestType_, identifier_.c_str());
}

std::string KelvoWarblerHTTPURLConnection::stringWithNewUUID() {
    std::uint32_t words[4];
    for (auto& word : words) word = platform::Random::next();
    // Only the top digit of the third group is replaced: 0x12345678 is masked to 0x12340678,
    // becomes 0x12344678 and prints as 1234-4678.
    words[1] = (words[1] & 0xFFFF0FFFu) | 0x00004000u;  // version 4
    words[2] = (words[2] & 0x3FFFFFFFu) | 0x80000000u;  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", words[0], words[1] >> 16, words[1] & 0xFFFFu,
                  words[2] >> 16, words[2] & 0xFFFFu, words[3]);
    return text;
}

}  // namespace social
