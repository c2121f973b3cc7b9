#pragma once
// The client's analytics stub: one object for the process whose session
// calls do nothing. It can make a request (a running one is cancelled) whose
// answer it collects and never reads; nothing in this program sends to it.
//
// Main thread only; the connection reports on the main run loop.

#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/net/URLConnection.h"

namespace ads::meridian {

class MMAnalytics : public platform::net::URLConnectionDelegate, public std::enable_shared_from_this<MMAnalytics> {
public:
    // The one instance, made on first use.
    static MMAnalytics& shared();

    void startSessionWithKey(const std::string&) {}
    void endSession() {}
    void connect(const platform::net::URLRequest& request);
    // The answer collected so far (empty after a failure).
    const platform::Data& receivedData() const { return data_; }
    bool isConnected() const { return connection_ != nullptr; }

    void didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) override;
    void didFinishLoading(platform::net::URLConnection& connection) override;
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override;

private:
    MMAnalytics() = default;

    std::shared_ptr<platform::net::URLConnection> connection_;
    platform::Data data_;
};

}  // namespace ads::meridian
