#pragma once
// The stand-in for the older Plaza interface that the Vireo ads' own social
// client speaks (service "vireoplaza"): "/restserver.php" takes signed
// multipart POSTs and answers XML, and the dialog pages "/login.php",
// "/connect/connect.php" and "/connect/prompt_feed.php" end at "pzconnect:"
// addresses, all on the address TavioVireoPlazaRESTURL names.
//
// The login form (the simulator's one user, filled in) posts back and is
// redirected to its "next" address with "?session=1&auth_token=<token>".
// plaza.auth.getSession trades a token once for a session (uid "100001", a
// session key and secret, "expires" 0). plaza.pages.isFan answers a bare
// <pages_isFan_response>1 or 0. The fan page's button makes the user a fan
// and ends at "pzconnect:success"; the feed page's "Publish" posts the story
// and ends at its callback; "Cancel" links end at "pzconnect:cancel".
//
// Signatures are checked as the client makes them (names sorted ignoring
// case, "name=value" for each, then the secret): the application secret for
// the session exchange, the session secret after it. Failures answer an
// <error_response> with "error_code", "error_msg" and "request_args".

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sim {

class Server;

struct VireoPlazaState {
    std::mutex mutex;
    std::map<std::string, std::string> apps;      // api key -> secret (the Vireo engine's pair)
    std::set<std::string> tokens;                 // issued, not yet traded
    std::map<std::string, std::string> sessions;  // session key -> secret
    std::set<std::string> fans;                   // page ids the user is a fan of
    std::vector<std::map<std::string, std::string>> posts;  // published stories' fields
    std::vector<std::string> methods;             // REST methods asked, in order
    int next = 1;
};

class VireoPlazaService {
public:
    static constexpr const char* kUserId = "100001";
    static constexpr const char* kUserName = "listener@plaza.example";
    static constexpr const char* kPassword = "secret";
};

}  // namespace sim
