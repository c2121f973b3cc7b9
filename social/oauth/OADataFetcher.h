#pragma once
// Sends one signed request synchronously and reports the outcome through one
// of two callbacks, on the calling thread, before fetchDataWithRequest returns.
//
// An answer with a body reaches didFinish, whatever its HTTP status: a status
// of 400 or more comes with a ticket whose didSucceed() is false, together
// with the body. A transport failure reaches didFail with the platform's
// error. The call blocks: use it on a worker thread, never the main thread.

#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLResponse.h"
#include "social/oauth/OAMutableURLRequest.h"
#include "social/oauth/OAServiceTicket.h"

namespace social {

class OADataFetcher {
public:
    using DidFinishSelector = std::function<void(const OAServiceTicket& ticket, const platform::Data& data)>;
    using DidFailSelector = std::function<void(const OAServiceTicket& ticket, const platform::Error& error)>;

    // Prepares (signs) the request, sends it and calls one of the callbacks.
    void fetchDataWithRequest(std::shared_ptr<OAMutableURLRequest> request, DidFinishSelector didFinishSelector,
                              DidFailSelector didFailSelector);

    const std::shared_ptr<OAMutableURLRequest>& request() const { return request_; }
    const std::optional<platform::net::URLResponse>& response() const { return response_; }
    const std::optional<platform::Error>& error() const { return error_; }
    const std::optional<platform::Data>& responseData() const { return responseData_; }

private:
    std::shared_ptr<OAMutableURLRequest> request_;
    std::optional<platform::net::URLResponse> response_;
    std::optional<platform::Error> error_;
    std::optional<platform::Data> responseData_;
    DidFinishSelector didFinishSelector_;
    DidFailSelector didFailSelector_;
};

}  // namespace social
