#include "platform/net/URLRequest.h"

namespace platform::net {

URLRequest::URLRequest(URL url, URLCachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), timeout_(timeoutInterval), cachePolicy_(cachePolicy) {}

URLRequest::URLRequest(std::string_view url, URLCachePolicy cachePolicy, double timeoutInterval)
    : url_(URL::fromString(url).value_or(URL())), timeout_(timeoutInterval),
      cachePolicy_(cachePolicy) {}

void URLRequest::setValue(std::optional<std::string_view> value, std::string_view field) {
    if (value)
        headers_.set(field, *value);
    else
        headers_.remove(field);
}

void URLRequest::addValue(std::string_view value, std::string_view field) {
    if (auto old = headers_.value(field))
        headers_.set(field, *old + ", " + std::string(value));
    else
        headers_.set(field, value);
}

}  // namespace platform::net
