#pragma once
// URL and query helpers of the Kestrel client, and the one user-agent text
// that its downloads send. Class functions only; the user agent is guarded
// by a lock, the rest has no state.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/net/URL.h"

namespace ads::kestrel {

class KADNetworkUtilities {
public:
    KADNetworkUtilities() = delete;

    static std::string userAgentString();
    // An empty text or the one already kept changes nothing.
    static void setUserAgentString(std::string_view userAgent);

    // The query cut at every "&" or ";"; a piece that splits at "=" into
    // exactly two parts gives key (unescaped, lower-cased) = value
    // (unescaped). Pieces whose key or value is not a valid escaped UTF-8
    // text are dropped; a later piece replaces an earlier one of the same key.
    static platform::Dictionary dictionaryFromQueryString(std::optional<std::string_view> query);

    // The query cut at "&", each piece at "=": the second part of the first
    // piece whose first part is `key` exactly, as written (not unescaped).
    static std::optional<std::string> parameterValueForKey(std::string_view key, const platform::net::URL& url);

    // Appends each entry to the URL's query, before any fragment: "?" when
    // the URL has none, "&" unless the query is empty or already ends in
    // "&"; the key and, when not empty, "=" and the value's text, both
    // escaped by encodeURL(). Nothing when the result is not a valid URL.
    [[nodiscard]] static std::optional<platform::net::URL> appendQueryParameters(const platform::Dictionary& parameters,
                                                                   const platform::net::URL& url);
    // One pair; no value appends the key alone.
    [[nodiscard]] static std::optional<platform::net::URL> appendQueryKey(std::string_view key,
                                                            std::optional<std::string_view> value,
                                                            const platform::net::URL& url);

    // UTF-8 percent-escaping that also escapes "!*'();:@&=+$,/?%#[]".
    static std::string encodeURL(std::string_view text);
};

}  // namespace ads::kestrel
