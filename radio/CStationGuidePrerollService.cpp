/*
 * Fetches one station's id, format and source and keeps them as three strings on the service.
 * GetStationInfoByID empties the strings and starts the fetch. On the worker, ReadAnswer parses
 * the bytes into an Answer without touching those strings and returns a closure; run on the main
 * thread, the closure calls ApplyAnswer, which stores the values and fires the events. StartParse
 * does both halves in one call.
 */
#include "radio/CStationGuidePrerollService.h"

#include <optional>

#include "platform/foundation/Log.h"
#include "platform/net/ServiceURL.h"
#include "radio/AnswerReader.h"
#include "radio/CEventMgr.h"
#include "radio/CStation.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"

namespace radio {

std::shared_ptr<CStationGuidePrerollService> CStationGuidePrerollService::Instance() {
    return SharedInstance<CStationGuidePrerollService>::get();
}

void CStationGuidePrerollService::ResetInstance() { SharedInstance<CStationGuidePrerollService>::reset(); }

void CStationGuidePrerollService::GetStationInfoByID(const CStation& station) {
    // Emptied before the fetch starts, so a failed request, or an answer that lacks a value,
    // leaves an empty string instead of the previous station's text.
    idString_.clear();
    formatString_.clear();
    stationSource_.clear();
    Fetch fetch;
    fetch.type = kTypeStationInfo;
    fetch.address = platform::StringWithFormat("%s%s?stationID=%d",
                                               platform::net::ServiceURL("TavioPrerollServiceURL").c_str(),
                                               kStationInfoPath, int(station.stationID()));
    platform::Logf("\n\nFETCH STATION INFO FOR ID: %s\n\n", fetch.address.c_str());
    fetch.failureEvent = kStationInfoPrerollByIDFailedEvent;
    StartFetch("_FetchStationInfoForID", std::move(fetch), true);
}

// --- reading an answer (on the worker) ---

struct CStationGuidePrerollService::Answer {
    // Each only when the answer held it.
    std::optional<std::string> id, format, source;
    bool failed = false;
    bool ended = false;
};

namespace {

class GuidePrerollReader : public AnswerReader {
public:
    CStationGuidePrerollService::Answer answer;

    void didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&, const std::string&,
                         const Attributes& attributes) override {
        if (name == "StationID") {
            // emplace() replaces any earlier value with an empty string, so the last StationID of
            // an answer wins, while for Format the first one does.
            Collect(answer.id.emplace());
        } else if (name == "Format" && !answer.format) {
            // The station's own format comes first; stream entries name theirs too.
            Collect(answer.format.emplace());
        } else {
            // The source name sits in the Name attribute, not in the element's text. A Source
            // without that attribute still sets an empty string, and ApplyAnswer then stores it. A
            // second Format also ends up in this branch.
            if (name == "Source") {
                auto it = attributes.find("Name");
                answer.source = it == attributes.end() ? std::string() : it->second;
            }
            CollectNothing();
        }
    }
    void didEndElement(platform::net::XMLParser&, const std::string&, const std::string&,
                       const std::string&) override {
        CollectNothing();
    }
};

}  // namespace

std::shared_ptr<const CStationGuidePrerollService::Answer> CStationGuidePrerollService::Read(
    const platform::Data& answer) {
    GuidePrerollReader reader;
    reader.Read(answer);
    reader.answer.failed = reader.failed();
    reader.answer.ended = reader.ended();
    return std::make_shared<const Answer>(std::move(reader.answer));
}

std::function<void()> CStationGuidePrerollService::ReadAnswer(const platform::Data& answer, const Fetch& fetch) {
    auto read = Read(answer);
    // The closure shares ownership of the parsed answer and copies the type, because the fetch is
    // only borrowed for this call.
    return [this, read, type = fetch.type] { ApplyAnswer(*read, type); };
}

void CStationGuidePrerollService::StartParse(const platform::Data& answer, unsigned type) {
    ApplyAnswer(*Read(answer), type);
}

void CStationGuidePrerollService::ApplyAnswer(const Answer& answer, unsigned type) {
    BeginApply(type);
    // The values are stored before any event fires, so a listener already reads the new ones. A
    // value missing from the answer leaves its string alone.
    if (answer.id) idString_ = *answer.id;
    if (answer.format) formatString_ = *answer.format;
    if (answer.source) stationSource_ = *answer.source;
    if (answer.failed) {
        if (parserType() != kTypeStationInfo) {
            platform::Log("Station parsing failed for an unknown type.");
        } else {
            CEventMgr::FireEvent(this, kStationInfoPrerollByIDFailedEvent);
        }
    }
    if (answer.ended) {
        if (parserType() != kTypeStationInfo) {
            platform::Log("Station parsing completed for an unknown type.");
        } else if (FinishedParsing()) {
            CEventMgr::FireEvent(this, kStationInfoPrerollByIDCompleteEvent);
        }
    }
}

}  // namespace radio
