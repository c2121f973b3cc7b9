#include "radio/CStationGuideService.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/ServiceURL.h"
#include "radio/CCityInfo.h"
#include "radio/CEventMgr.h"
#include "radio/CGenreInfo.h"
#include "radio/CStation.h"
#include "radio/CStationInfo.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"

namespace radio {

namespace {

std::mutex gInstanceMutex;
std::shared_ptr<CStationGuideService> gInstance;

constexpr const char* kStationsByGenrePath = "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight";
constexpr const char* kStationsByCityPath =
    "/GuideWebServices/StationGuideGeoService.asmx/GetStationLightByCityAndDistribution";
constexpr const char* kStationInfoByIDPath = "/GuideWebServices/StationGuideService.asmx/GetStationInfoByID";
constexpr const char* kLiveStreamPath = "/api/livestream?version=1%2E1&mount=";

enum ParserState : unsigned {
    kNone = 0,
    kStationID = 1,
    kStationName = 2,
    kFormat = 3,
    kStationSlogan = 4,
    kStreamFormat = 5,
    kStreamBitrate = 6,
    kStreamURL = 7,
    kStageArt = 8,
    kBannerLarge = 9,
    kAllowSkip = 10,
    kIP = 11,
    kMount = 12,
    kAriamediaID = 13,
    kCallSign = 14,
};

struct RequestEvents {
    const char* complete;
    const char* failed;
};

RequestEvents EventsOf(unsigned type) {
    switch (type) {
        case CStationGuideService::kTypeStationsByGenre: return {kStationsByGenreCompleteEvent, kStationsByGenreFailedEvent};
        case CStationGuideService::kTypeStationInfoByID: return {kStationInfoByIDCompleteEvent, kStationInfoByIDFailedEvent};
        case CStationGuideService::kTypeStationsByCity: return {kStationsByCityCompleteEvent, kStationsByCityFailedEvent};
        case CStationGuideService::kTypeFLVInfo: return {kFLVInfoCompleteEvent, kFLVInfoFailedEvent};
        case CStationGuideService::kTypeStationLookup: return {kStationLookupCompleteEvent, kStationLookupFailedEvent};
        default: return {nullptr, nullptr};
    }
}

// True for a text whose first non-blank character is T, t, Y, y or a digit 1-9.
bool TruthValue(const std::string& text) {
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        return c == 'T' || c == 't' || c == 'Y' || c == 'y' || (c >= '1' && c <= '9');
    }
    return false;
}

std::string GuideAddress(const char* path) { return platform::net::ServiceURL("TavioGuideServiceURL") + path; }

// The station an id text names: its integer value. A value outside the int
// range names none: read into a station id it would wrap (2^32 + 1001 onto
// station 1001) or saturate onto another station.
std::optional<unsigned> StationIDOf(const std::string& text) {
    const std::int64_t value = platform::ParseLeadingInt(text);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        platform::Logf("StationGuideService - station id out of range: %s", text.c_str());
        return std::nullopt;
    }
    return static_cast<unsigned>(static_cast<int>(value));
}

std::string StationKey(unsigned id) { return std::to_string(id); }

}  // namespace

std::shared_ptr<CStationGuideService> CStationGuideService::Instance() {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance) gInstance = std::make_shared<CStationGuideService>();
    return gInstance;
}

void CStationGuideService::ResetInstance() {
    std::shared_ptr<CStationGuideService> old;
    std::lock_guard lock(gInstanceMutex);
    old.swap(gInstance);
}

CStationGuideService::CStationGuideService() = default;
CStationGuideService::~CStationGuideService() = default;

// --- requests ---

void CStationGuideService::GetStationsForGenre(const CGenreInfo& genre, const std::string& distribution,
                                               int pageIndex, int pageSize) {
    Fetch fetch;
    fetch.type = kTypeStationsByGenre;
    fetch.address = platform::StringWithFormat("%s?genreID=%d&distribution=%s&pageIndex=%d&pageSize=%d",
                                               GuideAddress(kStationsByGenrePath).c_str(), int(genre.genreID()),
                                               distribution.c_str(), pageIndex, pageSize);
    fetch.failureEvent = kStationsByGenreFailedEvent;
    StartFetch("_FetchStationsForGenre", std::move(fetch), false);
}

void CStationGuideService::GetStationsForCity(const CCityInfo& city, const std::string& distribution,
                                              int pageIndex, int pageSize) {
    Fetch fetch;
    fetch.type = kTypeStationsByCity;
    fetch.address = platform::StringWithFormat("%s?cityName=%s&partnerName=%s&pageIndex=%d&pageSize=%d",
                                               GuideAddress(kStationsByCityPath).c_str(), city.cityName().c_str(),
                                               distribution.c_str(), pageIndex, pageSize);
    fetch.failureEvent = kStationsByCityFailedEvent;
    StartFetch("_FetchStationsForCity", std::move(fetch), false);
}

void CStationGuideService::GetStationInfoByID(const CStation& station) {
    Fetch fetch;
    fetch.type = kTypeStationInfoByID;
    fetch.address = platform::StringWithFormat("%s?stationID=%d", GuideAddress(kStationInfoByIDPath).c_str(),
                                               int(station.stationID()));
    fetch.failureEvent = kStationInfoByIDFailedEvent;
    StartFetch("_FetchStationInfoByID", std::move(fetch), true);
}

void CStationGuideService::LookUpStation(unsigned stationID) {
    Fetch fetch;
    fetch.type = kTypeStationLookup;
    fetch.address = platform::StringWithFormat("%s?stationID=%d", GuideAddress(kStationInfoByIDPath).c_str(),
                                               int(stationID));
    fetch.failureEvent = kStationLookupFailedEvent;
    fetch.requireOK = true;
    StartFetch("_LookUpStation", std::move(fetch), false);
}

std::optional<std::string> CStationGuideService::MountFromStreamURL(const std::string& url) {
    constexpr std::string_view kMarker = "CALLSIGN=";
    const auto at = url.find(kMarker);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + kMarker.size();
    const auto end = url.find('&', start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void CStationGuideService::GetFLVInfoForStation(const std::shared_ptr<CStation>& station) {
    if (!station) return;
    currentStation_ = station;
    const bool high = CUtil::HasWifiConnection() || platform::UserDefaults::standard().boolForKey("high_quality");
    const std::string& url = high ? station->highSpeedURL() : station->lowSpeedURL();
    if (url.empty()) return;
    const auto mount = MountFromStreamURL(url);
    if (!mount || mount->empty()) {
        platform::Logf("No mount in the stream address %s", url.c_str());
        return;
    }
    serverIP_.clear();
    Fetch fetch;
    fetch.type = kTypeFLVInfo;
    fetch.address = platform::net::ServiceURL("TavioStreamProviderURL") + kLiveStreamPath + *mount + "&lang=en";
    fetch.failureEvent = kFLVInfoFailedEvent;
    StartFetch("_FetchFLVInfoForStation", std::move(fetch), true);
}

// --- the directory ---

std::shared_ptr<CStationInfo> CStationGuideService::GetStationForID(unsigned stationID) const {
    return GetStationForKey(std::to_string(stationID));
}

std::shared_ptr<CStationInfo> CStationGuideService::GetStationForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = stations_.find(key);
    return it == stations_.end() ? nullptr : it->second;
}

std::optional<std::string> CStationGuideService::GetStationInfoName(unsigned stationID) const {
    auto info = GetStationForID(stationID);
    if (!info) return std::nullopt;
    return info->name();
}

void CStationGuideService::AddStationInfo(std::shared_ptr<CStationInfo> info) {
    if (!info) return;
    std::lock_guard lock(mutex_);
    stations_[std::to_string(info->stationID())] = std::move(info);
}

CStationGuideService::Directory CStationGuideService::stations() const {
    std::lock_guard lock(mutex_);
    return stations_;
}

void CStationGuideService::setStations(Directory stations) {
    std::lock_guard lock(mutex_);
    stations_ = std::move(stations);
}

platform::Value CStationGuideService::StationAddedUserInfo(const CStationInfo& info) {
    platform::Value v;
    v.set(kEventStationKey, info.stationID());
    return v;
}

std::shared_ptr<CStationInfo> CStationGuideService::StationFromNotification(const platform::Notification& n) {
    const platform::Value* id = n.userInfo.find(kEventStationKey);
    if (!id || !id->isInteger()) return nullptr;
    return Instance()->GetStationForID(static_cast<unsigned>(id->asInt()));
}

// --- parsing ---

void CStationGuideService::didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                                           const std::string&, const Attributes& attributes) {
    struct Collect {
        const char* element;
        ParserState state;
        std::string CStationGuideService::*field;
    };
    static const Collect kCollect[] = {
        {"StationID", kStationID, &CStationGuideService::idString_},
        {"StationName", kStationName, &CStationGuideService::name_},
        {"StationSlogan", kStationSlogan, &CStationGuideService::slogan_},
        {"StreamFormat", kStreamFormat, &CStationGuideService::streamFormat_},
        {"StreamBitrate", kStreamBitrate, &CStationGuideService::streamBitrate_},
        {"StreamURL", kStreamURL, &CStationGuideService::streamURL_},
        {"StageArt", kStageArt, &CStationGuideService::stationArt_},
        {"BannerLarge", kBannerLarge, &CStationGuideService::bannerArt_},
        {"AllowSkip", kAllowSkip, &CStationGuideService::allowSkip_},
        {"ip", kIP, &CStationGuideService::serverIP_},
        {"mount", kMount, &CStationGuideService::mountPoint_},
        {"AriamediaID", kAriamediaID, &CStationGuideService::ariamediaID_},
        {"CallSign", kCallSign, &CStationGuideService::callSign_},
    };
    if (name == "Format") {
        // The first "Format" of a station wins.
        if (formatStarted_) {
            ClearParserState();
        } else {
            formatStarted_ = true;
            SetParserState(kFormat, formatString_);
        }
        return;
    }
    if (name == "Source") {
        auto it = attributes.find("Name");
        stationSource_ = it == attributes.end() ? std::string() : it->second;
        ClearParserState();
        return;
    }
    for (const auto& c : kCollect) {
        if (name == c.element) {
            if (c.state == kAriamediaID) ariamediaRead_ = true;
            if (c.state == kCallSign) callSignRead_ = true;
            SetParserState(c.state, this->*c.field);
            return;
        }
    }
    ClearParserState();
}

void CStationGuideService::didEndElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                                         const std::string&) {
    if (name == "StationInfoLight") {
        StationListEntryEnded();
    } else if (name == "StationStream") {
        StationStreamEnded();
    } else if (name == "mount") {
        if (auto station = currentStation_.lock()) {
            station->AddPlaybackURL("http://" + serverIP_ + "/" + mountPoint_);
        }
        // Only the first server of an answer is used.
        currentStation_.reset();
        serverIP_.clear();
        mountPoint_.clear();
    } else if (name == "StationInfo") {
        StationInfoEnded();
    }
    ClearParserState();
}

void CStationGuideService::StationListEntryEnded() {
    const auto id = StationIDOf(idString_);
    auto entry = id ? GetStationForKey(StationKey(*id)) : nullptr;
    if (entry) {
        if (entry->name() != name_ || entry->slogan() != slogan_) {
            entry->AddName(name_);
            entry->AddSlogan(slogan_);
        }
    } else if (id) {
        entry = std::make_shared<CStationInfo>(name_, slogan_, *id);
        AddStationInfo(entry);
    }
    if (entry) CEventMgr::FireEvent(this, kStationAddedEvent, StationAddedUserInfo(*entry));
    idString_.clear();
    name_.clear();
    slogan_.clear();
}

std::shared_ptr<CStationInfo> CStationGuideService::StationInfoEntry() {
    // A station that is not in the directory is skipped (the screens only ask
    // for stations they got from a list), unless a lookup asked for it: its
    // answer names it (the name comes before the streams), and it enters the
    // directory as a list would enter it.
    const auto id = StationIDOf(idString_);
    if (!id) return nullptr;
    auto entry = GetStationForKey(StationKey(*id));
    if (!entry && parserType() == kTypeStationLookup && !name_.empty()) {
        entry = std::make_shared<CStationInfo>(name_, slogan_, *id);
        AddStationInfo(entry);
    }
    if (entry && parserType() == kTypeStationLookup) lookedUp_ = *id;
    return entry;
}

void CStationGuideService::StationStreamEnded() {
    if (streamFormat_ == "FLV") {
        if (auto entry = StationInfoEntry()) {
            entry->CreateStation();
            if (auto station = entry->station())
                station->AddStream(streamURL_, platform::ParseLeadingIntValue(streamBitrate_));
        }
    }
    streamFormat_.clear();
    streamBitrate_.clear();
    streamURL_.clear();
}

void CStationGuideService::StationInfoEnded() {
    if (auto entry = StationInfoEntry()) {
        entry->CreateStation();
        if (auto station = entry->station()) {
            station->AddInteractive(TruthValue(allowSkip_));
            station->AddStationArt(stationArt_);
            station->AddBannerURL(bannerArt_);
            station->setPopulated(true);
            if (ariamediaRead_) station->AddAriamediaID(ariamediaID_);
            station->AddStationSource(stationSource_);
            station->AddFormat(formatString_);
            if (callSignRead_) station->AddCallSign(callSign_);
        }
    }
    for (auto* field : {&allowSkip_, &stationArt_, &bannerArt_, &ariamediaID_, &stationSource_, &formatString_,
                        &callSign_, &idString_, &name_, &slogan_})
        field->clear();
    ariamediaRead_ = callSignRead_ = formatStarted_ = false;
}

void CStationGuideService::parserDidStartDocument(platform::net::XMLParser& parser) {
    CBaseXMLService::parserDidStartDocument(parser);
    // Nothing of an earlier answer (one that failed half-way) carries over.
    for (auto* field : {&idString_, &name_, &slogan_, &stationArt_, &bannerArt_, &streamFormat_, &streamBitrate_,
                        &streamURL_, &allowSkip_, &mountPoint_, &ariamediaID_, &stationSource_, &callSign_,
                        &formatString_})
        field->clear();
    ariamediaRead_ = callSignRead_ = formatStarted_ = false;
    lookedUp_.reset();
}

void CStationGuideService::parserDidEndDocument(platform::net::XMLParser&) {
    if (!FinishedParsing()) return;
    if (parserType() == kTypeStationLookup) {
        // Names the station found, if the answer held one.
        platform::Value info;
        if (lookedUp_) info.set(kEventStationKey, *lookedUp_);
        lookedUp_.reset();
        CEventMgr::FireEvent(this, kStationLookupCompleteEvent, info);
    } else if (const char* event = EventsOf(parserType()).complete) {
        CEventMgr::FireEvent(this, event);
    }
    serverIP_.clear();
}

void CStationGuideService::parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) {
    if (const char* event = EventsOf(parserType()).failed) CEventMgr::FireEvent(this, event);
}

}  // namespace radio
