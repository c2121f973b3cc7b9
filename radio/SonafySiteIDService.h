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

    void didStartElement(platform::net::XMLParser& parser, const std::string& elementName,
                         const std::string& namespaceURI, const std::string& qualifiedName,
                         const Attributes& attributes) override;
    void didEndElement(platform::net::XMLParser& parser, const std::string& elementName,
                       const std::string& namespaceURI, const std::string& qualifiedName) override;
    void parserDidEndDocument(platform::net::XMLParser& parser) override;
    void parseErrorOccurred(platform::net::XMLParser& parser, const platform::Error& error) override;

private:
    mutable std::mutex mutex_;  // guards siteIDs_ (asked from any thread)
    std::unique_ptr<std::map<int, std::shared_ptr<CSiteID>>> siteIDs_;
    // Main thread, while parsing.
    int stationID_ = -1, bannerID_ = -1, interstitialID_ = -1;
    std::string text_;  // the text of the current id element
};

}  // namespace radio
