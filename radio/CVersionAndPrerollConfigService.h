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
// parsed there: the application fetches it on a worker at start-up and again
// on each recovery from the no-internet screen, while the screens read the
// values on the main thread. So a fetch reads into its own copy of the values
// and puts it in place whole, under a lock, at the end of the document (or at
// a parse error, keeping what was read before it); the getters answer copies.
// A value set while a fetch runs is replaced by that fetch's values. Fetches
// run one at a time. A failed fetch or a status other than 200 parses nothing,
// changes nothing and fires nothing.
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

    // One whole configuration: what the files read so far said, and the
    // defaults for what they did not.
    struct Values {
        std::string upgradeLink;
        bool isCurrent = true;
        bool forceUpgrade = false;
        std::string kOnOffSwitch, kStaticAdsBannerOn, kOnlyPlayOnWiFi;
        int kNumstation = 0;
        std::string kFavStationNo, kFavSongNo, kHisStationNo, kHisSongNo;
        std::string kAdBrokerSetID, kAdBrokerPartnerID, kAdBrokerInterstitialsSetID, kAdBrokerInterstitialsPartnerID;
        std::string PlazaSong, PlazaSongLinkLable, PlazaSongLink, PlazaStationLinkLable, PlazaStationLink;
        std::string WarblerSong, WarblerStation, PlazaStation;
        std::string kestrelAccount, kestrelCategory;
        std::string supportEmail;
        bool supportMonitorOn = false;
        int supportEventBufferSize = 50;
        int supportScope = 5;
        bool supportBlocked = false;
        std::shared_ptr<Version> latestVersion;
    };
    // A copy of the whole configuration, for a reader that needs several
    // values from one file. Any thread.
    Values values() const;

    // --- what the file said (any thread; each text empty until read) ---
    std::string upgradeLink() const { return Get(&Values::upgradeLink); }
    void setUpgradeLink(std::string v) { Set(&Values::upgradeLink, std::move(v)); }
    bool forceUpgrade() const { return Get(&Values::forceUpgrade); }
    void setForceUpgrade(bool v) { Set(&Values::forceUpgrade, v); }
    // False once the file names a version newer than the running one.
    bool isCurrent() const { return Get(&Values::isCurrent); }
    std::shared_ptr<Version> latestVersion() const { return Get(&Values::latestVersion); }
    int kNumstation() const { return Get(&Values::kNumstation); }
    void setKNumstation(int v) { Set(&Values::kNumstation, v); }

    std::string kOnOffSwitch() const { return Get(&Values::kOnOffSwitch); }
    std::string kStaticAdsBannerOn() const { return Get(&Values::kStaticAdsBannerOn); }
    std::string kOnlyPlayOnWiFi() const { return Get(&Values::kOnlyPlayOnWiFi); }
    std::string kFavStationNo() const { return Get(&Values::kFavStationNo); }
    std::string kFavSongNo() const { return Get(&Values::kFavSongNo); }
    std::string kHisStationNo() const { return Get(&Values::kHisStationNo); }
    std::string kHisSongNo() const { return Get(&Values::kHisSongNo); }
    std::string kAdBrokerSetID() const { return Get(&Values::kAdBrokerSetID); }
    std::string kAdBrokerPartnerID() const { return Get(&Values::kAdBrokerPartnerID); }
    std::string kAdBrokerInterstitialsSetID() const { return Get(&Values::kAdBrokerInterstitialsSetID); }
    std::string kAdBrokerInterstitialsPartnerID() const { return Get(&Values::kAdBrokerInterstitialsPartnerID); }
    std::string PlazaSong() const { return Get(&Values::PlazaSong); }
    std::string PlazaSongLinkLable() const { return Get(&Values::PlazaSongLinkLable); }
    std::string PlazaSongLink() const { return Get(&Values::PlazaSongLink); }
    std::string PlazaStationLinkLable() const { return Get(&Values::PlazaStationLinkLable); }
    std::string PlazaStationLink() const { return Get(&Values::PlazaStationLink); }
    std::string WarblerSong() const { return Get(&Values::WarblerSong); }
    std::string WarblerStation() const { return Get(&Values::WarblerStation); }
    std::string PlazaStation() const { return Get(&Values::PlazaStation); }
    // The usage-analytics account and category ("Account", "Category"), read
    // by the usage-analytics wrapper when it opens.
    std::string kestrelAccount() const { return Get(&Values::kestrelAccount); }
    void setKestrelAccount(std::string v) { Set(&Values::kestrelAccount, std::move(v)); }
    std::string kestrelCategory() const { return Get(&Values::kestrelCategory); }
    void setKestrelCategory(std::string v) { Set(&Values::kestrelCategory, std::move(v)); }

    // --- support trace ---
    std::string supportEmail() const { return Get(&Values::supportEmail); }
    bool supportMonitorOn() const { return Get(&Values::supportMonitorOn); }
    int supportEventBufferSize() const { return Get(&Values::supportEventBufferSize); }
    int supportScope() const { return Get(&Values::supportScope); }
    bool supportBlocked() const { return Get(&Values::supportBlocked); }

    // --- the upgrade alert: "Upgrade Now" (index 1) opens upgradeLink() ---
    void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

    // --- parser callbacks ---
    void didStartElement(platform::net::XMLParser& parser, const std::string& elementName,
                         const std::string& namespaceURI, const std::string& qualifiedName,
                         const Attributes& attributes) override;
    void didEndElement(platform::net::XMLParser& parser, const std::string& elementName,
                       const std::string& namespaceURI, const std::string& qualifiedName) override;
    void parserDidStartDocument(platform::net::XMLParser& parser) override;
    void parserDidEndDocument(platform::net::XMLParser& parser) override;
    void parseErrorOccurred(platform::net::XMLParser& parser, const platform::Error& error) override;

private:
    static constexpr unsigned kTypeConfiguration = 1;

    void ShowUpgradeAlert();
    std::string* FieldOfState(unsigned state);
    // Puts the values read by this fetch in place, whole.
    void PublishRead();

    template <typename T>
    T Get(T Values::*field) const {
        std::lock_guard lock(valuesMutex_);
        return values_.*field;
    }
    template <typename T>
    void Set(T Values::*field, T v) {
        std::lock_guard lock(valuesMutex_);
        values_.*field = std::move(v);
    }

    mutable std::mutex valuesMutex_;
    Values values_;  // guarded by valuesMutex_
    // The fetch that runs: one at a time (the parser state is one per service).
    std::mutex fetchMutex_;
    // The parse thread's own: the values as the file is read, from a copy of
    // the values before it, and the texts read only at element ends.
    Values read_;
    bool reading_ = false;
    std::string version_, upgrade_, kNumstationText_;
};

}  // namespace radio
