// Plaza: the web dialogs ("oauth" to log in, "feed" to post), the Graph
// interface ("/me", "/me/feed") and the REST interface ("/method/<name>").
//
// Dialogs end as the client expects, by a navigation its web view offers to
// its delegate: the login form's answer redirects to the redirect address
// with "#access_token=...&expires_in=..." (no "expires_in" when the scope asks
// for "offline_access": such tokens do not expire); a user already logged in
// (cookie "pz_user") is sent there at once by a script navigation. The
// "Cancel" links go to "#error=access_denied" (login) or "pzconnect://cancel"
// (feed); an application id that is not a number ends the dialog with
// "pzconnect://error?error_code=101&error_msg=...".
//
// Tokens are "PZ.<application id>.<n>" until auth.expireSession revokes them.
// Requests take their parameters from the query and, for POST, from the
// multipart body as the client writes it (its last part ends with the
// boundary line and no closing "--"). Answers are JSON, "true" or "false";
// errors are {"error": {...}} (Graph) or {"error_code", "error_msg"} (REST).

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Text.h"
#include "sim/Multipart.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/XmlText.h"

namespace sim {

namespace {

// oauthLogin sets this cookie and HasCookie looks for it in oauthPage and the feed dialog, so the
// name must stay the same at both ends.
constexpr const char* kUserCookie = "pz_user";
// loginForm fills in this name and the password below, and oauthLogin accepts no other pair, so
// the form logs in when it is submitted unchanged.
constexpr const char* kUserName = "listener@plaza.example";
constexpr const char* kPassword = "secret";
constexpr const char* kUserId = "100001";

using Params = std::map<std::string, std::string>;

// What the handlers share between requests. The mutex guards everything after it and is not
// recursive, so a method that holds it must not call validToken, tokenRedirect or newPostId, which
// lock it themselves.
struct PlazaState {
    std::mutex mutex;
    int nextToken = 1;
    int nextPost = 1;
    // Issued tokens are not recorded; this set of ended ones is what validToken consults besides
    // the "PZ." prefix.
    std::set<std::string> revoked;
};

// Returns the text as a quoted JSON string, which ScriptNavigation also uses as a script string.
// The loop takes bytes as unsigned: as signed values, the bytes of a UTF-8 character would count
// as below 0x20 and index the digit table with a negative number. They pass through unchanged
// instead.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The title is escaped here, but the body goes in as markup, so callers must escape the values
// they put into it.
Response Page(std::string_view title, std::string_view body) {
    return Response::text("<html><head><title>" + xml::Escape(title) + "</title></head><body>" + std::string(body) +
                              "</body></html>",
                          "text/html; charset=utf-8");
}

// A page that sends the web view on at once, as a page script does.
Response ScriptNavigation(std::string_view title, std::string_view target) {
    return Page(title, "<script>window.location.href = " + JsonString(target) + ";</script>");
}

Response Json(std::string body) { return Response::text(std::move(body), "application/json; charset=utf-8"); }

// Merges query and body into one map. The body is read second and overwrites, so a name present in
// both takes the body's value, and a name repeated within either keeps its last one. A body of
// another content type is ignored.
Params AllParams(const Request& request) {
    Params params;
    for (const auto& [key, value] : request.queryPairs()) params[key] = value;
    const std::string type = request.header("Content-Type");
    if (type.starts_with("multipart/form-data")) {
        for (auto& [key, value] : MultipartFields(request)) params[key] = value;
    } else if (type.starts_with("application/x-www-form-urlencoded")) {
        for (const auto& [key, value] : request.formPairs()) params[key] = value;
    }
    return params;
}

// A missing parameter and an empty one look alike here; the form builders use count() where the
// difference matters.
std::string Param(const Params& params, const std::string& key) {
    auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
}

// False for empty text, so a missing application id is refused like a malformed one; "12a" and
// "-5" fail too. The lambda takes unsigned char because std::isdigit is undefined for negative
// values.
bool IsNumber(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Presence is enough: the value after "=" is not compared with kUserId.
bool HasCookie(const Request& request, std::string_view name) {
    const std::string cookies = request.header("Cookie");
    return cookies.find(std::string(name) + "=") != std::string::npos;
}

std::string Escaped(std::string_view text) { return platform::PercentEscape(text); }

// A dialog that cannot go on ends with an error the client reads from the address.
Response DialogError(std::string_view title, int code, std::string_view message) {
    // The message is escaped because its spaces and punctuation would otherwise break the
    // address's query.
    return ScriptNavigation(title, "pzconnect://error?error_code=" + std::to_string(code) +
                                       "&error_msg=" + Escaped(message));
}

Response InvalidApplication(std::string_view title) { return DialogError(title, 101, "Invalid application ID"); }

// Holds no data of its own beyond the pointer to the state, so handlers on different threads can
// use one instance together.
class PlazaService {
public:
    explicit PlazaService(std::shared_ptr<PlazaState> state) : state_(std::move(state)) {}

    // An empty token fails the prefix test, so callers can pass a missing parameter straight in.
    bool validToken(const std::string& token) const {
        std::lock_guard lock(state_->mutex);
        return token.starts_with("PZ.") && !state_->revoked.count(token);
    }

    // Where a login ends: the redirect address with the token in the fragment.
    std::string tokenRedirect(const Params& params) {
        // For client_id 123 the first login yields "PZ.123.1" and the next "PZ.123.2": the counter
        // runs across applications, so tokens differ even when one application logs in twice. The
        // number is taken and advanced under the lock, which keeps two logins at the same moment
        // from sharing it.
        std::string token;
        {
            std::lock_guard lock(state_->mutex);
            token = "PZ." + Param(params, "client_id") + "." + std::to_string(state_->nextToken++);
        }
        std::string target = Param(params, "redirect_uri") + "#access_token=" + Escaped(token);
        // The scope is searched as text, so "offline_access" is found wherever it stands in a
        // longer list.
        if (Param(params, "scope").find("offline_access") == std::string::npos) target += "&expires_in=3600";
        return target;
    }

    // The id is checked before the cookie, so a logged-in user with a bad application id still
    // gets the error and no token is issued.
    Response oauthPage(const Request& request) {
        const Params params = AllParams(request);
        if (!IsNumber(Param(params, "client_id"))) return InvalidApplication("Log in");
        if (HasCookie(request, kUserCookie)) return ScriptNavigation("Log in", tokenRedirect(params));
        return loginForm(params, "");
    }

    // Receives what loginForm posts. The id is checked again because it arrives anew as a hidden
    // field, and a failed login shows the form once more with the same parameters.
    Response oauthLogin(const Request& request) {
        const Params params = AllParams(request);
        if (!IsNumber(Param(params, "client_id"))) return InvalidApplication("Log in");
        if (Param(params, "email") != kUserName || Param(params, "pass") != kPassword)
            return loginForm(params, "<p>Incorrect e-mail or password.</p>");
        // The cookie makes the next oauthPage skip the form; "Path=/" has it sent to the feed
        // dialog as well.
        return Response::redirect(tokenRedirect(params))
            .withCookie(std::string(kUserCookie) + "=" + kUserId + "; Path=/");
    }

    // The notice is inserted as markup. The form names no encoding, so a browser posts it as
    // application/x-www-form-urlencoded, which AllParams reads on the way into oauthLogin.
    Response loginForm(const Params& params, std::string_view notice) {
        std::string form = std::string(notice) + "<form method=\"post\" action=\"/dialog/oauth\">";
        form += "<input name=\"email\" value=\"" + xml::Escape(kUserName) + "\">";
        form += "<input type=\"password\" name=\"pass\" value=\"" + xml::Escape(kPassword) + "\">";
        // The server keeps nothing between showing the form and its answer, so the dialog's
        // parameters travel in hidden fields. Without redirect_uri and scope, tokenRedirect could
        // not build the address.
        for (const char* key : {"client_id", "redirect_uri", "scope", "type", "display", "sdk", "local_client_id"})
            if (params.count(key))
                form += "<input type=\"hidden\" name=\"" + std::string(key) + "\" value=\"" +
                        xml::Escape(Param(params, key)) + "\">";
        form += "<input type=\"submit\" value=\"Log In\"></form>";
        // The part after the address is already written as HTML, where "&amp;" stands for a plain
        // "&" in the link.
        form += "<a href=\"" + xml::Escape(Param(params, "redirect_uri")) +
                "#error=access_denied&amp;error_reason=user_denied\">Cancel</a>";
        return Page("Log in", form);
    }

    // Shows the post for confirmation; nothing is numbered or published until the form reaches
    // feedPublish.
    Response feedPage(const Request& request) {
        const Params params = AllParams(request);
        if (!IsNumber(Param(params, "app_id"))) return InvalidApplication("Post to Your Wall");
        // Either proof of login will do: a valid token or the cookie left by oauthLogin. A revoked
        // token is therefore still let through when the cookie is there.
        if (!validToken(Param(params, "access_token")) && !HasCookie(request, kUserCookie))
            return DialogError("Post to Your Wall", 190, "Invalid access token");
        std::string form = "<p>" + xml::Escape(Param(params, "message")) + "</p>";
        form += "<p><a href=\"" + xml::Escape(Param(params, "link")) + "\">" + xml::Escape(Param(params, "caption")) +
                "</a></p>";
        form += "<form method=\"post\" action=\"/dialog/feed\">";
        // access_token is carried along so that feedPublish can repeat the login check, and
        // redirect_uri so that it knows where to end.
        for (const char* key : {"app_id", "access_token", "message", "link", "caption", "picture", "redirect_uri"})
            if (params.count(key))
                form += "<input type=\"hidden\" name=\"" + std::string(key) + "\" value=\"" +
                        xml::Escape(Param(params, key)) + "\">";
        form += "<input type=\"submit\" value=\"Publish\"></form><a href=\"pzconnect://cancel\">Skip</a>";
        return Page("Post to Your Wall", form);
    }

    // The post's text is not stored; publishing just takes the next post id and hands it back, as
    // in "?post_id=100001_1" for the first one.
    Response feedPublish(const Request& request) {
        const Params params = AllParams(request);
        if (!validToken(Param(params, "access_token")) && !HasCookie(request, kUserCookie))
            return DialogError("Post to Your Wall", 190, "Invalid access token");
        return Response::redirect(Param(params, "redirect_uri") + "?post_id=" + newPostId());
    }

    // Feed dialog, Graph and REST draw on the same counter, so an id is not given out twice,
    // whichever way a post is made.
    std::string newPostId() {
        std::lock_guard lock(state_->mutex);
        return std::string(kUserId) + "_" + std::to_string(state_->nextPost++);
    }

    static Response graphError(std::string_view type, std::string_view message) {
        return Json("{\"error\":{\"type\":" + JsonString(type) + ",\"message\":" + JsonString(message) + "}}");
    }

    // Serves both Graph addresses. The token comes first, so a request without a valid one gets
    // the OAuth error whatever its path or method; the login cookie does not count here.
    Response graph(const Request& request) {
        const Params params = AllParams(request);
        if (!validToken(Param(params, "access_token")))
            return graphError("OAuthException", "An active access token must be used to query this user.");
        if (request.path == "/me") {
            if (request.method != "GET") return graphError("GraphMethodException", "Unsupported method");
            return Json(std::string("{\"id\":\"") + kUserId + "\",\"name\":\"Plaza Listener\"}");
        }
        // From here on the path is "/me/feed". Reading it gives an empty list even after posts
        // were made, since they are not kept.
        if (request.method != "POST") return Json("{\"data\":[]}");
        // One of the two is enough, while the REST call stream.publish insists on a message.
        if (Param(params, "message").empty() && Param(params, "link").empty())
            return graphError("GraphMethodException", "(#100) A message or a link is required");
        return Json("{\"id\":" + JsonString(newPostId()) + "}");
    }

    // Takes a numeric code where graphError takes a type name, because the two interfaces report
    // errors in different shapes.
    static Response restError(int code, std::string_view message) {
        return Json("{\"error_code\":" + std::to_string(code) + ",\"error_msg\":" + JsonString(message) +
                    ",\"request_args\":[]}");
    }

    // The token is checked before the method name, so an unknown method with a bad token answers
    // 190 and not 3.
    Response rest(const Request& request) {
        const Params params = AllParams(request);
        // The route's prefix guarantees that the path is at least this long:
        // "/method/stream.publish" leaves "stream.publish".
        const std::string method = request.path.substr(std::string_view("/method/").size());
        const std::string token = Param(params, "access_token");
        if (!validToken(token)) return restError(190, "Invalid OAuth 2.0 Access Token");
        if (method == "auth.expireSession") {
            // validToken has already released the mutex, so it can be locked here. A second
            // expireSession with the same token then fails with 190.
            std::lock_guard lock(state_->mutex);
            state_->revoked.insert(token);
            return Response::text("true", "application/json");
        }
        if (method == "users.hasAppPermission") {
            // Tokens of this simulator carry every permission but "offline_access".
            return Response::text(Param(params, "ext_perm") == "offline_access" ? "false" : "true",
                                  "application/json");
        }
        if (method == "stream.publish") {
            if (Param(params, "message").empty()) return restError(100, "A message is required");
            return Json(JsonString(newPostId()));
        }
        return restError(3, "Unknown method");
    }

private:
    std::shared_ptr<PlazaState> state_;
};

ServiceRegistration plazaRegistration{
    "plaza",
    "Plaza: GET/POST /dialog/oauth (login, token in the redirect), GET/POST /dialog/feed, Graph /me and "
    "/me/feed, REST /method/<name> (auth.expireSession, users.hasAppPermission, stream.publish)",
    [](Server& server) {
        // Each server this runs for gets fresh state, with counters starting at 1. The handlers
        // share ownership of the service, which keeps it alive as long as any of them exists.
        auto service = std::make_shared<PlazaService>(std::make_shared<PlazaState>());
        server.route("GET", "/dialog/oauth", [service](const Request& r) { return service->oauthPage(r); });
        server.route("POST", "/dialog/oauth", [service](const Request& r) { return service->oauthLogin(r); });
        server.route("GET", "/dialog/feed", [service](const Request& r) { return service->feedPage(r); });
        server.route("POST", "/dialog/feed", [service](const Request& r) { return service->feedPublish(r); });
        // These routes take every method because graph and rest choose their answer, or their
        // error, themselves.
        server.route("*", "/me", [service](const Request& r) { return service->graph(r); });
        server.route("*", "/me/feed", [service](const Request& r) { return service->graph(r); });
        server.routePrefix("*", "/method/", [service](const Request& r) { return service->rest(r); });
    }};

}  // namespace

}  // namespace sim
