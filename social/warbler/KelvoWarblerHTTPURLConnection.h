#pragma once
// One running Warbler request: the platform connection plus what the engine
// needs to finish it (its identifier, the request and response types, the
// address and the bytes collected so far). Main thread only.

#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/net/URLConnection.h"

namespace social {

class KelvoWarblerHTTPURLConnection {
public:
    // Starts loading at once; none when the connection cannot be made. The
    // identifier (see stringWithNewUUID) is made first, so that the delegate
    // can know it.
    static std::shared_ptr<KelvoWarblerHTTPURLConnection> connectionWithRequest(
        const platform::net::URLRequest& request,
        std::shared_ptr<platform::net::URLConnectionDelegate> delegate, int requestType, int responseType,
        std::string identifier);

    const platform::Data& data() const { return data_; }
    // The whole answer, as the connection's worker collected it.
    void setData(platform::Data data) { data_ = std::move(data); }
    // The answer handed on (to its parse), not copied; none is left here.
    platform::Data takeData() { return std::move(data_); }
    void resetDataLength() { data_.clear(); }
    const std::string& identifier() const { return identifier_; }
    const platform::net::URL& URL() const { return url_; }
    int requestType() const { return requestType_; }
    int responseType() const { return responseType_; }
    // Stops the transfer; the delegate hears nothing more.
    void cancel();
    std::string description() const;

    // A new UUID in its 36-character upper-case text form.
    static std::string stringWithNewUUID();

private:
    KelvoWarblerHTTPURLConnection(std::string identifier, platform::net::URL url, int requestType, int responseType)
        : requestType_(requestType), responseType_(responseType), identifier_(std::move(identifier)),
          url_(std::move(url)) {}

    platform::Data data_;
    int requestType_;
    int responseType_;
    std::string identifier_;
    platform::net::URL url_;
    std::shared_ptr<platform::net::URLConnection> connection_;
};

}  // namespace social
