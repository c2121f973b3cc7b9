/*
 * Works out a request's effective bounds when they are asked for, not when they are set, so a
 * later change of time-out or body policy still counts; it also edits header fields.
 */
#include "platform/net/URLRequest.h"

#include <algorithm>

namespace platform::net {

URLRequest::URLRequest(URL url, URLCachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), timeout_(timeoutInterval), cachePolicy_(cachePolicy) {}

URLRequest::URLRequest(std::string_view url, URLCachePolicy cachePolicy, double timeoutInterval)
    : url_(URL::fromString(url).value_or(URL())), timeout_(timeoutInterval),
      cachePolicy_(cachePolicy) {}

double URLRequest::transferDeadline() const {
    // A negative value counts as unset, just like 0.
    if (deadline_ > 0) return deadline_;
    if (bodyPolicy_ == URLBodyPolicy::Streaming) return 0;
    const double idle = timeout_ > 0 ? timeout_ : kDefaultTimeoutInterval;
    // The outer max keeps the deadline from undercutting a long idle time-out: 90 s gives min(180,
    // 120) = 120 s, but 300 s gives 300 s, not 120 s.
    return std::max(idle, std::min(kDefaultDeadlineMultiple * idle, kMaximumDefaultDeadline));
}

std::size_t URLRequest::maximumBodyLength() const {
    if (maximumBody_ > 0) return maximumBody_;
    if (bodyPolicy_ == URLBodyPolicy::Streaming) return 0;
    return kDefaultMaximumBodyLength;
}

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
