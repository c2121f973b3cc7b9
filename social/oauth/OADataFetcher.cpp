/*
 * Carries one request from signing to callback in a single blocking call. Results of the last
 * fetch are cleared first, so the stored response and error never mix two fetches. The outcome is
 * stored before the callback runs, so the callback can already read it from the fetcher.
 */
#include "social/oauth/OADataFetcher.h"

#include <utility>

#include "platform/net/URLConnection.h"

namespace social {

void OADataFetcher::fetchDataWithRequest(std::shared_ptr<OAMutableURLRequest> request,
                                         DidFinishSelector didFinishSelector, DidFailSelector didFailSelector) {
    request_ = std::move(request);
    didFinishSelector_ = std::move(didFinishSelector);
    didFailSelector_ = std::move(didFailSelector);
    response_.reset();
    error_.reset();
    responseData_.reset();
    // A null request clears the old results and calls neither callback.
    if (!request_) return;

    // Signing comes before sending because it writes the Authorization header.
    request_->prepare();
    platform::net::URLResponse response;
    platform::Error error;
    responseData_ = platform::net::URLConnection::sendSynchronousRequest(*request_, &response, &error);
    if (responseData_) {
        response_ = response;
        // An HTTP error status is an answer too: it comes here, not as a failure.
        OAServiceTicket ticket(request_, response, response.statusCode() < 400);
        if (didFinishSelector_) didFinishSelector_(ticket, *responseData_);
    } else {
        error_ = error;
        OAServiceTicket ticket(request_, platform::net::URLResponse(), false);
        if (didFailSelector_) didFailSelector_(ticket, *error_);
    }
}

}  // namespace social
