// The Warbler API stand-in; see WarblerService.h.

#include "sim/WarblerService.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/OAuthVerifier.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/XmlText.h"

namespace sim {

namespace {

// Signed as a conforming server checks it, with our consumer key and the
// consumer secret, and never seen before (a replay is refused);
// `tokenSecret` is empty for the exchange, which has no token yet.
bool signatureAccepted(OAuthVerifier& verifier, const Request& request, const char* tokenSecret = "") {
    // The key is compared first, so a request with another consumer key is refused without
    // reaching the verifier.
    return OAuthVerifier::authorizationItem(request, "oauth_consumer_key") == std::string(warbler::kConsumerKey) &&
           verifier.verify(request, warbler::kConsumerSecret, tokenSecret);
}

// Signed with the token the exchange handed out, and with its secret.
bool authorized(OAuthVerifier& verifier, const Request& request) {
    // The token's secret is part of what the signature is checked with, so a request signed as for
    // the exchange, with no token secret, fails here even if it names the right token.
    return OAuthVerifier::authorizationItem(request, "oauth_token") == std::string(warbler::kAccessToken) &&
           signatureAccepted(verifier, request, warbler::kAccessTokenSecret);
}

// One answer for a wrong key, token or signature alike, so the client cannot tell from it which
// check failed.
Response unauthorized() {
    return Response::xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hash>\n  <request>/</request>\n"
                         "  <error>Could not authenticate you.</error>\n</hash>\n",
                         401);
}

// The id has to agree with the user_id that exchange() hands out, and both use the same screen
// name, so a client sees one account throughout.
std::string userXML(const char* element) {
    return std::string("<") + element + ">\n  <id>1001</id>\n  <name>Tavio Listener</name>\n  <screen_name>" +
           warbler::kScreenName + "</screen_name>\n  <protected>false</protected>\n  <followers_count>3"
           "</followers_count>\n</" + element + ">\n";
}

struct Status {
    std::uint64_t id;
    std::string text;
    std::string createdAt;
};

// Only the text is escaped, as it is the one part that comes from the client: "a & b" goes out as
// "a &amp; b". The id and the date are made in update().
std::string statusXML(const Status& status) {
    return "<status>\n  <created_at>" + status.createdAt + "</created_at>\n  <id>" + std::to_string(status.id) +
           "</id>\n  <text>" + xml::Escape(status.text) +
           "</text>\n  <source>web</source>\n  <truncated>false</truncated>\n"
           "  <in_reply_to_status_id></in_reply_to_status_id>\n  <favorited>false</favorited>\n" +
           userXML("user") + "</status>\n";
}

// A plain pointer, so callers joining it to a literal wrap one side in std::string; two pointers
// cannot be added.
const char* kProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// One per installed server, kept alive by the route handlers that hold it.
struct WarblerState {
    std::mutex mutex;
    // Nothing is removed, so the status at index i has the id kFirstStatusID + i, and the order
    // posted is also the order of ids.
    std::vector<Status> statuses;  // in the order posted
    OAuthVerifier verifier;        // every signed request of this server
};

Response exchange(const std::shared_ptr<WarblerState>& state, const Request& request) {
    // No token exists yet, so the signature is checked with an empty token secret. A missing
    // x_auth_mode compares unequal to the expected text and is refused like a wrong one.
    if (!signatureAccepted(state->verifier, request) || request.formValue("x_auth_mode") != "client_auth")
        return unauthorized();
    if (request.formValue("x_auth_username") != warbler::kUsername ||
        request.formValue("x_auth_password") != warbler::kPassword) {
        return Response::text("Invalid user name or password", "text/plain; charset=utf-8", 401);
    }
    // A form-encoded body, not XML. The token and secret are the constants authorized() checks
    // later requests against.
    return Response::text(std::string("oauth_token=") + warbler::kAccessToken +
                          "&oauth_token_secret=" + warbler::kAccessTokenSecret + "&user_id=1001&screen_name=" +
                          warbler::kScreenName + "&x_auth_expires=0");
}

Response update(const std::shared_ptr<WarblerState>& state, const Request& request) {
    if (!authorized(state->verifier, request)) return unauthorized();
    const auto text = request.formValue("status");
    // A missing field and an empty one are refused alike, and neither uses up an id.
    if (!text || text->empty()) {
        return Response::xml(std::string(kProlog) + "<hash><error>Status is missing.</error></hash>", 403);
    }
    char created[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The "+0000" is literal text and holds because the time was broken down as UTC. Time 0 gives
    // "Thu Jan 01 00:00:00 +0000 1970" in the C locale, 30 characters, well inside the buffer.
    std::strftime(created, sizeof created, "%a %b %d %H:%M:%S +0000 %Y", &utc);
    // Held from reading the size to reading back the new entry: otherwise two posts at once could
    // get the same id, or one could answer with the other's status.
    std::lock_guard lock(state->mutex);
    state->statuses.push_back({warbler::kFirstStatusID + state->statuses.size(), *text, created});
    return Response::xml(kProlog + statusXML(state->statuses.back()));
}

Response timeline(const std::shared_ptr<WarblerState>& state, const Request& request) {
    if (!authorized(state->verifier, request)) return unauthorized();
    // Without since_id, or with one that is no number, this is 0 and lets all statuses through. It
    // is 64 bits wide because the ids do not fit in 32.
    const std::uint64_t since = std::strtoull(request.queryValue("since_id").value_or("0").c_str(), nullptr, 10);
    std::lock_guard lock(state->mutex);
    std::string body;
    for (auto status = state->statuses.rbegin(); status != state->statuses.rend(); ++status) {
        // Strictly greater, so the status the client already has is not sent again: after three
        // posts, since_id equal to the first id gives the third and then the second.
        if (status->id > since) body += statusXML(*status);
    }
    // Covers both no posts at all and none newer than since_id, as a status always adds some text.
    if (body.empty()) return Response::withStatus(304);
    return Response::xml(kProlog + std::string("<statuses type=\"array\">\n") + body + "</statuses>\n");
}

// Every other operation: an answer of the kind its parser reads.
Response otherOperation(const std::shared_ptr<WarblerState>& state, const Request& request) {
    if (!authorized(state->verifier, request)) return unauthorized();
    const std::string& path = request.path;
    // True only for a match at position 0; a prefix found further along the path does not count.
    const auto startsWith = [&](const char* prefix) { return path.rfind(prefix, 0) == 0; };
    if (path == "/account/end_session") return Response::text("");
    if (path == "/friendships/exists.xml") return Response::xml(kProlog + std::string("<friends>true</friends>\n"));
    if (path == "/help/test.xml") return Response::xml(kProlog + std::string("<ok>true</ok>\n"));
    // Has to follow the exact "/help/test.xml" test, which it would otherwise swallow.
    if (startsWith("/help/")) return Response::xml(kProlog + std::string("<hash></hash>\n"));
    if (path == "/account/rate_limit_status.xml") {
        return Response::xml(kProlog + std::string("<hash>\n  <remaining-hits>149</remaining-hits>\n"
                                                   "  <hourly-limit>150</hourly-limit>\n</hash>\n"));
    }
    if (startsWith("/direct_messages")) {
        return Response::xml(kProlog + std::string("<direct-messages type=\"array\"></direct-messages>\n"));
    }
    // Has to come before the general "/statuses/" case below, or these lists of users would be
    // answered as lists of statuses. "/statuses/friends" is not used as a bare prefix because it
    // would also take in paths such as "/statuses/friends_timeline.json".
    if (startsWith("/statuses/featured") || startsWith("/statuses/friends/") || path == "/statuses/friends.xml" ||
        startsWith("/statuses/followers")) {
        return Response::xml(kProlog + std::string("<users type=\"array\">\n") + userXML("user") + "</users>\n");
    }
    if (startsWith("/statuses/") || startsWith("/favorites")) {
        return Response::xml(kProlog + std::string("<statuses type=\"array\"></statuses>\n"));
    }
    // What is left, such as paths under "/users/" or "/blocks/", gets a single user.
    return Response::xml(kProlog + userXML("user"));
}

ServiceRegistration warblerRegistration{
    "warbler",
    "the Warbler API: POST /oauth/access_token (xAuth), POST /statuses/update.xml, GET "
    "/statuses/friends_timeline.xml (304 when nothing new), and the other operations",
    [](Server& server) {
        auto state = std::make_shared<WarblerState>();
        server.route("POST", "/oauth/access_token",
                     [state](const Request& request) { return exchange(state, request); });
        server.route("POST", "/statuses/update.xml",
                     [state](const Request& request) { return update(state, request); });
        server.route("GET", "/statuses/friends_timeline.xml",
                     [state](const Request& request) { return timeline(state, request); });
        // "/direct_messages" and "/favorites" have no closing slash so that "/favorites.xml"
        // matches too. The "/statuses/" prefix also covers the two exact status paths above, which
        // rely on their own routes winning.
        for (const char* prefix : {"/statuses/", "/users/", "/direct_messages", "/friendships/", "/account/", "/help/",
                                   "/favorites", "/notifications/", "/blocks/"}) {
            server.routePrefix("*", prefix,
                               [state](const Request& request) { return otherOperation(state, request); });
        }
    }};

}  // namespace

}  // namespace sim
