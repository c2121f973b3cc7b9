/*
 * Fetches an XML table of ad placement ids and keeps it in a map by station id. The work is split
 * by thread: the answer is parsed into a plain list of entries on the worker, then the main loop
 * turns that list into CSiteID objects and fires the closing events. The finished list is const
 * and shared, so it needs no lock. The map does, because lookups may come from any thread while
 * entries are still going in.
 */
#include "radio/SonafySiteIDService.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "radio/AnswerReader.h"
#include "radio/CEventMgr.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"

namespace radio {

namespace {

constexpr const char* kSiteIDPath = "/player/mobile/admobile/Sonafy_SiteID.xml";

}  // namespace

std::shared_ptr<SonafySiteIDService> SonafySiteIDService::Instance() {
    return SharedInstance<SonafySiteIDService>::get();
}

void SonafySiteIDService::ResetInstance() { SharedInstance<SonafySiteIDService>::reset(); }

// A fetch that fails reports the same event as a parse error, so listeners need just one failure
// event for both.
void SonafySiteIDService::GetSiteID() {
    Fetch fetch;
    fetch.type = kTypeSiteIDs;
    fetch.address = platform::net::ServiceURL("TavioSiteIDServiceURL") + kSiteIDPath;
    fetch.failureEvent = kSiteIDFailedEvent;
    StartFetch("_FetchStationInfoForID", std::move(fetch), true);
}

// The lock covers the lookup, not the object returned. The caller shares ownership, so the entry
// stays alive even if AddSiteID replaces it in the map meanwhile.
std::shared_ptr<CSiteID> SonafySiteIDService::GetSiteIDByStationID(int stationID) const {
    std::lock_guard lock(mutex_);
    if (!siteIDs_) return nullptr;
    auto it = siteIDs_->find(stationID);
    return it == siteIDs_->end() ? nullptr : it->second;
}

void SonafySiteIDService::AddSiteID(std::shared_ptr<CSiteID> siteID) {
    if (!siteID) return;
    std::lock_guard lock(mutex_);
    // The map is made with the first entry; until then a lookup answers null.
    if (!siteIDs_) siteIDs_ = std::make_unique<std::map<int, std::shared_ptr<CSiteID>>>();
    (*siteIDs_)[static_cast<int>(siteID->StationID())] = std::move(siteID);
}

// --- reading an answer (on the worker) ---

struct SonafySiteIDService::Answer {
    struct Entry {
        int station, banner, interstitial;
    };
    std::vector<Entry> entries;
    // Both flags are taken from the reader after the parse and acted on in EndApply.
    bool failed = false;
    bool ended = false;
};

namespace {

class SiteIDReader : public AnswerReader {
public:
    SonafySiteIDService::Answer answer;

    void didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&, const std::string&,
                         const Attributes&) override {
        // Any other element stops collecting, so whitespace and text between the values never
        // reach a number.
        if (name == "StationID") Start(&stationID_);
        else if (name == "BannerID") Start(&bannerID_);
        else if (name == "InterstitialID") Start(&interstitialID_);
        else Start(nullptr);
    }
    void didEndElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                       const std::string&) override {
        // The whole text of the element, however many runs it came in; an
        // entry keeps what an earlier one gave when it omits a value.
        if (target_ && (name == "StationID" || name == "BannerID" || name == "InterstitialID")) {
            *target_ = static_cast<int>(platform::ParseLeadingInt(text_));
        }
        // Cleared at every end tag, so one element's text can't run into the next.
        text_.clear();
        // -1 marks a value not read yet. Example: a first station with 12, 300 and 400 is stored;
        // if the next gives only StationID 13, it is stored as 13, 300, 400.
        if (name == "Station" && stationID_ != -1 && bannerID_ != -1 && interstitialID_ != -1) {
            answer.entries.push_back({stationID_, bannerID_, interstitialID_});
        }
        Start(nullptr);
    }

private:
    // Sets where the number goes and whether text is gathered at all; null turns both off.
    void Start(int* target) {
        target_ = target;
        if (target) Collect(text_);
        else CollectNothing();
    }
    int stationID_ = -1, bannerID_ = -1, interstitialID_ = -1;
    int* target_ = nullptr;
    std::string text_;
};

}  // namespace

std::shared_ptr<const SonafySiteIDService::Answer> SonafySiteIDService::Read(const platform::Data& answer) {
    SiteIDReader reader;
    reader.Read(answer);
    reader.answer.failed = reader.failed();
    reader.answer.ended = reader.ended();
    return std::make_shared<const Answer>(std::move(reader.answer));
}

// Parses at once and returns only the step left for the main thread. The type is copied out
// because the fetch is held by reference.
std::function<void()> SonafySiteIDService::ReadAnswer(const platform::Data& answer, const Fetch& fetch) {
    auto read = Read(answer);
    return [this, read, type = fetch.type] { ApplyAnswer(read, type); };
}

// Parses and applies in one call, on the caller's thread.
void SonafySiteIDService::StartParse(const platform::Data& answer, unsigned type) { ApplyAnswer(Read(answer), type); }

void SonafySiteIDService::ApplyAnswer(std::shared_ptr<const Answer> answer, unsigned type) {
    // Entries read before an error stay. A long list goes in over several
    // turns of the main loop, a thousand entries a turn.
    constexpr std::size_t kEntriesPerTurn = 1000;
    // `next` lives in the closure between turns; false asks for another turn. 2500 entries take
    // turns of 1000, 1000 and 500. An empty list still gets one turn, so BeginApply and EndApply
    // run for it too.
    ApplyInTurns([this, answer = std::move(answer), type, next = std::size_t{0}]() mutable {
        if (next == 0) BeginApply(type);
        const std::size_t end = std::min(answer->entries.size(), next + kEntriesPerTurn);
        for (; next < end; ++next) {
            const auto& e = answer->entries[next];
            auto siteID = std::make_shared<CSiteID>();
            siteID->setStationID(static_cast<unsigned>(e.station));
            siteID->setBannerID(static_cast<unsigned>(e.banner));
            siteID->setInterstitialID(static_cast<unsigned>(e.interstitial));
            AddSiteID(std::move(siteID));
        }
        if (next < answer->entries.size()) return false;
        EndApply(*answer);
        return true;
    });
}

// Runs after the last entry is in the map, so a listener to the complete event can look up the
// whole table.
void SonafySiteIDService::EndApply(const Answer& answer) {
    if (answer.failed) {
        if (parserType() != kTypeSiteIDs) {
            platform::Log("Station parsing failed for an unknown type.");
        } else {
            CEventMgr::FireEvent(this, kSiteIDFailedEvent);
        }
    }
    if (answer.ended) {
        if (parserType() != kTypeSiteIDs) {
            platform::Log("Station parsing completed for an unknown type.");
        } else if (FinishedParsing()) {
            CEventMgr::FireEvent(this, kSiteIDCompleteEvent);
        }
    }
}

}  // namespace radio
