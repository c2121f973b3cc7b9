/*
 * Splits URL text into its parts, puts changed parts back together as text, and resolves
 * references against a base. parse() checks the characters, then cuts scheme, authority, path,
 * query and fragment off the front in that order, storing them still escaped. The accessors decode
 * on request, so an escaped delimiter is not mistaken for a real one while a part is being cut.
 * Code that changes parts works on a copy and must end with recompose(), because absoluteString()
 * and operator== read string_ and not the parts.
 */
#include "platform/net/URL.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"

namespace platform::net {

namespace {

// The cast matters: the ctype functions are undefined for a negative char, which a byte above 127
// may be.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that may stand in a path without escaping (RFC 3986 pchar and "/").
constexpr std::string_view kPathAllowed =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";

bool validCharacters(std::string_view text) {
    bool sawHash = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (charset::kURLAllowed.find(c) == std::string_view::npos) return false;
        if (c == '%') {
            // Both digits must lie inside the text: in "a%2" the "%" is at 1 and 1 + 2 reaches the
            // size 3, so it is refused, while "a%20" passes.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
        }
        if (c == '#') {
            if (sawHash) return false;
            sawHash = true;
        }
    }
    return true;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// RFC 3986, 5.2.4. The input is read forward through a view, never erased
// from its front, so a path of many segments costs its length.
std::string removeDotSegments(std::string_view in) {
    // Whole segments move from `in` to `out`, and a ".." takes the last one off again. For
    // "/a/b/../c", `out` grows to "/a/b", falls back to "/a" and ends as "/a/c".
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // Three of the four characters go, so the last "/" stays as the start of the next
            // segment.
            in.remove_prefix(3);
            const auto slash = out.rfind('/');
            // With nothing left to take off, `out` just stays empty, so ".." cannot climb above
            // the root: "/../a" gives "/a".
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "/..") {
            in = "/";
            const auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search skips a leading "/", so a segment moves together with the slash before
            // it. At least one character is moved each time, which is what ends the loop; empty
            // segments, as in "a//b", are kept.
            const std::size_t start = in[0] == '/' ? 1 : 0;
            const auto next = in.find('/', start);
            const std::size_t length = next == std::string_view::npos ? in.size() : next;
            out += in.substr(0, length);
            in.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty() || !validCharacters(text)) return std::nullopt;
    URL url;
    std::string_view rest = text;

    // A colon ends a scheme only if it comes before any "/", "?" or "#", so "a/b:c" is a relative
    // path. "localhost:8080" does read as scheme "localhost" with path "8080". An invalid scheme
    // is no error: the text stays in `rest` and becomes path.
    const auto schemeEnd = rest.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && rest[schemeEnd] == ':' &&
        validScheme(rest.substr(0, schemeEnd))) {
        url.scheme_ = std::string(rest.substr(0, schemeEnd));
        rest.remove_prefix(schemeEnd + 1);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        url.hasAuthority_ = true;
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);

        // The last "@" divides, so an earlier one stays in the user info.
        const auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            url.hasUserInfo_ = true;
            url.userInfo_ = std::string(authority.substr(0, at));
            authority.remove_prefix(at + 1);
        }
        std::string_view hostPart = authority;
        std::string_view portPart;
        bool hasPort = false;
        // The colons inside a bracketed literal are not port separators: "[::1]:80" gives host
        // "[::1]" and port text "80". After the bracket only a port may follow.
        if (authority.starts_with("[")) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            hostPart = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                hasPort = true;
                portPart = after.substr(1);
            }
        } else {
            const auto colon = authority.find(':');
            if (colon != std::string_view::npos) {
                hostPart = authority.substr(0, colon);
                hasPort = true;
                portPart = authority.substr(colon + 1);
            }
        }
        if (hostPart.find_first_of("[]") != std::string_view::npos &&
            !(hostPart.starts_with("[") && hostPart.ends_with("]")))
            return std::nullopt;
        url.host_ = std::string(hostPart);
        if (hasPort) {
            // "host:" is valid: port_ stays empty, but the flag and the text keep the colon for
            // recompose(). Likewise "080" gives port 80 and is still written as "080".
            url.hasPortText_ = true;
            url.portText_ = std::string(portPart);
            if (!portPart.empty()) {
                long value = 0;
                for (char c : portPart) {
                    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
                    value = value * 10 + (c - '0');
                    // Checked after every digit, so a long run of digits cannot overflow: value is
                    // at most 65535 before a step and 655359 after it.
                    if (value > 65535) return std::nullopt;
                }
                url.port_ = static_cast<int>(value);
            }
        }
    }

    // Stopping at the first of the two keeps a "?" that follows "#" inside the fragment: "a#b?c"
    // has no query.
    const auto pathEnd = rest.find_first_of("?#");
    url.path_ = std::string(rest.substr(0, pathEnd));
    rest.remove_prefix(pathEnd == std::string_view::npos ? rest.size() : pathEnd);
    if (rest.starts_with("?")) {
        rest.remove_prefix(1);
        const auto hash = rest.find('#');
        url.hasQuery_ = true;
        url.query_ = std::string(rest.substr(0, hash));
        rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
    }
    if (rest.starts_with("#")) {
        url.hasFragment_ = true;
        url.fragment_ = std::string(rest.substr(1));
    }
    url.string_ = std::string(text);
    return url;
}

// Rebuilds string_ from the stored parts. The flags, not the texts, decide on the separators, so
// an empty but present query keeps its "?".
void URL::recompose() {
    // Without an authority a path must not start with "//": the text would
    // read back with the path's first segment as the host. "/." in front
    // keeps the path's meaning and the text unambiguous (RFC 3986, 3.3).
    if (!hasAuthority_ && path_.starts_with("//")) path_.insert(0, "/.");
    std::string s;
    if (!scheme_.empty()) s += scheme_ + ":";
    if (hasAuthority_) {
        s += "//";
        if (hasUserInfo_) s += userInfo_ + "@";
        s += host_;
        if (hasPortText_) s += ":" + portText_;
    }
    s += path_;
    if (hasQuery_) s += "?" + query_;
    if (hasFragment_) s += "#" + fragment_;
    string_ = std::move(s);
}

std::optional<URL> URL::fromString(std::string_view text) { return parse(text); }

std::optional<URL> URL::fromString(std::string_view reference, const URL& base) {
    // Without an absolute base there is nothing to resolve against, and the reference is parsed
    // alone.
    if (base.isEmpty() || base.scheme_.empty()) return parse(reference);
    std::optional<URL> ref;
    if (reference.empty()) {
        ref = URL();
    } else {
        ref = parse(reference);
        if (!ref) return std::nullopt;
    }
    URL target;
    if (!ref->scheme_.empty()) {
        target = *ref;
        target.path_ = removeDotSegments(ref->path_);
    } else {
        if (ref->hasAuthority_) {
            target = *ref;
            target.path_ = removeDotSegments(ref->path_);
        } else {
            target = base;
            target.hasFragment_ = false;
            target.fragment_.clear();
            if (ref->path_.empty()) {
                if (ref->hasQuery_) {
                    target.hasQuery_ = true;
                    target.query_ = ref->query_;
                }
            } else {
                if (ref->path_.starts_with("/")) {
                    target.path_ = removeDotSegments(ref->path_);
                } else {
                    std::string merged;
                    if (base.hasAuthority_ && base.path_.empty()) {
                        merged = "/" + ref->path_;
                    } else {
                        // The reference replaces what follows the base's last slash: "../g"
                        // against "/b/c/d" merges to "/b/c/../g" and ends as "/b/g".
                        const auto slash = base.path_.rfind('/');
                        merged = (slash == std::string::npos ? std::string()
                                                             : base.path_.substr(0, slash + 1)) +
                                 ref->path_;
                    }
                    target.path_ = removeDotSegments(merged);
                }
                // Once the reference has a path, the base's query is dropped even when the
                // reference has none.
                target.hasQuery_ = ref->hasQuery_;
                target.query_ = ref->query_;
            }
        }
        target.scheme_ = base.scheme_;
    }
    // The base's fragment is never inherited.
    target.hasFragment_ = ref->hasFragment_;
    target.fragment_ = ref->fragment_;
    target.recompose();
    return target;
}

URL URL::fileURLWithPath(std::string_view path, bool isDirectory) {
    std::string absolute(path);
    if (!absolute.starts_with("/")) {
        char cwd[PATH_MAX];
        // When the current directory cannot be read, the path is taken from the root.
        std::string dir = getcwd(cwd, sizeof cwd) ? cwd : "/";
        absolute = Paths::join(dir, absolute);
    }
    if (isDirectory && !absolute.ends_with("/")) absolute += "/";
    // "%", "?" and "#" are not in kPathAllowed, so in a file name they are escaped and cannot
    // begin an escape, a query or a fragment.
    return *parse("file://" + PercentEscape(absolute, kPathAllowed));
}

std::optional<URL> URL::compose(std::string_view scheme, std::string_view host,
                                std::optional<int> port, std::string_view path,
                                std::string_view query) {
    std::string s(scheme);
    s += "://";
    // A colon marks the host as an IPv6 literal, to be passed without brackets: "::1" becomes
    // "[::1]". A port therefore belongs in `port`, not in `host`.
    const bool ipv6 = host.find(':') != std::string_view::npos;
    if (ipv6) s += "[";
    s += PercentEscape(host, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:");
    if (ipv6) s += "]";
    if (port) s += ":" + std::to_string(*port);
    if (!path.empty() && path[0] != '/') s += "/";
    s += PercentEscape(path, kPathAllowed);
    if (!query.empty()) {
        s += "?";
        s += query;
    }
    // parse() also checks the parts: port 70000 or -1, or a query with a stray "%", gives nothing.
    return parse(s);
}

std::string URL::queryString(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Every pair adds at least "=", so an empty `out` means the first pair.
        if (!out.empty()) out += "&";
        out += PercentEscape(name);
        out += "=";
        out += PercentEscape(value);
    }
    return out;
}

std::string URL::host() const {
    std::string_view h = host_;
    if (h.starts_with("[") && h.ends_with("]")) h = h.substr(1, h.size() - 2);
    return PercentUnescape(h);
}

std::string URL::user() const {
    if (!hasUserInfo_) return {};
    // Cut before decoding, so an escaped colon belongs to the name: "a%3Ab:c" has user "a:b" and
    // password "c".
    return PercentUnescape(std::string_view(userInfo_).substr(0, userInfo_.find(':')));
}

std::string URL::password() const {
    const auto colon = userInfo_.find(':');
    if (!hasUserInfo_ || colon == std::string::npos) return {};
    return PercentUnescape(std::string_view(userInfo_).substr(colon + 1));
}

std::string URL::path() const {
    // Decoding comes first, so "/a%2Fb" reads as "/a/b"; encodedPath() keeps the difference.
    std::string decoded = PercentUnescape(path_);
    while (decoded.size() > 1 && decoded.ends_with("/")) decoded.pop_back();
    return decoded;
}

std::string URL::resourceSpecifier() const {
    if (scheme_.empty()) return string_;
    // The scheme is stored as written, so its size plus one for the colon is where the rest
    // starts.
    return string_.substr(scheme_.size() + 1);
}

std::string URL::lastPathComponent() const {
    const std::string p = path();
    // path() has already dropped trailing slashes, so "/a/b/" answers "b"; only the root still
    // ends in one.
    if (p.empty() || p == "/") return p;
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const {
    const std::string last = lastPathComponent();
    if (last == "/") return {};
    return Paths::extension(last);
}

URL::QueryPairs URL::queryPairs(bool plusAsSpace) const {
    QueryPairs pairs;
    if (!hasQuery_) return pairs;
    // Split before decoding, so "a=1%262" is one pair with value "1&2". Order and repeated names
    // are kept.
    for (const auto& piece : Split(query_, "&")) {
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        if (eq == std::string::npos) {
            pairs.emplace_back(PercentUnescape(piece, plusAsSpace), std::string());
        } else {
            pairs.emplace_back(PercentUnescape(std::string_view(piece).substr(0, eq), plusAsSpace),
                               PercentUnescape(std::string_view(piece).substr(eq + 1), plusAsSpace));
        }
    }
    return pairs;
}

std::optional<std::string> URL::queryValue(std::string_view name, bool plusAsSpace) const {
    // Names are compared decoded and case-sensitively. A name without "=" answers "", while an
    // absent one answers nothing.
    for (auto& [key, value] : queryPairs(plusAsSpace))
        if (key == name) return value;
    return std::nullopt;
}

bool URL::isFileURL() const { return EqualsIgnoringCase(scheme_, "file"); }

bool URL::isSameOrigin(const URL& other) const {
    auto effectivePort = [](const URL& url) -> std::optional<int> {
        if (url.port_) return url.port_;
        const std::string scheme = ToLower(url.scheme_);
        if (scheme == "http") return 80;
        if (scheme == "https") return 443;
        return std::nullopt;
    };
    return EqualsIgnoringCase(scheme_, other.scheme_) && EqualsIgnoringCase(host(), other.host()) &&
           effectivePort(*this) == effectivePort(other);
}

URL URL::appendingPathComponent(std::string_view component) const {
    URL url = *this;
    if (!url.path_.ends_with("/")) url.path_ += "/";
    // Dropping the last character of kPathAllowed, which must stay "/", escapes slashes in the
    // component: "b/c" after "/a" gives "/a/b%2Fc", a single segment.
    url.path_ += PercentEscape(component, std::string(kPathAllowed.substr(0, kPathAllowed.size() - 1)));
    url.recompose();
    return url;
}

URL URL::appendingQueryPairs(const QueryPairs& pairs) const {
    if (pairs.empty()) return *this;
    URL url = *this;
    if (url.hasQuery_ && !url.query_.empty()) url.query_ += "&";
    url.hasQuery_ = true;
    url.query_ += queryString(pairs);
    url.recompose();
    return url;
}

}  // namespace platform::net
