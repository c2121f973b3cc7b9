/*
 * Asks the station guide for stations by genre, city or id, and the stream provider for a
 * station's playback server, and keeps the stations in a directory keyed by id. A request method
 * fills a Fetch and starts it. On the worker, StationGuideReader turns the answer into a list of
 * elements holding the texts that changed. On the main thread, ApplyAnswer replays them into
 * member buffers and runs the handler for each element's kind, which updates the directory or a
 * CStation. List entries fire events during the replay; the failed or complete event follows. A
 * mutex guards the directory map.
 */
#include "radio/CStationGuideService.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/ServiceURL.h"
#include "radio/AnswerReader.h"
#include "radio/CCityInfo.h"
#include "radio/CEventMgr.h"
#include "radio/CGenreInfo.h"
#include "radio/CStation.h"
#include "radio/CStationInfo.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"

namespace radio {

namespace {

std::mutex gGuideServiceMutex;
std::shared_ptr<CStationGuideService> gGuideService;

constexpr const char* kStationsByGenrePath = "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight";
constexpr const char* kStationsByCityPath =
    "/GuideWebServices/StationGuideGeoService.asmx/GetStationLightByCityAndDistribution";
constexpr const char* kStationInfoByIDPath = "/GuideWebServices/StationGuideService.asmx/GetStationInfoByID";
constexpr const char* kLiveStreamPath = "/api/livestream?version=1%2E1&mount=";


struct GuideRequestEvents {
    const char* complete;
    const char* failed;
};

// A type without events gives two null names, so ApplyAnswer tests the name before it fires. The
// lookup's complete event is fired there directly, because it carries the station id.
GuideRequestEvents GuideEventsOf(unsigned type) {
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
        // The cast matters because isspace is undefined for a negative char, which a non-ASCII
        // byte can be. The first non-blank character decides alone: " yes" and "10" are true, "0"
        // and "01" are false, and an empty or blank text falls through to false.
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
        platform::Logf("StationGuideService - station id out of range: %s", platform::ClipForLog(text).c_str());
        return std::nullopt;
    }
    // A negative id passes the range check and wraps in a defined way: -1 becomes 4294967295,
    // which is also its key in the directory. The request methods turn it back into -1 when they
    // format it with %d.
    return static_cast<unsigned>(static_cast<int>(value));
}

// Must spell an id exactly as AddStationInfo and GetStationForID do, or an entry stored by one
// would not be found by the other.
std::string StationKey(unsigned id) { return std::to_string(id); }

}  // namespace

std::shared_ptr<CStationGuideService> CStationGuideService::Instance() {
    // Creation happens under the lock, so two threads that call this first at the same moment get
    // the same service.
    std::lock_guard lock(gGuideServiceMutex);
    if (!gGuideService) gGuideService = std::make_shared<CStationGuideService>();
    return gGuideService;
}

void CStationGuideService::ResetInstance() {
    // Declared before the lock and therefore destroyed after it: the mutex is free again when the
    // old service is released. If the service were destroyed under the lock, anything in its
    // teardown that called Instance() would deadlock. Callers that still hold the old pointer keep
    // that object alive.
    std::shared_ptr<CStationGuideService> old;
    std::lock_guard lock(gGuideServiceMutex);
    old.swap(gGuideService);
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
    // Tells the reader where to stop. Zero or a negative page size becomes 0, meaning no page size
    // was named, and the reader then applies its own limit of 1000; a negative value cast directly
    // to size_t would become a huge limit.
    fetch.keep = pageSize > 0 ? std::size_t(pageSize) : 0;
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
    fetch.keep = pageSize > 0 ? std::size_t(pageSize) : 0;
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

// Uses the same address as GetStationInfoByID but its own type. That type lets StationInfoEntry
// create a station the directory does not hold yet, and makes the complete event name the station
// found.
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
    // In "?a=1&CALLSIGN=KAAA&b=2" the marker is at 5, so the mount starts at 14 and ends before
    // the '&' at 18: "KAAA". Without a later '&' the mount runs to the end of the text. A marker
    // with nothing behind it gives an empty string, not nullopt, so the caller checks for both.
    const auto start = at + kMarker.size();
    const auto end = url.find('&', start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void CStationGuideService::GetFLVInfoForStation(const std::shared_ptr<CStation>& station) {
    if (!station) return;
    // Remembered without owning it, so that MountEnded knows which station the server belongs to.
    // The returns below start no fetch and fire no event, so a caller must not wait for one in
    // those cases.
    currentStation_ = station;
    // Wi-Fi or the user's setting is enough to choose the high-speed stream. If the chosen address
    // is empty, the other one is not tried.
    const bool high = CUtil::HasWifiConnection() || platform::UserDefaults::standard().boolForKey("high_quality");
    const std::string& url = high ? station->highSpeedURL() : station->lowSpeedURL();
    if (url.empty()) return;
    const auto mount = MountFromStreamURL(url);
    if (!mount || mount->empty()) {
        platform::Logf("No mount in the stream address %s", platform::ClipForLog(url).c_str());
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
    // The lock covers the map only. The returned pointer shares ownership, so the entry stays
    // valid if the directory is replaced afterwards, but changes to the entry itself are not
    // guarded here.
    std::lock_guard lock(mutex_);
    auto it = stations_.find(key);
    return it == stations_.end() ? nullptr : it->second;
}

std::optional<std::string> CStationGuideService::GetStationInfoName(unsigned stationID) const {
    auto info = GetStationForID(stationID);
    // Tells an unknown station (nullopt) from a known one whose name is empty.
    if (!info) return std::nullopt;
    return info->name();
}

void CStationGuideService::AddStationInfo(std::shared_ptr<CStationInfo> info) {
    if (!info) return;
    std::lock_guard lock(mutex_);
    // Replaces any entry with the same id, so a caller that wants to keep an existing entry looks
    // it up first, as StationListEntryEnded does. Reading the id next to std::move is fine: the
    // move is only a cast, and info is emptied inside the assignment, after the key was made.
    stations_[std::to_string(info->stationID())] = std::move(info);
}

CStationGuideService::Directory CStationGuideService::stations() const {
    std::lock_guard lock(mutex_);
    // Returns a copy of the map, which the caller can walk without the lock while stations are
    // added. The entries in it are shared with the directory, not copied.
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
    // The notification carries the id alone, so the entry comes from the directory as it is now.
    // The result is null when the key is missing, is not an integer, or names a station no longer
    // held.
    if (!id || !id->isInteger()) return nullptr;
    return Instance()->GetStationForID(static_cast<unsigned>(id->asInt()));
}

// --- reading an answer (on the worker) ---

namespace {

// The texts the reader collects, in the order of the apply's buffers.
enum Field : std::uint8_t {
    // A new field goes before kFieldCount, which sizes the reader's arrays and the buffer table in
    // ApplyAnswer, and its buffer must take the same position in that table, or texts would land
    // in the wrong member.
    kID, kName, kSlogan, kStageArt, kBanner, kStreamFormat, kStreamBitrate, kStreamURL, kAllowSkip, kServerIP,
    kMount, kAriamediaID, kSource, kCallSign, kFormat, kFieldCount
};

// Elements of an answer other than list entries (streams, servers, station
// infos) that are taken: one station's info holds a few; the rest of a
// larger answer is not read.
constexpr std::size_t kMaxOtherElements = 1000;
// List entries taken when the request named no page size.
constexpr std::size_t kMaxListEntries = 1000;

}  // namespace

struct CStationGuideService::Answer {
    enum class Kind { ListEntry, Stream, Mount, Info };
    // An element that ended carries only the texts that changed since the
    // element before it: ten thousand elements after one long text hold that
    // text once, so an answer costs in proportion to its size.
    struct Element {
        Kind kind;
        std::vector<std::pair<Field, std::string>> changes;
        // The flags as they stood when the element ended. They tell an element that was present
        // but empty from one that was absent, which the text alone cannot show.
        bool ariamediaRead = false, callSignRead = false, formatStarted = false;
    };
    std::vector<Element> elements;
    bool failed = false;
    bool ended = false;
};

namespace {

// Start tags choose which text is collected; the end tags of StationInfoLight, StationStream,
// mount and StationInfo each emit one element with the state reached so far. Texts of a station,
// such as its id, stay in place across its streams until its StationInfo ends.
class StationGuideReader : public AnswerReader {
public:
    explicit StationGuideReader(std::size_t keep) : keep_(keep ? keep : kMaxListEntries), asked_(keep != 0) {}
    CStationGuideService::Answer answer;

    void didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&, const std::string&,
                         const Attributes& attributes) override {
        struct Element {
            const char* element;
            Field field;
        };
        static const Element kFields[] = {
            {"StationID", kID},
            {"StationName", kName},
            {"StationSlogan", kSlogan},
            {"StreamFormat", kStreamFormat},
            {"StreamBitrate", kStreamBitrate},
            {"StreamURL", kStreamURL},
            {"StageArt", kStageArt},
            {"BannerLarge", kBanner},
            {"AllowSkip", kAllowSkip},
            {"ip", kServerIP},
            {"mount", kMount},
            {"AriamediaID", kAriamediaID},
            {"CallSign", kCallSign},
        };
        if (name == "Format") {
            // The first "Format" of a station wins.
            if (formatStarted_) {
                // A station whose own Format is "Rock" keeps it when a stream inside it names a
                // Format too. The flag is lowered at the end of StationInfo, so the next station
                // starts afresh.
                CollectNothing();
            } else {
                formatStarted_ = true;
                Collect(Text(kFormat));
            }
            return;
        }
        if (name == "Source") {
            auto it = attributes.find("Name");
            Text(kSource) = it == attributes.end() ? std::string() : it->second;
            CollectNothing();
            return;
        }
        for (const auto& c : kFields) {
            if (name == c.element) {
                // Raised at the start tag, so an empty element counts as read as well.
                if (c.field == kAriamediaID) ariamediaRead_ = true;
                if (c.field == kCallSign) callSignRead_ = true;
                Collect(Text(c.field));
                return;
            }
        }
        CollectNothing();
    }

    void didEndElement(platform::net::XMLParser& parser, const std::string& name, const std::string&,
                       const std::string&) override {
        using Kind = CStationGuideService::Answer::Kind;
        CollectNothing();
        // After Stop nothing more is emitted, even if the parser still reports end tags.
        if (done_) return;
        if (name == "StationInfoLight") {
            // Emitted before the count is tested: with a page size of 25, the 25th entry is kept
            // and then reading stops.
            Emit(Kind::ListEntry);
            Clear({kID, kName, kSlogan});
            // What was asked is here: the rest is not read.
            if (++entries_ >= keep_) Stop(parser, asked_ ? nullptr : "list entries", keep_);
        } else if (name == "StationStream" || name == "mount" || name == "StationInfo") {
            // Here the test comes before the element is emitted: the first 1000 are kept, and
            // number 1001 stops the reading and is dropped. Streams, servers and station infos
            // share this one count.
            if (others_++ >= kMaxOtherElements) {
                Stop(parser, "streams, servers and station infos", kMaxOtherElements);
                return;
            }
            if (name == "StationStream") {
                Emit(Kind::Stream);
                Clear({kStreamFormat, kStreamBitrate, kStreamURL});
            } else if (name == "mount") {
                Emit(Kind::Mount);
                Clear({kServerIP, kMount});
            } else {
                Emit(Kind::Info);
                // The end of a station clears everything except the server address and mount,
                // which are cleared at the end of their own mount element.
                for (unsigned i = 0; i < kFieldCount; ++i)
                    if (i != kServerIP && i != kMount) Clear({Field(i)});
                ariamediaRead_ = callSignRead_ = formatStarted_ = false;
            }
        }
    }

private:
    // A text the reader is about to change: the next element carries it.
    std::string& Text(Field field) {
        changed_[field] = true;
        return texts_[field];
    }
    void Clear(std::initializer_list<Field> fields) {
        // Goes through Text() so that the emptied text counts as changed. If one list entry has a
        // slogan and the next has none, the second carries an empty slogan explicitly.
        for (Field f : fields) Text(f).clear();
    }
    void Emit(CStationGuideService::Answer::Kind kind) {
        CStationGuideService::Answer::Element element{kind, {}, ariamediaRead_, callSignRead_, formatStarted_};
        for (unsigned i = 0; i < kFieldCount; ++i) {
            if (!changed_[i]) continue;
            // Copied rather than moved, because the text stays in force for later elements. For
            // station 1001 with three streams, the first stream element carries the id and the
            // other two omit it; the apply's buffer still holds 1001 when they are replayed.
            element.changes.emplace_back(Field(i), texts_[i]);
            changed_[i] = false;
        }
        answer.elements.push_back(std::move(element));
    }
    // `what`: the budget that ran out (logged), or null for the page asked.
    void Stop(platform::net::XMLParser& parser, const char* what, std::size_t limit) {
        done_ = true;
        if (what) platform::Logf("Station guide answer: %zu %s taken; the rest is not read", limit, what);
        Enough(parser);
    }

    std::size_t keep_;
    bool asked_;  // keep_ is the page size asked for
    std::size_t entries_ = 0;
    std::size_t others_ = 0;
    bool done_ = false;
    std::array<std::string, kFieldCount> texts_;
    std::array<bool, kFieldCount> changed_{};
    bool ariamediaRead_ = false, callSignRead_ = false, formatStarted_ = false;
};

}  // namespace

std::shared_ptr<const CStationGuideService::Answer> CStationGuideService::Read(const platform::Data& answer,
                                                                                std::size_t keep) {
    StationGuideReader reader(keep);
    reader.Read(answer);
    reader.answer.failed = reader.failed();
    reader.answer.ended = reader.ended();
    return std::make_shared<const Answer>(std::move(reader.answer));
}

std::function<void()> CStationGuideService::ReadAnswer(const platform::Data& answer, const Fetch& fetch) {
    auto read = Read(answer, fetch.keep);
    // The closure shares the parsed answer, so it outlives this call on the worker, and it copies
    // the type because the fetch is only a reference.
    return [this, read, type = fetch.type] { ApplyAnswer(*read, type); };
}

void CStationGuideService::StartParse(const platform::Data& answer, unsigned type) {
    // There is no Fetch here to supply a page size, so 0 selects the reader's default limit.
    ApplyAnswer(*Read(answer, 0), type);
}

// --- applying an answer (main thread) ---

void CStationGuideService::ApplyAnswer(const Answer& answer, unsigned type) {
    BeginApply(type);
    // Nothing of an earlier answer carries over: the buffers start empty, as
    // the reader's did, and each element brings what changed.
    lookedUp_.reset();
    std::string* const buffers[kFieldCount] = {
        &idString_, &name_,      &slogan_,      &stationArt_, &bannerArt_, &streamFormat_, &streamBitrate_,
        &streamURL_, &allowSkip_, &serverIP_, &mountPoint_, &ariamediaID_, &stationSource_, &callSign_,
        &formatString_};
    for (auto* buffer : buffers) buffer->clear();
    for (const auto& element : answer.elements) {
        // Texts and flags go in before the handler runs, since the handlers take no arguments and
        // read these members.
        for (const auto& [field, text] : element.changes) *buffers[field] = text;
        ariamediaRead_ = element.ariamediaRead;
        callSignRead_ = element.callSignRead;
        formatStarted_ = element.formatStarted;
        switch (element.kind) {
            case Answer::Kind::ListEntry: StationListEntryEnded(); break;
            case Answer::Kind::Stream: StationStreamEnded(); break;
            case Answer::Kind::Mount: MountEnded(); break;
            case Answer::Kind::Info: StationInfoEnded(); break;
        }
    }
    // Elements read before a parse error have already been applied at this point, so stations may
    // have been added although the failed event fires.
    if (answer.failed) {
        if (const char* event = GuideEventsOf(parserType()).failed) CEventMgr::FireEvent(this, event);
    }
    if (answer.ended && FinishedParsing()) {
        // A lookup that found nothing also completes; the listener recognises it by the missing
        // station key.
        if (parserType() == kTypeStationLookup) {
            // Names the station found, if the answer held one.
            platform::Value info;
            if (lookedUp_) info.set(kEventStationKey, *lookedUp_);
            CEventMgr::FireEvent(this, kStationLookupCompleteEvent, info);
        } else if (const char* event = GuideEventsOf(parserType()).complete) {
            CEventMgr::FireEvent(this, event);
        }
    }
    lookedUp_.reset();
    serverIP_.clear();
}

void CStationGuideService::MountEnded() {
    if (auto station = currentStation_.lock()) {
        station->AddPlaybackURL("http://" + serverIP_ + "/" + mountPoint_);
    }
    // Only the first server of an answer is used.
    currentStation_.reset();
    serverIP_.clear();
    mountPoint_.clear();
}

void CStationGuideService::StationListEntryEnded() {
    const auto id = StationIDOf(idString_);
    auto entry = id ? GetStationForKey(StationKey(*id)) : nullptr;
    if (entry) {
        // A known station is updated in place rather than replaced, so code holding the entry sees
        // the new name and slogan, and the CStation it owns is kept.
        if (entry->name() != name_ || entry->slogan() != slogan_) {
            entry->AddName(name_);
            entry->AddSlogan(slogan_);
        }
    } else if (id) {
        entry = std::make_shared<CStationInfo>(name_, slogan_, *id);
        AddStationInfo(entry);
    }
    // Fires for known and new stations alike, because a screen needs every station of the list. It
    // comes after the entry is in the directory, where StationFromNotification will look for it.
    // An id out of range has no entry and fires nothing.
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
    // Recorded whether the station was known or has just been created, for the complete event that
    // ApplyAnswer fires after the last element.
    if (entry && parserType() == kTypeStationLookup) lookedUp_ = *id;
    return entry;
}

void CStationGuideService::StationStreamEnded() {
    // Streams of other formats are passed over, but their texts are cleared below all the same.
    // The id, name and slogan are left, because the station's next stream and StationInfoEnded
    // still need them.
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
            // Without an AllowSkip element the text is empty and the station is marked as not
            // interactive. Art, banner, source and format are likewise written even when empty.
            station->AddInteractive(TruthValue(allowSkip_));
            station->AddStationArt(stationArt_);
            station->AddBannerURL(bannerArt_);
            station->setPopulated(true);
            // Only written when the element was present, so an answer without it leaves the
            // station's present value alone; the call sign below follows the same rule.
            if (ariamediaRead_) station->AddAriamediaID(ariamediaID_);
            station->AddStationSource(stationSource_);
            station->AddFormat(formatString_);
            if (callSignRead_) station->AddCallSign(callSign_);
        }
    }
    // Ends the station: its id and name go too, so they cannot be taken for the next station's.
    // The stream texts are missing from this list because StationStreamEnded clears them.
    for (auto* field : {&allowSkip_, &stationArt_, &bannerArt_, &ariamediaID_, &stationSource_, &formatString_,
                        &callSign_, &idString_, &name_, &slogan_})
        field->clear();
    ariamediaRead_ = callSignRead_ = formatStarted_ = false;
}

}  // namespace radio
