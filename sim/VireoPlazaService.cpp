/*
 * Answers a signed REST endpoint and three browser dialogs from one shared record. Logging in
 * issues a token, the REST session call trades it for a session key and secret, and later REST
 * calls and the feed dialog look that session up. The fan dialog fills the set that the REST fan
 * query reads. Handlers may run on several connection threads, so each takes the record's mutex
 * before touching it.
 */
#include "sim/VireoPlazaService.h"

#include <algorithm>
#include <cctype>

#include "platform/crypto/Digest.h"
#include "platform/foundation/Text.h"
#include "sim/Multipart.h"
#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"
#include "sim/XmlText.h"

namespace sim {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Only the title is escaped here. The body goes in as markup, so callers must escape any request
// text they put in it.
Response HtmlPage(std::string_view title, std::string_view body) {
    return Response::text("<html><head><title>" + xml::Escape(title) + "</title></head><body>" + std::string(body) +
                              "</body></html>",
                          "text/html; charset=utf-8");
}

Response Xml(std::string body) {
    return Response::text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body, "text/xml; charset=utf-8");
}

// Echoes the request's fields in the order they came, so the client can see what was received.
Response ErrorXml(int code, std::string_view message, const Fields& args) {
    std::string list;
    for (const auto& [k, v] : args)
        list += "<arg><key>" + xml::Escape(k) + "</key><value>" + xml::Escape(v) + "</value></arg>";
    return Xml("<error_response><error_code>" + std::to_string(code) + "</error_code><error_msg>" +
               xml::Escape(message) + "</error_msg><request_args list=\"true\">" + list +
               "</request_args></error_response>");
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The first field of that name wins. A missing field gives an empty string, so callers can't tell
// it from an empty one.
std::string Value(const Fields& fields, std::string_view key) {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return {};
}

// Takes the fields by value because it removes "sig" and reorders the rest. With b=2, A=1, sig=x
// and the secret "s", the hashed text is "A=1b=2s". The stable sort keeps names that differ only
// in case in their order of arrival.
std::string Signature(Fields fields, const std::string& secret) {
    std::erase_if(fields, [](const auto& f) { return f.first == "sig"; });
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return Lower(a.first) < Lower(b.first); });
    std::string text;
    for (const auto& [k, v] : fields) text += k + "=" + v;
    return platform::crypto::Digest::md5Hex(text + secret);
}

Response Rest(const std::shared_ptr<VireoPlazaState>& state, const Request& request) {
    const Fields fields = MultipartFields(request);
    const std::string method = Value(fields, "method");
    std::lock_guard lock(state->mutex);
    // Recorded before any check, so refused calls are listed too. The lock is held until the
    // answer is built, so nothing called from here may take this mutex again.
    state->methods.push_back(method);
    const auto app = state->apps.find(Value(fields, "api_key"));
    if (app == state->apps.end()) return ErrorXml(101, "Invalid API key", fields);
    // These two methods need no session key, since a client calls them before it has one. They are
    // signed with the application secret.
    const bool special = method == "plaza.auth.getSession" || method == "plaza.auth.createToken";
    std::string secret = app->second;
    if (!special) {
        const auto session = state->sessions.find(Value(fields, "session_key"));
        if (session == state->sessions.end()) return ErrorXml(102, "Session key invalid or no longer valid", fields);
        // A session alone does not switch secrets: without "ss" equal to "1" the call must still
        // be signed with the application secret.
        if (Value(fields, "ss") == "1") secret = session->second;
    }
    if (Signature(fields, secret) != Value(fields, "sig")) return ErrorXml(104, "Incorrect signature", fields);
    if (method == "plaza.auth.getSession") {
        const std::string token = Value(fields, "auth_token");
        // Looking up and using up the token are one step: erase returns 0 for a token that is
        // unknown or already traded. Coming after the signature check, it leaves the token usable
        // when a request is wrongly signed.
        if (!state->tokens.erase(token)) return ErrorXml(100, "Invalid parameter", fields);
        // The counter is shared with the login tokens. On a fresh record the first login gives
        // "vpt1", and trading it gives the session key "vps-2-100001".
        const std::string n = std::to_string(state->next++);
        const std::string key = "vps-" + n + "-" + VireoPlazaService::kUserId;
        const std::string sessionSecret = platform::crypto::Digest::md5Hex("secret" + key);
        state->sessions[key] = sessionSecret;
        return Xml("<auth_getSession_response><session_key>" + key + "</session_key><uid>" +
                   VireoPlazaService::kUserId + "</uid><expires>0</expires><secret>" + sessionSecret +
                   "</secret></auth_getSession_response>");
    }
    if (method == "plaza.pages.isFan") {
        const bool fan = state->fans.count(Value(fields, "page_id")) != 0;
        return Xml(std::string("<pages_isFan_response>") + (fan ? "1" : "0") + "</pages_isFan_response>");
    }
    return ErrorXml(3, "Unknown method", fields);
}

// Hidden names and values and the button label are escaped, but the action and the extra markup
// are inserted as they stand, so pass no request text in those two.
std::string Form(std::string_view action, const Fields& hidden, std::string_view button, std::string_view more) {
    std::string form = "<form method=\"post\" action=\"" + std::string(action) + "\">";
    for (const auto& [k, v] : hidden)
        form += "<input type=\"hidden\" name=\"" + xml::Escape(k) + "\" value=\"" + xml::Escape(v) + "\">";
    form += std::string(more) + "<input type=\"submit\" value=\"" + xml::Escape(button) + "\"></form>";
    return form;
}

Response LoginPage(const std::shared_ptr<VireoPlazaState>& state, const Request& request) {
    if (request.method == "POST") {
        const std::string next = request.formValue("next").value_or("pzconnect://success");
        if (request.formValue("email").value_or("") != VireoPlazaService::kUserName ||
            request.formValue("pass").value_or("") != VireoPlazaService::kPassword)
            return HtmlPage("Log in", "<p>Incorrect email or password.</p>");
        std::lock_guard lock(state->mutex);
        const std::string token = "vpt" + std::to_string(state->next++);
        state->tokens.insert(token);
        return Response::redirect(next + "?session=1&auth_token=" + token);
    }
    // The address travels through the form as a hidden field, because the POST reads it from the
    // form body and not from the query.
    const std::string next = request.queryValue("next").value_or("pzconnect://success");
    return HtmlPage("Log in to Plaza",
                "<h3>Log in to use your Plaza account with this application.</h3>" +
                    Form("/login.php", {{"next", next}, {"api_key", request.queryValue("api_key").value_or("")}},
                         "Log in",
                         "<p>Email <input name=\"email\" value=\"" + std::string(VireoPlazaService::kUserName) +
                             "\"></p><p>Password <input type=\"password\" name=\"pass\" value=\"" +
                             std::string(VireoPlazaService::kPassword) + "\"></p>") +
                    "<p><a href=\"pzconnect:cancel\">Cancel</a></p>");
}

Response FanPage(const std::shared_ptr<VireoPlazaState>& state, const Request& request) {
    if (request.method == "POST") {
        std::lock_guard lock(state->mutex);
        // A set, so becoming a fan of the same page twice changes nothing.
        state->fans.insert(request.formValue("id").value_or(""));
        return Response::redirect("pzconnect:success");
    }
    const std::string id = request.queryValue("id").value_or("");
    return HtmlPage("Become a Fan", "<h3>Become a fan of page " + xml::Escape(id) + "?</h3>" +
                                    Form("/connect/connect.php", {{"id", id}}, "Become a Fan", "") +
                                    "<p><a href=\"pzconnect:cancel\">Cancel</a></p>");
}

Response FeedPage(const std::shared_ptr<VireoPlazaState>& state, const Request& request) {
    // The dialog takes two POSTs to the same path. The client's multipart one shows the story, and
    // the page's own form, marked by "publish" in the query, stores it.
    if (request.queryValue("publish")) {
        std::map<std::string, std::string> post;
        // For a repeated name the last value is kept, unlike Value, which takes the first.
        for (const auto& [k, v] : request.formPairs()) post[k] = v;
        std::lock_guard lock(state->mutex);
        if (!state->sessions.count(post["session_key"])) return HtmlPage("Publish", "<p>Your session has ended.</p>");
        state->posts.push_back(post);
        // The story is stored before this lookup, since operator[] would add an empty "callback"
        // to the map when the field is missing.
        return Response::redirect(post["callback"].empty() ? "pzconnect:success" : post["callback"]);
    }
    const Fields fields = MultipartFields(request);
    {
        // The inner scope releases the lock before the page is built, which needs only the
        // request's fields.
        std::lock_guard lock(state->mutex);
        if (!state->sessions.count(Value(fields, "session_key")))
            return HtmlPage("Publish", "<p>Please log in first.</p><p><a href=\"pzconnect:cancel\">Close</a></p>");
    }
    Fields hidden;
    // Everything but "preview" is carried over, so the publishing POST has the session key and
    // callback it needs.
    for (const auto& [k, v] : fields)
        if (k != "preview") hidden.emplace_back(k, v);
    return HtmlPage("Publish Story", "<h3>" + xml::Escape(Value(fields, "user_message_prompt")) + "</h3><p>" +
                                     xml::Escape(Value(fields, "attachment")) + "</p>" +
                                     Form("/connect/prompt_feed.php?publish=1", hidden, "Publish", "") +
                                     "<p><a href=\"" + xml::Escape(Value(fields, "cancel")) + "\">Cancel</a></p>");
}

ServiceRegistration vireoPlazaRegistration{
    "vireoplaza", "the Vireo ads' Plaza REST server and dialogs (/restserver.php, /login.php, /connect/...)",
    [](Server& server) {
        // Each handler holds its own shared pointer, so the record lives as long as its routes,
        // even after a later install replaces it in the map.
        auto state = ServiceState<VireoPlazaState>::Install(server);
        {
            // Install has already made the record reachable through Of, so another thread could be
            // reading it.
            std::lock_guard lock(state->mutex);
            // The key and secret the Vireo engine hands its action handler.
            state->apps["4f1c7a9e02b83d56e7a1c0f94b2d6e38"] = "9b1e407c2da58f316e0b9d2c47a15e83";
        }
        server.route("POST", "/restserver.php", [state](const Request& r) { return Rest(state, r); });
        server.route("GET", "/login.php", [state](const Request& r) { return LoginPage(state, r); });
        server.route("POST", "/login.php", [state](const Request& r) { return LoginPage(state, r); });
        server.route("GET", "/connect/connect.php", [state](const Request& r) { return FanPage(state, r); });
        server.route("POST", "/connect/connect.php", [state](const Request& r) { return FanPage(state, r); });
        server.route("POST", "/connect/prompt_feed.php", [state](const Request& r) { return FeedPage(state, r); });
    }};

}  // namespace

}  // namespace sim
