#include "radio/CStationGuidePrerollService.h"

#include "platform/foundation/Log.h"
#include "platform/net/ServiceURL.h"
#include "radio/CEventMgr.h"
#include "radio/CStation.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"

namespace radio {

namespace {
enum ParserState : unsigned { kNone = 0, kStationID = 1, kFormat = 2 };
}

std::shared_ptr<CStationGuidePrerollService> CStationGuidePrerollService::Instance() {
    return SharedInstance<CStationGuidePrerollService>::get();
}

void CStationGuidePrerollService::ResetInstance() { SharedInstance<CStationGuidePrerollService>::reset(); }

void CStationGuidePrerollService::GetStationInfoByID(const CStation& station) {
    idString_.clear();
    formatString_.clear();
    stationSource_.clear();
    formatRead_ = false;
    Fetch fetch;
    fetch.type = kTypeStationInfo;
    fetch.address = platform::StringWithFormat("%s%s?stationID=%d",
                                               platform::net::ServiceURL("TavioPrerollServiceURL").c_str(),
                                               kStationInfoPath, int(station.stationID()));
    platform::Logf("\n\nFETCH STATION INFO FOR ID: %s\n\n", fetch.address.c_str());
    fetch.failureEvent = kStationInfoPrerollByIDFailedEvent;
    StartFetch("_FetchStationInfoForID", std::move(fetch), true);
}

void CStationGuidePrerollService::didStartElement(platform::net::XMLParser&, const std::string& name,
                                                  const std::string&, const std::string&,
                                                  const Attributes& attributes) {
    if (name == "StationID") {
        SetParserState(kStationID, idString_);
    } else if (name == "Format" && !formatRead_) {
        // The station's own format comes first; stream entries name theirs too.
        formatRead_ = true;
        SetParserState(kFormat, formatString_);
    } else {
        if (name == "Source") {
            const auto* source = AttributeOf(attributes, "Name");
            stationSource_ = source ? *source : std::string();
        }
        ClearParserState();
    }
}

void CStationGuidePrerollService::didEndElement(platform::net::XMLParser&, const std::string&, const std::string&,
                                                const std::string&) {
    ClearParserState();
}

void CStationGuidePrerollService::parserDidEndDocument(platform::net::XMLParser&) {
    if (parserType() != kTypeStationInfo) {
        platform::Log("Station parsing completed for an unknown type.");
        return;
    }
    if (FinishedParsing()) CEventMgr::FireEvent(this, kStationInfoPrerollByIDCompleteEvent);
}

void CStationGuidePrerollService::parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) {
    if (parserType() != kTypeStationInfo) {
        platform::Log("Station parsing failed for an unknown type.");
        return;
    }
    CEventMgr::FireEvent(this, kStationInfoPrerollByIDFailedEvent);
}

}  // namespace radio
