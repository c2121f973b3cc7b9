#pragma once
// Posts a station or a song to the user's Plaza feed. The agent owns the
// Plaza client and is its session delegate: a post made without a session is
// kept while the user logs in and sent when the login succeeds. The share
// texts come from the remote configuration, with built-in defaults.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "social/plaza/Plaza.h"

namespace radio {
class CSong;
}

namespace player {

class PlazaAgent : public social::PZSessionDelegate, public std::enable_shared_from_this<PlazaAgent> {
public:
    static constexpr const char* kAppId = "174829360512847";
    static constexpr const char* kLoginKey = "PlazaLogin";
    static constexpr const char* kArtistLinkPlaceholder = "[artist link]";
    static constexpr int kEventShare = 59;
    static constexpr int kEventPostComplete = 62;

    static std::shared_ptr<PlazaAgent> Instance();
    static void ResetInstance();  // tests

    // `source` is the usage event recorded for the share. Answers false (and
    // alerts) without a station name.
    bool postToPlaza(const std::optional<std::string>& stationName, const radio::CSong* song,
                     const std::optional<std::string>& art, int source);
    void postMessage(const std::optional<std::string>& message, const std::optional<std::string>& attachment,
                     const std::optional<std::string>& caption, const std::optional<std::string>& picture);
    static std::string getShareOrFindSongUrl(const radio::CSong& song);
    bool isSessionValid() const;
    bool isPZURLScheme(const std::string& url) const;
    bool handleOpenURL(const std::string& url) { return plaza_->handleOpenURL(url); }
    void login() { plaza_->login(); }
    void logout() { plaza_->logout(); }
    void authorize() { plaza_->authenticate(); }

    void pzDidLogin() override;
    void pzDidNotLogin(bool cancelled) override;
    void pzDidLogout() override;
    void pzPostComplete() override;

    const std::shared_ptr<social::Plaza>& plaza() const { return plaza_; }
    // The post kept while the user logs in; dropped when the login ends without a session.
    const std::string& message() const { return message_; }
    const std::string& attachment() const { return attachment_; }

private:
    void init();
    std::shared_ptr<social::Plaza> plaza_;
    std::string message_, attachment_, caption_, picture_;
};

}  // namespace player
