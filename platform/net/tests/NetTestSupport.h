#pragma once
// Shared pieces of the platform/net tests: a simulator per test and a
// connection delegate that records what it hears.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/URLConnection.h"
#include "sim/Server.h"

namespace nettest {

class SimTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        platform::net::HTTPCookieStorage::shared().deleteAllCookies();
    }
    void TearDown() override {
        server.stop();
        platform::net::HTTPCookieStorage::shared().deleteAllCookies();
    }
    // Runs the main loop until `done` or `seconds` of real time.
    static bool runUntil(const std::function<bool()>& done, double seconds = 10) {
        return platform::RunLoop::main().runUntil(done, seconds);
    }
    sim::Server server;
};

struct Recorder : platform::net::URLConnectionDelegate {
    struct Offer {
        std::string url;
        std::string method;
        std::optional<int> redirectStatus;
    };
    std::vector<Offer> offers;
    std::vector<platform::net::URLResponse> responses;
    std::string data;
    // Every byte heard, kept in `data` or not. A test of a long body keeps
    // none: a string grown chunk by chunk on the main loop copies all it
    // holds each time it grows (8 MiB in one turn of a 16 MiB body).
    std::size_t bytes = 0;
    bool keepsData = true;
    int dataCalls = 0;
    bool finished = false;
    std::optional<platform::Error> error;
    int callbacksAfterEnd = 0;
    // Decides on redirects (default: follow).
    std::function<std::optional<platform::net::URLRequest>(const platform::net::URLRequest&,
                                                           const platform::net::URLResponse*)>
        onOffer;
    std::function<void(platform::net::URLConnection&)> onData;

    bool ended() const { return finished || error.has_value(); }
    // A body not kept is counted piece by piece, and grows nothing.
    bool streamsBody() const override { return !keepsData; }

    std::optional<platform::net::URLRequest> willSendRequest(platform::net::URLConnection&,
                                                             const platform::net::URLRequest& request,
                                                             const platform::net::URLResponse* redirect) override {
        if (ended()) ++callbacksAfterEnd;
        offers.push_back({request.url().absoluteString(), request.httpMethod(),
                          redirect ? std::optional<int>(redirect->statusCode()) : std::nullopt});
        if (onOffer) return onOffer(request, redirect);
        return request;
    }
    void didReceiveResponse(platform::net::URLConnection&, const platform::net::URLResponse& response) override {
        if (ended()) ++callbacksAfterEnd;
        responses.push_back(response);
    }
    void didReceiveData(platform::net::URLConnection& connection, const platform::Data& chunk) override {
        if (ended()) ++callbacksAfterEnd;
        ++dataCalls;
        bytes += chunk.length();
        if (keepsData) data.append(reinterpret_cast<const char*>(chunk.bytes()), chunk.length());
        if (onData) onData(connection);
    }
    void didFinishLoading(platform::net::URLConnection&) override {
        if (ended()) ++callbacksAfterEnd;
        finished = true;
    }
    void didFailWithError(platform::net::URLConnection&, const platform::Error& e) override {
        if (ended()) ++callbacksAfterEnd;
        error = e;
    }
};

}  // namespace nettest
