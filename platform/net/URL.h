#pragma once
// A URL in the manner of the platform's URL object: parsed from text (which
// must already be escaped: a space or a stray "%" makes it invalid), with its
// parts, query pairs, file URLs, and resolution of a reference against a base.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

class URL {
public:
    using QueryPairs = std::vector<std::pair<std::string, std::string>>;

    // The empty URL: no scheme, no host, isEmpty().
    URL() = default;

    // Nothing when the text is empty or not a valid URL (characters that
    // must be escaped, a malformed "%" escape, a second "#", a port that is
    // not a number).
    static std::optional<URL> fromString(std::string_view text);
    // `reference` resolved against `base` (RFC 3986, section 5): the answer
    // is absolute, with "." and ".." segments removed.
    static std::optional<URL> fromString(std::string_view reference, const URL& base);
    // "file://" and the path, escaped. A relative path is taken from the
    // current directory; `isDirectory` ends the URL with "/".
    static URL fileURLWithPath(std::string_view path, bool isDirectory = false);
    // Builds a URL from parts: the path is escaped (a "/" is put in front
    // when missing); the query is taken as given (see queryString()).
    static std::optional<URL> compose(std::string_view scheme, std::string_view host,
                                      std::optional<int> port, std::string_view path,
                                      std::string_view query = {});
    // "name=value" pairs joined with "&", both sides percent-escaped.
    static std::string queryString(const QueryPairs& pairs);

    bool isEmpty() const { return string_.empty(); }
    const std::string& absoluteString() const { return string_; }
    const std::string& description() const { return string_; }

    // As written ("HTTP" stays "HTTP"); "" for a relative URL.
    const std::string& scheme() const { return scheme_; }
    bool hasAuthority() const { return hasAuthority_; }
    // Percent-decoded; an IPv6 literal without its brackets.
    std::string host() const;
    std::optional<int> port() const { return port_; }
    std::string user() const;
    std::string password() const;
    // Percent-decoded, without a trailing "/" (except the path "/" itself).
    std::string path() const;
    // The path as written (escapes kept).
    const std::string& encodedPath() const { return path_; }
    // The query as written, without "?"; "" when absent (see hasQuery()).
    const std::string& query() const { return query_; }
    bool hasQuery() const { return hasQuery_; }
    const std::string& fragment() const { return fragment_; }
    bool hasFragment() const { return hasFragment_; }
    // Everything after "scheme:".
    std::string resourceSpecifier() const;
    // The last component of path(): "" for no path, "/" for the root.
    std::string lastPathComponent() const;
    // The extension of the last path component, without the dot.
    std::string pathExtension() const;
    // The query cut at "&" and each piece at its first "=", both sides
    // decoded; empty pieces are skipped, a piece without "=" has value "".
    QueryPairs queryPairs(bool plusAsSpace = false) const;
    // The value of the first query pair with this name.
    std::optional<std::string> queryValue(std::string_view name, bool plusAsSpace = false) const;
    bool isFileURL() const;
    // Same scheme, host and port (no port is the scheme's usual one): what
    // one was told in confidence (credentials, cookies set by hand) may go to
    // the other.
    bool isSameOrigin(const URL& other) const;

    // This URL with one more path component (escaped), before query and fragment.
    URL appendingPathComponent(std::string_view component) const;
    // This URL with `pairs` added to its query ("?" or "&" as needed).
    URL appendingQueryPairs(const QueryPairs& pairs) const;

    bool operator==(const URL& other) const { return string_ == other.string_; }

private:
    static std::optional<URL> parse(std::string_view text);
    void recompose();

    std::string string_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::string userInfo_;
    bool hasUserInfo_ = false;
    std::string host_;  // as written, brackets included
    std::optional<int> port_;
    std::string portText_;
    bool hasPortText_ = false;
    std::string path_;
    std::string query_;
    bool hasQuery_ = false;
    std::string fragment_;
    bool hasFragment_ = false;
};

}  // namespace platform::net
