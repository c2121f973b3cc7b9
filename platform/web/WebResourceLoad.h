#pragma once
// One load made for a web view (the page, a script, an image, a frame)
// through the platform's URL loading and its shared cookie store. Redirects
// go to a handler that may refuse them; the end comes once to a completion
// handler, on the main run loop, unless the load was cancelled.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLConnection.h"

namespace platform::web {

class WebResourceLoad : public net::URLConnectionDelegate,
                        public std::enable_shared_from_this<WebResourceLoad> {
public:
    struct Result {
        net::URLRequest request;   // the last one sent (after the redirects followed)
        net::URLResponse response;
        Data body;                 // empty unless the body was kept
        std::optional<Error> error;
        bool redirectRefused = false;  // ended by a redirect the handler refused
    };
    // Answers whether to follow a redirect to `request`.
    using RedirectHandler = std::function<bool(const net::URLRequest& request)>;
    using CompletionHandler = std::function<void(Result result)>;

    struct Options {
        std::string userAgent;          // set on every request that has none
        bool keepBody = true;
        std::size_t maximumBodyLength = 16u * 1024 * 1024;  // beyond it the load fails
        RedirectHandler redirect;       // none: follow every redirect
    };

    static std::shared_ptr<WebResourceLoad> start(net::URLRequest request, Options options,
                                                  CompletionHandler completion);
    // Stops the transfer; the completion handler is not called.
    void cancel();
    bool isFinished() const { return finished_; }

    // URLConnectionDelegate
    std::optional<net::URLRequest> willSendRequest(net::URLConnection& connection, const net::URLRequest& request,
                                                   const net::URLResponse* redirectResponse) override;
    void didReceiveResponse(net::URLConnection& connection, const net::URLResponse& response) override;
    // A kept body is collected on the connection's worker, up to
    // Options::maximumBodyLength, and handed over whole at the end; one not
    // kept is dropped piece by piece.
    bool collectsBody() const override { return options_.keepBody; }
    bool streamsBody() const override { return !options_.keepBody; }
    void didFinishLoading(net::URLConnection& connection) override;
    void didFailWithError(net::URLConnection& connection, const Error& error) override;

    WebResourceLoad(net::URLRequest request, Options options, CompletionHandler completion);

private:
    void complete();

    Options options_;
    CompletionHandler completion_;
    Result result_;
    std::shared_ptr<net::URLConnection> connection_;
    bool finished_ = false;
};

}  // namespace platform::web
