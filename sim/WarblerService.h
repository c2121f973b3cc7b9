#pragma once
// The Warbler API (service "warbler"): the xAuth access-token exchange, the
// status update, the followed timeline, and a plain answer of the right kind
// for every other operation of the API. Every route wants a request signed
// with OAuth 1.0 HMAC-SHA1 as a conforming server checks it (sim::OAuthVerifier),
// with the player's consumer key and secret, and every route but the
// exchange the access token the exchange hands out and its secret; anything
// else is answered 401.
//
// Routes:
//   POST /oauth/access_token        x_auth_mode=client_auth with the account below:
//                                   "oauth_token=..&oauth_token_secret=..&user_id=..&screen_name=.."
//                                   (text); a wrong name or password: 401
//   POST /statuses/update.xml       the new status as XML (ids past 2^32); no status: 403
//   GET  /statuses/friends_timeline.xml
//                                   the posted statuses, newest first, above since_id
//                                   when one is given; 304 when there are none
//   any  /statuses/ /users/ /direct_messages /friendships/ /account/ /help/
//        /favorites /notifications/ /blocks/
//                                   a small answer of the operation's kind

#include <cstdint>

namespace sim::warbler {

// The one application registered with this service: the player. As the real
// service does, it keeps the registration on its own side; the player ships
// the same pair (player/WarblerConsumer.h), and the player's sharing test that
// logs in and posts with the shipped pair fails the day the two differ.
inline constexpr const char* kConsumerKey = "T4v1oPl4yerC0nsumerK3";
inline constexpr const char* kConsumerSecret = "Wq8Zr2Lm5Nx7Pc3Vb9Hd1Jf6Gk4Ts0Ya2Ue8Io5Ep";
inline constexpr const char* kUsername = "listener";
inline constexpr const char* kPassword = "open sesame";
inline constexpr const char* kScreenName = "TavioListener";
inline constexpr const char* kAccessToken = "1001-simaccesstoken";
inline constexpr const char* kAccessTokenSecret = "simaccesstokensecret";
// The first status id handed out; later ones count up.
inline constexpr std::uint64_t kFirstStatusID = 9'000'000'000'000'000'001ULL;

}  // namespace sim::warbler
