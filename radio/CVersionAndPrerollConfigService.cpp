/*
 * Fetches the remote configuration and turns its XML into values for the getters and settings for
 * the hub. An element's start picks the string that receives its text, through a state number; its
 * end converts the text or hands it to the hub. Values gather in read_, which starts as a copy of
 * the current ones and replaces them in PublishRead(), at the end of the document or at a parse
 * error. Only then are events fired and an upgrade offered. The hub's settings do not wait for
 * this: they are set as their elements end.
 */
#include "radio/CVersionAndPrerollConfigService.h"

#include <cctype>
#include <limits>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "radio/CEventMgr.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"
#include "radio/StationPlayerAppDelegate.h"

namespace radio {

namespace {

// The elements whose text is collected, with their parser states.
struct CollectedElement {
    const char* name;
    unsigned state;
};

// Each state is the index of the element's string in FieldOfState(), so a new row needs an entry
// at the same position there. State 0 is left out because it has no string.
constexpr CollectedElement kCollected[] = {
    {"version", 1},
    {"upgrade", 2},
    {"link", 3},
    {"PrerollVideo_ON_NEW", 4},
    {"StaticBanner_ON", 5},
    {"PlayOnWiFi_Only", 6},
    {"PrerollEveryXStations", 7},
    {"FavStationNo", 8},
    {"FavSongNo", 9},
    {"HistoryStationNo", 10},
    {"HistorySongNo", 11},
    {"PlazaSong", 12},
    {"PlazaSongLinkLable", 13},
    {"PlazaSongLink", 14},
    {"PlazaStationLinkLable", 15},
    {"PlazaStationLink", 16},
    {"WarblerSong", 17},
    {"WarblerStation", 18},
    {"PlazaStation", 19},
    {"AdBrokerSetID", 20},
    {"AdBrokerPartnerID", 21},
    {"AdBrokerInterstitialsSetID", 22},
    {"AdBrokerInterstitialsPartnerID", 23},
    {"Account", 24},
    {"Category", 25},
};

// A text's truth as the configuration writes it: the first non-blank
// character is T, t, Y, y or a digit 1-9.
bool BoolValue(const std::string& text) {
    // Only the first non-blank character decides: " yes" is true, "01" is false, and so is an
    // empty or blank text. The cast is needed because isspace() is undefined for negative char
    // values.
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        return c == 'T' || c == 't' || c == 'Y' || c == 'y' || (c >= '1' && c <= '9');
    }
    return false;
}

}  // namespace

std::shared_ptr<CVersionAndPrerollConfigService> CVersionAndPrerollConfigService::Instance() {
    return SharedInstance<CVersionAndPrerollConfigService>::get();
}

void CVersionAndPrerollConfigService::ResetInstance() { SharedInstance<CVersionAndPrerollConfigService>::reset(); }

void CVersionAndPrerollConfigService::GetVersionPrerollInfo() { requestPrerollConfig(); }

CVersionAndPrerollConfigService::Values CVersionAndPrerollConfigService::values() const {
    // The copies share the Version object that latestVersion points to, which is why a new file
    // makes a new Version and leaves the old one as it was.
    std::lock_guard lock(valuesMutex_);
    return values_;
}

void CVersionAndPrerollConfigService::requestPrerollConfig() {
    // Held for the whole fetch, so a second caller waits and cannot disturb read_ or the parser
    // state. The getters take only valuesMutex_ and so do not wait for a download. The mutex is
    // not recursive: code that runs inside the fetch on this thread must not start another.
    std::lock_guard fetching(fetchMutex_);
    const auto* hub = StationPlayerAppDelegate::Instance();
    const int taps = hub ? hub->btnClickCount() : 0;
    const char* path = kProductionPath;
    // The match is exact: 6 or 8 taps take the production file, as does a missing hub, which
    // counts as 0.
    if (taps == kStagingAccessTotal) {
        platform::Log("Using STAGING config");
        path = kStagingPath;
    } else {
        platform::Logf("Using PRODUCTION config.  btnClickCount = %d", taps);
    }
    InvokeService(platform::net::ServiceURL("TavioConfigurationURL") + path, kTypeConfiguration);
}

std::string* CVersionAndPrerollConfigService::FieldOfState(unsigned state) {
    // The order follows the states in kCollected; state 7, for example, gives kNumstationText_.
    // The entries outside read_ are raw texts that didEndElement() converts. State 0 and states
    // past the end give null.
    std::string* fields[] = {
        nullptr,
        &version_,
        &upgrade_,
        &read_.upgradeLink,
        &read_.kOnOffSwitch,
        &read_.kStaticAdsBannerOn,
        &read_.kOnlyPlayOnWiFi,
        &kNumstationText_,
        &read_.kFavStationNo,
        &read_.kFavSongNo,
        &read_.kHisStationNo,
        &read_.kHisSongNo,
        &read_.PlazaSong,
        &read_.PlazaSongLinkLable,
        &read_.PlazaSongLink,
        &read_.PlazaStationLinkLable,
        &read_.PlazaStationLink,
        &read_.WarblerSong,
        &read_.WarblerStation,
        &read_.PlazaStation,
        &read_.kAdBrokerSetID,
        &read_.kAdBrokerPartnerID,
        &read_.kAdBrokerInterstitialsSetID,
        &read_.kAdBrokerInterstitialsPartnerID,
        &read_.kestrelAccount,
        &read_.kestrelCategory,
    };
    return state < std::size(fields) ? fields[state] : nullptr;
}

void CVersionAndPrerollConfigService::didStartElement(platform::net::XMLParser&, const std::string& name,
                                                      const std::string&, const std::string&,
                                                      const Attributes& attributes) {
    if (name == "Support") {
        if (const auto* email = AttributeOf(attributes, "email")) read_.supportEmail = *email;
    } else if (name == "Device") {
        // Support settings for one device only: the one whose identifier it names.
        const auto* udid = AttributeOf(attributes, "udid");
        // For another device the support values stay as they were. For this one a missing "block"
        // means not blocked and turns the monitor on, whereas a missing "scope" or "eventbuffer"
        // keeps the earlier number.
        if (udid && *udid == platform::ui::Device::currentDevice().uniqueIdentifier()) {
            const auto* block = AttributeOf(attributes, "block");
            read_.supportBlocked = block && *block == "true";
            read_.supportMonitorOn = !read_.supportBlocked;
            if (const auto* scope = AttributeOf(attributes, "scope"))
                read_.supportScope = platform::ParseLeadingIntValue(*scope);
            if (const auto* size = AttributeOf(attributes, "eventbuffer"))
                read_.supportEventBufferSize = platform::ParseLeadingIntValue(*size);
        }
    }
    for (const auto& element : kCollected) {
        if (name == element.name) {
            // The dereference relies on each state in kCollected having a string in
            // FieldOfState().
            SetParserState(element.state, *FieldOfState(element.state));
            return;
        }
    }
    // Elements that collect no text, "Support" and "Device" among them, end up here.
    ClearParserState();
}

void CVersionAndPrerollConfigService::didEndElement(platform::net::XMLParser&, const std::string& name,
                                                    const std::string&, const std::string&) {
    auto* hub = StationPlayerAppDelegate::Instance();
    // The version and upgrade texts are judged together when their enclosing element closes, as
    // both have been read by then. Without a hub or a running version there is no comparison, and
    // the two flags keep their values.
    if (name == "versionInfo") {
        read_.latestVersion = std::make_shared<Version>(version_);
        const auto running = hub ? hub->appVersion() : nullptr;
        if (running && running->isGreater(*read_.latestVersion)) {
            read_.isCurrent = false;
            read_.forceUpgrade = BoolValue(upgrade_);
        }
        // Cleared so that a later block lacking one of the two elements does not reuse this
        // block's text.
        version_.clear();
        upgrade_.clear();
    } else if (name == "PrerollEveryXStations") {
        // A text of "3" is stored as 3 and gives the hub a period of 4. The guard below keeps the
        // addition from overflowing int.
        const int every = read_.kNumstation = platform::ParseLeadingIntValue(kNumstationText_);
        // The period is one more, saturating: the largest setting means no preroll after the first.
        if (hub) hub->setM_perturns(every < std::numeric_limits<int>::max() ? every + 1 : every);
    } else if (hub) {
        // The tests lean different ways: the preroll and the banner need exactly "true", while the
        // Wi-Fi limit is lifted only by exactly "false", so an empty element leaves it on. A parse
        // error later in the file does not take these settings back.
        if (name == "PrerollVideo_ON_NEW") hub->setShowPreroll(read_.kOnOffSwitch == "true");
        else if (name == "StaticBanner_ON") hub->setShowStaticBanner(read_.kStaticAdsBannerOn == "true");
        else if (name == "PlayOnWiFi_Only") hub->setShowPrerollOnlyOnWiFi(read_.kOnlyPlayOnWiFi != "false");
        else if (name == "AdBrokerSetID") hub->setSetID(read_.kAdBrokerSetID);
        else if (name == "AdBrokerPartnerID") hub->setParterID(read_.kAdBrokerPartnerID);
        else if (name == "AdBrokerInterstitialsSetID") hub->setInterstitialsSetID(read_.kAdBrokerInterstitialsSetID);
        else if (name == "AdBrokerInterstitialsPartnerID")
            hub->setInterstitialsParterID(read_.kAdBrokerInterstitialsPartnerID);
    }
    ClearParserState();
}

void CVersionAndPrerollConfigService::parserDidStartDocument(platform::net::XMLParser& parser) {
    CBaseXMLService::parserDidStartDocument(parser);
    // A file changes only the values it names.
    read_ = values();
    // Tells PublishRead() that read_ now holds a real copy; without it a publish would be skipped.
    reading_ = true;
    version_.clear();
    upgrade_.clear();
    kNumstationText_.clear();
}

void CVersionAndPrerollConfigService::PublishRead() {
    // A parser that fails before the document starts has read nothing.
    if (!reading_) return;
    // Dropping the flag makes a second call for the same document do nothing, so the emptied read_
    // cannot overwrite good values.
    reading_ = false;
    Values read = std::move(read_);
    read_ = Values{};
    std::lock_guard lock(valuesMutex_);
    // After the swap `read` holds the old values. It was declared before the lock, so they are
    // freed after the mutex is released.
    std::swap(values_, read);
}

void CVersionAndPrerollConfigService::parserDidEndDocument(platform::net::XMLParser&) {
    // Taken before PublishRead(), which resets read_ to its defaults; read afterwards, isCurrent
    // would be true and no upgrade would be offered.
    const bool isCurrent = read_.isCurrent, forceUpgrade = read_.forceUpgrade;
    // Published before the event, so that a listener asking the getters finds the new values.
    PublishRead();
    if (FinishedParsing()) CEventMgr::FireEvent(this, kVersionInfoCompleteEvent);
    if (!isCurrent) {
        if (forceUpgrade) {
            if (auto* hub = StationPlayerAppDelegate::Instance()) hub->ShowForceUpgradeView();
        } else {
            ShowUpgradeAlert();
        }
    }
    platform::Log("FINISHED CVERSIONANDPREROLLSERVICE: PARSE");
}

void CVersionAndPrerollConfigService::parseErrorOccurred(platform::net::XMLParser&, const platform::Error& error) {
    // What was read before the error stays.
    PublishRead();
    CEventMgr::FireErrorEvent(this, kVersionInfoFailedEvent, error);
}

void CVersionAndPrerollConfigService::ShowUpgradeAlert() {
    // The file may be fetched on a worker; the alert is screen work, so it is
    // always shown from the main run loop.
    if (!platform::RunLoop::isMainThread()) {
        // Held weakly, so a service released before the main loop gets to this shows no alert.
        std::weak_ptr<CBaseXMLService> weak = weak_from_this();
        platform::RunLoop::main().post([weak] {
            if (auto service = std::static_pointer_cast<CVersionAndPrerollConfigService>(weak.lock()))
                service->ShowUpgradeAlert();
        });
        return;
    }
    // The alert holds its delegate weakly; the service is a shared singleton.
    std::shared_ptr<platform::ui::AlertViewDelegate> self(
        std::static_pointer_cast<CVersionAndPrerollConfigService>(shared_from_this()),
        static_cast<platform::ui::AlertViewDelegate*>(this));
    // `self` shares ownership with the service, so this step needs a service that is held by a
    // shared_ptr.
    auto alert = std::make_shared<platform::ui::AlertView>("", kUpgradeMessage, self, "Cancel",
                                                           std::vector<std::string>{"Upgrade Now"});
    alert->show();
}

void CVersionAndPrerollConfigService::clickedButtonAtIndex(platform::ui::AlertView&, int index) {
    // The link is read at the tap, so a fetch that ended while the alert was up supplies the newer
    // one.
    if (index == 1) platform::ui::Application::sharedApplication().openURL(upgradeLink());
}

}  // namespace radio
