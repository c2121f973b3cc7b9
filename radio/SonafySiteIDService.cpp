#include "radio/SonafySiteIDService.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "radio/CEventMgr.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"

namespace radio {

namespace {

constexpr const char* kSiteIDPath = "/player/mobile/admobile/Sonafy_SiteID.xml";

enum ParserState : unsigned { kNone = 0, kStationID = 2, kBannerID = 3, kInterstitialID = 4 };

}  // namespace

std::shared_ptr<SonafySiteIDService> SonafySiteIDService::Instance() {
    return SharedInstance<SonafySiteIDService>::get();
}

void SonafySiteIDService::ResetInstance() { SharedInstance<SonafySiteIDService>::reset(); }

void SonafySiteIDService::GetSiteID() {
    stationID_ = bannerID_ = interstitialID_ = -1;
    Fetch fetch;
    fetch.type = kTypeSiteIDs;
    fetch.address = platform::net::ServiceURL("TavioSiteIDServiceURL") + kSiteIDPath;
    fetch.failureEvent = kSiteIDFailedEvent;
    StartFetch("_FetchStationInfoForID", std::move(fetch), true);
}

std::shared_ptr<CSiteID> SonafySiteIDService::GetSiteIDByStationID(int stationID) const {
    std::lock_guard lock(mutex_);
    if (!siteIDs_) return nullptr;
    auto it = siteIDs_->find(stationID);
    return it == siteIDs_->end() ? nullptr : it->second;
}

void SonafySiteIDService::AddSiteID(std::shared_ptr<CSiteID> siteID) {
    if (!siteID) return;
    std::lock_guard lock(mutex_);
    if (!siteIDs_) siteIDs_ = std::make_unique<std::map<int, std::shared_ptr<CSiteID>>>();
    (*siteIDs_)[static_cast<int>(siteID->StationID())] = std::move(siteID);
}

void SonafySiteIDService::didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                                          const std::string&, const Attributes&) {
    if (name == "StationID") SetParserState(kStationID, text_);
    else if (name == "BannerID") SetParserState(kBannerID, text_);
    else if (name == "InterstitialID") SetParserState(kInterstitialID, text_);
    else ClearParserState();
}

void SonafySiteIDService::didEndElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                                        const std::string&) {
    // The whole text of the element, however many runs it came in.
    const int value = static_cast<int>(platform::ParseLeadingInt(text_));
    if (parserState_ == kStationID && name == "StationID") stationID_ = value;
    else if (parserState_ == kBannerID && name == "BannerID") bannerID_ = value;
    else if (parserState_ == kInterstitialID && name == "InterstitialID") interstitialID_ = value;
    text_.clear();
    if (name == "Station" && stationID_ != -1 && bannerID_ != -1 && interstitialID_ != -1) {
        auto siteID = std::make_shared<CSiteID>();
        siteID->setStationID(static_cast<unsigned>(stationID_));
        siteID->setBannerID(static_cast<unsigned>(bannerID_));
        siteID->setInterstitialID(static_cast<unsigned>(interstitialID_));
        AddSiteID(std::move(siteID));
    }
    ClearParserState();
}

void SonafySiteIDService::parserDidEndDocument(platform::net::XMLParser&) {
    if (parserType() != kTypeSiteIDs) {
        platform::Log("Station parsing completed for an unknown type.");
        return;
    }
    if (FinishedParsing()) CEventMgr::FireEvent(this, kSiteIDCompleteEvent);
}

void SonafySiteIDService::parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) {
    if (parserType() != kTypeSiteIDs) {
        platform::Log("Station parsing failed for an unknown type.");
        return;
    }
    CEventMgr::FireEvent(this, kSiteIDFailedEvent);
}

}  // namespace radio
