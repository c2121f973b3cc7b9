/*
 * Builds the remote configuration XML in two variants, production and staging, from one template.
 * Values that differ between the two come from constant tables and everything else is written in
 * the template, so both files keep the same structure. The routes answer with texts built once,
 * when the service is set up on a server, while the public builders make a fresh text for whatever
 * version and upgrade flag they are given.
 */
#include "sim/ConfigService.h"

#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"

namespace sim {

namespace {

// Both tables below fill this by position, so a field added or moved here must be moved in both.
// Neighbouring fields share types, and a swap would still compile. The switches are strings
// because they go into the XML exactly as written.
struct Settings {
    const char* preroll;
    const char* staticBanner;
    const char* wifiOnly;
    int prerollEvery;
    int favStations, favSongs, historyStations, historySongs;
    const char* setID;
    const char* partnerID;
    const char* interstitialsSetID;
    const char* interstitialsPartnerID;
};

std::string File(const Settings& s, const std::string& version, bool upgrade) {
    // Text goes between the tags without escaping, so a value holding "&" or "<" must already be
    // written as XML when it gets here.
    auto element = [](const char* name, const std::string& text) {
        return std::string("  <") + name + ">" + text + "</" + name + ">\n";
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n";
    xml += " <versionInfo>\n" + element("version", version) + element("upgrade", upgrade ? "true" : "false") +
           element("link", "http://apps.tavio.example/player/upgrade") + " </versionInfo>\n";
    xml += " <preroll>\n" + element("PrerollVideo_ON_NEW", s.preroll) + element("StaticBanner_ON", s.staticBanner) +
           element("PlayOnWiFi_Only", s.wifiOnly) + element("PrerollEveryXStations", std::to_string(s.prerollEvery)) +
           " </preroll>\n";
    xml += " <limits>\n" + element("FavStationNo", std::to_string(s.favStations)) +
           element("FavSongNo", std::to_string(s.favSongs)) +
           element("HistoryStationNo", std::to_string(s.historyStations)) +
           element("HistorySongNo", std::to_string(s.historySongs)) + " </limits>\n";
    xml += " <ads>\n" + element("AdBrokerSetID", s.setID) + element("AdBrokerPartnerID", s.partnerID) +
           element("AdBrokerInterstitialsSetID", s.interstitialsSetID) +
           element("AdBrokerInterstitialsPartnerID", s.interstitialsPartnerID) + " </ads>\n";
    // The bracketed names are part of the text sent out; nothing here fills them in.
    xml += " <sharing>\n" + element("PlazaSong", "I've been listening to [artist name] on [station name].") +
           element("PlazaSongLinkLable", "Listen on Tavio") +
           element("PlazaSongLink", "http://www.tavio.example/song") +
           element("PlazaStationLinkLable", "Tune in on Tavio") +
           element("PlazaStationLink", "http://www.tavio.example/station") +
           element("WarblerSong", "Listening to [artist name] on [station name] #Tavio") +
           element("WarblerStation", "Listening to [station name] on #Tavio") +
           element("PlazaStation", "I'm listening to [station name] on Tavio.") + " </sharing>\n";
    xml += " <analytics>\n" + element("Account", "UA-0000000-1") + element("Category", "TavioPlayer") +
           " </analytics>\n";
    xml += " <Support email=\"support@tavio.example\"/>\n";
    xml += "</config>\n";
    return xml;
}

// Read by position, the numbers are prerollEvery 2, favStations 25, favSongs 50, historyStations
// 30 and historySongs 100.
constexpr Settings kProduction = {"true", "true", "true", 2, 25, 50, 30, 100,
                                  "6101", "a1b2c3d4e5f60718", "6102", "a1b2c3d4e5f60718"};
// Differs from production in every field, so any single value shows which table a file was built
// from.
constexpr Settings kStaging = {"false", "false", "false", 0, 10, 20, 15, 40,
                               "9901", "0f1e2d3c4b5a6978", "9902", "0f1e2d3c4b5a6978"};

ServiceRegistration configRegistration{
    "config", "the remote configuration files, production and staging (/player/mobile/iphone/...)",
    [](Server& server) {
        // Uses the default arguments, so the served files carry version "0.1" and upgrade "false".
        server.respond("GET", ConfigService::kProductionPath, Response::xml(ConfigService::ProductionFile()));
        server.respond("GET", ConfigService::kStagingPath, Response::xml(ConfigService::StagingFile()));
    }};

}  // namespace

std::string ConfigService::ProductionFile(const std::string& version, bool upgrade) {
    return File(kProduction, version, upgrade);
}

std::string ConfigService::StagingFile(const std::string& version, bool upgrade) {
    return File(kStaging, version, upgrade);
}

}  // namespace sim
