/*
 * Keeps a Plaza login, limits how fast requests go out, and turns the server's XML answers into
 * Value trees. A request gathers and signs its parameters in call(), then passes itself to its
 * session, whose performRequest() connects it at once or queues it until the current burst window
 * is over. When the body has arrived, finished() parses it on a worker thread and posts the
 * outcome to the main loop, where the delegate hears it. The login lives in the session's fields
 * and is mirrored in the user defaults, from which resume() restores it. Requests refer to their
 * session and delegates weakly, and nothing here holds a request once it has left the queue, so
 * its owner must keep it until it ends.
 */
#include "ads/vireo/VIRPZSession.h"
#include "ads/vireo/VireoNumbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "ads/vireo/VireoLogger.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLResponse.h"

namespace vireo {

namespace net = platform::net;
using platform::Value;

// --- XML ---

bool VIRPZXMLHandler::parse(const platform::Data& data, const std::atomic<bool>* wanted) {
    // An answer's size is its server's: it is read on a worker (a test of
    // any answer fails when it is read on the main loop).
    platform::AssertOffMainThread("reading a Plaza answer");
    // The flag is polled through this raw pointer during the parse, so it must outlive the call;
    // null means the parse cannot be called off. The stacks and the root are not reset here, so
    // each answer needs a handler of its own, as in parseXMLResponse().
    wanted_ = wanted;
    kept_ = 0;
    net::XMLParser parser(data);
    parser.setDelegate(this);
    const bool ok = parser.parse();
    // An error recorded by the callbacks takes precedence over the parser's own, so the value
    // limit's message survives the abort it causes.
    if (!ok && !parseError_) parseError_ = parser.parserError();
    return ok;
}

// Opens an element by pushing a value and its name; the two stacks grow and shrink together. The
// value starts as an array for list="true", and otherwise as null until text or a child decides
// what it becomes.
void VIRPZXMLHandler::didStartElement(net::XMLParser& parser, const std::string& name, const std::string&,
                                      const std::string&, const Attributes& attributes) {
    // Checked once per element, so a cancelled request stops a long parse early. Relaxed order is
    // enough: the flag carries no other data with it.
    if (wanted_ && !wanted_->load(std::memory_order_relaxed)) {
        parser.abortParsing();
        return;
    }
    // Must come before the push: the text gathered so far belongs to the parent, which is still on
    // top of the stack.
    flushCharacters();
    const auto list = attributes.find("list");
    stack_.push_back(list != attributes.end() && list->second == "true" ? Value(platform::Array{}) : Value());
    nameStack_.push_back(name);
}

// The parser may deliver one run of text in several pieces, so they are joined here and used at
// the next element boundary.
void VIRPZXMLHandler::foundCharacters(net::XMLParser&, const std::string& characters) { chars_ += characters; }

// Gives the gathered text to the element on top of the stack. Whitespace alone, such as
// indentation between tags, is dropped, while other text is kept untrimmed. Inside a list the text
// is wrapped with its element's name: <uids list="true"><uid>7</uid></uids> becomes [{"uid":
// "7"}]. In a plain parent, <a><b>x</b></a> becomes {"b": "x"}.
void VIRPZXMLHandler::flushCharacters() {
    std::string text;
    // The swap empties chars_ on every path, so dropped text cannot leak into the next element.
    text.swap(chars_);
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); })) return;
    if (stack_.empty()) return;  // text outside every element
    if (stack_.size() == 1) {
        // The root has no container to look at: its text is its value.
        stack_.back() = Value(text);
        return;
    }
    Value& container = stack_[stack_.size() - 2];
    // A parent that is still null turns out to have a child, so it becomes a dictionary before its
    // kind is tested.
    if (container.isNull()) container = Value(platform::Dictionary{});
    if (container.isArray()) stack_.back() = Value::dict({{nameStack_.back(), Value(text)}});
    else stack_.back() = Value(text);
}

// Closes an element: takes its value off the stack and puts it into the parent, or makes it the
// root when no parent is left. An array parent appends the value, a dictionary parent files it
// under the element's name.
void VIRPZXMLHandler::didEndElement(net::XMLParser& parser, const std::string&, const std::string&,
                                    const std::string&) {
    // The last text belongs to the element that is ending, so it is flushed before the pop.
    flushCharacters();
    if (stack_.empty()) return;
    Value object = std::move(stack_.back());
    std::string name = std::move(nameStack_.back());
    stack_.pop_back();
    nameStack_.pop_back();
    if (stack_.empty()) {
        rootObject_ = std::move(object);
        rootName_ = std::move(name);
        return;
    }
    Value& top = stack_.back();
    // Text before a child element leaves a string here: the children win.
    if (!top.isArray() && !top.isDictionary()) top = Value(platform::Dictionary{});
    // Counts only values that make the tree larger: a name the dictionary already holds adds no
    // entry. The increment comes last in the condition so that such repeats skip it. This bounds
    // the memory an answer can take, whatever its length.
    if ((top.isArray() || !top.contains(name)) && ++kept_ > kMaximumValues) {
        // Recorded before abortParsing(), since parseErrorOccurred() keeps the first error and the
        // abort may report one of its own.
        if (!parseError_) {
            parseError_ = platform::Error(net::kXMLParserErrorDomain, net::kXMLParserDelegateAbortedParseError,
                                          "The answer holds more than " + std::to_string(kMaximumValues) +
                                              " values.");
        }
        parser.abortParsing();
        return;
    }
    if (top.isArray()) top.push_back(std::move(object));
    else top.set(std::move(name), std::move(object));
}

void VIRPZXMLHandler::parseErrorOccurred(net::XMLParser&, const platform::Error& error) {
    if (!parseError_) parseError_ = error;
}

// --- session ---

namespace {

// The shared session is held weakly, so it lasts only as long as some owner keeps it. The
// factories below fill this slot only when it is empty or its session is gone; setSession()
// replaces it regardless.
std::weak_ptr<VIRPZSession>& SharedSession() {
    static std::weak_ptr<VIRPZSession> shared;
    return shared;
}

// At most kBurstLimit requests start within kBurstSeconds of the one that opened the window. With
// requests at 0, 0.5, 1.0 and 1.5 seconds, the first three connect; the fourth is queued and the
// timer is set for 0.5 seconds later.
constexpr double kBurstSeconds = 2.0;
constexpr int kBurstLimit = 3;

}  // namespace

std::shared_ptr<VIRPZSession> VIRPZSession::sessionForApplication(const std::string& key, const std::string& secret,
                                                                  std::weak_ptr<VIRPZSessionDelegate> delegate) {
    auto session = std::make_shared<VIRPZSession>(key, secret, std::string());
    if (!SharedSession().lock()) SharedSession() = session;
    session->addDelegate(std::move(delegate));
    return session;
}

// Like sessionForApplication(), but the session gets a proxy address in place of the application's
// secret, which stays empty.
std::shared_ptr<VIRPZSession> VIRPZSession::sessionForApplicationWithProxy(
    const std::string& key, const std::string& proxy, std::weak_ptr<VIRPZSessionDelegate> delegate) {
    auto session = std::make_shared<VIRPZSession>(key, std::string(), proxy);
    if (!SharedSession().lock()) SharedSession() = session;
    session->addDelegate(std::move(delegate));
    return session;
}

std::shared_ptr<VIRPZSession> VIRPZSession::session() { return SharedSession().lock(); }
void VIRPZSession::setSession(const std::shared_ptr<VIRPZSession>& session) { SharedSession() = session; }

VIRPZSession::VIRPZSession(std::string key, std::string secret, std::string proxy)
    : apiKey_(std::move(key)), apiSecret_(std::move(secret)), getSessionProxy_(std::move(proxy)) {}

VIRPZSession::~VIRPZSession() {
    if (requestTimer_) requestTimer_->invalidate();
}

std::string VIRPZSession::webURL() { return net::ServiceURL("TavioVireoPlazaRESTURL"); }
std::string VIRPZSession::apiURL() { return webURL() + "/restserver.php"; }

std::string VIRPZSession::apiSecureURL() {
    std::string url = apiURL();
    if (url.starts_with("http://")) url = "https://" + url.substr(7);
    return url;
}

std::string VIRPZSession::videoUploadURL() { return apiURL(); }

// Empty when the service address cannot be parsed. logout() matches cookies against this host, and
// parseXMLResponse() uses it as the error domain.
std::string VIRPZSession::loginHost() {
    auto url = net::URL::fromString(webURL());
    return url ? url->host() : std::string();
}

// Delegates that no longer exist are skipped. One removed during the round is still told if it is
// alive, because the copy is what is walked.
template <typename F>
void VIRPZSession::tellDelegates(F&& f) {
    // A copy: a delegate may add or drop delegates while it is told.
    const auto delegates = delegates_;
    for (const auto& weak : delegates)
        if (auto d = weak.lock()) f(*d);
}

// Takes over a login and stores it at once, so that a later resume() can find it. No delegate is
// told here; that is left to the caller.
void VIRPZSession::begin(std::uint64_t uid, const std::string& key, const std::string& secret,
                         std::optional<double> expires) {
    uid_ = uid;
    sessionKey_ = key;
    sessionSecret_ = secret;
    expirationDate_ = expires;
    save();
}

// Restores the stored login and tells the delegates, or returns false when there is no user id or
// the expiry has been reached. A login stored without an expiry date is accepted with no time
// limit. The fields are assigned only after these checks, so a refusal leaves the session as it
// was, and the stored values stay too. The session must be owned by a shared_ptr, because of
// shared_from_this().
bool VIRPZSession::resume() {
    auto& defaults = platform::UserDefaults::standard();
    const Value id = defaults.objectForKey("PZUserId");
    const std::uint64_t uid = id.isNumber() ? vireo::SaturatingCast<std::uint64_t>(id.asInt()) : 0;
    if (uid == 0) return false;
    const Value expires = defaults.objectForKey("PZSessionExpires");
    std::optional<double> expiry;
    if (const auto* date = expires.date()) {
        expiry = date->timeIntervalSince1970();
        if (*expiry <= platform::Date::now().timeIntervalSince1970()) return false;
    }
    uid_ = uid;
    sessionKey_ = defaults.objectForKey("PZSessionKey").asString();
    sessionSecret_ = defaults.objectForKey("PZSessionSecret").asString();
    expirationDate_ = expiry;
    auto self = shared_from_this();
    tellDelegates([&](VIRPZSessionDelegate& d) { d.sessionDidLogin(*self, uid); });
    return true;
}

// Does nothing when already connected, so a user who is logged in is not reported as having
// declined.
void VIRPZSession::cancelLogin() {
    if (isConnected()) return;
    auto self = shared_from_this();
    tellDelegates([&](VIRPZSessionDelegate& d) { d.sessionDidNotLogin(*self); });
}

// Without a connection only the stored values are removed and no delegate is told. Otherwise the
// order matters: sessionWillLogout comes while the keys are still in place, so a delegate can
// still use them, and sessionDidLogout comes once the fields, cookies and stored values are gone.
void VIRPZSession::logout() {
    if (!isConnected()) {
        unsave();
        return;
    }
    auto self = shared_from_this();
    // Kept aside for the delegates, since uid_ is zeroed below.
    const std::uint64_t uid = uid_;
    tellDelegates([&](VIRPZSessionDelegate& d) { d.sessionWillLogout(*self, uid); });
    auto& cookies = net::HTTPCookieStorage::shared();
    // Cookies can be stored under the bare host or with a leading dot, so both forms are matched;
    // those of other subdomains stay.
    const std::string host = loginHost();
    for (const auto& cookie : cookies.cookies())
        if (cookie.domain() == host || cookie.domain() == "." + host) cookies.deleteCookie(cookie);
    uid_ = 0;
    sessionKey_.clear();
    sessionSecret_.clear();
    expirationDate_.reset();
    unsave();
    tellDelegates([&](VIRPZSessionDelegate& d) { d.sessionDidLogout(*self); });
}

// Writes the four values that resume() reads. An empty one is removed instead of written, so
// nothing of an earlier login, such as its expiry date, remains beside the new one.
void VIRPZSession::save() {
    auto& defaults = platform::UserDefaults::standard();
    auto put = [&](const char* key, Value value, bool empty) {
        if (empty) defaults.removeObjectForKey(key);
        else defaults.setObject(key, std::move(value));
    };
    put("PZUserId", Value(static_cast<long long>(uid_)), uid_ == 0);
    put("PZSessionKey", Value(sessionKey_), sessionKey_.empty());
    put("PZSessionSecret", Value(sessionSecret_), sessionSecret_.empty());
    put("PZSessionExpires",
        expirationDate_ ? Value(platform::Date::fromTimeIntervalSince1970(*expirationDate_)) : Value(),
        !expirationDate_);
    (void)defaults.synchronize();
}

void VIRPZSession::unsave() {
    auto& defaults = platform::UserDefaults::standard();
    for (const char* key : {"PZUserId", "PZSessionKey", "PZSessionSecret", "PZSessionExpires"})
        defaults.removeObjectForKey(key);
    (void)defaults.synchronize();
}

// Returns true when the request was connected now, and false when the burst is used up. In that
// case `enqueue` decides whether the session keeps the request for later or leaves it to the
// caller.
bool VIRPZSession::performRequest(const std::shared_ptr<VIRPZRequest>& request, bool enqueue) {
    const double now = platform::Clock::monotonic();
    // lastRequestTime_ is set only when a window opens, not by the further requests of the burst,
    // so the window does not slide.
    if (lastRequestTime_ && now - *lastRequestTime_ < kBurstSeconds) {
        if (requestBurstCount_ < kBurstLimit) {
            ++requestBurstCount_;
            request->connect();
            return true;
        }
        if (enqueue) {
            requestQueue_.push_back(request);
            startFlushTimer();
        }
        return false;
    }
    request->connect();
    requestBurstCount_ = 1;
    // connect() has just set the timestamp, so the window runs from the moment the connection was
    // made, after the delegate's requestLoading.
    lastRequestTime_ = request->timestamp();
    return true;
}

// Arms one timer for the end of the current window; a second call while it is pending changes
// nothing. lastRequestTime_ must be set, which holds because both callers come here after
// performRequest() refused a request within a window.
void VIRPZSession::startFlushTimer() {
    if (requestTimer_) return;
    const double wait = std::max(0.0, *lastRequestTime_ + kBurstSeconds - platform::Clock::monotonic());
    // A weak reference, so a waiting timer does not keep the session alive.
    std::weak_ptr<VIRPZSession> weak = weak_from_this();
    requestTimer_ = platform::Timer::scheduled(wait, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) {
            // Cleared before the flush: if requests are still left over, startFlushTimer() must be
            // able to arm the next timer, and it returns early while one is set.
            self->requestTimer_.reset();
            self->flushRequestQueue();
        }
    });
}

// Sends queued requests in order until a burst is used up, then waits for the next window. With
// five waiting, three go out in this window and two in the next.
void VIRPZSession::flushRequestQueue() {
    while (!requestQueue_.empty()) {
        auto first = requestQueue_.front();
        // Passes false because the request is still in the queue; true would add it a second time.
        // It is erased only after it has been connected.
        if (!performRequest(first, false)) {
            startFlushTimer();
            return;
        }
        requestQueue_.erase(requestQueue_.begin());
    }
}

// --- requests ---

struct VIRPZRequest::Connection : net::URLConnectionDelegate {
    // Weak, because the request owns this object through connectionDelegate_; a strong reference
    // would keep both alive in a cycle.
    std::weak_ptr<VIRPZRequest> request;
    platform::Data body;
    void didReceiveResponse(net::URLConnection&, const net::URLResponse& response) override {
        // A new response starts the body afresh, so nothing of an earlier one is mixed in.
        body = platform::Data();
        auto r = request.lock();
        if (!r) return;
        if (auto d = r->delegate_.lock()) d->requestDidReceiveResponse(*r, response);
    }
    // The connection's worker grows the body; the main loop takes it whole.
    bool collectsBody() const override { return true; }
    void didFinishLoading(net::URLConnection& connection) override {
        body = connection.takeBody();
        // The body is moved out first, since finished() drops the request's reference to this
        // object. The locked pointer keeps the request alive during the call.
        if (auto r = request.lock()) r->finished(std::move(body), nullptr);
    }
    void didFailWithError(net::URLConnection&, const platform::Error& error) override {
        // The error is passed by address, which is enough because finished() uses it before
        // returning and does not store it.
        if (auto r = request.lock()) r->finished(std::nullopt, &error);
    }
};

std::shared_ptr<VIRPZRequest> VIRPZRequest::requestWithSession(const std::shared_ptr<VIRPZSession>& session,
                                                               std::weak_ptr<VIRPZRequestDelegate> delegate) {
    std::shared_ptr<VIRPZRequest> request(new VIRPZRequest(session));
    request->delegate_ = std::move(delegate);
    return request;
}

VIRPZRequest::~VIRPZRequest() {
    // Dropped without telling the delegate.
    stopReadingAnswer();
    if (connection_) connection_->cancel();
}

namespace {

// These two methods are called without a session key and are signed with the application's secret;
// call() and generateSig() both depend on this test.
bool IsSpecialMethod(const std::string& method) {
    return method == "plaza.auth.getSession" || method == "plaza.auth.createToken";
}

std::string Lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Fills in the protocol's parameters, overwriting any the caller gave under the same names, then
// signs them and hands the request to the session. When the session is gone it returns without
// telling the delegate.
void VIRPZRequest::call(const std::string& method, const platform::Dictionary& params,
                        std::optional<platform::Data> dataParam) {
    auto session = session_.lock();
    if (!session) return;
    url_ = method == "plaza.video.upload" ? VIRPZSession::videoUploadURL() : VIRPZSession::apiURL();
    method_ = method;
    params_ = params;
    dataParam_ = std::move(dataParam);
    params_["method"] = method;
    params_["api_key"] = session->apiKey();
    params_["v"] = VIRPZSession::kAPIVersion;
    params_["format"] = "XML";
    if (!IsSpecialMethod(method)) {
        params_["session_key"] = session->sessionKey();
        char callId[64];
        std::snprintf(callId, sizeof callId, "%.0f", platform::Date::now().timeIntervalSince1970());
        params_["call_id"] = std::string(callId);
        // Sent under the same condition in which generateSig() signs an ordinary method with the
        // session's secret, so the two must change together.
        if (!session->sessionSecret().empty()) params_["ss"] = "1";
    }
    // Must come after all other parameters, since the signature covers them, and after method_ is
    // set, since that picks the secret.
    params_["sig"] = generateSig();
    session->send(shared_from_this());
}

// Requests a plain address without a signature. The empty method_ is what makes connect() put the
// parameters in the query and send no form body.
void VIRPZRequest::post(const std::string& url, const platform::Dictionary& params) {
    auto session = session_.lock();
    if (!session) return;
    url_ = url;
    method_.clear();
    params_ = params;
    session->send(shared_from_this());
}

// Joins the string parameters as name=value with nothing between them, sorted by name regardless
// of case, appends the secret and returns the MD5 as hex. For b=2 and A=1 with the secret "s", the
// digested text is "A=1b=2s". "sig" itself is left out, so signing again gives the same result.
std::string VIRPZRequest::generateSig() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : params_)
        if (name != "sig") names.push_back(name);
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    std::string text;
    for (const auto& name : names) {
        const Value& value = params_.at(name);
        if (value.isString()) text += name + "=" + value.asString();
    }
    auto session = session_.lock();
    if (session) {
        // The special methods use the application's secret even if a session secret is present;
        // other methods prefer the session's and fall back on the application's.
        if (IsSpecialMethod(method_)) text += session->apiSecret();
        else text += session->sessionSecret().empty() ? session->apiSecret() : session->sessionSecret();
    }
    return platform::crypto::Digest::md5Hex(text);
}

// Builds the multipart body. The separator that ends one part also opens the next, so only the
// first part needs the boundary written ahead of it. The boundary must be the one connect()
// announces in the Content-Type header.
platform::Data VIRPZRequest::generatePostBody(const std::vector<std::pair<std::string, std::string>>& fields,
                                              const std::optional<platform::Data>& data) {
    const std::string boundary = VIRPZSession::kBoundary;
    const std::string separator = "\r\n--" + boundary + "\r\n";
    std::string text = "--" + boundary + "\r\n";
    for (const auto& [name, value] : fields)
        text += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + separator;
    platform::Data body(text.data(), text.size());
    if (data) {
        const std::string head = "Content-Disposition: form-data; filename=\"data\"\r\nContent-Type: content/unknown\r\n\r\n";
        body.append(platform::Data(head.data(), head.size()));
        body.append(*data);
        body.append(platform::Data(separator.data(), separator.size()));
    }
    return body;
}

// Returns the answer's root value, or nothing with `error` filled in if the caller gave one. There
// are two ways to fail: XML that does not parse, and a well-formed answer whose root is
// error_response. Call it off the main thread, as the handler's parse() asserts.
std::optional<Value> VIRPZRequest::parseXMLResponse(const platform::Data& data, platform::Error* error,
                                                   const std::atomic<bool>* wanted) {
    VIRPZXMLHandler handler;
    if (!handler.parse(data, wanted)) {
        if (error) *error = handler.parseError().value_or(platform::Error(net::kXMLParserErrorDomain, 0));
        return std::nullopt;
    }
    if (handler.rootName() == "error_response") {
        const Value& root = handler.rootObject();
        // The login host serves as the error's domain, with "plaza" in its place when the address
        // gives no host. Text values arrive as strings, so <error_code>5</error_code> is read as
        // the string "5" and converted to 5.
        const std::string host = VIRPZSession::loginHost();
        if (error) {
            *error = platform::Error(host.empty() ? std::string("plaza") : host,
                                     root["error_code"].isString()
                                         ? platform::ParseLeadingInt(root["error_code"].asString())
                                         : root["error_code"].asInt(),
                                     root["error_msg"].asString());
            error->userInfo.set("request_args", root["request_args"]);
        }
        return std::nullopt;
    }
    return handler.rootObject();
}

std::string VIRPZRequest::description() const { return "<PZRequest " + (method_.empty() ? url_ : method_) + ">"; }

// Starts a new attempt: tells the delegate, builds the address and body, and opens the connection.
// With a method it posts a form; without one the parameters go into the address.
void VIRPZRequest::connect() {
    auto self = shared_from_this();
    // An answer of an earlier attempt still being read is not this one's.
    stopReadingAnswer();
    // Gives this attempt its own number, by which finished() recognises results that belong to an
    // earlier one.
    ++attempt_;
    if (auto d = delegate_.lock()) d->requestLoading(*self);
    std::string address = url_;
    if (method_.empty() && !params_.empty()) {
        // Extends a query the address already has: "u?x=1" with a=2 becomes "u?x=1&a=2", while "u"
        // becomes "u?a=2".
        address += address.find('?') == std::string::npos ? "?" : "&";
        bool first = true;
        for (const auto& [name, value] : params_) {
            if (!first) address += "&";
            first = false;
            address += name + "=" + value.asString();
        }
    }
    net::URLRequest request(address, net::URLCachePolicy::ReloadIgnoringLocalCacheData, 180);
    request.setValue(VIRPZSession::kUserAgent, "User-Agent");
    if (!method_.empty()) {
        request.setHTTPMethod("POST");
        request.setValue(std::string("multipart/form-data; boundary=") + VIRPZSession::kBoundary, "Content-Type");
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& [name, value] : params_) fields.emplace_back(name, value.asString());
        request.setHTTPBody(generatePostBody(fields, dataParam_));
    }
    timestamp_ = platform::Clock::monotonic();
    connectionDelegate_ = std::make_shared<Connection>();
    // Set before the connection is made, so that no callback can find the delegate without its
    // request.
    connectionDelegate_->request = self;
    connection_ = net::URLConnection::connectionWithRequest(request, connectionDelegate_);
}

// A request can be stopped in two phases: while the answer is being read, when the connection is
// already gone, or while it is loading. In either case the delegate hears requestWasCancelled;
// with neither under way nothing happens.
void VIRPZRequest::cancel() {
    if (reading_) {
        stopReadingAnswer();
        ++attempt_;
        if (auto d = delegate_.lock()) d->requestWasCancelled(*this);
        return;
    }
    if (!connection_) return;
    connection_->cancel();
    connection_.reset();
    connectionDelegate_.reset();
    if (auto d = delegate_.lock()) d->requestWasCancelled(*this);
}

namespace {

// Lets a test hold the worker just before it reads an answer, for instance to cancel the request
// at that point.
platform::TestGate gAnswerReadGate;

}  // namespace

void VIRPZRequest::SetAnswerReadGateForTesting(std::function<void()> gate) { gAnswerReadGate.set(std::move(gate)); }

// Tells the worker, through the flag they share, that its result is no longer wanted, and lets go
// of the flag. The worker has its own reference to it. Calling this with no read under way does no
// harm.
void VIRPZRequest::stopReadingAnswer() {
    reading_ = false;
    if (answerWanted_) *answerWanted_ = false;
    answerWanted_.reset();
}

// Ends the loading phase. A connection error goes to the delegate directly; a body is parsed on a
// worker first. Dropping the connection before either step lets cancel() tell the phases apart.
void VIRPZRequest::finished(std::optional<platform::Data> data, const platform::Error* error) {
    auto self = shared_from_this();
    connection_.reset();
    connectionDelegate_.reset();
    if (error) {
        if (auto d = delegate_.lock()) d->requestDidFailWithError(*self, *error);
        return;
    }
    // The server chooses the answer's size (up to the load's body limit):
    // it is read on a worker, and the call ends here when it has been.
    reading_ = true;
    answerWanted_ = std::make_shared<std::atomic<bool>>(true);
    const std::uint64_t attempt = attempt_;
    // The worker holds the request weakly, so dropping the request is not delayed by a long read;
    // its destructor clears the flag and the parse stops.
    std::weak_ptr<VIRPZRequest> weak = self;
    auto read = [weak, attempt, wanted = answerWanted_,
                 bytes = std::move(data).value_or(platform::Data())](platform::Thread&) {
        gAnswerReadGate.pass();
        if (!wanted->load()) return;
        platform::Error parseError;
        auto result = parseXMLResponse(bytes, &parseError, wanted.get());
        platform::RunLoop::main().post([weak, attempt, result = std::move(result), parseError] {
            auto request = weak.lock();
            // Both tests are needed. If attempt 1 is being read when connect() starts attempt 2,
            // reading_ is true again once the second answer arrives, and only the number shows
            // that the first result is stale.
            if (!request || !request->reading_ || request->attempt_ != attempt) return;
            // Done before the delegate is told, so a delegate that calls cancel() finds nothing to
            // cancel, and one that connects again starts from a clear state.
            request->stopReadingAnswer();
            auto d = request->delegate_.lock();
            if (!d) return;
            if (result) d->requestDidLoad(*request, *result);
            else d->requestDidFailWithError(*request, parseError);
        });
    };
    platform::Thread::detachNew("vireo-plaza-answer", std::move(read));
}

}  // namespace vireo
