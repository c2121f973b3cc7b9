#pragma once
// The answer's head: for HTTP the status code and every header field, and for
// any scheme the expected length, MIME type and text encoding name.

#include <cstdint>
#include <string>

#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/URL.h"

namespace platform::net {

class URLResponse {
public:
    URLResponse() = default;
    // An HTTP answer: length, MIME type and encoding come from the fields.
    URLResponse(URL url, int statusCode, HTTPHeaderFields headers);
    // A non-HTTP answer (a file).
    URLResponse(URL url, std::string mimeType, std::int64_t expectedContentLength,
                std::string textEncodingName = {});

    const URL& url() const { return url_; }
    bool isHTTP() const { return http_; }
    // 0 for a non-HTTP answer.
    int statusCode() const { return statusCode_; }
    const HTTPHeaderFields& allHeaderFields() const { return headers_; }
    // From Content-Length; -1 when unknown.
    std::int64_t expectedContentLength() const { return expectedContentLength_; }
    // Lower-cased type of Content-Type without parameters ("text/xml");
    // "" when absent.
    const std::string& mimeType() const { return mimeType_; }
    // The "charset" parameter of Content-Type, lower-cased; "" when absent.
    const std::string& textEncodingName() const { return textEncodingName_; }
    // The file name of Content-Disposition, else the URL's last path component.
    std::string suggestedFilename() const;

private:
    URL url_;
    bool http_ = false;
    int statusCode_ = 0;
    HTTPHeaderFields headers_;
    std::int64_t expectedContentLength_ = -1;
    std::string mimeType_;
    std::string textEncodingName_;
};

}  // namespace platform::net
