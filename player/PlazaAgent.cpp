/*
 * Turns a share request into text, link, caption and picture and posts them through the Plaza
 * client. postToPlaza fills in the templates and hands over to postMessage, which posts at once
 * when the client has a valid session, and otherwise keeps the four values and starts a login. The
 * outcome comes back through the pz callbacks: a success runs postMessage again with the kept
 * values, a failure drops them. A stored flag remembers the login separately from the client's
 * session.
 */
#include "player/PlazaAgent.h"

#include <cstdlib>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "player/Sharing.h"
#include "radio/Analytics.h"
#include "radio/CSong.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/StationPlayerAppDelegate.h"

namespace player {

namespace {

std::shared_ptr<PlazaAgent>& SharedPlazaAgent() {
    static std::shared_ptr<PlazaAgent> agent;
    return agent;
}

// The configured text, or `fallback` when the configuration has none.
std::string Configured(std::string (radio::CVersionAndPrerollConfigService::*value)() const,
                       const std::string& fallback) {
    auto config = radio::CVersionAndPrerollConfigService::Instance();
    // No service instance and an empty configured value end the same way, in the fallback.
    std::string text = config ? ((*config).*value)() : std::string();
    return text.empty() ? fallback : text;
}

}  // namespace

std::shared_ptr<PlazaAgent> PlazaAgent::Instance() {
    auto& agent = SharedPlazaAgent();
    if (!agent) {
        agent = std::make_shared<PlazaAgent>();
        agent->init();
    }
    return agent;
}

void PlazaAgent::ResetInstance() { SharedPlazaAgent().reset(); }

void PlazaAgent::init() {
    message_.reserve(128);
    attachment_.reserve(128);
    caption_.reserve(128);
    picture_.reserve(128);
    plaza_ = social::Plaza::initWithAppId(kAppId);
    // weak_from_this() is empty until a shared_ptr owns the agent, so this setup runs from
    // Instance() after make_shared and cannot move into a constructor.
    plaza_->setSessionDelegate(weak_from_this());
    plaza_->setPermissions({"publish_stream"});
    plaza_->setLocalAppId(std::nullopt);
}

bool PlazaAgent::postToPlaza(const std::optional<std::string>& stationName, const radio::CSong* song,
                             const std::optional<std::string>& art, int source) {
    using Config = radio::CVersionAndPrerollConfigService;
    // Only an absent name is refused; an empty string would pass, so callers must turn it into
    // nullopt first. Without an application delegate the refusal is silent.
    if (!stationName) {
        if (auto* app = radio::StationPlayerAppDelegate::Instance())
            app->Alert("Invalid station information. Unable to post at this time.", "Error");
        return false;
    }
    // Both events are recorded before the post is tried, so a share that waits for a login or is
    // dropped still counts.
    radio::Analytics::shared().event(kEventShare);
    radio::Analytics::shared().event(source);
    std::string text, link, caption;
    if (song) {
        text = Configured(&Config::PlazaSong, "I've been listening to [artist name] on [station name].");
        text = platform::ReplaceAll(platform::ReplaceAll(text, "[artist name]", song->artist()), "[station name]",
                                     *stationName);
        link = Configured(&Config::PlazaSongLink, kArtistLinkPlaceholder);
        // The link is worked out from the song when the configuration has none or holds exactly
        // the placeholder. A placeholder inside a longer link is left as it is.
        if (link == kArtistLinkPlaceholder) link = getShareOrFindSongUrl(*song);
        caption = Configured(&Config::PlazaSongLinkLable, "Learn more on Tavio Music.");
    } else {
        text = Configured(&Config::PlazaStation,
                          std::string("I'm listening to [station name] on Tavio Music. Check out ") + kPartnerMusicSite);
        text = platform::ReplaceAll(text, "[station name]", *stationName);
        link = Configured(&Config::PlazaStationLink, kPartnerMusicSite);
        caption = Configured(&Config::PlazaStationLinkLable, "download Tavio Music. iPhone Application");
    }
    postMessage(text, link, caption, art);
    // True means the share was accepted; postMessage may only have kept it and started a login.
    return true;
}

std::string PlazaAgent::getShareOrFindSongUrl(const radio::CSong& song) {
    const std::string& id = song.AMGID();
    // An id that is empty, "0" or not numeric counts as no id. Id "12345" gives a path ending in
    // artistid=12345; without one, the artist "Blue Notes" gives the path "BlueNotes".
    if (!id.empty() && std::atoll(id.c_str()) != 0)
        return std::string(kPartnerMusicSite) + "artist/main.adp?artistid=" + id;
    return kPartnerMusicSite + platform::ReplaceAll(song.artist(), " ", "");
}

void PlazaAgent::postMessage(const std::optional<std::string>& message, const std::optional<std::string>& attachment,
                             const std::optional<std::string>& caption, const std::optional<std::string>& picture) {
    platform::Logf("\n\n Is Logged into PZ = %s", plaza_->isLoggedIn() ? "YES" : "NO");
    // This asks the client itself, not the agent's isSessionValid(), which the stored flag alone
    // can make true.
    if (!plaza_->isSessionValid()) {
        // There is room for one pending post, so a newer one overwrites it. The values are stored
        // before login() so that pzDidLogin finds them however soon it comes. An absent value is
        // kept as empty text and is later posted as present but empty.
        message_ = message.value_or("");
        attachment_ = attachment.value_or("");
        caption_ = caption.value_or("");
        picture_ = picture.value_or("");
        login();
        return;
    }
    platform::Logf("Posting: %s with attach: %s", platform::ClipForLog(message.value_or("")).c_str(),
                   platform::ClipForLog(attachment.value_or("")).c_str());
    plaza_->post(message, attachment, caption, picture);
    // Anything left here would be posted again by the next pzDidLogin.
    message_.clear();
    attachment_.clear();
    caption_.clear();
    picture_.clear();
}

bool PlazaAgent::isSessionValid() const {
    return plaza_->isSessionValid() || platform::UserDefaults::standard().boolForKey(kLoginKey);
}

bool PlazaAgent::isPZURLScheme(const std::string& url) const {
    const std::string prefix = std::string("pz") + kAppId;
    return url.size() >= prefix.size() && url.compare(0, prefix.size(), prefix) == 0;
}

void PlazaAgent::pzDidLogin() {
    platform::Log("pzDidLogin");
    // Set ahead of the early return below, so a login with no pending post is remembered too.
    platform::UserDefaults::standard().setBool(kLoginKey, true);
    // A login with nothing kept (the user logged in from elsewhere) opens no
    // empty feed dialog.
    if (message_.empty() && attachment_.empty()) return;
    // Copies: postMessage empties the pending fields.
    postMessage(std::string(message_), std::string(attachment_), std::string(caption_), std::string(picture_));
}

void PlazaAgent::pzDidNotLogin(bool) {
    platform::Log("did not login");
    // The share that asked for this login is over: a session that comes
    // later (a late answer, a login from elsewhere) posts nothing of it.
    message_.clear();
    attachment_.clear();
    caption_.clear();
    picture_.clear();
}

void PlazaAgent::pzDidLogout() {
    platform::Log("pzDidLogout");
    platform::UserDefaults::standard().setBool(kLoginKey, false);
}

void PlazaAgent::pzPostComplete() { radio::Analytics::shared().event(kEventPostComplete); }

}  // namespace player
