#pragma once
// The station guide: a small realistic guide (a dozen genres, six cities,
// three dozen stations) served as the guide's web services answer, with the
// stream provider's live-stream lookup and the player-content host's site-id
// file.
//
// Routes (service "guide"); every answer is XML:
//   GET /GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution?partner=
//   GET /GuideWebServices/GenreGuideService.asmx/GetGenreHierarchy
//   GET /GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight
//         ?genreID=&distribution=&pageIndex=&pageSize=          ("StationInfoLight" entries)
//   GET /GuideWebServices/StationGuideGeoService.asmx/GetStationLightByCityAndDistribution
//         ?cityName=&partnerName=&pageIndex=&pageSize=
//   GET /GuideWebServices/StationGuideGeoService.asmx/GetAllLocationsByDistribution?partner=
//         ("string" entries: "City, ST")
//   GET /GuideWebServices/StationGuideService.asmx/GetStationInfoByID?stationID=
//   GET /GuideWebServices/StationGuideService2.asmx/GetStationInfoByID?stationID=&distribution=&target=
//         ("StationInfo" with its "StationStream" entries and the station's
//         "DoubleClickPrerollTag" and "DoubleClickBannerTag" on the "preroll"
//         service's ad server)
//   GET /api/livestream?version=1%2E1&mount=<MOUNT>&lang=en
//         ("server" entries with "ip" (host:port of this simulator) and
//         "mount" ("stream/<MOUNT>", a mount of the "livestream" service))
//   GET /player/mobile/admobile/Sonafy_SiteID.xml   ("Station" entries)
// A missing parameter answers 500 with a text body, as the real services do;
// an unknown station id or genre answers 500 as well. Page indexes start at 1.
//
// Stream addresses point at this simulator: a live address is
// "http://<host>/stream/<MOUNT>?CALLSIGN=<MOUNT>" (the mount is the call sign
// and the bit rate, "KTVR128"), so the player derives the mount from
// "CALLSIGN=" and plays the "livestream" service's tone stream. Interactive
// stations also list interactive addresses in the format "MP3".

#include <string>
#include <vector>

namespace sim {

struct GuideGenre {
    unsigned id;
    std::string name;
};

struct GuideStation {
    unsigned id;
    std::string name;
    std::string slogan;
    std::string callSign;  // letters only ("KTVR"); mounts add the bit rate
    std::string format;    // "Classic Rock"
    std::vector<unsigned> genres;
    std::string city;      // one of the guide's cities by name, "" for none
    bool interactive;      // "AllowSkip"
    std::string ariamediaID;  // may be empty
};

struct GuideCity {
    std::string name;   // "St. Louis"
    std::string state;  // "MO"
};

class GuideService {
public:
    static const std::vector<GuideGenre>& Genres();
    static const std::vector<GuideCity>& Cities();
    static const std::vector<GuideStation>& Stations();
    static const GuideStation* Station(unsigned id);

    // Bit rates of every station's live streams (kbit/s).
    static constexpr int kHighBitRate = 128;
    static constexpr int kLowBitRate = 32;
    // "KTVR128"
    static std::string Mount(const GuideStation& station, int bitRate);
    // "http://<host>/stream/KTVR128?CALLSIGN=KTVR128"
    static std::string LiveStreamURL(const std::string& host, const GuideStation& station, int bitRate);
    // "http://<host>/stream/KTVRI64" (interactive stations)
    static std::string InteractiveStreamURL(const std::string& host, const GuideStation& station, int bitRate);
    static std::string StationArtURL(const std::string& host, const GuideStation& station);
    static std::string BannerURL(const std::string& host, const GuideStation& station);
    // The site ids of a station.
    static unsigned BannerID(const GuideStation& station) { return 40000 + station.id % 10000; }
    static unsigned InterstitialID(const GuideStation& station) { return 50000 + station.id % 10000; }
};

}  // namespace sim
