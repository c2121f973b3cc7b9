#pragma once
// The client of the Warbler REST API in its XML format. Each operation builds
// one request, starts it and answers the identifier that names it until
// connectionFinished; nothing is sent (and none is answered) when a required
// user or text is missing or no address can be made. Answers are parsed by
// the response type of the operation (KelvoWarblerLibXMLParser) and reported
// to the delegate on the main thread.
//
// The API host is a setting ("TavioWarblerAPIURL", Info.plist or the
// environment), so the engine talks to whatever serves that address; its
// scheme decides usesSecureConnection. The plain engine sends with HTTP Basic
// authentication; XAuthWarblerEngine signs every request with OAuth 1.0.
//
// An answer other than an image is taken up to kMaximumAnswerLength bytes (a
// longer one fails with kURLErrorDataLengthExceedsMaximum) and parsed on a
// worker; its first kMaximumItems items reach the delegate on the main loop
// (the rest are dropped and logged), then connectionFinished. A request closed while its answer is parsed hears
// nothing of it.
//
// Ids are 64-bit throughout (paths, since_id and max_id): real ids pass 2^32.
// Make engines with the factory; use one engine on the main thread only.
// Destroying it cancels every running request without callbacks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "social/warbler/KelvoWarblerEngineDelegate.h"
#include "social/warbler/KelvoWarblerHTTPURLConnection.h"
#include "social/warbler/KelvoWarblerLibXMLParser.h"
#include "social/warbler/KelvoWarblerParserDelegate.h"

namespace social {

// The setting that holds the API's address ("http://127.0.0.1:8765" points at the simulator).
inline constexpr const char* kWarblerAPIURLKey = "TavioWarblerAPIURL";

// Request types: passed to the parser, which records them in statuses and
// messages as "source_api_request_type".
enum KelvoWarblerRequestType {
    KelvoWarblerPublicTimelineRequest = 0,
    KelvoWarblerFollowedTimelineRequest = 1,
    KelvoWarblerUserTimelineRequest = 2,
    KelvoWarblerUserTimelineForUserRequest = 3,
    KelvoWarblerUpdateGetRequest = 4,
    KelvoWarblerUpdateSendRequest = 5,
    KelvoWarblerUpdateDeleteRequest = 6,
    KelvoWarblerRepliesRequest = 7,
    KelvoWarblerFeaturedUsersRequest = 8,
    KelvoWarblerFriendUpdatesRequest = 9,
    KelvoWarblerFriendUpdatesForUserRequest = 10,
    KelvoWarblerFollowerUpdatesRequest = 11,
    KelvoWarblerUserInformationRequest = 12,
    KelvoWarblerDirectMessagesRequest = 13,
    KelvoWarblerDirectMessagesSentRequest = 14,
    KelvoWarblerDirectMessageSendRequest = 15,
    KelvoWarblerDirectMessageDeleteRequest = 16,
    KelvoWarblerUpdatesEnableRequest = 17,
    KelvoWarblerUpdatesDisableRequest = 18,
    KelvoWarblerUpdatesCheckRequest = 19,
    KelvoWarblerAccountRequest = 20,
    KelvoWarblerAccountLocationRequest = 21,
    KelvoWarblerAccountDeliveryRequest = 22,
    KelvoWarblerAccountStatusRequest = 23,
    KelvoWarblerFavoritesRequest = 24,
    KelvoWarblerFavoritesForUserRequest = 25,
    KelvoWarblerFavoritesEnableRequest = 26,
    KelvoWarblerFavoritesDisableRequest = 27,
    KelvoWarblerNotificationsEnableRequest = 28,
    KelvoWarblerNotificationsDisableRequest = 29,
    KelvoWarblerBlockEnableRequest = 30,
    KelvoWarblerBlockDisableRequest = 31,
    KelvoWarblerImageRequest = 32,
};

// Response types: choose the parser and the delegate callback.
enum KelvoWarblerResponseType {
    KelvoWarblerStatuses = 0,
    KelvoWarblerStatus = 1,
    KelvoWarblerUsers = 2,
    KelvoWarblerUser = 3,
    KelvoWarblerDirectMessages = 4,
    KelvoWarblerDirectMessage = 5,
    KelvoWarblerGeneric = 6,
    KelvoWarblerImage = 7,
    KelvoWarblerMiscellaneous = 8,
};

class KelvoWarblerEngine : public std::enable_shared_from_this<KelvoWarblerEngine>,
                           public KelvoWarblerParserDelegate {
public:
    using Identifier = std::optional<std::string>;
    // Query or body items, in the order they are written.
    using Items = std::vector<std::pair<std::string, std::string>>;

    static std::shared_ptr<KelvoWarblerEngine> warblerEngineWithDelegate(
        std::weak_ptr<KelvoWarblerEngineDelegate> delegate);
    virtual ~KelvoWarblerEngine();
    KelvoWarblerEngine(const KelvoWarblerEngine&) = delete;
    KelvoWarblerEngine& operator=(const KelvoWarblerEngine&) = delete;

    static std::string version() { return "1.0.8"; }

    // --- settings ---
    const std::string& clientName() const { return clientName_; }
    const std::string& clientVersion() const { return clientVersion_; }
    const std::string& clientURL() const { return clientURL_; }
    const std::string& clientSourceToken() const { return clientSourceToken_; }
    void setClientName(std::string name, std::string version, std::string url, std::string token);
    const std::string& username() const { return username_; }
    const std::optional<std::string>& password() const { return password_; }
    void setUsername(std::string username, std::optional<std::string> password);
    // The host (with its port) that requests go to; "" restores the setting's.
    const std::string& APIDomain() const { return APIDomain_; }
    void setAPIDomain(std::string_view domain);
    bool usesSecureConnection() const { return secureConnection_; }
    void setUsesSecureConnection(bool secure) { secureConnection_ = secure; }
    bool clearsCookies() const { return clearsCookies_; }
    void setClearsCookies(bool clears) { clearsCookies_ = clears; }

    // --- connections ---
    std::vector<std::string> connectionIdentifiers() const;
    // A timeline page is some hundreds of kilobytes at most.
    static constexpr std::size_t kMaximumAnswerLength = 1u << 20;
    // The service pages its lists at a few hundred items; a megabyte of
    // bare items would be tens of thousands, handed over in one turn (and
    // read into values on the worker first): the parsers read no more.
    static constexpr std::size_t kMaximumItems = KelvoWarblerLibXMLParser::kMaximumItems;

    std::size_t numberOfConnections() const { return connections_.size(); }
    // Cancels, forgets, then sends connectionFinished.
    void closeConnection(const std::string& identifier);
    // Cancels and forgets every request, without callbacks.
    void closeAllConnections();

    // --- the API (each answers the request's identifier, or none) ---
    Identifier getPublicTimeline();
    Identifier getFollowedTimelineSinceID(std::uint64_t sinceID, std::uint64_t maxID, int page, int count);
    Identifier getFollowedTimelineSinceID(std::uint64_t sinceID, int page, int count);
    // An empty user asks for the own timeline.
    Identifier getUserTimelineFor(std::string_view user, std::uint64_t sinceID, std::uint64_t maxID, int page,
                                  int count);
    Identifier getUserTimelineFor(std::string_view user, std::uint64_t sinceID, int page, int count);
    Identifier getUpdate(std::uint64_t updateID);
    // The status is cut to 140 UTF-16 units, at a character boundary.
    Identifier sendUpdate(std::string_view status, std::uint64_t inReplyToID = 0);
    Identifier deleteUpdate(std::uint64_t updateID);
    Identifier getRepliesSinceID(std::uint64_t sinceID, std::uint64_t maxID, int page, int count);
    Identifier getRepliesSinceID(std::uint64_t sinceID, int page, int count);
    Identifier getRepliesStartingAtPage(int page);
    Identifier getFeaturedUsers();
    Identifier getRecentlyUpdatedFriendsFor(std::string_view user, int page);
    Identifier getFollowersIncludingCurrentStatus(bool includeStatus);
    Identifier getUserInformationFor(std::string_view user);
    Identifier getUserInformationForEmail(std::string_view email);
    Identifier getDirectMessagesSinceID(std::uint64_t sinceID, std::uint64_t maxID, int page, int count);
    Identifier getDirectMessagesSinceID(std::uint64_t sinceID, int page);
    Identifier getSentDirectMessagesSinceID(std::uint64_t sinceID, std::uint64_t maxID, int page, int count);
    Identifier getSentDirectMessagesSinceID(std::uint64_t sinceID, int page);
    Identifier sendDirectMessage(std::string_view message, std::string_view user);
    Identifier deleteDirectMessage(std::uint64_t messageID);
    Identifier enableUpdatesFor(std::string_view user);
    Identifier disableUpdatesFor(std::string_view user);
    Identifier isUser(std::string_view userA, std::string_view userB);
    Identifier checkUserCredentials();
    Identifier endUserSession();
    Identifier testService();
    Identifier getDowntimeSchedule();
    Identifier setLocation(std::string_view location);
    Identifier setNotificationsDeliveryMethod(std::string_view method);
    Identifier getRateLimitStatus();
    Identifier getFavoriteUpdatesFor(std::string_view user, int page);
    Identifier markUpdate(std::uint64_t updateID, bool asFavorite);
    Identifier enableNotificationsFor(std::string_view user);
    Identifier disableNotificationsFor(std::string_view user);
    Identifier block(std::string_view user);
    Identifier unblock(std::string_view user);
    // An absolute address, fetched as it stands (escaped for use as a URL), unsigned.
    Identifier getImageAtURL(std::string_view url);

    // --- text ---
    // Percent-encodes (UTF-8, upper-case hex) all but letters, digits and - _ . ! ~ * ' ( ).
    static std::string encodeString(std::string_view text);
    // `base`, then each item as key=encoded value, "&" between items and "?"
    // before the first when `prefixed`.
    static std::string queryStringWithBase(std::string_view base, const Items& items, bool prefixed);
    // At most `units` UTF-16 units of `text`, never splitting a character.
    static std::string truncatedToUTF16Units(std::string_view text, std::size_t units);

    // --- KelvoWarblerParserDelegate ---
    void parsingSucceededForRequest(const std::string& identifier, int responseType,
                                    const platform::Array& parsedObjects) override;
    void parsingFailedForRequest(const std::string& identifier, int responseType,
                                 const platform::Error& error) override;

protected:
    explicit KelvoWarblerEngine(std::weak_ptr<KelvoWarblerEngineDelegate> delegate);

    // Sends one operation: GET items go in the query, POST items in the body.
    virtual Identifier sendRequest(std::string_view method, std::string_view path, const Items& queryItems,
                                   const std::string& body, int requestType, int responseType);
    // "scheme://APIDomain/path", or none when that is no address.
    std::optional<platform::net::URL> addressForPath(std::string_view path) const;
    // The three client headers and, for a POST, the body with its source item.
    void addClientHeadersAndBody(platform::net::URLRequest& request, const std::string& body) const;
    // Starts the request and files it under a new identifier; none when it cannot start.
    Identifier openConnection(const platform::net::URLRequest& request, int requestType, int responseType);

    std::shared_ptr<KelvoWarblerEngineDelegate> delegate() const { return delegate_.lock(); }

private:
    class ConnectionDelegate;
    friend class ConnectionDelegate;

    // The operations' common shapes.
    Identifier get(std::string_view path, const Items& items, int requestType, int responseType);
    Identifier post(std::string_view path, const Items& items, int requestType, int responseType);
    static Items pagingItems(std::uint64_t sinceID, std::uint64_t maxID, int page, int count);
    static std::string xmlPath(std::string_view path);

    void connectionDidReceiveResponse(const std::string& identifier, const platform::net::URLResponse& response);
    void connectionDidFinishLoading(const std::string& identifier, platform::Data body);
    void connectionDidFail(const std::string& identifier, const platform::Error& error);
    // Parses `connection`'s answer on a worker; the items, then
    // connectionFinished, follow on the main loop while it is still open.
    void parseAnswer(const std::string& identifier, const std::shared_ptr<KelvoWarblerHTTPURLConnection>& connection);
    // Runs the parser of `responseType` (on the calling thread).
    static void parseXML(platform::Data xml, KelvoWarblerParserDelegate* delegate, const std::string& identifier,
                         int requestType, int responseType, platform::net::URL url);
    // Forgets the request and sends connectionFinished.
    void finish(const std::string& identifier);

    std::weak_ptr<KelvoWarblerEngineDelegate> delegate_;
    std::string username_;
    std::optional<std::string> password_;
    std::map<std::string, std::shared_ptr<KelvoWarblerHTTPURLConnection>> connections_;
    std::string clientName_ = "KelvoWarblerEngine";
    std::string clientVersion_ = "1.0";
    std::string clientURL_;
    std::string clientSourceToken_ = "kelvowarblerengine";
    std::string APIDomain_;
    bool secureConnection_ = true;
    bool clearsCookies_ = false;
};

}  // namespace social
