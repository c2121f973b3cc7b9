#pragma once
// One request to the Plaza Graph or REST interface. It is made with its
// address, method and parameters, started with connect(), and reports to its
// delegate on the main run loop: loading, the response, the raw answer, and
// then the answer read as JSON (a result or an error of the domain
// "plazaErrDomain"), or the transport failure.
//
// GET sends the parameters in the query; POST sends them in the query too and
// as a multipart body whose last part ends with the boundary line and no
// closing "--". Data parameters cannot go by GET and are left out of its query.
//
// The request holds its delegate weakly. While loading, the connection keeps
// the request alive, so the owner may replace it (the Plaza client keeps only
// its last request). Make requests with getRequestWithParams.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLResponse.h"

namespace social {

// The client's error domain and the code of the errors it makes itself.
inline constexpr const char* kPlazaErrorDomain = "plazaErrDomain";
inline constexpr int kPlazaGenericErrorCode = 10000;

class PZRequest;

// Every callback is optional. didLoad and didFailWithError answer true when
// the delegate takes results at all (the defaults answer false).
class PZRequestDelegate {
public:
    virtual ~PZRequestDelegate() = default;
    virtual void requestLoading(PZRequest& request) {}
    virtual void didReceiveResponse(PZRequest& request, const platform::net::URLResponse& response) {}
    virtual void didLoadRawResponse(PZRequest& request, const platform::Data& data) {}
    // The answer read: a dictionary or array, or the raw bytes (a Data value)
    // when the answer was not JSON.
    virtual bool didLoad(PZRequest& request, const platform::Value& result) { return false; }
    virtual bool didFailWithError(PZRequest& request, const platform::Error& error) { return false; }
};

class PZRequest : public std::enable_shared_from_this<PZRequest> {
public:
    static constexpr const char* kBoundary = "1p5xfAaa8yDTjVutBdciMnLsIvMQuaSWRqam7u0a";
    static constexpr const char* kUserAgent = "PlazaConnect";
    static constexpr double kTimeoutSeconds = 180.0;
    // The longest answer taken (bytes; a longer one fails with
    // kURLErrorDataLengthExceedsMaximum). The answer is parsed on the
    // connection's worker; Plaza's answers are a few kilobytes.
    static constexpr std::size_t kMaximumAnswerLength = 32u * 1024;

    // A request with these values and no connection yet.
    static std::shared_ptr<PZRequest> getRequestWithParams(platform::Dictionary params, std::string httpMethod,
                                                           std::weak_ptr<PZRequestDelegate> delegate,
                                                           std::string requestURL);
    ~PZRequest();
    PZRequest(const PZRequest&) = delete;
    PZRequest& operator=(const PZRequest&) = delete;

    // Starts loading (main thread). A request already loading is left as it is.
    void connect();
    // Stops loading; the delegate hears nothing more of this load.
    void cancel();
    bool loading() const { return loading_; }

    const std::string& url() const { return url_; }
    const std::string& httpMethod() const { return httpMethod_; }
    const platform::Dictionary& params() const { return params_; }
    const std::weak_ptr<PZRequestDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<PZRequestDelegate> delegate) { delegate_ = std::move(delegate); }

    // `url` with the parameters as its query: "?" or "&" as the address needs,
    // then key=value pairs in key order, each value escaped except letters,
    // digits and "-._~". Data values are skipped (with GET, logged).
    static std::string serializeURL(std::string_view url, const platform::Dictionary& params,
                                    std::string_view httpMethod = "GET");
    // The multipart body of the parameters: text parts, then data parts.
    platform::Data generatePostBody() const;

    // An error of the client's domain.
    static platform::Error formError(std::int64_t code, platform::Value userInfo);
    // Reads an answer: "true", "false", a JSON array or dictionary (service
    // errors in it become errors). Answers the result, or none; `error`
    // receives an error when the answer holds one. Text that is not JSON
    // gives neither.
    static std::optional<platform::Value> parseJsonResponse(const platform::Data& data, platform::Error* error);

private:
    PZRequest() = default;
    struct ConnectionDelegate;
    // An answer as parseJsonResponse read it (on the connection's worker).
    struct ReadAnswer {
        std::optional<platform::Value> result;
        platform::Error error;
    };
    void handleResponseData(const platform::Data& data, const ReadAnswer& read);
    void failWithError(const platform::Error& error);

    std::weak_ptr<PZRequestDelegate> delegate_;
    std::string url_;
    std::string httpMethod_;
    platform::Dictionary params_;
    // The connection keeps itself and, through its delegate, this request
    // alive while it loads; the request only watches it.
    std::weak_ptr<platform::net::URLConnection> connection_;
    bool loading_ = false;
    platform::Data responseText_;
};

}  // namespace social
