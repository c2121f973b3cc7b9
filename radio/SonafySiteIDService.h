#pragma once
// The site-id service: downloads the table of ad placement ids per station
// once at start-up ("/player/mobile/admobile/Sonafy_SiteID.xml" on the host
// of the setting "TavioSiteIDServiceURL") and answers the CSiteID of a
// station.
//
// Each "Station" entry holds "StationID", "BannerID" and "InterstitialID".
// An element's whole text is read as an integer at the element's end (the
// text may arrive in several runs). The three values are not reset between
// entries, so an entry that omits one inherits the previous entry's value;
// an entry is stored only once all three have been read.
//
// Events (sender: the service): "SonafySiteIDService_Complete" at the end of
// the document; "SonafySiteIDService_Failed" on a parse error (no user
// information) or a failed fetch ({"error": ...}, on the worker thread).
// Entries read before a parse error stay.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "radio/CBaseXMLService.h"
#include "radio/CSiteID.h"

namespace radio {

class SonafySiteIDService : public CBaseXMLService {
public:
    static constexpr unsigned kTypeSiteIDs = 1;

    static std::shared_ptr<SonafySiteIDService> Instance();
    static void ResetInstance();  // tests

    SonafySiteIDService() = default;

    // Starts the download (tracked).
    void GetSiteID();
    // Nothing before the table exists or for an unknown station.
    std::shared_ptr<CSiteID> GetSiteIDByStationID(int stationID) const;
    // Stores it under its station id, replacing an earlier entry.
    void AddSiteID(std::shared_ptr<CSiteID> siteID);

    // What an answer holds (read on the worker that fetched it).
    struct Answer;

protected:
    std::function<void()> ReadAnswer(const platform::Data& answer, const Fetch& fetch) override;
    void StartParse(const platform::Data& answer, unsigned type) override;

private:
    static std::shared_ptr<const Answer> Read(const platform::Data& answer);
    // Main thread: the entries go into the map, then the event.
    // Main thread: the entries go in over several turns, then the events.
    void ApplyAnswer(std::shared_ptr<const Answer> answer, unsigned type);
    void EndApply(const Answer& answer);
    mutable std::mutex mutex_;  // guards siteIDs_ (asked from any thread)
    std::unique_ptr<std::map<int, std::shared_ptr<CSiteID>>> siteIDs_;
    // Main thread, while parsing.
};

}  // namespace radio
