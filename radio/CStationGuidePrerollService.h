#pragma once
// The pre-play station information: before a station plays, the application
// fetches its id, format and source to target the interstitial or preroll.
//
// GetStationInfoByID (tracked) asks the station guide at the host of the
// setting "TavioPrerollServiceURL"; events (sender: the service):
// "StationGuideService_StationInfoPrerollByIDComplete" at the end of the
// answer, "StationGuideService_StationInfoPrerollByIDFailed" when it does not
// parse or the fetch fails ({"error": ...}, on the worker thread).

#include <functional>
#include <memory>
#include <string>

#include "radio/CBaseXMLService.h"

namespace radio {

class CStation;

class CStationGuidePrerollService : public CBaseXMLService {
public:
    static constexpr unsigned kTypeStationInfo = 1;
    static constexpr const char* kStationInfoPath = "/GuideWebServices/StationGuideService.asmx/GetStationInfoByID";

    static std::shared_ptr<CStationGuidePrerollService> Instance();
    static void ResetInstance();  // tests

    // Main thread.
    void GetStationInfoByID(const CStation& station);

    // What the last answer said (main thread).
    const std::string& idString() const { return idString_; }
    void setIdString(std::string v) { idString_ = std::move(v); }
    const std::string& formatString() const { return formatString_; }
    void setFormatString(std::string v) { formatString_ = std::move(v); }
    const std::string& stationSource() const { return stationSource_; }
    void setStationSource(std::string v) { stationSource_ = std::move(v); }
    bool isParseDone() const { return parsingDone(); }

    // What an answer holds (read on the worker that fetched it).
    struct Answer;

protected:
    std::function<void()> ReadAnswer(const platform::Data& answer, const Fetch& fetch) override;
    void StartParse(const platform::Data& answer, unsigned type) override;

private:
    static std::shared_ptr<const Answer> Read(const platform::Data& answer);
    // Main thread: the values the answer held, then the event.
    void ApplyAnswer(const Answer& answer, unsigned type);

    std::string idString_, formatString_, stationSource_;
};

}  // namespace radio
