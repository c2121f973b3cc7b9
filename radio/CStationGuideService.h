#pragma once
// The station directory and the station guide's requests.
//
// The directory keeps every station seen during a run, one entry per station
// id, whichever list it came from, so an entry (and the station built from
// it, with its skips and addresses) lives for the whole run.
//
// Requests (guide host "TavioGuideServiceURL", stream provider
// "TavioStreamProviderURL"); completion / failure events:
//   type 1 GetStationsForGenre  (untracked) "StationGuideService_StationsByGenreComplete" /
//                                           "StationGuideService_StationByGenreFailed"
//   type 2 GetStationInfoByID   (tracked)   "StationGuideService_StationInfoByIDComplete" /
//                                           "StationGuideService_StationInfoByIDFailed"
//   type 3 GetStationsForCity   (untracked) "StationGuideService_StationsByCityComplete" /
//                                           "StationGuideService_StationsByCityFailed"
//   type 4 GetFLVInfoForStation (tracked)   "StationGuideService_FLVInfoComplete" /
//                                           "StationGuideService_FLVInfoFailed"
//   type 5 LookUpStation        (untracked) "StationGuideService_StationLookupComplete" /
//                                           "StationGuideService_StationLookupFailed"
// Each station of a list answer also fires "StationGuideService_StationAdded"
// (user information: the station id, see StationAddedUserInfo), on the main
// thread as the answer is applied. An answer is read on the worker that
// fetched it; a list keeps no more stations than the page size asked for,
// and the main loop only applies what was read. Threads and failures:
// CBaseXMLService.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "radio/CBaseXMLService.h"

namespace radio {

class CCityInfo;
class CGenreInfo;
class CStation;
class CStationInfo;

class CStationGuideService : public CBaseXMLService {
public:
    using Directory = std::map<std::string, std::shared_ptr<CStationInfo>, std::less<>>;

    static constexpr unsigned kTypeStationsByGenre = 1;
    static constexpr unsigned kTypeStationInfoByID = 2;
    static constexpr unsigned kTypeStationsByCity = 3;
    static constexpr unsigned kTypeFLVInfo = 4;
    static constexpr unsigned kTypeStationLookup = 5;

    static std::shared_ptr<CStationGuideService> Instance();
    static void ResetInstance();  // tests

    CStationGuideService();
    ~CStationGuideService() override;

    // --- requests (main thread) ---
    void GetStationsForGenre(const CGenreInfo& genre, const std::string& distribution, int pageIndex, int pageSize);
    void GetStationsForCity(const CCityInfo& city, const std::string& distribution, int pageIndex, int pageSize);
    void GetStationInfoByID(const CStation& station);
    // A station the directory does not hold yet (a station link's), asked of
    // the guide by its id with the station-info request: the answer enters
    // it into the directory (name, slogan and its station's details), under
    // events of its own so that the player screen's own request is left be.
    // The guide's refusal (any status but 200: it answers an unknown id so)
    // fails with error domain "HTTP" and the status as code.
    void LookUpStation(unsigned stationID);
    // Resolves the live-stream server of the station into its playback
    // address. Nothing happens when the station has no suitable address, or
    // when the address names no "CALLSIGN=" (no mount can be derived).
    void GetFLVInfoForStation(const std::shared_ptr<CStation>& station);
    // The mount name: the text after "CALLSIGN=" up to the next "&" or the end.
    static std::optional<std::string> MountFromStreamURL(const std::string& url);

    // --- the directory ---
    std::shared_ptr<CStationInfo> GetStationForID(unsigned stationID) const;
    // `key` is the station id in decimal.
    std::shared_ptr<CStationInfo> GetStationForKey(const std::string& key) const;
    std::optional<std::string> GetStationInfoName(unsigned stationID) const;
    // Stores the entry under its station id, replacing any entry of that id.
    void AddStationInfo(std::shared_ptr<CStationInfo> info);

    Directory stations() const;
    void setStations(Directory stations);

    // The "StationGuideService_StationAdded" user information names the entry
    // by its station id; these build it and resolve it through the directory.
    static platform::Value StationAddedUserInfo(const CStationInfo& info);
    static std::shared_ptr<CStationInfo> StationFromNotification(const platform::Notification& n);

    // What an answer holds, in document order (read on the worker).
    struct Answer;

protected:
    std::function<void()> ReadAnswer(const platform::Data& answer, const Fetch& fetch) override;
    // An answer handed over whole (read and applied here, on the main thread).
    void StartParse(const platform::Data& answer, unsigned type) override;

private:
    static std::shared_ptr<const Answer> Read(const platform::Data& answer, std::size_t keep);
    // Main thread: what the answer holds goes into the directory and its
    // stations, with the events of the request's type.
    void ApplyAnswer(const Answer& answer, unsigned type);
    void MountEnded();
    void StationListEntryEnded();
    void StationStreamEnded();
    void StationInfoEnded();
    // The directory's entry of the station-info answer being parsed (see the .cpp).
    std::shared_ptr<CStationInfo> StationInfoEntry();

    mutable std::mutex mutex_;  // guards stations_ (read by other threads)
    Directory stations_;

    // Text buffers of the element being applied (main thread).
    std::string idString_, name_, slogan_, stationArt_, bannerArt_, streamFormat_, streamBitrate_, streamURL_,
        allowSkip_, serverIP_, mountPoint_, ariamediaID_, stationSource_, callSign_, formatString_;
    bool ariamediaRead_ = false, callSignRead_ = false, formatStarted_ = false;
    // The station a lookup's answer entered or found (main thread, during a parse).
    std::optional<unsigned> lookedUp_;
    // The station whose live-stream server is being resolved (main thread).
    std::weak_ptr<CStation> currentStation_;
};

}  // namespace radio
