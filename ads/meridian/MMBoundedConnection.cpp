#include "ads/meridian/MMBoundedConnection.h"

#include <cstdint>

#include "platform/foundation/RunLoop.h"
#include "platform/net/URLError.h"

namespace ads::meridian {

namespace {

// Sits between the connection and the real delegate: counts the body,
// watches the deadline, and ends the connection with a failure when either
// bound is passed.
class BoundedDelegate : public platform::net::URLConnectionDelegate,
                        public std::enable_shared_from_this<BoundedDelegate> {
public:
    BoundedDelegate(std::shared_ptr<platform::net::URLConnectionDelegate> inner, const MMLoadBounds& bounds)
        : inner_(std::move(inner)), bounds_(bounds) {}
    ~BoundedDelegate() override { stopDeadline(); }

    void watch(const std::shared_ptr<platform::net::URLConnection>& connection) {
        connection_ = connection;
        std::weak_ptr<BoundedDelegate> weak = weak_from_this();
        deadline_ = platform::Timer::scheduled(bounds_.deadline, false, [weak](platform::Timer&) {
            if (auto self = weak.lock()) {
                self->deadline_.reset();
                self->fail(platform::net::kURLErrorTimedOut);
            }
        });
    }

    std::optional<platform::net::URLRequest> willSendRequest(platform::net::URLConnection& connection,
                                                             const platform::net::URLRequest& request,
                                                             const platform::net::URLResponse* redirect) override {
        if (!inner_) return std::nullopt;
        auto inner = inner_;
        return inner->willSendRequest(connection, request, redirect);
    }
    void didReceiveResponse(platform::net::URLConnection& connection,
                            const platform::net::URLResponse& response) override {
        if (!inner_) return;
        if (response.expectedContentLength() > 0 &&
            static_cast<std::uint64_t>(response.expectedContentLength()) > bounds_.maximumBodyLength) {
            fail(platform::net::kURLErrorDataLengthExceedsMaximum);
            return;
        }
        received_ = 0;
        auto inner = inner_;
        inner->didReceiveResponse(connection, response);
    }
    void didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) override {
        if (!inner_) return;
        received_ += data.length();
        if (received_ > bounds_.maximumBodyLength) {
            fail(platform::net::kURLErrorDataLengthExceedsMaximum);
            return;
        }
        auto inner = inner_;
        inner->didReceiveData(connection, data);
    }
    void didFinishLoading(platform::net::URLConnection& connection) override {
        stopDeadline();
        if (auto inner = std::move(inner_)) inner->didFinishLoading(connection);
    }
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override {
        stopDeadline();
        if (auto inner = std::move(inner_)) inner->didFailWithError(connection, error);
    }

private:
    void stopDeadline() {
        if (auto deadline = std::move(deadline_)) deadline->invalidate();
    }
    void fail(int code) {
        auto keep = shared_from_this();
        stopDeadline();
        auto inner = std::move(inner_);
        auto connection = connection_.lock();
        if (!inner || !connection) return;
        connection->cancel();
        inner->didFailWithError(*connection, platform::net::URLError::make(code, connection->originalRequest().url()));
    }

    std::shared_ptr<platform::net::URLConnectionDelegate> inner_;  // dropped once the outcome is told
    const MMLoadBounds bounds_;
    std::weak_ptr<platform::net::URLConnection> connection_;
    std::shared_ptr<platform::Timer> deadline_;
    std::size_t received_ = 0;
};

}  // namespace

std::shared_ptr<platform::net::URLConnection> MMConnectBounded(
    const platform::net::URLRequest& request, std::shared_ptr<platform::net::URLConnectionDelegate> delegate,
    const MMLoadBounds& bounds) {
    auto bounded = std::make_shared<BoundedDelegate>(std::move(delegate), bounds);
    auto connection = platform::net::URLConnection::connectionWithRequest(request, bounded, false);
    if (!connection) return nullptr;
    bounded->watch(connection);
    connection->start();
    return connection;
}

}  // namespace ads::meridian
