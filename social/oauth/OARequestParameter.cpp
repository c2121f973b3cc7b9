/*
 * Percent-encodes a pair's stored texts afresh on each call without decoding first, so a stored
 * %20 comes out as %2520.
 */
#include "social/oauth/OARequestParameter.h"

#include "platform/foundation/Text.h"

namespace social {

std::string OARequestParameter::URLEncodedName() const { return platform::PercentEscape(name_); }

std::string OARequestParameter::URLEncodedValue() const { return platform::PercentEscape(value_); }

std::string OARequestParameter::URLEncodedNameValuePair() const {
    return URLEncodedName() + "=" + URLEncodedValue();
}

}  // namespace social
