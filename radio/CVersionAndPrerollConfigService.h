#pragma once
// The remote configuration: one XML file fetched at start-up from the host of
// the setting "TavioConfigurationURL" (the production file, or the staging
// file once the hidden staging taps reach kStagingAccessTotal).
//
// Its values are spread as they are read: the preroll, static-banner and ad
// placement settings go straight into the application hub; the list limits,
// sharing texts, analytics account and support-trace settings stay here for
// the parts that read them. At the end of the document the newest released
// version is compared with the running one: a newer one asks the user to
// upgrade, or hands a forced upgrade to the hub.
//
// The file is fetched with the simple request form on the calling thread and
// parsed there (the application calls it on the main thread). A failed fetch
// or a status other than 200 parses nothing and fires nothing.
//
// Events (sender: the service): "Version_InfoComplete" at the end of the
// document; "Version_InfoFailed" with the parser's error ("error") when the
// file does not parse (the values read before stay).

#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/AlertView.h"
#include "radio/CBaseXMLService.h"
#include "radio/Version.h"

namespace radio {

class CVersionAndPrerollConfigService : public CBaseXMLService, public platform::ui::AlertViewDelegate {
public:
    static constexpr const char* kProductionPath = "/player/mobile/iphone/iphone_tavio_new_config.xml";
    static constexpr const char* kStagingPath = "/player/mobile/iphone/iphone_tavio_new_stage_config.xml";
    // Taps on the splash screen's hidden buttons that switch to the staging file.
    static constexpr int kStagingAccessTotal = 7;
    static constexpr const char* kUpgradeMessage = "There is a new version available. Please upgrade.";

    static std::shared_ptr<CVersionAndPrerollConfigService> Instance();
    static void ResetInstance();  // tests

    CVersionAndPrerollConfigService() = default;

    // Fetches and parses the file on the calling thread.
    void GetVersionPrerollInfo();
    void requestPrerollConfig();

    // --- what the file said (main thread; each text empty until read) ---
    std::string upgradeLink() const { return upgradeLink_; }
    void setUpgradeLink(std::string v) { upgradeLink_ = std::move(v); }
    bool forceUpgrade() const { return forceUpgrade_; }
    void setForceUpgrade(bool v) { forceUpgrade_ = v; }
    // False once the file names a version newer than the running one.
    bool isCurrent() const { return isCurrent_; }
    std::shared_ptr<Version> latestVersion() const { return latestVersion_; }
    int kNumstation() const { return kNumstation_; }
    void setKNumstation(int v) { kNumstation_ = v; }

    const std::string& kOnOffSwitch() const { return kOnOffSwitch_; }
    const std::string& kStaticAdsBannerOn() const { return kStaticAdsBannerOn_; }
    const std::string& kOnlyPlayOnWiFi() const { return kOnlyPlayOnWiFi_; }
    const std::string& kFavStationNo() const { return kFavStationNo_; }
    const std::string& kFavSongNo() const { return kFavSongNo_; }
    const std::string& kHisStationNo() const { return kHisStationNo_; }
    const std::string& kHisSongNo() const { return kHisSongNo_; }
    const std::string& kAdBrokerSetID() const { return kAdBrokerSetID_; }
    const std::string& kAdBrokerPartnerID() const { return kAdBrokerPartnerID_; }
    const std::string& kAdBrokerInterstitialsSetID() const { return kAdBrokerInterstitialsSetID_; }
    const std::string& kAdBrokerInterstitialsPartnerID() const { return kAdBrokerInterstitialsPartnerID_; }
    const std::string& PlazaSong() const { return PlazaSong_; }
    const std::string& PlazaSongLinkLable() const { return PlazaSongLinkLable_; }
    const std::string& PlazaSongLink() const { return PlazaSongLink_; }
    const std::string& PlazaStationLinkLable() const { return PlazaStationLinkLable_; }
    const std::string& PlazaStationLink() const { return PlazaStationLink_; }
    const std::string& WarblerSong() const { return WarblerSong_; }
    const std::string& WarblerStation() const { return WarblerStation_; }
    const std::string& PlazaStation() const { return PlazaStation_; }
    // The usage-analytics account and category ("Account", "Category"), read
    // by the usage-analytics wrapper when it opens.
    const std::string& kestrelAccount() const { return kestrelAccount_; }
    void setKestrelAccount(std::string v) { kestrelAccount_ = std::move(v); }
    const std::string& kestrelCategory() const { return kestrelCategory_; }
    void setKestrelCategory(std::string v) { kestrelCategory_ = std::move(v); }

    // --- support trace ---
    const std::string& supportEmail() const { return supportEmail_; }
    bool supportMonitorOn() const { return supportMonitorOn_; }
    int supportEventBufferSize() const { return supportEventBufferSize_; }
    int supportScope() const { return supportScope_; }
    bool supportBlocked() const { return supportBlocked_; }

    // --- the upgrade alert: "Upgrade Now" (index 1) opens upgradeLink() ---
    void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

    // --- parser callbacks ---
    void didStartElement(platform::net::XMLParser& parser, const std::string& elementName,
                         const std::string& namespaceURI, const std::string& qualifiedName,
                         const Attributes& attributes) override;
    void didEndElement(platform::net::XMLParser& parser, const std::string& elementName,
                       const std::string& namespaceURI, const std::string& qualifiedName) override;
    void parserDidEndDocument(platform::net::XMLParser& parser) override;
    void parseErrorOccurred(platform::net::XMLParser& parser, const platform::Error& error) override;

private:
    static constexpr unsigned kTypeConfiguration = 1;

    void ShowUpgradeAlert();
    std::string* FieldOfState(unsigned state);

    std::string version_, upgrade_, upgradeLink_;
    bool isCurrent_ = true;
    bool forceUpgrade_ = false;
    std::string kOnOffSwitch_, kStaticAdsBannerOn_, kOnlyPlayOnWiFi_, kNumstationText_;
    int kNumstation_ = 0;
    std::string kFavStationNo_, kFavSongNo_, kHisStationNo_, kHisSongNo_;
    std::string kAdBrokerSetID_, kAdBrokerPartnerID_, kAdBrokerInterstitialsSetID_, kAdBrokerInterstitialsPartnerID_;
    std::string PlazaSong_, PlazaSongLinkLable_, PlazaSongLink_, PlazaStationLinkLable_, PlazaStationLink_;
    std::string WarblerSong_, WarblerStation_, PlazaStation_;
    std::string kestrelAccount_, kestrelCategory_;
    std::string supportEmail_;
    bool supportMonitorOn_ = false;
    int supportEventBufferSize_ = 50;
    int supportScope_ = 5;
    bool supportBlocked_ = false;
    std::shared_ptr<Version> latestVersion_;
};

}  // namespace radio
