/*
 * Carries one URL request from start to end as the delegate of its own connection, gathering the
 * answer in result_. start() builds the load and opens the connection; the callbacks then fill
 * result_, and complete() passes it to the completion handler. finished_ is the gate they share:
 * cancel() and complete() both set it, and a callback that arrives afterwards returns at once, so
 * the handler runs at most once.
 */
#include "platform/web/WebResourceLoad.h"

namespace platform::web {

WebResourceLoad::WebResourceLoad(net::URLRequest request, Options options, CompletionHandler completion)
    : options_(std::move(options)), completion_(std::move(completion)) {
    if (!options_.userAgent.empty() && !request.valueForHTTPHeaderField("User-Agent")) {
        request.setValue(options_.userAgent, "User-Agent");
    }
    // A kept body is held whole, so its limit is the connection's own: an
    // answer announced or grown past it ends the load there, on the worker.
    if (options_.keepBody) {
        const std::size_t limit = request.maximumBodyLength();
        // A limit of 0 counts as none set. With the default of 16 MiB, a request limited to 1 MiB
        // keeps its own, while 0 or 64 MiB becomes 16 MiB.
        if (limit == 0 || limit > options_.maximumBodyLength) request.setMaximumBodyLength(options_.maximumBodyLength);
    }
    result_.request = std::move(request);
}

std::shared_ptr<WebResourceLoad> WebResourceLoad::start(net::URLRequest request, Options options,
                                                        CompletionHandler completion) {
    auto load = std::make_shared<WebResourceLoad>(std::move(request), std::move(options), std::move(completion));
    // Opened here and not in the constructor, because the connection takes the load's shared_ptr,
    // which exists only once make_shared has returned.
    load->connection_ = net::URLConnection::connectionWithRequest(load->result_.request, load, true);
    return load;
}

void WebResourceLoad::cancel() {
    if (finished_) return;
    finished_ = true;
    completion_ = nullptr;
    options_.redirect = nullptr;
    if (auto connection = std::move(connection_)) connection->cancel();
}

std::optional<net::URLRequest> WebResourceLoad::willSendRequest(net::URLConnection&, const net::URLRequest& request,
                                                                const net::URLResponse* redirectResponse) {
    if (finished_) return std::nullopt;
    net::URLRequest next = request;
    if (!options_.userAgent.empty() && !next.valueForHTTPHeaderField("User-Agent")) {
        next.setValue(options_.userAgent, "User-Agent");
    }
    if (redirectResponse && options_.redirect) {
        auto keep = shared_from_this();  // the handler may cancel this load
        // Called through a copy: cancel() inside the handler clears options_.redirect, which would
        // destroy the function while it runs.
        RedirectHandler handler = options_.redirect;
        bool follow = handler(next);
        if (finished_) return std::nullopt;
        if (!follow) {
            // The connection now ends with the redirect answer; that end is reported as refused.
            result_.redirectRefused = true;
            return std::nullopt;
        }
    }
    // Reached only when the redirect is followed, so a refused one leaves the earlier request in
    // the result.
    result_.request = next;
    return next;
}

void WebResourceLoad::didReceiveResponse(net::URLConnection&, const net::URLResponse& response) {
    if (finished_) return;
    result_.response = response;
    result_.body.clear();
}

void WebResourceLoad::didFinishLoading(net::URLConnection& connection) {
    if (finished_) return;
    if (options_.keepBody) result_.body = connection.takeBody();
    complete();
}

void WebResourceLoad::didFailWithError(net::URLConnection&, const Error& error) {
    if (finished_) return;
    result_.error = error;
    complete();
}

void WebResourceLoad::complete() {
    if (finished_) return;
    finished_ = true;
    // Dropping the connection may release the last other reference to this load, and members are
    // still used below.
    auto keep = shared_from_this();
    connection_.reset();
    CompletionHandler completion = std::move(completion_);
    completion_ = nullptr;
    options_.redirect = nullptr;
    if (completion) completion(std::move(result_));
}

}  // namespace platform::web
