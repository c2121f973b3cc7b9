#include "player/Sharing.h"

#include "player/PlazaAgent.h"
#include "player/WarblerAgent.h"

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
};

}  // namespace

std::shared_ptr<SharingAgents> MakeSharingAgents() { return std::make_shared<Agents>(); }

}  // namespace player
