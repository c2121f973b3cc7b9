/*
 * Builds a Plaza request, loads it and sorts the answer into a result or an error for the
 * delegate. connect() serializes the parameters, creates a connection whose delegate owns the
 * request, and starts it. parseJsonResponse then runs on the connection's worker, and what it read
 * travels to the main loop, where handleResponseData passes it on. loading_ and connection_ change
 * together, and a callback counts only while they match the connection it comes from.
 */
#include "social/plaza/PZRequest.h"

#include <any>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLRequest.h"
#include "social/json/PZ_SJsonParser.h"

namespace social {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;

// Hands the connection's callbacks to the request it loads for. It holds the
// request strongly: a request whose owner moved on still finishes its load.
struct PZRequest::ConnectionDelegate : platform::net::URLConnectionDelegate {
    explicit ConnectionDelegate(std::shared_ptr<PZRequest> request) : request(std::move(request)) {}

    void didReceiveResponse(platform::net::URLConnection& connection,
                            const platform::net::URLResponse& response) override {
        if (!current(connection)) return;
        request->responseText_.clear();
        if (auto delegate = request->delegate_.lock()) delegate->didReceiveResponse(*request, response);
    }
    // The connection's worker grows the body and reads it; the main loop
    // takes both whole.
    bool collectsBody() const override { return true; }
    BodyReader collectedBodyReader() const override {
        // The lambda captures nothing, so the worker does not touch the request's state, which
        // belongs to the main thread.
        return [](const Data& body) -> std::any {
            ReadAnswer read;
            read.result = parseJsonResponse(body, &read.error);
            return read;
        };
    }
    void didFinishLoading(platform::net::URLConnection& connection) override {
        if (!current(connection)) return;
        Data answer = connection.takeBody();
        std::any read = connection.takeReadBody();
        // The request is idle again before its delegate hears the answer, so the delegate may call
        // connect() from inside the callback. The body and the reading are taken out first.
        release();
        const ReadAnswer* parsed = std::any_cast<ReadAnswer>(&read);
        // A refused redirect's body is not read: it is handed over as the raw answer.
        request->handleResponseData(answer, parsed ? *parsed : ReadAnswer());
    }
    void didFailWithError(platform::net::URLConnection& connection, const Error& error) override {
        if (!current(connection)) return;
        release();
        request->failWithError(error);
    }

    // Callbacks of a connection the request has since dropped are stale.
    bool current(const platform::net::URLConnection& connection) const {
        // A reset or expired connection_ locks to null and so matches no connection.
        return request->loading_ && request->connection_.lock().get() == &connection;
    }
    void release() {
        request->connection_.reset();
        request->loading_ = false;
        request->responseText_.clear();
    }

    std::shared_ptr<PZRequest> request;
};

std::shared_ptr<PZRequest> PZRequest::getRequestWithParams(Dictionary params, std::string httpMethod,
                                                           std::weak_ptr<PZRequestDelegate> delegate,
                                                           std::string requestURL) {
    // The constructor is private, which rules out make_shared here. Ownership by a shared_ptr is
    // required, since connect() calls shared_from_this.
    std::shared_ptr<PZRequest> request(new PZRequest());
    request->params_ = std::move(params);
    request->httpMethod_ = std::move(httpMethod);
    request->delegate_ = std::move(delegate);
    request->url_ = std::move(requestURL);
    return request;
}

PZRequest::~PZRequest() {
    if (auto connection = connection_.lock()) connection->cancel();
}

std::string PZRequest::serializeURL(std::string_view url, const Dictionary& params, std::string_view httpMethod) {
    // An address that already has a query is extended: "a?x=1" with y=2 gives "a?x=1&y=2". With no
    // text parameters the address still gets its separator.
    const std::string separator = url.find('?') != std::string_view::npos ? "&" : "?";
    std::string pairs;
    for (const auto& [key, value] : params) {
        if (value.isData()) {
            if (httpMethod == "GET") platform::Log("can not use GET to upload a file");
            continue;
        }
        if (!pairs.empty()) pairs += "&";
        pairs += key + "=" + platform::PercentEscape(value.asString());
    }
    return std::string(url) + separator + pairs;
}

Data PZRequest::generatePostBody() const {
    // The leading line break ends the content of the part before it, so the first boundary is
    // written without one. A single parameter a=1 gives the boundary line, its header, an empty
    // line, "1", and the boundary line again.
    const std::string separator = std::string("\r\n--") + kBoundary + "\r\n";
    Data body;
    body.append(std::string("--") + kBoundary + "\r\n");
    // Holds pointers into params_, which stay good because this const method does not change the
    // dictionary. Collecting the data values here lets the text parts go first.
    std::vector<std::pair<const std::string*, const Data*>> files;
    for (const auto& [key, value] : params_) {
        if (const Data* data = value.data()) {
            files.emplace_back(&key, data);
            continue;
        }
        body.append("Content-Disposition: form-data; name=\"" + key + "\"\r\n\r\n");
        body.append(value.asString());
        body.append(separator);
    }
    // Data is sent as it is; the platform has no image values to encode as PNG.
    for (const auto& [key, data] : files) {
        body.append("Content-Disposition: form-data; filename=\"" + *key + "\"\r\n");
        body.append(std::string_view("Content-Type: content/unknown\r\n\r\n"));
        body.append(*data);
        body.append(separator);
    }
    return body;
}

Error PZRequest::formError(std::int64_t code, Value userInfo) {
    return Error(kPlazaErrorDomain, code, {}, std::move(userInfo));
}

std::optional<Value> PZRequest::parseJsonResponse(const Data& data, Error* error) {
    const std::string text = data.toString();
    // The whole text must match, so "true" followed by a line break is not caught here and goes on
    // to the parser.
    if (text == "true") return Value::dict({{"result", "true"}});
    if (text == "false") {
        if (error)
            *error = formError(kPlazaGenericErrorCode,
                               Value::dict({{"error_msg", "This operation can not be completed"}}));
        return std::nullopt;
    }
    PZ_SJsonParser parser;
    std::optional<Value> result = parser.objectWithString(std::string_view(text));
    if (!result) return std::nullopt;
    // An array is returned before the key checks below, which are meant for a dictionary.
    if (result->isArray()) return result;
    // Tested before "error_code", so an answer with both keys gets the generic code 10000, and its
    // own code is found only in the error's user info.
    if (result->contains("error")) {
        if (error) *error = formError(kPlazaGenericErrorCode, *result);
        return std::nullopt;
    }
    // An answer with "error_code" 5 gives an error with code 5 and the whole dictionary as its
    // user info.
    if (const Value* code = result->find("error_code")) {
        if (error) *error = formError(code->asInt(), *result);
        return std::nullopt;
    }
    // The one case that gives both a result and an error. handleResponseData looks at the error
    // first, so the delegate hears a failure.
    if (error && (result->contains("error_msg") || result->contains("error_reason")))
        *error = formError(kPlazaGenericErrorCode, *result);
    return result;
}

void PZRequest::connect() {
    if (loading_) return;
    if (auto delegate = delegate_.lock()) delegate->requestLoading(*this);
    platform::net::URLRequest request(serializeURL(url_, params_, httpMethod_),
                                      platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData, kTimeoutSeconds);
    request.setValue(kUserAgent, "User-Agent");
    request.setMaximumBodyLength(kMaximumAnswerLength);
    request.setHTTPMethod(httpMethod_);
    if (httpMethod_ == "POST") {
        request.setValue(std::string("multipart/form-data; boundary=") + kBoundary, "Content-Type");
        request.setHTTPBody(generatePostBody());
    }
    auto handler = std::make_shared<ConnectionDelegate>(shared_from_this());
    auto connection = platform::net::URLConnection::connectionWithRequest(request, handler, false);
    // Started only once it is stored, so that its callbacks know it as current.
    connection_ = connection;
    loading_ = true;
    connection->start();
}

void PZRequest::cancel() {
    if (!loading_) return;
    // Taken before the reset, which would lose it. The state is cleared before the connection is
    // cancelled, so current() turns away a late callback. The connection may hold the last
    // reference to this request, so no member is touched after the cancel.
    auto connection = connection_.lock();
    connection_.reset();
    loading_ = false;
    responseText_.clear();
    if (connection) connection->cancel();
}

void PZRequest::handleResponseData(const Data& data, const ReadAnswer& read) {
    // This one lock keeps the delegate alive through both of the calls below.
    auto delegate = delegate_.lock();
    if (!delegate) return;
    delegate->didLoadRawResponse(*this, data);
    // An empty domain stands for no error, as formError gives each error it makes the Plaza
    // domain.
    if (!read.error.domain.empty()) {
        delegate->didFailWithError(*this, read.error);
        return;
    }
    delegate->didLoad(*this, read.result ? *read.result : Value(data));
}

void PZRequest::failWithError(const Error& error) {
    if (auto delegate = delegate_.lock()) delegate->didFailWithError(*this, error);
}

}  // namespace social
