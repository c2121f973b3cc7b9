/*
 * Joins the SharingAgents interface to the Warbler and Plaza agents by forwarding each call to the
 * matching one. The class keeps no state: it looks the agent up on every call, so after
 * PlazaAgent::ResetInstance() the next Plaza call reaches the new agent.
 */
#include "player/Sharing.h"

#include <optional>

#include "player/PlazaAgent.h"
#include "player/WarblerAgent.h"
#include "radio/CSong.h"

namespace player {

namespace {

class Agents : public SharingAgents {
public:
    void SetWarblerConsumer(const std::string& key, const std::string& secret) override {
        WarblerAgent::Instance()->setConsumer(key, secret);
    }
    void LogoutWarbler() override { WarblerAgent::Instance()->logout(); }
    void LogoutPlaza() override { PlazaAgent::Instance()->logout(); }
    bool isPZURLScheme(const std::string& url) override { return PlazaAgent::Instance()->isPZURLScheme(url); }
    void handlePlazaURL(const std::string& url) override { PlazaAgent::Instance()->handleOpenURL(url); }

    // The agent's true or false answer is dropped, so the caller learns of a refused share only
    // through the alert. The song goes over as a raw pointer, which the shared_ptr parameter keeps
    // alive for the length of the call.
    void postToPlaza(const std::string& stationName, std::shared_ptr<radio::CSong> song, const std::string& artURL,
                     int source) override {
        // An empty name is no name: the agent alerts and posts nothing.
        PlazaAgent::Instance()->postToPlaza(
            stationName.empty() ? std::nullopt : std::optional<std::string>(stationName), song.get(),
            artURL.empty() ? std::nullopt : std::optional<std::string>(artURL), source);
    }
    int postMessage(const std::string& message, std::shared_ptr<platform::ui::ViewController> controller) override {
        return WarblerAgent::Instance()->postMessage(message, controller);
    }
    std::string errorDesc() const override { return WarblerAgent::Instance()->errorDesc(); }
};

}  // namespace

std::shared_ptr<SharingAgents> MakeSharingAgents() { return std::make_shared<Agents>(); }

}  // namespace player
