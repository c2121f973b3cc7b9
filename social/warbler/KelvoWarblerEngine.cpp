/*
 * Turns calls such as "send this update" into HTTP requests and hands the answers to a weakly held
 * delegate. The API methods build a path and items, which go through get or post to sendRequest
 * and openConnection; the latter records the connection under a fresh identifier in connections_.
 * Callbacks carry that identifier and are ignored once its entry is gone. XML answers are parsed
 * on a worker thread and posted back to the main run loop, while images go straight to the
 * delegate. Closing, failure and completion lead to finish, which drops the entry and then reports
 * the end.
 */
#include "social/warbler/KelvoWarblerEngine.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Text.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/ServiceURL.h"
#include "social/warbler/KelvoWarblerLibXMLParser.h"

namespace social {

namespace {

// The address of the setting without its scheme: host, port and any path.
std::string defaultAPIDomain() {
    std::string address = platform::net::ServiceURL(kWarblerAPIURLKey);
    // A setting without a scheme is kept as it is, because find then returns npos and nothing is
    // erased.
    if (const auto scheme = address.find("://"); scheme != std::string::npos) address.erase(0, scheme + 3);
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

bool defaultSecureConnection() {
    const std::string address = platform::net::ServiceURL(kWarblerAPIURLKey);
    return !address.starts_with("http://");
}

// Base64 with a line feed once a line has reached `lineLength` (0: one line).
std::string base64WithLineLength(std::string_view bytes, std::size_t lineLength) {
    // Padded Base64 has a length that is a multiple of four, so the loop below can copy whole
    // groups of four without a remainder.
    const std::string plain = platform::Base64Encode(bytes);
    if (lineLength == 0) return plain;
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < plain.size(); i += 4) {
        out += plain.substr(i, 4);
        line += 4;
        // The length is tested after a whole group is added, so a limit that is no multiple of
        // four is rounded up: with 10, lines are 12 characters long.
        if (line >= lineLength) {
            out += '\n';
            line = 0;
        }
    }
    return out;
}

// Length of the UTF-8 sequence that `lead` starts (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    // The ranges are tested from the top down. 0xF8 and above fail this test and get 1 from the
    // next line, and continuation bytes 0x80 to 0xBF fall through to the final 1, so a caller
    // moves forward by at least one byte on malformed text.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

// Forwards the platform connection's callbacks to the engine, if it still lives.
class KelvoWarblerEngine::ConnectionDelegate : public platform::net::URLConnectionDelegate {
public:
    // Holds the engine weakly, so a connection with callbacks still to come doesn't keep the
    // engine alive. The identifier is a copy, because it is the engine's only key to the
    // connection these callbacks are about.
    ConnectionDelegate(std::weak_ptr<KelvoWarblerEngine> engine, std::string identifier)
        : engine_(std::move(engine)), identifier_(std::move(identifier)) {}

    void didReceiveResponse(platform::net::URLConnection&, const platform::net::URLResponse& response) override {
        // The locked pointer keeps the engine alive for the whole call, even if the engine's
        // delegate lets go of it meanwhile.
        if (auto engine = engine_.lock()) engine->connectionDidReceiveResponse(identifier_, response);
    }
    // The connection's worker grows the answer; the main loop takes it
    // whole, never copying all it holds at each growth.
    bool collectsBody() const override { return true; }
    void didFinishLoading(platform::net::URLConnection& connection) override {
        // The body is taken only if the engine still lives; otherwise it is left with the
        // connection.
        if (auto engine = engine_.lock()) engine->connectionDidFinishLoading(identifier_, connection.takeBody());
    }
    void didFailWithError(platform::net::URLConnection&, const platform::Error& error) override {
        if (auto engine = engine_.lock()) engine->connectionDidFail(identifier_, error);
    }

private:
    std::weak_ptr<KelvoWarblerEngine> engine_;
    std::string identifier_;
};

// The API address and its scheme are read from the same setting but kept in two members, which
// addressForPath and setUsername put together again.
KelvoWarblerEngine::KelvoWarblerEngine(std::weak_ptr<KelvoWarblerEngineDelegate> delegate)
    : delegate_(std::move(delegate)),
      clientURL_("http://www.tavio.example/"),
      APIDomain_(defaultAPIDomain()),
      secureConnection_(defaultSecureConnection()) {}

// The engine has to be owned by a shared_ptr: openConnection and parseAnswer use weak_from_this(),
// which is empty for an engine without such an owner, and its callbacks would then be dropped
// silently.
std::shared_ptr<KelvoWarblerEngine> KelvoWarblerEngine::warblerEngineWithDelegate(
    std::weak_ptr<KelvoWarblerEngineDelegate> delegate) {
    return std::shared_ptr<KelvoWarblerEngine>(new KelvoWarblerEngine(std::move(delegate)));
}

// The delegate is let go first, so nothing that happens while the connections are cancelled can
// reach it. Weak pointers to the engine have already expired here, so late callbacks and parse
// results find no engine.
KelvoWarblerEngine::~KelvoWarblerEngine() {
    delegate_.reset();
    closeAllConnections();
}

// --- settings ---

void KelvoWarblerEngine::setClientName(std::string name, std::string version, std::string url, std::string token) {
    // The first three values go out as headers with each request. The token is used only in POST
    // bodies, as the "source" item, and an empty one leaves that item out.
    clientName_ = std::move(name);
    clientVersion_ = std::move(version);
    clientURL_ = std::move(url);
    clientSourceToken_ = std::move(token);
}

// Stores the new credentials first, so they hold even when the cookie step below is skipped or the
// site's address can't be parsed. Connections already open keep the header they were built with.
void KelvoWarblerEngine::setUsername(std::string username, std::optional<std::string> password) {
    username_ = std::move(username);
    password_ = std::move(password);
    if (!clearsCookies_) return;
    // Built from the same scheme and domain as the requests, so only cookies that the shared
    // storage would match to the API's address are deleted, not those of other sites.
    const std::string site = (secureConnection_ ? "https://" : "http://") + APIDomain_;
    auto url = platform::net::URL::fromString(site);
    if (!url) return;
    auto& storage = platform::net::HTTPCookieStorage::shared();
    for (const auto& cookie : storage.cookiesForURL(*url)) storage.deleteCookie(cookie);
}

// An empty domain goes back to the configured one. Only the host part changes here; the scheme
// stays in secureConnection_. A domain given here should have no trailing slash, since it isn't
// stripped as the default is.
void KelvoWarblerEngine::setAPIDomain(std::string_view domain) {
    APIDomain_ = domain.empty() ? defaultAPIDomain() : std::string(domain);
}

// --- connections ---

std::vector<std::string> KelvoWarblerEngine::connectionIdentifiers() const {
    // The result is a copy of the keys, so a caller may close connections while going through it.
    std::vector<std::string> identifiers;
    for (const auto& [identifier, connection] : connections_) identifiers.push_back(identifier);
    return identifiers;
}

// An identifier that is unknown or already finished is ignored, and the delegate hears nothing.
// For an open one, the transfer is cancelled while the map entry still holds the connection, and
// finish then removes it.
void KelvoWarblerEngine::closeConnection(const std::string& identifier) {
    auto found = connections_.find(identifier);
    if (found == connections_.end()) return;
    found->second->cancel();
    finish(identifier);
}

void KelvoWarblerEngine::closeAllConnections() {
    // The map is emptied before anything is cancelled, so a callback arriving during cancel()
    // finds no entry and can't change the map being walked. Unlike closeConnection, this sends no
    // connectionFinished.
    auto connections = std::move(connections_);
    // A moved-from map is valid but its contents are unspecified, so clear() makes it surely
    // empty.
    connections_.clear();
    for (auto& [identifier, connection] : connections) connection->cancel();
}

// The entry goes before the delegate is told, so inside connectionFinished the identifier is no
// longer listed and a new request can be started. The identifier is read after the erase, so it
// must not be a reference to the map's own key.
void KelvoWarblerEngine::finish(const std::string& identifier) {
    connections_.erase(identifier);
    if (auto target = delegate()) target->connectionFinished(identifier);
}

// --- text ---

std::string KelvoWarblerEngine::encodeString(std::string_view text) {
    // Characters with a meaning in a query, such as "&", "=", "+" and "%", are not in this set and
    // get escaped, so a value can't split or end its item: "a b&c" becomes "a%20b%26c".
    static constexpr std::string_view kLeftAsIs =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
    return platform::PercentEscape(text, kLeftAsIs);
}

// Serves both kinds of request. For a GET, the base "statuses/replies.xml" with since_id 5 and
// page 2 gives "statuses/replies.xml?since_id=5&page=2"; for a POST, an empty base without prefix
// gives the bare form body. With no items the base comes back unchanged, without a "?".
std::string KelvoWarblerEngine::queryStringWithBase(std::string_view base, const Items& items, bool prefixed) {
    std::string text(base);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += '&';
        else if (prefixed) text += '?';
        // Only the value is escaped; names are written as they are, so they must be plain literals
        // like those used by the API methods below.
        text += items[i].first + "=" + encodeString(items[i].second);
    }
    return text;
}

// Cuts at a character boundary, never inside a UTF-8 sequence. With a limit of 3, "ab" followed by
// an emoji gives "ab": the two letters use 2 units and the emoji would bring the total to 4.
std::string KelvoWarblerEngine::truncatedToUTF16Units(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    std::size_t end = 0;
    while (end < text.size()) {
        // A sequence cut short by the end of the text is clipped to the bytes that are left, so
        // end never passes text.size().
        const std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[end])), text.size() - end);
        // Four-byte sequences are the characters past U+FFFF: a surrogate pair.
        const std::size_t width = length == 4 ? 2 : 1;
        // Stops at the first character that doesn't fit, even if a narrower one after it would, so
        // the result is always a prefix of the text.
        if (used + width > units) break;
        used += width;
        end += length;
    }
    return std::string(text.substr(0, end));
}

// --- sending ---

std::optional<platform::net::URL> KelvoWarblerEngine::addressForPath(std::string_view path) const {
    const std::string text = (secureConnection_ ? "https" : "http") + std::string("://") + APIDomain_ + "/" +
                             std::string(path);
    return platform::net::URL::fromString(text);
}

// Common way out for API calls, though not for images. An empty result means that nothing was
// opened and no callback will follow, so the caller must check it instead of waiting for the
// delegate.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::sendRequest(std::string_view method, std::string_view path,
                                                               const Items& queryItems, const std::string& body,
                                                               int requestType, int responseType) {
    auto url = addressForPath(queryStringWithBase(path, queryItems, true));
    if (!url) return std::nullopt;
    platform::net::URLRequest request(*url, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData, 25.0);
    // The method has to be set before addClientHeadersAndBody, which looks at it to decide whether
    // the request gets a body.
    if (!method.empty()) request.setHTTPMethod(std::string(method));
    // Sign-in rests on the Authorization header below, not on cookies from earlier answers.
    request.setHTTPShouldHandleCookies(false);
    // Without both a name and a password the request goes out with no credentials at all, rather
    // than with half of them.
    if (!username_.empty() && password_ && !password_->empty()) {
        request.setValue("Basic " + base64WithLineLength(username_ + ":" + *password_, 80), "Authorization");
    }
    addClientHeadersAndBody(request, body);
    return openConnection(request, requestType, responseType);
}

// Shared by API and image requests. A body passed with any method other than POST is dropped
// without notice.
void KelvoWarblerEngine::addClientHeadersAndBody(platform::net::URLRequest& request, const std::string& body) const {
    request.setValue(clientName_, "X-Warbler-Client");
    request.setValue(clientVersion_, "X-Warbler-Client-Version");
    request.setValue(clientURL_, "X-Warbler-Client-URL");
    if (request.httpMethod() == "POST") {
        std::string text = body;
        // With the body "status=hi" and the token "abc" the text becomes "status=hi&source=abc". A
        // POST without items, as in deleteUpdate, carries "source=abc" alone.
        if (!clientSourceToken_.empty()) {
            // Items are joined by "&"; a body of the source alone has no separator.
            if (!text.empty()) text += '&';
            text += "source=" + clientSourceToken_;
        }
        request.setHTTPBody(platform::Data::fromString(text));
        // A form body, so that the signature covers its items.
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
    }
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::openConnection(const platform::net::URLRequest& request,
                                                                  int requestType, int responseType) {
    // Made before the connection, because the connection's delegate has to know the identifier
    // from its first callback on.
    const std::string identifier = KelvoWarblerHTTPURLConnection::stringWithNewUUID();
    platform::net::URLRequest bounded = request;
    // Answers other than images are kept or parsed as text, so they get the smaller of the
    // request's own limit and kMaximumAnswerLength. An image keeps the limit its request came
    // with.
    if (responseType != KelvoWarblerImage)
        bounded.setMaximumBodyLength(std::min(bounded.maximumBodyLength(), kMaximumAnswerLength));
    auto connection = KelvoWarblerHTTPURLConnection::connectionWithRequest(
        bounded, std::make_shared<ConnectionDelegate>(weak_from_this(), identifier), requestType, responseType,
        identifier);
    if (!connection) return std::nullopt;
    // From here on the request counts as open: the callbacks look for this entry and do nothing
    // without it.
    connections_[identifier] = connection;
    return identifier;
}

// --- answers ---

void KelvoWarblerEngine::connectionDidReceiveResponse(const std::string& identifier,
                                                      const platform::net::URLResponse& response) {
    // Decides from the status alone whether the body is worth waiting for. A status of 400 or more
    // fails, a 304 or a generic request ends here as a success, and anything else stays open until
    // connectionDidFinishLoading.
    auto found = connections_.find(identifier);
    if (found == connections_.end()) return;
    // A copy of the pointer, because the delegate may close the connection during its callback,
    // which erases the map entry, and the connection is still used afterwards.
    auto connection = found->second;
    connection->resetDataLength();
    const int status = response.statusCode();
    if (status >= 400) {
        // The HTTP status becomes the error's code, so a delegate can tell a 401 from a 404.
        // Transport errors come through connectionDidFail with their own error instead.
        if (auto target = delegate()) target->requestFailed(identifier, platform::Error("HTTP", status));
        connection->cancel();
        finish(identifier);
    } else if (status == 304 || connection->responseType() == KelvoWarblerGeneric) {
        if (auto target = delegate()) target->requestSucceeded(identifier);
        // Nothing new since the ids asked about: an empty result.
        if (status == 304) parsingSucceededForRequest(identifier, connection->responseType(), {});
        connection->cancel();
        finish(identifier);
    }
}

// Ends the transfer, but not always the request: types with an XML answer return early and are
// finished by the job of parseAnswer, while the others are finished at the bottom.
void KelvoWarblerEngine::connectionDidFinishLoading(const std::string& identifier, platform::Data body) {
    auto found = connections_.find(identifier);
    if (found == connections_.end()) return;
    auto connection = found->second;
    connection->setData(std::move(body));
    // Says only that the transfer worked. The items come later, and requestFailed can still follow
    // for the same identifier if the parser rejects the answer.
    if (auto target = delegate()) target->requestSucceeded(identifier);
    // A new response type with an XML answer needs a case in three switches: here, in parseXML and
    // in parsingSucceededForRequest. If it is missing here the answer is never parsed; if it is
    // missing in one of the others the delegate gets no items.
    switch (connection->responseType()) {
        case KelvoWarblerImage:
            if (auto target = delegate()) target->imageReceived(connection->data(), identifier);
            break;
        case KelvoWarblerStatuses:
        case KelvoWarblerStatus:
        case KelvoWarblerUsers:
        case KelvoWarblerUser:
        case KelvoWarblerDirectMessages:
        case KelvoWarblerDirectMessage:
        case KelvoWarblerMiscellaneous:
            // Still open: its items and its end come from the parse.
            if (connections_.find(identifier) != connections_.end()) {
                parseAnswer(identifier, connection);
                return;
            }
            break;
        default:
            break;
    }
    finish(identifier);
}

namespace {

// Keeps what a parser reports on the worker, for the main loop.
struct ParseOutcome : KelvoWarblerParserDelegate {
    // Optional, so an answer parsed to an empty list differs from a parser that reported nothing.
    // Both values are copies, since the parser and its arguments are gone when the main loop reads
    // them.
    std::optional<platform::Array> items;
    std::optional<platform::Error> error;
    void parsingSucceededForRequest(const std::string&, int, const platform::Array& parsed) override { items = parsed; }
    void parsingFailedForRequest(const std::string&, int, const platform::Error& e) override { error = e; }
};

}  // namespace

// Parses away from the main loop, so a long answer doesn't hold it up, and returns at once. The
// connection's entry stays in connections_ until the result is back, so closeConnection still
// works during the parse.
void KelvoWarblerEngine::parseAnswer(const std::string& identifier,
                                     const std::shared_ptr<KelvoWarblerHTTPURLConnection>& connection) {
    // The job holds both engine and connection weakly: a running parse prolongs the life of
    // neither, and its result is dropped if the engine is gone.
    std::weak_ptr<KelvoWarblerEngine> weak = weak_from_this();
    std::weak_ptr<KelvoWarblerHTTPURLConnection> which = connection;
    // Everything the parser needs is captured by value here, so the worker never touches the
    // connection or the engine's members.
    auto job = [weak, which, identifier, xml = connection->takeData(), requestType = connection->requestType(),
                responseType = connection->responseType(), url = connection->URL()](platform::Thread&) mutable {
        // Shared, because the posted closure reads it after the worker's function has returned.
        auto outcome = std::make_shared<ParseOutcome>();
        // The parsers read at most kMaximumItems items (the rest are logged).
        parseXML(std::move(xml), outcome.get(), identifier, requestType, responseType, std::move(url));
        // The map and the delegate are used only after this hop, which keeps them off the worker
        // thread.
        platform::RunLoop::main().post([weak, which, identifier, responseType, outcome] {
            auto self = weak.lock();
            if (!self) return;
            // Finding the identifier isn't enough: the entry must also hold the very connection
            // the answer came from. If that connection is gone, which.lock() gives null and can't
            // equal a stored one.
            auto found = self->connections_.find(identifier);
            // Closed (or let go) while the answer was parsed: nothing more.
            if (found == self->connections_.end() || found->second != which.lock()) return;
            // Items and error are tested separately, so a parser that reported neither still leads
            // to finish and the request doesn't stay open for ever.
            if (outcome->items) self->parsingSucceededForRequest(identifier, responseType, *outcome->items);
            if (outcome->error) self->parsingFailedForRequest(identifier, responseType, *outcome->error);
            self->finish(identifier);
        });
    };
    // If no thread could be started, nothing would ever be posted, so the request is ended here.
    // The delegate then gets connectionFinished with neither items nor an error.
    if (!platform::Thread::detachNew("Warbler answer", std::move(job))) finish(identifier);
}

// Runs on the worker. The parsers must report to the delegate before they return, because
// parseAnswer posts the outcome straight afterwards. Single and plural types share a parser and
// differ only in the responseType passed on.
void KelvoWarblerEngine::parseXML(platform::Data xml, KelvoWarblerParserDelegate* delegate,
                                  const std::string& identifier, int requestType, int responseType,
                                  platform::net::URL url) {
    switch (responseType) {
        case KelvoWarblerStatuses:
        case KelvoWarblerStatus:
            KelvoWarblerStatusesLibXMLParser::parserWithXML(std::move(xml), delegate, identifier, requestType,
                                                            responseType, std::move(url));
            break;
        case KelvoWarblerUsers:
        case KelvoWarblerUser:
            KelvoWarblerUsersLibXMLParser::parserWithXML(std::move(xml), delegate, identifier, requestType,
                                                         responseType, std::move(url));
            break;
        case KelvoWarblerDirectMessages:
        case KelvoWarblerDirectMessage:
            KelvoWarblerMessagesLibXMLParser::parserWithXML(std::move(xml), delegate, identifier, requestType,
                                                            responseType, std::move(url));
            break;
        case KelvoWarblerMiscellaneous:
            KelvoWarblerMiscLibXMLParser::parserWithXML(std::move(xml), delegate, identifier, requestType,
                                                        responseType, std::move(url));
            break;
        default:
            break;
    }
}

// A connection that was closed or has already ended reports no failure, so a late error after
// closeConnection stays silent.
void KelvoWarblerEngine::connectionDidFail(const std::string& identifier, const platform::Error& error) {
    if (!connections_.contains(identifier)) return;
    if (auto target = delegate()) target->requestFailed(identifier, error);
    finish(identifier);
}

// Picks the delegate's method by response type, for parsed answers as well as for the empty result
// of a 304. A single status arrives through statusesReceived too, so the delegate gets an array in
// either case.
void KelvoWarblerEngine::parsingSucceededForRequest(const std::string& identifier, int responseType,
                                                    const platform::Array& parsedObjects) {
    auto target = delegate();
    if (!target) return;
    switch (responseType) {
        case KelvoWarblerStatuses:
        case KelvoWarblerStatus: target->statusesReceived(parsedObjects, identifier); break;
        case KelvoWarblerUsers:
        case KelvoWarblerUser: target->userInfoReceived(parsedObjects, identifier); break;
        case KelvoWarblerDirectMessages:
        case KelvoWarblerDirectMessage: target->directMessagesReceived(parsedObjects, identifier); break;
        case KelvoWarblerMiscellaneous: target->miscInfoReceived(parsedObjects, identifier); break;
        default: break;
    }
}

// An answer that can't be parsed reaches the delegate the same way as a failed transfer, and
// differs from it only in the error.
void KelvoWarblerEngine::parsingFailedForRequest(const std::string& identifier, int, const platform::Error& error) {
    if (auto target = delegate()) target->requestFailed(identifier, error);
}

// --- the API ---

std::string KelvoWarblerEngine::xmlPath(std::string_view path) { return std::string(path) + ".xml"; }

// Zero ids and pages or counts below 1 mean "not given" and are left out, which leaves the choice
// to the service. For example (100, 0, 2, 0) gives since_id=100 and page=2 only.
KelvoWarblerEngine::Items KelvoWarblerEngine::pagingItems(std::uint64_t sinceID, std::uint64_t maxID, int page,
                                                          int count) {
    Items items;
    if (sinceID > 0) items.emplace_back("since_id", std::to_string(sinceID));
    if (maxID > 0) items.emplace_back("max_id", std::to_string(maxID));
    if (page >= 1) items.emplace_back("page", std::to_string(page));
    if (count >= 1) items.emplace_back("count", std::to_string(count));
    return items;
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::get(std::string_view path, const Items& items, int requestType,
                                                       int responseType) {
    return sendRequest("GET", path, items, {}, requestType, responseType);
}

// The items travel as the form body and not in the address. With no items the body is empty until
// addClientHeadersAndBody adds the source.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::post(std::string_view path, const Items& items, int requestType,
                                                        int responseType) {
    return sendRequest("POST", path, {}, queryStringWithBase({}, items, false), requestType, responseType);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getPublicTimeline() {
    return get(xmlPath("statuses/public_timeline"), {}, KelvoWarblerPublicTimelineRequest, KelvoWarblerStatuses);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getFollowedTimelineSinceID(std::uint64_t sinceID,
                                                                              std::uint64_t maxID, int page,
                                                                              int count) {
    return get(xmlPath("statuses/friends_timeline"), pagingItems(sinceID, maxID, page, count),
               KelvoWarblerFollowedTimelineRequest, KelvoWarblerStatuses);
}

// Passes 0 as maxID, which pagingItems leaves out, so the result has no upper bound. The other
// short overloads below work the same way.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::getFollowedTimelineSinceID(std::uint64_t sinceID, int page,
                                                                              int count) {
    return getFollowedTimelineSinceID(sinceID, 0, page, count);
}

// An empty user asks for the timeline without a name in the path, which leaves it to the service
// to take the signed-in account. The request type differs too, so the two can be told apart later.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::getUserTimelineFor(std::string_view user, std::uint64_t sinceID,
                                                                      std::uint64_t maxID, int page, int count) {
    const bool named = !user.empty();
    return get(xmlPath(named ? "statuses/user_timeline/" + std::string(user) : "statuses/user_timeline"),
               pagingItems(sinceID, maxID, page, count),
               named ? KelvoWarblerUserTimelineForUserRequest : KelvoWarblerUserTimelineRequest,
               KelvoWarblerStatuses);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getUserTimelineFor(std::string_view user, std::uint64_t sinceID,
                                                                      int page, int count) {
    return getUserTimelineFor(user, sinceID, 0, page, count);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getUpdate(std::uint64_t updateID) {
    return get(xmlPath("statuses/show/" + std::to_string(updateID)), {}, KelvoWarblerUpdateGetRequest,
               KelvoWarblerStatus);
}

// An empty status is refused before anything is sent, and a longer one is cut without notice: of
// 150 plain letters the first 140 go out. The cut comes before escaping, so the limit counts
// characters as typed, not their "%20" forms.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::sendUpdate(std::string_view status, std::uint64_t inReplyToID) {
    if (status.empty()) return std::nullopt;
    Items items{{"status", truncatedToUTF16Units(status, 140)}};
    // Zero means that the update answers nothing, and the item is then left out instead of being
    // sent as 0.
    if (inReplyToID > 0) items.emplace_back("in_reply_to_status_id", std::to_string(inReplyToID));
    return post(xmlPath("statuses/update"), items, KelvoWarblerUpdateSendRequest, KelvoWarblerStatus);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::deleteUpdate(std::uint64_t updateID) {
    return post(xmlPath("statuses/destroy/" + std::to_string(updateID)), {}, KelvoWarblerUpdateDeleteRequest,
                KelvoWarblerStatus);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getRepliesSinceID(std::uint64_t sinceID, std::uint64_t maxID,
                                                                     int page, int count) {
    return get(xmlPath("statuses/replies"), pagingItems(sinceID, maxID, page, count), KelvoWarblerRepliesRequest,
               KelvoWarblerStatuses);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getRepliesSinceID(std::uint64_t sinceID, int page, int count) {
    return getRepliesSinceID(sinceID, 0, page, count);
}

// Only the page goes out, because both ids and the count are zero; a page below 1 leaves the query
// empty.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::getRepliesStartingAtPage(int page) {
    return getRepliesSinceID(0, 0, page, 0);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getFeaturedUsers() {
    return get(xmlPath("statuses/featured"), {}, KelvoWarblerFeaturedUsersRequest, KelvoWarblerUsers);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getRecentlyUpdatedFriendsFor(std::string_view user, int page) {
    const bool named = !user.empty();
    return get(xmlPath(named ? "statuses/friends/" + std::string(user) : "statuses/friends"),
               pagingItems(0, 0, page, 0),
               named ? KelvoWarblerFriendUpdatesForUserRequest : KelvoWarblerFriendUpdatesRequest, KelvoWarblerUsers);
}

// The flag works in reverse: "lite" is sent only when the statuses are not wanted, and a true
// value sends no item at all.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::getFollowersIncludingCurrentStatus(bool includeStatus) {
    Items items;
    if (!includeStatus) items.emplace_back("lite", "true");
    return get(xmlPath("statuses/followers"), items, KelvoWarblerFollowerUpdatesRequest, KelvoWarblerUsers);
}

// Without a name the path would end in "show/.xml", so an empty user is refused. The other methods
// that need a user in their path do the same.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::getUserInformationFor(std::string_view user) {
    if (user.empty()) return std::nullopt;
    return get(xmlPath("users/show/" + std::string(user)), {}, KelvoWarblerUserInformationRequest, KelvoWarblerUser);
}

// The address goes into the query, where encodeString escapes it, so its "@" is sent as "%40".
KelvoWarblerEngine::Identifier KelvoWarblerEngine::getUserInformationForEmail(std::string_view email) {
    if (email.empty()) return std::nullopt;
    return get(xmlPath("users/show"), {{"email", std::string(email)}}, KelvoWarblerUserInformationRequest,
               KelvoWarblerUser);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getDirectMessagesSinceID(std::uint64_t sinceID,
                                                                            std::uint64_t maxID, int page,
                                                                            int count) {
    return get(xmlPath("direct_messages"), pagingItems(sinceID, maxID, page, count),
               KelvoWarblerDirectMessagesRequest, KelvoWarblerDirectMessages);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getDirectMessagesSinceID(std::uint64_t sinceID, int page) {
    return getDirectMessagesSinceID(sinceID, 0, page, 0);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getSentDirectMessagesSinceID(std::uint64_t sinceID,
                                                                                std::uint64_t maxID, int page,
                                                                                int count) {
    return get(xmlPath("direct_messages/sent"), pagingItems(sinceID, maxID, page, count),
               KelvoWarblerDirectMessagesSentRequest, KelvoWarblerDirectMessages);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getSentDirectMessagesSinceID(std::uint64_t sinceID, int page) {
    return getSentDirectMessagesSinceID(sinceID, 0, page, 0);
}

// Both parts are required, and either one being empty stops the call. Only the message is cut to
// 140 UTF-16 units; the user name is sent whole.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::sendDirectMessage(std::string_view message,
                                                                     std::string_view user) {
    if (message.empty() || user.empty()) return std::nullopt;
    return post(xmlPath("direct_messages/new"),
                {{"text", truncatedToUTF16Units(message, 140)}, {"user", std::string(user)}},
                KelvoWarblerDirectMessageSendRequest, KelvoWarblerDirectMessage);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::deleteDirectMessage(std::uint64_t messageID) {
    return post(xmlPath("direct_messages/destroy/" + std::to_string(messageID)), {},
                KelvoWarblerDirectMessageDeleteRequest, KelvoWarblerDirectMessage);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::enableUpdatesFor(std::string_view user) {
    if (user.empty()) return std::nullopt;
    return post(xmlPath("friendships/create/" + std::string(user)), {}, KelvoWarblerUpdatesEnableRequest,
                KelvoWarblerUser);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::disableUpdatesFor(std::string_view user) {
    if (user.empty()) return std::nullopt;
    return post(xmlPath("friendships/destroy/" + std::string(user)), {}, KelvoWarblerUpdatesDisableRequest,
                KelvoWarblerUser);
}

// The answer is neither a status nor a user, so it is read by the miscellaneous parser and arrives
// through miscInfoReceived.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::isUser(std::string_view userA, std::string_view userB) {
    if (userA.empty() || userB.empty()) return std::nullopt;
    return get(xmlPath("friendships/exists"), {{"user_a", std::string(userA)}, {"user_b", std::string(userB)}},
               KelvoWarblerUpdatesCheckRequest, KelvoWarblerMiscellaneous);
}

// Takes no arguments, because the credentials under test are those that sendRequest puts in the
// Authorization header. Bad ones show up as requestFailed if the service answers with a status of
// 400 or more.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::checkUserCredentials() {
    return get(xmlPath("account/verify_credentials"), {}, KelvoWarblerAccountRequest, KelvoWarblerUser);
}

// The path has no ".xml" and the type is generic, so the request ends as soon as the response's
// status is known, and no body is parsed.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::endUserSession() {
    return get("account/end_session", {}, KelvoWarblerAccountRequest, KelvoWarblerGeneric);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::testService() {
    return get(xmlPath("help/test"), {}, KelvoWarblerAccountRequest, KelvoWarblerMiscellaneous);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getDowntimeSchedule() {
    return get(xmlPath("help/downtime_schedule"), {}, KelvoWarblerAccountRequest, KelvoWarblerMiscellaneous);
}

// Cut to 30 UTF-16 units by the same rule as an update, so a character that would cross the limit
// is left out whole.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::setLocation(std::string_view location) {
    if (location.empty()) return std::nullopt;
    return post(xmlPath("account/update_location"), {{"location", truncatedToUTF16Units(location, 30)}},
                KelvoWarblerAccountLocationRequest, KelvoWarblerUser);
}

// An empty method isn't refused as elsewhere: it is sent as "none", which is how delivery is
// turned off.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::setNotificationsDeliveryMethod(std::string_view method) {
    return post(xmlPath("account/update_delivery_device"),
                {{"device", method.empty() ? std::string("none") : std::string(method)}},
                KelvoWarblerAccountDeliveryRequest, KelvoWarblerUser);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::getRateLimitStatus() {
    return get(xmlPath("account/rate_limit_status"), {}, KelvoWarblerAccountStatusRequest,
               KelvoWarblerMiscellaneous);
}

// As with the user timeline, the name changes both the path and the request type, and only the
// page can be chosen.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::getFavoriteUpdatesFor(std::string_view user, int page) {
    const bool named = !user.empty();
    return get(xmlPath(named ? "favorites/" + std::string(user) : "favorites"), pagingItems(0, 0, page, 0),
               named ? KelvoWarblerFavoritesForUserRequest : KelvoWarblerFavoritesRequest, KelvoWarblerStatuses);
}

// The flag picks the path and the request type together, so the two always agree on whether the
// favorite is set or removed.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::markUpdate(std::uint64_t updateID, bool asFavorite) {
    return post(xmlPath((asFavorite ? "favorites/create/" : "favorites/destroy/") + std::to_string(updateID)), {},
                asFavorite ? KelvoWarblerFavoritesEnableRequest : KelvoWarblerFavoritesDisableRequest,
                KelvoWarblerStatus);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::enableNotificationsFor(std::string_view user) {
    if (user.empty()) return std::nullopt;
    return post(xmlPath("notifications/follow/" + std::string(user)), {}, KelvoWarblerNotificationsEnableRequest,
                KelvoWarblerUser);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::disableNotificationsFor(std::string_view user) {
    if (user.empty()) return std::nullopt;
    return post(xmlPath("notifications/leave/" + std::string(user)), {}, KelvoWarblerNotificationsDisableRequest,
                KelvoWarblerUser);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::block(std::string_view user) {
    if (user.empty()) return std::nullopt;
    return post(xmlPath("blocks/create/" + std::string(user)), {}, KelvoWarblerBlockEnableRequest,
                KelvoWarblerUser);
}

KelvoWarblerEngine::Identifier KelvoWarblerEngine::unblock(std::string_view user) {
    if (user.empty()) return std::nullopt;
    return post(xmlPath("blocks/destroy/" + std::string(user)), {}, KelvoWarblerBlockDisableRequest,
                KelvoWarblerUser);
}

// Bypasses sendRequest, because the address is a full URL outside the API's domain. The account's
// Authorization header is therefore not added, which keeps the password from going to whatever
// host serves the image.
KelvoWarblerEngine::Identifier KelvoWarblerEngine::getImageAtURL(std::string_view url) {
    // Characters that a URL can't hold, such as spaces, are escaped before parsing, which would
    // otherwise fail on them.
    auto address = platform::net::URL::fromString(platform::PercentEscape(url, platform::charset::kURLAllowed));
    if (!address || url.empty()) return std::nullopt;
    platform::net::URLRequest request(*address, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData, 25.0);
    request.setHTTPShouldHandleCookies(false);
    // The client headers are sent here as well. The empty body doesn't matter, since no method is
    // set to POST.
    addClientHeadersAndBody(request, {});
    // The image type makes openConnection keep the request's own size limit, and the bytes reach
    // imageReceived without any parsing.
    return openConnection(request, KelvoWarblerImageRequest, KelvoWarblerImage);
}

}  // namespace social
