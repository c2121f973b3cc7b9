#pragma once
// The Vireo ads' own small client of Plaza's older REST interface: a session
// that holds a login (VIRPZSession), signed REST method calls whose answers
// are XML (VIRPZRequest, read by VIRPZXMLHandler), and the web dialogs of
// VIRPZDialog.h. Only the ad action handler uses it, to post a story or to
// make the user a fan of a page.
//
// The REST address is "<TavioVireoPlazaRESTURL>/restserver.php"; the dialog
// pages are served from the same address. A login is kept in the standard
// user defaults ("PZUserId", "PZSessionKey", "PZSessionSecret",
// "PZSessionExpires").
//
// Main thread only: connections, the burst timer and every delegate call
// run on the main run loop. Delegates are held weakly. At most three
// requests start in any two seconds; later ones wait in a queue (send never
// drops one) and start when the window has passed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/net/XMLParser.h"

namespace platform::net {
class URLConnection;
class URLResponse;
}

namespace vireo {

class VIRPZSession;
class VIRPZRequest;

class VIRPZSessionDelegate {
public:
    virtual ~VIRPZSessionDelegate() = default;
    virtual void sessionDidLogin(VIRPZSession& session, std::uint64_t uid) = 0;
    virtual void sessionDidNotLogin(VIRPZSession&) {}
    virtual void sessionWillLogout(VIRPZSession&, std::uint64_t) {}
    virtual void sessionDidLogout(VIRPZSession&) {}
};

class VIRPZRequestDelegate {
public:
    virtual ~VIRPZRequestDelegate() = default;
    virtual void requestLoading(VIRPZRequest&) {}
    virtual void requestDidReceiveResponse(VIRPZRequest&, const platform::net::URLResponse&) {}
    virtual void requestDidFailWithError(VIRPZRequest&, const platform::Error&) {}
    virtual void requestDidLoad(VIRPZRequest&, const platform::Value&) {}
    virtual void requestWasCancelled(VIRPZRequest&) {}
};

// XML answers into values: an element with only text is a string, one with
// children a dictionary keyed by their names (a later one replaces an
// earlier), one marked list="true" an array, and an empty one null. A root
// element with only text is that text.
//
// The value goes to the main loop, which keeps, compares and lets it go: an
// answer whose value would keep more than kMaximumValues elements (a list's
// items, a dictionary's keys; a few bytes make one) is refused as it is
// read, with the parser's abort error. A name repeated under one element
// replaces the one before and keeps nothing more.
class VIRPZXMLHandler : public platform::net::XMLParserDelegate {
public:
    // Far more than any answer of the calls made (a login, a fan check, a
    // page's few fields).
    static constexpr std::size_t kMaximumValues = 10000;

    // Parses `data`; false with parseError() set when it is not XML. A
    // parse whose `wanted` turns false (its call cancelled or let go) stops
    // at the next element, false with the parser's abort error: an answer
    // nobody waits for is not read to its end.
    bool parse(const platform::Data& data, const std::atomic<bool>* wanted = nullptr);
    const platform::Value& rootObject() const { return rootObject_; }
    const std::string& rootName() const { return rootName_; }
    const std::optional<platform::Error>& parseError() const { return parseError_; }

    void didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&, const std::string&,
                         const Attributes& attributes) override;
    void didEndElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                       const std::string&) override;
    void foundCharacters(platform::net::XMLParser&, const std::string& characters) override;
    void parseErrorOccurred(platform::net::XMLParser&, const platform::Error& error) override;

private:
    void flushCharacters();
    std::vector<platform::Value> stack_;
    std::vector<std::string> nameStack_;
    platform::Value rootObject_;
    std::string rootName_;
    std::string chars_;
    std::optional<platform::Error> parseError_;
    const std::atomic<bool>* wanted_ = nullptr;
    std::size_t kept_ = 0;  // elements the value holds so far
};

class VIRPZSession : public std::enable_shared_from_this<VIRPZSession> {
public:
    static constexpr const char* kAPIVersion = "1.0";
    static constexpr const char* kBoundary = "1p5xfAaa8yDTjVutBdciMnLsIvMQuaSWRqam7u0a";
    static constexpr const char* kUserAgent = "PlazaConnect";

    static std::shared_ptr<VIRPZSession> sessionForApplication(const std::string& key, const std::string& secret,
                                                               std::weak_ptr<VIRPZSessionDelegate> delegate);
    static std::shared_ptr<VIRPZSession> sessionForApplicationWithProxy(const std::string& key,
                                                                        const std::string& proxy,
                                                                        std::weak_ptr<VIRPZSessionDelegate> delegate);
    // The first session made, while it lives.
    static std::shared_ptr<VIRPZSession> session();
    static void setSession(const std::shared_ptr<VIRPZSession>& session);

    VIRPZSession(std::string key, std::string secret, std::string proxy);  // use the factories
    ~VIRPZSession();

    // The REST address, and the host the dialog pages and login cookies live on.
    static std::string apiURL();
    static std::string apiSecureURL();
    static std::string videoUploadURL();
    static std::string webURL();
    static std::string loginHost();

    void addDelegate(std::weak_ptr<VIRPZSessionDelegate> delegate) { delegates_.push_back(std::move(delegate)); }
    const std::string& apiKey() const { return apiKey_; }
    const std::string& apiSecret() const { return apiSecret_; }
    const std::string& getSessionProxy() const { return getSessionProxy_; }
    std::uint64_t uid() const { return uid_; }
    const std::string& sessionKey() const { return sessionKey_; }
    const std::string& sessionSecret() const { return sessionSecret_; }
    const std::optional<double>& expirationDate() const { return expirationDate_; }  // seconds since 1970
    bool isConnected() const { return !sessionKey_.empty(); }

    // Stores a login and saves it; no delegate hears of it (resume follows).
    void begin(std::uint64_t uid, const std::string& key, const std::string& secret, std::optional<double> expires);
    // Takes the saved login: its delegates hear sessionDidLogin. False when
    // none is saved or it has expired.
    bool resume();
    void cancelLogin();
    void logout();
    // Starts the request now, or queues it behind the burst limit.
    void send(const std::shared_ptr<VIRPZRequest>& request) { (void)performRequest(request, true); }
    void save();
    void unsave();
    std::size_t queuedRequests() const { return requestQueue_.size(); }

private:
    template <typename F>
    void tellDelegates(F&& f);
    bool performRequest(const std::shared_ptr<VIRPZRequest>& request, bool enqueue);
    void startFlushTimer();
    void flushRequestQueue();

    std::vector<std::weak_ptr<VIRPZSessionDelegate>> delegates_;
    std::string apiKey_;
    std::string apiSecret_;
    std::string getSessionProxy_;
    std::uint64_t uid_ = 0;
    std::string sessionKey_;
    std::string sessionSecret_;
    std::optional<double> expirationDate_;
    std::vector<std::shared_ptr<VIRPZRequest>> requestQueue_;
    std::optional<double> lastRequestTime_;  // monotonic clock seconds
    int requestBurstCount_ = 0;
    std::shared_ptr<platform::Timer> requestTimer_;
};

class VIRPZRequest : public std::enable_shared_from_this<VIRPZRequest> {
public:
    static std::shared_ptr<VIRPZRequest> requestWithSession(const std::shared_ptr<VIRPZSession>& session,
                                                            std::weak_ptr<VIRPZRequestDelegate> delegate = {});
    ~VIRPZRequest();

    // A signed REST call of `method`; parameter values that are not strings
    // are sent but not signed.
    void call(const std::string& method, const platform::Dictionary& params = {},
              std::optional<platform::Data> dataParam = std::nullopt);
    // A plain GET of `url` with the parameters in its query, unsigned.
    void post(const std::string& url, const platform::Dictionary& params = {});
    // Ends the call with requestWasCancelled, while its transfer runs or
    // its answer is being read; nothing more comes of it.
    void cancel();
    // From connect() until the call has ended (its answer read, or failed).
    bool loading() const { return connection_ != nullptr || reading_; }
    std::string description() const;

    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }
    const platform::Dictionary& params() const { return params_; }
    double timestamp() const { return timestamp_; }
    void setDelegate(std::weak_ptr<VIRPZRequestDelegate> delegate) { delegate_ = std::move(delegate); }

    // The signature over the parameters (names sorted ignoring case).
    std::string generateSig() const;
    // The multipart body: parts separated by the boundary line, the last
    // ending with it too (no closing "--").
    static platform::Data generatePostBody(const std::vector<std::pair<std::string, std::string>>& fields,
                                           const std::optional<platform::Data>& data = std::nullopt);
    // The answer: the root object, or the parse or server error.
    static std::optional<platform::Value> parseXMLResponse(const platform::Data& data, platform::Error* error,
                                                           const std::atomic<bool>* wanted = nullptr);

    // Starts the transfer (the session decides when). The answer, whose
    // size the server chooses, is read on a worker and the call ends on the
    // main loop, once; a request let go meanwhile gets nothing.
    void connect();

    // Tests: runs on the worker before each answer is read (a latch there
    // holds the read); empty: none.
    static void SetAnswerReadGateForTesting(std::function<void()> gate);

private:
    friend class VIRPZSession;
    struct Connection;
    explicit VIRPZRequest(std::weak_ptr<VIRPZSession> session) : session_(std::move(session)) {}
    void finished(std::optional<platform::Data> data, const platform::Error* error);
    // Ends the read of an answer in progress: its worker stops, and what it
    // brings is not taken.
    void stopReadingAnswer();

    std::weak_ptr<VIRPZSession> session_;
    std::weak_ptr<VIRPZRequestDelegate> delegate_;
    std::string url_;
    std::string method_;
    platform::Dictionary params_;
    std::optional<platform::Data> dataParam_;
    double timestamp_ = 0;
    std::shared_ptr<platform::net::URLConnection> connection_;
    std::shared_ptr<Connection> connectionDelegate_;
    // The answer is being read on a worker; what it brings is taken only
    // for the same attempt (a cancel or a new connect starts another).
    bool reading_ = false;
    std::uint64_t attempt_ = 0;
    // Shared with the worker reading the answer: false once that answer
    // is no longer this call's, so the worker stops reading it.
    std::shared_ptr<std::atomic<bool>> answerWanted_;
};

}  // namespace vireo
