#pragma once
// The URL connection delegate of a stream engine: forwards each callback to the
// engine while it exists and the connection is still the engine's own, so a
// connection the engine has replaced or dropped can no longer reach it.
//
// Held by the connection; holds the engine weakly. Callbacks arrive on the main
// run loop, as every URL connection's do.
//
// The engine answers connection() and takes willSendRequest, didReceiveResponse,
// didReceiveData, didFinishLoading and didFailWithError.

#include <memory>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLConnection.h"

namespace radio {

template <class Engine>
class EngineConnectionDelegate : public platform::net::URLConnectionDelegate {
public:
    explicit EngineConnectionDelegate(std::weak_ptr<Engine> engine) : engine_(std::move(engine)) {}

    std::optional<platform::net::URLRequest> willSendRequest(platform::net::URLConnection& connection,
                                                             const platform::net::URLRequest& request,
                                                             const platform::net::URLResponse* redirectResponse) override {
        if (auto e = engineFor(connection)) return e->willSendRequest(request, redirectResponse);
        return request;
    }
    void didReceiveResponse(platform::net::URLConnection& connection,
                            const platform::net::URLResponse& response) override {
        if (auto e = engineFor(connection)) e->didReceiveResponse(response);
    }
    void didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) override {
        if (auto e = engineFor(connection)) e->didReceiveData(data);
    }
    void didFinishLoading(platform::net::URLConnection& connection) override {
        if (auto e = engineFor(connection)) e->didFinishLoading();
    }
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override {
        if (auto e = engineFor(connection)) e->didFailWithError(error);
    }

private:
    std::shared_ptr<Engine> engineFor(const platform::net::URLConnection& connection) const {
        auto e = engine_.lock();
        if (!e || e->connection().get() != &connection) return nullptr;
        return e;
    }

    std::weak_ptr<Engine> engine_;
};

}  // namespace radio
