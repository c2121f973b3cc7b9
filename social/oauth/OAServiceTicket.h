#pragma once
// The outcome of one signed fetch: the request, the answer's head, and whether
// the service accepted it (HTTP status below 400).

#include <memory>

#include "platform/net/URLResponse.h"
#include "social/oauth/OAMutableURLRequest.h"

namespace social {

class OAServiceTicket {
public:
    OAServiceTicket(std::shared_ptr<OAMutableURLRequest> request, platform::net::URLResponse response,
                    bool didSucceed)
        : request_(std::move(request)), response_(std::move(response)), didSucceed_(didSucceed) {}

    const std::shared_ptr<OAMutableURLRequest>& request() const { return request_; }
    // An empty response when the fetch got none (a transport failure).
    const platform::net::URLResponse& response() const { return response_; }
    bool didSucceed() const { return didSucceed_; }

private:
    std::shared_ptr<OAMutableURLRequest> request_;
    platform::net::URLResponse response_;
    bool didSucceed_ = false;
};

}  // namespace social
